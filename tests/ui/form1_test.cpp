// The real main window on the offscreen platform, driven through its widgets,
// with a scripted instrument (or the real device) behind the serial seam.

#include "ui/form1.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QChart>
#include <QGroupBox>
#include <QLabel>
#include <QLegend>
#include <QLineEdit>
#include <QLocale>
#include <QTest>
#include <QValueAxis>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <ostream>
#include <set>

#include "link/port_lock.hpp"
#include "link/receiver.hpp"
#include "link/serial_device.hpp"
#include "link/serial_library.hpp"
#include "platform/event_pump.hpp"
#include "tests/support/scripted_device.hpp"
#include "tests/ui/scripted_instrument.hpp"
#include "tests/ui/ui_test_support.hpp"
#include "ui/chart_controller.hpp"
#include "ui/chart_overlay.hpp"
#include "ui/fast_line_series.hpp"
#include "ui/push_button.hpp"
#include "ui/spectrum_view.hpp"

namespace {

using testsupport::LinkHarness;

// Gives the last part of a test's name from the case's name field. GoogleTest takes letters,
// digits and underscores there and wants no two alike within a suite, so a new row must be called
// something like "keypad_enter", without blanks or hyphens.
template <typename T>
std::string caseName(const testing::TestParamInfo<T>& info) {
    return info.param.name;
}

// A shown, active main window on the scripted serial path.
class FormTest : public testing::Test {
  protected:
    // Activation matters as much as showing: QApplication::focusWidget() gives a widget only while
    // a window of the program is active, and many tests here read it. Fixtures that need another
    // locale set it before they call this, because the window formats its texts while it is built.
    void SetUp() override {
        form = std::make_unique<ui::TForm1>();
        form->show();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }

    // The click returns when the connection sequence is over, so the button can be checked on the
    // next line without waiting. A failed ASSERT in a helper leaves the helper alone; the calling
    // test runs on.
    void openCommunication() {
        QTest::mouseClick(form->open_comm_btn, Qt::LeftButton);
        ASSERT_TRUE(form->SingleScanBtn->isEnabled());
    }

    // A sequence hands its spectrum to the chart, which takes it over in a later turn of the event
    // loop. Call this before reading the points or the axis ranges.
    void waitForChart() {
        ASSERT_TRUE(uitest::processEventsUntil([&] { return !form->Chart1->spectrumPending(); }));
    }

    // The order of these three members counts. The instrument is built on harness.device and so
    // comes after the harness, and since members are destroyed in reverse, the window goes first
    // while the device and its script still exist.
    LinkHarness harness;
    uitest::ScriptedInstrument instrument{harness.device};
    std::unique_ptr<ui::TForm1> form;
};

// Pins the state before any click. The later tests build on it: Start Scan is disabled until a
// connection sequence has run, while Close Communication can be pressed from the start.
TEST_F(FormTest, StartsWithTitleTextsFocusAndEmptyChart) {
    EXPECT_EQ(ui::Form1, form.get());
    EXPECT_EQ(form->windowTitle(), "Form1");
    // The outer frame; without a window manager that is the client area itself.
    EXPECT_EQ(form->frameGeometry(), QRect(347, 418, 734, 495));
    // QFont::pixelSize() gives -1 for a font sized in points, so this also checks that the size
    // was set in pixels and does not vary with the screen's resolution.
    EXPECT_EQ(form->font().pixelSize(), 11);
    EXPECT_FALSE(form->windowIcon().isNull());

    // The leading blanks belong to the text: 5.0 is padded to five characters, which gives two
    // blanks, and the whole numbers below are padded to two, which gives one.
    EXPECT_EQ(form->EdtIntTime->text(), "  5.0");
    EXPECT_EQ(form->EdtAvg->text(), " 1");
    EXPECT_EQ(form->EdtNrms->text(), " 1");
    EXPECT_EQ(form->Edit1->text(), "");
    EXPECT_EQ(form->Edit2->text(), "");
    EXPECT_FALSE(form->SingleScanBtn->isEnabled());
    EXPECT_TRUE(form->open_comm_btn->isEnabled());
    EXPECT_TRUE(form->close_comm_btn->isEnabled());
    EXPECT_EQ(QApplication::focusWidget(), form->open_comm_btn);

    QChart* chart = form->Chart1->chart();
    EXPECT_TRUE(chart->title().isEmpty());
    EXPECT_FALSE(chart->legend()->isVisible());
    EXPECT_EQ(form->Chart1->axisX()->titleText(), "Wavelength [nm]");
    EXPECT_EQ(form->Chart1->axisY()->titleText(), "Counts");
    EXPECT_EQ(form->Chart1->axisX()->alignment(), Qt::AlignBottom);
    EXPECT_EQ(form->Chart1->axisY()->alignment(), Qt::AlignLeft);
    ASSERT_EQ(chart->series().size(), 1);
    EXPECT_EQ(chart->series().first(), form->Series1);
    EXPECT_EQ(form->Series1->count(), 0);
    EXPECT_EQ(form->Series1->pen().color(), QColor(Qt::red));
    EXPECT_FALSE(form->Series1->useOpenGL());
    // Without a focus policy the chart stays out of the Tab chain, which the TabOrder cases rely
    // on.
    EXPECT_EQ(form->Chart1->focusPolicy(), Qt::NoFocus);
    EXPECT_FALSE(form->Chart1->renderHints().testFlag(QPainter::Antialiasing));
    // No button is a default button, so Enter in an edit box presses nothing.
    for (auto* b : {form->open_comm_btn, form->SingleScanBtn, form->close_comm_btn}) {
        EXPECT_FALSE(b->isDefault()) << b->objectName().toStdString();
        EXPECT_FALSE(b->autoDefault()) << b->objectName().toStdString();
    }
}

// One row for each control. The geometry is relative to the parent: Label1 at (16, 32) in
// GroupBox1, which itself stands at (24, 160), appears at (40, 192) in the window. Moving the
// group box therefore changes one row and not those of its children.
struct Control {
    const char* name;
    const char* parent;
    QRect geometry;
    const char* text;
};

// GoogleTest finds this overload through the argument's type and prints the case by its name;
// without it a failure message would show the bytes of the struct.
void PrintTo(const Control& c, std::ostream* os) {
    *os << c.name;
}

// Reads the caption through the Qt base class, so classes derived from these four work too. Any
// other widget, such as the chart, gives a null string, which compares equal to the "" in its row.
QString textOf(QWidget* w) {
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
    if (auto* b = qobject_cast<QPushButton*>(w)) return b->text();
    if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
    return {};
}

class ControlTable : public FormTest, public testing::WithParamInterface<Control> {};

TEST_P(ControlTable, StandsAtItsPlaceWithItsText) {
    const Control& c = GetParam();
    // The search goes down through all levels, so the controls inside the group box are found from
    // the window as well. The check of the parent's name afterwards tells where the control really
    // sits.
    auto* w = form->findChild<QWidget*>(QLatin1String(c.name));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->parentWidget()->objectName(), QLatin1String(c.parent));
    EXPECT_EQ(w->geometry(), c.geometry);
    EXPECT_EQ(textOf(w), QString::fromUtf8(c.text));
    EXPECT_TRUE(w->isVisible());
}

INSTANTIATE_TEST_SUITE_P(
    Form1, ControlTable,
    testing::Values(Control{"Label4", "Form1", {512, 32, 54, 13}, "Timestamp:"},
                    Control{"Label5", "Form1", {176, 32, 69, 13}, "Serial Number:"},
                    Control{"Chart1", "Form1", {200, 64, 505, 377}, ""},
                    Control{"GroupBox1", "Form1", {24, 160, 153, 185}, "Measurement Parameters"},
                    Control{"Label1", "GroupBox1", {16, 32, 98, 13}, "Integration Time [ms]"},
                    Control{"Label2", "GroupBox1", {16, 80, 97, 13}, "Number of Averages"},
                    Control{"Label3", "GroupBox1", {16, 128, 121, 13}, "Number of Measurements"},
                    Control{"EdtIntTime", "GroupBox1", {16, 52, 57, 21}, "  5.0"},
                    Control{"EdtAvg", "GroupBox1", {16, 100, 57, 21}, " 1"},
                    Control{"EdtNrms", "GroupBox1", {16, 148, 57, 21}, " 1"},
                    Control{"open_comm_btn", "Form1", {24, 24, 121, 25}, "Open Communication"},
                    Control{"SingleScanBtn", "Form1", {416, 24, 75, 25}, "Start Scan"},
                    Control{"Edit1", "Form1", {576, 24, 105, 21}, ""},
                    Control{"Edit2", "Form1", {256, 24, 81, 21}, ""},
                    Control{"close_comm_btn", "Form1", {24, 64, 121, 25}, "Close Communication"}),
    caseName<Control>);

TEST_F(FormTest, LabelAndButtonTextsFitTheirControls) {
    for (QWidget* w : form->findChildren<QWidget*>()) {
        const bool label = qobject_cast<QLabel*>(w) != nullptr;
        const bool button = qobject_cast<QPushButton*>(w) != nullptr;
        if (!label && !button) continue;
        const int room = label ? w->width() : w->width() - 8;  // a button's frame and margins
        // Measured with the widget's own font. For the 75 pixel wide Start Scan button, 67 pixels
        // are left for the text.
        EXPECT_LE(w->fontMetrics().horizontalAdvance(textOf(w)), room)
            << w->objectName().toStdString();
    }
}

TEST_F(FormTest, ControlsStackInResourceOrder) {
    // A later control of the resource lies above an earlier one.
    const QStringList expected = {"Label4",    "Label5",        "Chart1",
                                  "GroupBox1", "open_comm_btn", "SingleScanBtn",
                                  "Edit1",     "Edit2",         "close_comm_btn"};
    QStringList stacked;
    // Qt keeps sibling widgets in this list from bottom to top, and raising or lowering one moves
    // it to the end or the front. The list order is thus the stacking order. The controls within
    // the group box are not direct children and do not turn up here.
    for (QObject* child : form->children()) {
        if (auto* w = qobject_cast<QWidget*>(child); w && expected.contains(w->objectName())) {
            stacked << w->objectName();
        }
    }
    EXPECT_EQ(stacked, expected);
}

// All three sizes are differences from the designed ones. Width and height are limited separately:
// NarrowerButTaller asks for 134 less and 105 more, and the window keeps its 734 pixels of width
// while its height grows from 495 to 600.
struct SizeCase {
    const char* name;
    QSize asked;   ///< over the designed client area (negative: under it)
    QSize window;  ///< what the window takes over it
    QSize chart;   ///< and its chart
};

void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.name;
}

class Resizing : public FormTest, public testing::WithParamInterface<SizeCase> {};

// Only the chart follows the window's size; it never gets smaller than the
// designed one, nor does the window, and every other control keeps its
// geometry whatever the size.
TEST_P(Resizing, OnlyTheChartFollowsTheWindow) {
    const SizeCase& c = GetParam();
    // The frame round the client area is fitted once the window is shown.
    ASSERT_TRUE(uitest::processEventsUntil(
        [&] { return form->frameGeometry() == QRect(347, 418, 734, 495); }));
    // Every later size is reckoned from this one, so it must be read after the wait above; a size
    // taken before the frame is fitted would shift all the expectations.
    const QSize designed = form->size();
    EXPECT_EQ(form->minimumSize(), designed);
    std::map<QString, QRect> before;
    for (QWidget* w : form->findChildren<QWidget*>()) {
        // The chart and the widgets inside it are left out because they are meant to change with
        // the window.
        if (w != form->Chart1 && !form->Chart1->isAncestorOf(w)) {
            before[w->objectName()] = w->geometry();
        }
    }
    form->resize(designed + c.asked);
    // For TooSmall the awaited size is the one the window had already, so this wait proves little
    // there and the checks of the geometries below carry the case.
    ASSERT_TRUE(uitest::processEventsUntil([&] { return form->size() == designed + c.window; }))
        << form->width() << "x" << form->height();
    // The corner stays put and the whole growth goes into the size: Larger turns 505 x 377 into
    // 771 x 582. The next line asks the same of the QChart inside the view, which could otherwise
    // lag behind its widget.
    EXPECT_EQ(form->Chart1->geometry(), QRect(QPoint(200, 64), QSize(505, 377) + c.chart));
    EXPECT_EQ(form->Chart1->chart()->size().toSize(), QSize(505, 377) + c.chart);
    for (const auto& [name, geometry] : before) {
        auto* w = form->findChild<QWidget*>(name);
        ASSERT_NE(w, nullptr) << name.toStdString();
        EXPECT_EQ(w->geometry(), geometry) << name.toStdString();
    }
    // Back at the designed size, the chart is at its designed place again.
    form->resize(designed);
    ASSERT_TRUE(uitest::processEventsUntil([&] { return form->size() == designed; }));
    EXPECT_EQ(form->Chart1->geometry(), QRect(200, 64, 505, 377));
}

INSTANTIATE_TEST_SUITE_P(Form1, Resizing,
                         testing::Values(SizeCase{"Larger", {266, 205}, {266, 205}, {266, 205}},
                                         SizeCase{"WiderOnly", {166, 0}, {166, 0}, {166, 0}},
                                         SizeCase{"TooSmall", {-334, -195}, {0, 0}, {0, 0}},
                                         SizeCase{
                                             "NarrowerButTaller", {-134, 105}, {0, 105}, {0, 105}}),
                         caseName<SizeCase>);

// The length of the order list sets how many times Tab is pressed. Each list ends in EdtIntTime,
// where the walk began, and so shows that the chain closes.
struct TabCase {
    const char* name;
    bool startScanEnabled;
    QStringList order;  ///< focus after each Tab, starting in EdtIntTime
};

void PrintTo(const TabCase& c, std::ostream* os) {
    *os << c.name;
}

class TabOrder : public FormTest, public testing::WithParamInterface<TabCase> {};

TEST_P(TabOrder, MovesThroughTheControlsAndSkipsTheChart) {
    // Set directly, without a connection sequence, since Tab merely passes over disabled widgets.
    // In the two lists the button makes the one difference, between Edit1 and Edit2.
    form->SingleScanBtn->setEnabled(GetParam().startScanEnabled);
    form->EdtIntTime->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), form->EdtIntTime);
    QStringList visited;
    for (qsizetype i = 0; i < GetParam().order.size(); ++i) {
        // The key goes to whichever widget has the focus at that moment, as it would from a
        // keyboard, so each press starts where the one before ended.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget()->objectName();
    }
    EXPECT_EQ(visited, GetParam().order);
}

INSTANTIATE_TEST_SUITE_P(Form1, TabOrder,
                         testing::Values(TabCase{"start_scan_disabled",
                                                 false,
                                                 {"EdtAvg", "EdtNrms", "open_comm_btn", "Edit1",
                                                  "Edit2", "close_comm_btn", "EdtIntTime"}},
                                         TabCase{"start_scan_enabled",
                                                 true,
                                                 {"EdtAvg", "EdtNrms", "open_comm_btn", "Edit1",
                                                  "SingleScanBtn", "Edit2", "close_comm_btn",
                                                  "EdtIntTime"}}),
                         caseName<TabCase>);

struct KeyCase {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
};

void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

class FocusedButtonKey : public FormTest, public testing::WithParamInterface<KeyCase> {};

// Close Communication suits this test because pressing it without a connection leaves a single
// "reset" in the device's record. Comparing the whole list shows that the key pressed the button,
// and pressed it once, not on both key down and key up.
TEST_P(FocusedButtonKey, PressesTheButton) {
    form->close_comm_btn->setFocus();
    QTest::keyClick(form->close_comm_btn, GetParam().key, GetParam().modifiers);
    EXPECT_EQ(harness.device.calls, std::vector<std::string>{"reset"});
}

INSTANTIATE_TEST_SUITE_P(
    Form1, FocusedButtonKey,
    testing::Values(KeyCase{"space", Qt::Key_Space}, KeyCase{"return", Qt::Key_Return},
                    KeyCase{"enter", Qt::Key_Enter},
                    KeyCase{"keypad_enter", Qt::Key_Enter, Qt::KeypadModifier}),
    caseName<KeyCase>);

// A real modal box takes the activation from the window while it is open.
// The greyed button still gets the focus back, so a second key press retries
// instead of typing over the serial number in the next box.
TEST_F(FormTest, AButtonKeepsTheFocusWhenItsSequenceEndsInAMessageBox) {
    openCommunication();
    const QString serial = form->Edit2->text();
    ASSERT_FALSE(serial.isEmpty());
    // Zero measurements is a value the parameter parsing refuses, so the scan ends in the "Input
    // Error" box before anything is measured.
    form->EdtNrms->setText(" 0");
    form->SingleScanBtn->setFocus();
    QWidget box;
    // Runs while the sequence is reporting its message, when the button is still greyed. The plain
    // top-level widget stands for the modal box and takes the activation away; the harness by
    // itself records the text and opens no window.
    harness.messages.onShow = [&](const QString&) {
        box.show();
        box.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&box));
    };

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    ASSERT_EQ(harness.messages.shown, QStringList{"Input Error"});
    box.hide();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    EXPECT_EQ(QApplication::focusWidget(), form->SingleScanBtn);

    // Edit2 comes right after Start Scan in the Tab order, so it is the likely place for a focus
    // that was lost. A blank typed there would change the serial number, and no second box would
    // be recorded.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(harness.messages.shown, QStringList({"Input Error", "Input Error"}));
    EXPECT_EQ(form->Edit2->text(), serial);
}

// The boxes take any length, and the parse rules any number of digits.
TEST_F(FormTest, ParameterBoxesHaveNoLengthLimit) {
    // 40,000 zeros and a 3 make 40,001 characters, more than the 32,767 a QLineEdit takes by
    // default. Cut at that length, the text would lose its last digit and be read as 0 instead of
    // 3.
    const QString longNumber = QString(40000, QLatin1Char('0')) + QStringLiteral("3");
    form->EdtAvg->setText(longNumber);
    EXPECT_EQ(form->EdtAvg->text(), longNumber);
    // Parsing needs no connection; the other two boxes still hold their valid starting texts.
    ASSERT_TRUE(form->measurement().ReadMeasurementParameters());
    EXPECT_EQ(form->measurement().fields().NumAverages, 3u);
}

TEST_F(FormTest, EnterInAnEditBoxPressesNothing) {
    form->EdtAvg->setFocus();
    QTest::keyClick(form->EdtAvg, Qt::Key_Return);
    QTest::keyClick(form->EdtAvg, Qt::Key_Escape);
    EXPECT_TRUE(harness.device.calls.empty());
    EXPECT_TRUE(harness.messages.shown.isEmpty());
}

TEST_F(FormTest, CloseCommunicationBeforeOpenResetsThePortQuietly) {
    QTest::mouseClick(form->close_comm_btn, Qt::LeftButton);
    EXPECT_EQ(harness.device.calls, std::vector<std::string>{"reset"});
    EXPECT_TRUE(harness.messages.shown.isEmpty());
    EXPECT_FALSE(form->SingleScanBtn->isEnabled());
    EXPECT_EQ(form->Edit1->text(), "");
    EXPECT_EQ(form->Edit2->text(), "");
    EXPECT_EQ(form->Series1->count(), 0);
}

TEST_F(FormTest, OpenAndScanShowSerialNumberTimestampAndLastSpectrum) {
    // The window shows it is busy while a sequence runs, and only then. The
    // focus then rests on no edit box, so a key typed meanwhile overwrites
    // nothing.
    std::set<Qt::CursorShape> cursorsDuringSequences;
    // The two sets belong together. An empty set of edit boxes would also result if the hook had
    // not run at all, but the exact comparison of the cursors below fails in that case, since it
    // demands that the busy cursor was seen at least once.
    std::set<QString> focusedEditsDuringSequences;
    harness.onMessage = [&](std::uint64_t) {
        cursorsDuringSequences.insert(form->cursor().shape());
        if (auto* edit = qobject_cast<QLineEdit*>(QApplication::focusWidget())) {
            focusedEditsDuringSequences.insert(edit->objectName());
        }
    };
    EXPECT_EQ(form->cursor().shape(), Qt::ArrowCursor);
    // Enter on the focused Open Communication runs the connection sequence.
    QTest::keyClick(form->open_comm_btn, Qt::Key_Return);
    EXPECT_EQ(cursorsDuringSequences, std::set<Qt::CursorShape>{Qt::BusyCursor});
    EXPECT_EQ(form->cursor().shape(), Qt::ArrowCursor);
    // An empty set has no first element to read, but GoogleTest evaluates the streamed text only
    // when the check fails, and then the set holds at least one name.
    EXPECT_TRUE(focusedEditsDuringSequences.empty())
        << focusedEditsDuringSequences.begin()->toStdString();
    EXPECT_EQ(form->Edit2->text(), QString::fromStdString(instrument.serial));
    EXPECT_TRUE(form->SingleScanBtn->isEnabled());
    // The button greyed during the sequence has the focus back.
    EXPECT_EQ(QApplication::focusWidget(), form->open_comm_btn);

    form->EdtNrms->setText(" 3");
    QTest::mouseClick(form->SingleScanBtn, Qt::LeftButton);
    EXPECT_TRUE(harness.messages.shown.isEmpty()) << harness.messages.shown.join('|').toStdString();
    // The list has not been cleared since the window was built, so it holds the requests of the
    // connection and of the scan together, in the order sent.
    EXPECT_EQ(instrument.requests, (std::vector<std::uint8_t>{0x13, 0x01, 0x05, 0x06, 0xC0, 0xC0}));
    // The instrument counts its measurements from 0, so index 2 is the last of the three asked
    // for. The counts compared below use the same index.
    EXPECT_EQ(form->Edit1->text(), QString::number(uitest::ScriptedInstrument::timestamp(2)));
    EXPECT_TRUE(form->SingleScanBtn->isEnabled());
    EXPECT_TRUE(form->open_comm_btn->isEnabled());

    waitForChart();
    const QList<QPointF> points = form->Series1->points();
    ASSERT_EQ(points.size(), protocol::PixelCount);
    const auto counts = uitest::ScriptedInstrument::counts(2);
    // The chart's series orders its points by x, so point i belongs to pixel i only as long as the
    // scripted coefficients give wavelengths that rise with the pixel number. The first and last
    // points serve as the limits of the x axis below for the same reason.
    for (int i = 0; i < protocol::PixelCount; ++i) {
        ASSERT_EQ(points[i].x(), double(protocol::PixelToWavelength(i, instrument.coefficients)))
            << i;
        ASSERT_EQ(points[i].y(), double(counts[static_cast<std::size_t>(i)])) << i;
    }
    // Both axes follow the points of the last spectrum.
    const auto [low, high] = std::minmax_element(counts.begin(), counts.end());
    EXPECT_LE(form->Chart1->axisX()->min(), points.first().x());
    EXPECT_GE(form->Chart1->axisX()->max(), points.last().x());
    EXPECT_LE(form->Chart1->axisY()->min(), *low);
    EXPECT_GE(form->Chart1->axisY()->max(), *high);
    // Covering the points is not enough, as a huge range would do that too. The span must stay
    // below twice the spread of the counts plus 100: for a spread of 1000, below 2100.
    EXPECT_LT(form->Chart1->axisY()->max() - form->Chart1->axisY()->min(),
              2.0 * (*high - *low) + 100);

    // Close Communication afterwards keeps what the window shows.
    const QString serial = form->Edit2->text(), timestamp = form->Edit1->text();
    // Drops the calls of the two sequences, so that the comparison sees just what this click
    // causes.
    harness.device.calls.clear();
    QTest::mouseClick(form->close_comm_btn, Qt::LeftButton);
    EXPECT_EQ(harness.device.calls, std::vector<std::string>{"reset"});
    EXPECT_FALSE(form->SingleScanBtn->isEnabled());
    EXPECT_EQ(form->Edit2->text(), serial);
    EXPECT_EQ(form->Edit1->text(), timestamp);
    EXPECT_EQ(form->Series1->points(), points);
}

TEST_F(FormTest, OverflowingIntegrationTimeShowsTheErrorBoxAndSendsNothing) {
    openCommunication();
    const auto requestsBefore = instrument.requests.size();
    // The largest float is about 3.4e38, so 1e39 is a well-formed number that does not fit. It is
    // reported as an error and not as the "Input Error" message, and the harness keeps the two in
    // separate lists.
    form->EdtIntTime->setText("1e39");
    QTest::mouseClick(form->SingleScanBtn, Qt::LeftButton);
    EXPECT_EQ(harness.messages.errors, QStringList{"Floating point overflow."});
    EXPECT_TRUE(harness.messages.messages.isEmpty());
    EXPECT_EQ(instrument.requests.size(), requestsBefore);
    EXPECT_TRUE(form->SingleScanBtn->isEnabled());
    EXPECT_TRUE(form->open_comm_btn->isEnabled());
}

// The member pointer picks the box and the function the setter under test. The lambdas in the
// table capture nothing and therefore convert to a plain function pointer.
struct SameTextCase {
    const char* name;
    QLineEdit* ui::TForm1::*box;
    void (*set)(ui::TForm1&, const QString&);
};

void PrintTo(const SameTextCase& c, std::ostream* os) {
    *os << c.name;
}

class SettingTheSameText : public FormTest, public testing::WithParamInterface<SameTextCase> {};

TEST_P(SettingTheSameText, KeepsCursorAndUndo) {
    // std::unique_ptr has no ->* operator, hence the get().
    QLineEdit* box = form.get()->*GetParam().box;
    box->clear();
    box->setFocus();
    QTest::keyClicks(box, "123");
    box->setCursorPosition(1);
    ASSERT_TRUE(box->isUndoAvailable());
    // QLineEdit::setText() puts the cursor at the end and clears the undo history even when the
    // text is the same. Here it would move the cursor from 1 to 3, so the setter has to compare
    // first and leave an equal text alone.
    GetParam().set(*form, "123");
    EXPECT_EQ(box->cursorPosition(), 1);
    EXPECT_TRUE(box->isUndoAvailable());
    // The counterpart: a setter that ignored every call would pass the checks above, but not this
    // one.
    GetParam().set(*form, "124");
    EXPECT_EQ(box->text(), "124");
}

INSTANTIATE_TEST_SUITE_P(
    Form1, SettingTheSameText,
    testing::Values(SameTextCase{"timestamp", &ui::TForm1::Edit1,
                                 [](ui::TForm1& f, const QString& t) { f.setTimestamp(t); }},
                    SameTextCase{"serial_number", &ui::TForm1::Edit2,
                                 [](ui::TForm1& f, const QString& t) { f.setSerialNumber(t); }},
                    SameTextCase{"integration_time", &ui::TForm1::EdtIntTime,
                                 [](ui::TForm1& f, const QString& t) {
                                     f.setParameterText(measurement::Parameter::IntegrationTime, t);
                                 }}),
    caseName<SameTextCase>);

// Every box the window shows for a port that does not exist, with the real
// device and the fake clock: both 10 s waits pass without waiting.
TEST_F(FormTest, PortThatDoesNotExistShowsFourBoxesEachAfterThePreviousWait) {
    // The path is a setting of the whole process and outlives the fixture. It is put back right
    // after the click, before the first ASSERT, so that a failing test does not hand the missing
    // port on to the next one.
    const QString previousPath = comlink::devicePath();
    comlink::setDevice(nullptr);
    comlink::setDevicePath(QStringLiteral("/nonexistent/specscan-no-such-port"));
    std::vector<std::uint32_t> shownAt;
    // Notes the fake clock at each box. The differences between these ticks show which waits lie
    // between the boxes, although the test itself takes hardly any time.
    harness.messages.onShow = [&](const QString&) { shownAt.push_back(harness.clock.tickCount()); };
    const std::uint32_t start = harness.clock.tickCount();

    QTest::mouseClick(form->open_comm_btn, Qt::LeftButton);
    comlink::setDevicePath(previousPath);

    EXPECT_EQ(harness.messages.messages,
              (QStringList{"COM1 not present", "Error opening COM1", "Error 0 in _ComWrite",
                           "Error 0 in _ComWrite"}));
    ASSERT_EQ(shownAt.size(), 4u);
    EXPECT_EQ(shownAt[1] - start, shownAt[0] - start);  // no wait between the first two
    EXPECT_GE(shownAt[2] - shownAt[1], 12u);            // after the paced 12-byte request
    EXPECT_LT(shownAt[2] - shownAt[1], comlink::ReplyTimeoutMs);
    EXPECT_GE(shownAt[3] - shownAt[2], comlink::ReplyTimeoutMs);  // after the first reply wait
    // The second reply wait follows the last box, so it shows in the clock after the click and not
    // between two entries.
    EXPECT_GE(harness.clock.tickCount() - shownAt[3], comlink::ReplyTimeoutMs);
    EXPECT_EQ(form->Edit2->text(), "");
    // Start Scan becomes available although no reply came; the empty serial number is what tells
    // this outcome from a successful connection.
    EXPECT_TRUE(form->SingleScanBtn->isEnabled());
}

// A port that another program holds: the box stays as it is, and the status
// line says who holds it, already while the box is up. Opening the port once
// it was let go takes the sentence away again. The real device, on a
// pseudo-terminal whose lock this process holds as the other program.
TEST_F(FormTest, APortInUseSaysWhoHoldsItInTheStatusLine) {
    // The far end of a pseudo-terminal can be opened only after grantpt() and unlockpt(). Its path
    // then serves as the serial port, while this descriptor keeps the pair alive to the end of the
    // test.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const QString slave = QString::fromLocal8Bit(::ptsname(master));
    const QString previousPath = comlink::devicePath();
    comlink::setDevice(nullptr);
    comlink::setDevicePath(slave);
    comlink::PortLock otherProgram;
    // Taken before the click, so the window finds the port held. The holder is this very process,
    // which is why the expected sentence carries getpid().
    ASSERT_TRUE(otherProgram.acquire(slave));
    const QString inUse =
        QStringLiteral("COM1 is in use by another program (process %1)").arg(::getpid());
    QLabel* status = form->chartController().overlay().status();
    QString shownWithTheBox;
    // The status line is read at the moment the box comes up, since its text after the click would
    // not tell when it appeared. If the line is hidden by then, the string stays empty and the
    // comparison below fails.
    harness.messages.onShow = [&](const QString& text) {
        if (text == QLatin1String("Error opening COM1") && status->isVisible()) {
            shownWithTheBox = status->text();
        }
    };

    // Takes in whatever the failed opening writes to stderr and throws it away. Each capture has
    // to be ended before another can begin.
    testing::internal::CaptureStderr();
    QTest::mouseClick(form->open_comm_btn, Qt::LeftButton);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(harness.messages.messages.value(0), "Error opening COM1");
    EXPECT_EQ(shownWithTheBox, inUse);
    EXPECT_EQ(form->chartController().statusText(), inUse);

    otherProgram.release();
    // The first click left "Error opening COM1" in this list, which would spoil the check after
    // the second. Nothing answers at the master end, so the test rules out that one message and
    // does not demand that no box appears.
    harness.messages.messages.clear();
    QTest::mouseClick(form->open_comm_btn, Qt::LeftButton);
    EXPECT_TRUE(comlink::ComValid(comlink::PortIndex));
    EXPECT_FALSE(harness.messages.messages.contains("Error opening COM1"));
    EXPECT_EQ(form->chartController().statusText(), "");
    EXPECT_FALSE(status->isVisible());

    // Done while the path still names the pseudo-terminal and its master end is open; the path is
    // changed back and the descriptor closed afterwards.
    comlink::ComReset(comlink::PortIndex);
    comlink::setDevicePath(previousPath);
    ::close(master);
}

// The two texts differ for the comma locales: the box starts with "  5,0", the scan accepts it,
// and it reads "  5.0" afterwards.
struct LocaleCase {
    const char* name;
    QLocale locale;
    const char* initialText;
    const char* textAfterScan;
};

void PrintTo(const LocaleCase& c, std::ostream* os) {
    *os << c.name;
}

class DecimalSeparator : public FormTest, public testing::WithParamInterface<LocaleCase> {
  protected:
    // Must come before the base class builds the window, because a new default reaches only
    // QLocale objects made after it.
    void SetUp() override {
        QLocale::setDefault(GetParam().locale);
        FormTest::SetUp();
    }
    // The default locale holds for the whole process, so it goes back to the system's, with which
    // a Qt program starts.
    void TearDown() override { QLocale::setDefault(QLocale::system()); }
};

TEST_P(DecimalSeparator, FormatsTheIntegrationTimeAndScanReadsIt) {
    EXPECT_EQ(form->EdtIntTime->text(), QString::fromUtf8(GetParam().initialText));
    openCommunication();
    QTest::mouseClick(form->SingleScanBtn, Qt::LeftButton);
    EXPECT_EQ(form->EdtIntTime->text(), QString::fromUtf8(GetParam().textAfterScan));
    // The untouched boxes are valid input: the scan prepares the instrument.
    EXPECT_TRUE(harness.messages.shown.isEmpty()) << harness.messages.shown.join('|').toStdString();
    // An absence of boxes alone could also mean that the scan did nothing; one prepare request
    // shows that it got through the parsing to the instrument.
    EXPECT_EQ(std::count(instrument.requests.begin(), instrument.requests.end(),
                         protocol::CodePrepareMeasurement),
              1);
    EXPECT_EQ(form->measurement().fields().IntegrationTime, 5.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Form1, DecimalSeparator,
    testing::Values(
        LocaleCase{"full_stop", QLocale::c(), "  5.0", "  5.0"},
        LocaleCase{"comma", QLocale(QLocale::German, QLocale::Germany), "  5,0", "  5.0"},
        LocaleCase{"comma_french", QLocale(QLocale::French, QLocale::France), "  5,0", "  5.0"}),
    caseName<LocaleCase>);

// A separator that is neither a full stop nor a comma is shown as the locale
// has it, and the parameter parsing refuses it until the operator retypes it.
class OtherSeparator : public FormTest {
  protected:
    void SetUp() override {
        QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
        FormTest::SetUp();
    }
    void TearDown() override { QLocale::setDefault(QLocale::system()); }
};

TEST_F(OtherSeparator, IsShownAndThenRefusedUntilRetyped) {
    const QString sep = QLocale(QLocale::Arabic, QLocale::Egypt).decimalPoint();
    // These two checks guard the premise. If the locale data gave a full stop or a comma, the box
    // would hold valid input and the refusal below could not be tested.
    ASSERT_NE(sep, ".");
    ASSERT_NE(sep, ",");
    EXPECT_EQ(form->EdtIntTime->text(), "  5" + sep + "0");
    openCommunication();
    QTest::mouseClick(form->SingleScanBtn, Qt::LeftButton);
    EXPECT_EQ(harness.messages.shown, QStringList{"Input Error"});
    form->EdtIntTime->setText("5.0");
    // Removes the first refusal, so that the empty list afterwards speaks for the second scan
    // alone.
    harness.messages.shown.clear();
    QTest::mouseClick(form->SingleScanBtn, Qt::LeftButton);
    EXPECT_TRUE(harness.messages.shown.isEmpty());
    EXPECT_EQ(form->measurement().fields().IntegrationTime, 5.0f);
}

// Ending a running sequence: from Close Communication or by closing the window.
enum class Sequence { Connection, Scan };
enum class Ending { CloseCommunication, CloseWindow };

// The four rows pair both sequences with both ways of ending them.
struct EndCase {
    const char* name;
    Sequence sequence;
    Ending ending;
};

void PrintTo(const EndCase& c, std::ostream* os) {
    *os << c.name;
}

class EndingASequence : public FormTest, public testing::WithParamInterface<EndCase> {};

TEST_P(EndingASequence, EndsItAtOnceAndQuietly) {
    const EndCase& c = GetParam();
    // Five measurements make sure that the scan has more to do when it is ended after its first
    // start request. A single one could finish by itself and look like a prompt end.
    form->EdtNrms->setText(" 5");
    // Runs before the hook is set, so the connection that the scan needs is not itself
    // interrupted.
    if (c.sequence == Sequence::Scan) openCommunication();
    // The click comes with the first message after this request has gone out.
    const std::uint8_t interrupted = c.sequence == Sequence::Scan ? protocol::CodeStartMeasurement
                                                                  : protocol::CodeGetIdentification;
    std::size_t framesAtEnd = 0;
    std::uint32_t endedAt = 0;
    bool ended = false;
    harness.onMessage = [&](std::uint64_t) {
        // The flag lets the hook act once. It is set before the click or the close, since either
        // may cause further messages that come back in here while the last request is still the
        // same.
        if (ended || instrument.requests.empty() || instrument.requests.back() != interrupted)
            return;
        ended = true;
        // Both values are taken before the ending starts, so a frame sent or time spent by the
        // ending itself counts against the limits below.
        framesAtEnd = harness.device.frames.size();
        endedAt = harness.clock.tickCount();
        if (c.ending == Ending::CloseCommunication) {
            form->close_comm_btn->click();
        } else {
            form->close();
        }
    };
    // The frame count and the requests are kept; only the calls are cleared, so that a "reset"
    // found later comes from the ending and not from the connection opened above.
    harness.device.calls.clear();

    QPushButton* start = c.sequence == Sequence::Scan
                             ? static_cast<QPushButton*>(form->SingleScanBtn)
                             : form->open_comm_btn;
    // Returns when the sequence has unwound, with the ending having happened inside it, so the
    // checks can follow at once.
    start->click();

    ASSERT_TRUE(ended);
    EXPECT_EQ(harness.device.frames.size(), framesAtEnd);  // no further frame
    EXPECT_TRUE(harness.messages.shown.isEmpty()) << harness.messages.shown.join('|').toStdString();
    // A reply wait lasts ReplyTimeoutMs, far more than 100 ticks, so a wait that ran to its end
    // would show here even on the fake clock.
    EXPECT_LT(harness.clock.tickCount() - endedAt, 100u);  // no wait ran on
    EXPECT_FALSE(form->measurement().sequenceRunning());
    const bool reset =
        std::count(harness.device.calls.begin(), harness.device.calls.end(), "reset") > 0;
    if (c.ending == Ending::CloseCommunication) {
        EXPECT_TRUE(reset);
        EXPECT_FALSE(form->SingleScanBtn->isEnabled());
        EXPECT_TRUE(form->isVisible());
    } else {
        EXPECT_FALSE(reset);  // the port is not reset on the way out
        EXPECT_FALSE(form->isVisible());
        EXPECT_TRUE(platform::terminationRequested());
    }
}

INSTANTIATE_TEST_SUITE_P(Form1, EndingASequence,
                         testing::Values(EndCase{"close_communication_in_scan", Sequence::Scan,
                                                 Ending::CloseCommunication},
                                         EndCase{"close_communication_in_connection",
                                                 Sequence::Connection, Ending::CloseCommunication},
                                         EndCase{"close_window_in_scan", Sequence::Scan,
                                                 Ending::CloseWindow},
                                         EndCase{"close_window_in_connection", Sequence::Connection,
                                                 Ending::CloseWindow}),
                         caseName<EndCase>);

// The widths are minimums and cut nothing off: 1234.56 is rounded to "1234.6", six characters in a
// field of five, and 123 stays whole in a field of two. Shorter numbers are filled with blanks on
// the left, whatever separator the locale uses.
TEST(FormatTexts, WidthPrecisionAndSeparator) {
    EXPECT_EQ(ui::formatFixed51(5.0, QLocale::c()), "  5.0");
    EXPECT_EQ(ui::formatFixed51(5.0, QLocale(QLocale::German)), "  5,0");
    const QLocale arabic(QLocale::Arabic, QLocale::Egypt);
    ASSERT_NE(arabic.decimalPoint(), ".");
    ASSERT_NE(arabic.decimalPoint(), ",");
    EXPECT_EQ(ui::formatFixed51(5.0, arabic), "  5" + arabic.decimalPoint() + "0");
    EXPECT_EQ(ui::formatFixed51(1234.56, QLocale::c()), "1234.6");
    EXPECT_EQ(ui::formatInt20(1), " 1");
    EXPECT_EQ(ui::formatInt20(123), "123");
}

}  // namespace
