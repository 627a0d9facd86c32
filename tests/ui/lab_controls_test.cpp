// The lab's items in the chart's menu on the real window with a scripted
// instrument behind it: their greying, the modes' points and axis titles, the
// status line's note, loading refusals and the settings kept for the next start.

#include "ui/lab_controls.hpp"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <memory>
#include <ostream>

#include "export/format_registry.hpp"
#include "export/formats.hpp"
#include "tests/support/scripted_device.hpp"
#include "tests/ui/scripted_instrument.hpp"
#include "tests/ui/ui_test_support.hpp"
#include "ui/chart_controller.hpp"
#include "ui/chart_menu.hpp"
#include "ui/chart_overlay.hpp"
#include "ui/fast_line_series.hpp"
#include "ui/form1.hpp"
#include "ui/push_button.hpp"
#include "ui/spectrum_view.hpp"

// Declared in the namespace of QString, which Qt can be built to wrap, because GoogleTest finds
// PrintTo by argument-dependent lookup. Without it a failed comparison would not print the string
// as readable quoted text.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

using spectrum::DisplayMode;
using testsupport::LinkHarness;

// Gives each test its own folder, scripted instrument, window and lab controls. The members are
// built in the order declared and destroyed in reverse: the instrument is handed the harness's
// device, and the lab controls are handed the window, so both pairs must keep their order.
class LabTest : public testing::Test {
  protected:
    // The settings file is only named here, not created, so every test begins as a first start
    // with nothing kept. ASSERT_TRUE ends SetUp before a window is built if there is no folder to
    // hold the file.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        settingsFile = dir.filePath(QStringLiteral("specscan.ini"));
        makeWindow();
    }
    // The lab controls go before the window they were given by reference.
    void TearDown() override {
        lab.reset();
        form.reset();
    }

    // Also serves as a restart within a test: the folder and settings file stay, so the new
    // controls read what the previous ones kept. The old controls go first because the assignment
    // to form destroys the window they refer to. That old window lives until the new one has been
    // constructed.
    void makeWindow() {
        lab.reset();
        form = std::make_unique<ui::TForm1>();
        lab = std::make_unique<ui::LabControls>(*form, settingsFile);
        form->show();
    }
    ui::ChartController& chart() { return form->chartController(); }
    // Clicks the real button and takes the scan button becoming enabled as the sign of an open
    // connection. A failed ASSERT leaves only this helper, so the calling test goes on and fails
    // again further down. The same click serves to connect a second time.
    void openCommunication() {
        QTest::mouseClick(form->open_comm_btn, Qt::LeftButton);
        ASSERT_TRUE(form->SingleScanBtn->isEnabled());
    }
    // Runs a series of n spectra and lets the chart take the last.
    void scan(int n = 1) {
        form->EdtNrms->setText(QString::number(n));
        QTest::mouseClick(form->SingleScanBtn, Qt::LeftButton);
        // The click alone does not put the spectrum on the chart. Events are processed until the
        // chart has none pending, so that whatever a test reads next belongs to the last spectrum
        // of this series.
        ASSERT_TRUE(uitest::processEventsUntil([&] { return !form->Chart1->spectrumPending(); }));
    }
    // Flushes the chart before reading the series, so a test can change a mode or the axis and
    // compare points at once, without going through the event loop itself.
    QList<QPointF> shownPoints() {
        form->Chart1->flush();
        return form->Series1->points();
    }
    QString statusLine() { return chart().overlay().status()->text(); }
    // Lists the menu's texts in order. Actions without a text, as separators usually are, are left
    // out, while headings such as "Display" carry a text and are counted as items.
    QStringList itemTexts() {
        QStringList texts;
        for (QAction* a : chart().menu().menu()->actions()) {
            if (!a->text().isEmpty()) texts << a->text();
        }
        return texts;
    }
    // Answers one flag per mode in the fixed order counts, dark subtracted, transmission,
    // absorbance. For example {true, true, false, false} means that only the first two can be
    // chosen.
    std::vector<bool> modesEnabled() {
        std::vector<bool> enabled;
        for (DisplayMode m : {DisplayMode::Counts, DisplayMode::DarkSubtracted,
                              DisplayMode::Transmission, DisplayMode::Absorbance}) {
            enabled.push_back(lab->modeAction(m)->isEnabled());
        }
        return enabled;
    }
    // Writes the spectrum shown as our CSV file and answers its path.
    QString writeShown(const QString& name) {
        const std::string bytes = exporting::WriteSpectrumCsv({chart().shownRecord(), {}});
        return writeFile(name, QByteArray::fromStdString(bytes));
    }
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. The file is
    // closed, and its bytes written out, when the local QFile ends on return, so callers can open
    // the path straight away. An existing file of that name is overwritten.
    QString writeFile(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // Declared first so that it is destroyed last: the folder is removed only after the controls
    // and the window that use files in it are gone.
    QTemporaryDir dir;
    QString settingsFile;
    LinkHarness harness;
    uitest::ScriptedInstrument instrument{harness.device};
    std::unique_ptr<ui::TForm1> form;
    std::unique_ptr<ui::LabControls> lab;
};

TEST_F(LabTest, ItemsFollowTheSpectrumItemsAndAModeLackingItsSpectraIsGreyed) {
    EXPECT_EQ(itemTexts(), (QStringList{"Save Spectrum As...",
                                        "Save Image As...",
                                        "Copy Data",
                                        "Save Every Spectrum To Folder...",
                                        "Dark and Reference",
                                        "Store Dark",
                                        "Clear Dark",
                                        "Load Dark...",
                                        "Store Reference",
                                        "Clear Reference",
                                        "Load Reference...",
                                        "Display",
                                        "Counts",
                                        "Dark Subtracted",
                                        "Transmission %",
                                        "Absorbance",
                                        "Boxcar...",
                                        "X Axis",
                                        "Wavelength (nm)",
                                        "Pixel",
                                        "Stop Series",
                                        "Repeat Scan"}));
    // Nothing is connected or scanned yet. Storing needs a spectrum on the chart and clearing
    // needs something stored, but loading needs only a file and so is offered from the start.
    EXPECT_FALSE(lab->storeDarkAction()->isEnabled());
    EXPECT_FALSE(lab->storeReferenceAction()->isEnabled());
    EXPECT_FALSE(lab->clearDarkAction()->isEnabled());
    EXPECT_FALSE(lab->clearReferenceAction()->isEnabled());
    EXPECT_TRUE(lab->loadDarkAction()->isEnabled());
    EXPECT_TRUE(lab->loadReferenceAction()->isEnabled());
    EXPECT_EQ(modesEnabled(), (std::vector<bool>{true, false, false, false}));
    EXPECT_TRUE(lab->modeAction(DisplayMode::Counts)->isChecked());
    EXPECT_TRUE(lab->wavelengthAxisAction()->isChecked());
    // The lab's calls answer a text: an empty one means the change was made, any other is the
    // refusal to show. Calling the method directly shows that it refuses by itself and does not
    // rely on the greyed item.
    EXPECT_EQ(lab->storeDark(), "No spectrum is shown to store as the dark.");

    openCommunication();
    scan();
    // The menu is never opened here, so its signal is sent by hand before the store item is
    // checked. The clear item and the modes are checked later without sending it again, so they
    // must follow a store or a clear at once.
    emit chart().menu().aboutToShow();
    EXPECT_TRUE(lab->storeDarkAction()->isEnabled());
    EXPECT_EQ(lab->storeDark(), "");
    EXPECT_TRUE(lab->clearDarkAction()->isEnabled());
    // A dark alone is enough for subtraction. The two ratio modes need the reference as well, and
    // become enabled only after the next store.
    EXPECT_EQ(modesEnabled(), (std::vector<bool>{true, true, false, false}));
    EXPECT_EQ(lab->storeReference(), "");
    EXPECT_EQ(modesEnabled(), (std::vector<bool>{true, true, true, true}));

    // Clears the dark while a mode that depends on it is in use. The mode must then fall back to
    // the counts, since neither ratio can be computed from the reference alone.
    EXPECT_EQ(lab->setMode(DisplayMode::Absorbance), "");
    lab->clearDarkAction()->trigger();
    EXPECT_EQ(modesEnabled(), (std::vector<bool>{true, false, false, false}));
    EXPECT_TRUE(lab->modeAction(DisplayMode::Counts)->isChecked()) << "back to the counts";
    EXPECT_EQ(lab->setMode(DisplayMode::Transmission),
              "Transmission % needs a dark and a reference; no dark is stored.");
    // The refused call leaves the mode as it was, at the counts.
    EXPECT_EQ(lab->settings().mode, DisplayMode::Counts);
    EXPECT_NE(lab->settings().reference, nullptr) << "the reference stays";
}

struct TitleCase {
    const char* name;
    DisplayMode mode;
    bool pixel;
    const char* x;
    const char* y;
    /// The dark and the reference are one spectrum, so the ratio modes have
    /// no point with a value.
    bool noValues = false;
};

class AxisTitles : public LabTest, public testing::WithParamInterface<TitleCase> {};

// Whichever axis was shown before, the axes take the titles and the ranges of
// what is shown now: x spans the pixels or the wavelengths of the spectrum,
// with values or not, and y holds the values of the mode (none: a range of
// its own, not the counts').
TEST_P(AxisTitles, FollowTheModeAndTheAxis) {
    const TitleCase c = GetParam();
    openCommunication();
    scan();
    ASSERT_EQ(lab->storeDark(), "");
    // Each series starts again at the instrument's spectrum 0, so a series of two ends on spectrum
    // 1. The dark is then spectrum 0 and the reference spectrum 1. Without this scan both are
    // spectrum 0, their difference is zero at every pixel, and the ratio has no value anywhere.
    if (!c.noValues) scan(2);  // the last of a series differs from the first
    ASSERT_EQ(lab->storeReference(), "");
    // The sample is spectrum 2, the last of three, which is why the expected wavelengths below
    // come from points(2).
    scan(3);
    // Goes to the opposite axis first, so that the last call is a real change in every case. With
    // c.pixel false the window already starts on wavelengths, and setting that alone would not
    // show that titles and ranges are replaced.
    lab->setPixelAxis(!c.pixel);
    ASSERT_EQ(lab->setMode(c.mode), "");
    lab->setPixelAxis(c.pixel);
    EXPECT_EQ(form->Chart1->axisX()->titleText(), c.x);
    EXPECT_EQ(form->Chart1->axisY()->titleText(), c.y);

    const QList<QPointF> points = shownPoints();
    const QValueAxis* x = form->Chart1->axisX();
    const QValueAxis* y = form->Chart1->axisY();
    // The pixels exactly, the wavelengths rounded outwards.
    const QList<QPointF> pixels = instrument.points(2);
    const ui::AxisSpan wanted =
        c.pixel ? ui::AxisSpan{0, 2047}
                : ui::AxisSpan::around(pixels.constFirst().x(), pixels.constLast().x());
    EXPECT_EQ(x->min(), wanted.min);
    EXPECT_EQ(x->max(), wanted.max);
    ASSERT_EQ(points.isEmpty(), c.noValues);
    // With no points both stay 0. The y axis must then contain 0 and, by the last check, span at
    // most 3 * max(1, 0) = 3, which a range left over from counts in the hundreds or thousands
    // would exceed.
    double low = 0, high = 0;
    if (!points.isEmpty()) {
        const auto [least, most] = std::minmax_element(
            points.cbegin(), points.cend(), [](QPointF a, QPointF b) { return a.y() < b.y(); });
        low = least->y();
        high = most->y();
    }
    EXPECT_LE(y->min(), low);
    EXPECT_GE(y->max(), high);
    // Keeps the axis from being far too wide: at most three times the spread of the values, or 3
    // when that spread is below 1, as it can be for absorbance.
    EXPECT_LE(y->max() - y->min(), 3 * std::max(1.0, high - low));
    // The readout gives a pixel whole, a wavelength to two decimals.
    if (points.isEmpty()) return;
    // The plot area is in the chart's coordinates and the readout takes a position in the view, so
    // its centre is mapped through the scene. The readout's first word is the position on the x
    // axis and its second the unit.
    ui::SpectrumView* view = form->Chart1;
    const QPoint middle =
        view->mapFromScene(view->chart()->mapToScene(view->chart()->plotArea().center()));
    const QStringList reading = chart().overlay().readoutAt(middle).split(QLatin1Char(' '));
    ASSERT_GE(reading.size(), 2);
    EXPECT_EQ(reading[1], c.pixel ? "px:" : "nm:");
    EXPECT_EQ(reading[0].contains(QLatin1Char('.')), !c.pixel) << reading[0].toStdString();
}

// The last argument turns each case's name into part of the test's name. GoogleTest accepts only
// letters, digits and underscores there, and the names must be unique within the suite.
INSTANTIATE_TEST_SUITE_P(
    Window, AxisTitles,
    testing::Values(TitleCase{"counts", DisplayMode::Counts, false, "Wavelength [nm]", "Counts"},
                    TitleCase{"counts_on_pixels", DisplayMode::Counts, true, "Pixel", "Counts"},
                    TitleCase{"dark_subtracted", DisplayMode::DarkSubtracted, false,
                              "Wavelength [nm]", "Counts"},
                    TitleCase{"transmission", DisplayMode::Transmission, false, "Wavelength [nm]",
                              "Transmission [%]"},
                    TitleCase{"transmission_on_pixels", DisplayMode::Transmission, true, "Pixel",
                              "Transmission [%]"},
                    TitleCase{"absorbance_on_pixels", DisplayMode::Absorbance, true, "Pixel",
                              "Absorbance"},
                    TitleCase{"absorbance_without_values", DisplayMode::Absorbance, false,
                              "Wavelength [nm]", "Absorbance", true}),
    [](const auto& info) { return std::string(info.param.name); });

// The window does not own the lab controls: it may go first, and their end
// then leaves it alone.
TEST_F(LabTest, TheWindowMayGoBeforeTheLabControls) {
    // A QPointer turns null when its object is destroyed, so it tells whether the window's end
    // took the controls with it. If it had, the unique_ptr would delete them a second time.
    const QPointer<ui::LabControls> watched(lab.get());
    form.reset();
    ASSERT_FALSE(watched.isNull());
    lab.reset();
    EXPECT_TRUE(watched.isNull());
    // A new pair can still be built after the old one ended in the reverse of the usual order.
    makeWindow();
}

// The ratio modes range their y axis by the bulk of the points; the counts
// and dark-subtracted ones by every point, as they always did.
TEST_F(LabTest, TheRatioModesRangeTheYAxisByTheBulkOfThePoints) {
    openCommunication();
    scan();
    ASSERT_EQ(lab->storeDark(), "");
    ASSERT_EQ(lab->storeReference(), "");
    // The ratio modes come first so that the flag must go on and then off again. Starting with the
    // counts would not show that leaving a ratio mode restores the range over every point.
    const std::pair<DisplayMode, bool> modes[] = {{DisplayMode::Transmission, true},
                                                  {DisplayMode::Absorbance, true},
                                                  {DisplayMode::DarkSubtracted, false},
                                                  {DisplayMode::Counts, false}};
    for (const auto& [mode, bulk] : modes) {
        ASSERT_EQ(lab->setMode(mode), "");
        EXPECT_EQ(form->Chart1->yRangeFromBulk(), bulk) << int(mode);
    }
}

// The dark and reference dialog offers the formats a dark can be loaded from
// and opens in the folder a file was last loaded from.
TEST_F(LabTest, TheLoadDialogOpensInTheLastFolder) {
    openCommunication();
    scan();
    // Opening a file for writing does not create missing folders, so the subfolder is made before
    // the spectrum is written into it.
    QDir(dir.path()).mkpath(QStringLiteral("darks"));
    const QString path = writeShown(QStringLiteral("darks/dark.csv"));
    // Triggering a load action returns while its dialog is open, so the dialog is looked for among
    // the visible top-level widgets as events are processed. The answer is null if none appeared,
    // which each caller checks before using it.
    const auto openDialog = [] {
        QFileDialog* dialog = nullptr;
        uitest::processEventsUntil([&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) dialog = d;
            }
            return dialog != nullptr;
        });
        return dialog;
    };
    // It offers the registry's formats that read back as a whole spectrum,
    // which today is the spectrum CSV file alone.
    QStringList wholeSpectrum;
    // A format without a readSpectrum function cannot be loaded as a dark or a reference. The list
    // is built from the registry and also compared with a literal, so a newly readable format
    // fails here and must be added knowingly.
    for (const exporting::FileFormat& format : exporting::FileFormats()) {
        if (format.readSpectrum) wholeSpectrum << QString::fromUtf8(format.dialogFilter);
    }
    EXPECT_EQ(wholeSpectrum, QStringList{QStringLiteral("Spectrum CSV (*.csv)")});
    lab->loadDarkAction()->trigger();
    QFileDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->nameFilters(), wholeSpectrum);
    dialog->selectFile(path);
    // QFileDialog makes accept protected while QDialog has it public. The cast makes the call
    // possible, and as the function is virtual the file dialog's own version still runs. Accepting
    // also hides this dialog, so the next search finds only the second one.
    static_cast<QDialog*>(dialog)->accept();
    ASSERT_NE(lab->settings().dark, nullptr);

    lab->loadReferenceAction()->trigger();
    dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->nameFilters(), wholeSpectrum);
    // Both sides are made canonical because the temporary folder may be reached through a symbolic
    // link, which would make two spellings of one folder compare unequal.
    EXPECT_EQ(QFileInfo(dialog->directory().absolutePath()).canonicalFilePath(),
              QFileInfo(dir.filePath("darks")).canonicalFilePath());
    dialog->reject();
}

TEST_F(LabTest, CountsOnTheWavelengthAxisAreThePointsOfThePlainWindow) {
    openCommunication();
    scan();
    const QList<QPointF> plain = instrument.points(0);
    EXPECT_EQ(shownPoints(), plain);
    // Through another mode and back.
    ASSERT_EQ(lab->storeDark(), "");
    ASSERT_EQ(lab->setMode(DisplayMode::DarkSubtracted), "");
    // The dark is the very spectrum shown, so every difference is zero and the points cannot equal
    // the counts. This proves the mode took effect before the way back is tested.
    EXPECT_NE(shownPoints(), plain);
    ASSERT_EQ(lab->setMode(DisplayMode::Counts), "");
    EXPECT_EQ(shownPoints(), plain);
    EXPECT_EQ(chart().presenter().processed(*chart().shownRecord()), std::nullopt)
        << "the files save the record's own values";
}

TEST_F(LabTest, DarkSubtractedOnPixelsWithABoxcarIsWhatTheAutosaveGets) {
    openCommunication();
    scan();  // the instrument's spectrum 0
    ASSERT_EQ(lab->storeDark(), "");
    scan(2);  // its spectrum 1 is shown last
    ASSERT_EQ(lab->setMode(DisplayMode::DarkSubtracted), "");
    lab->setPixelAxis(true);
    const auto dark = uitest::ScriptedInstrument::counts(0);
    const auto sample = uitest::ScriptedInstrument::counts(1);
    QList<QPointF> points = shownPoints();
    // An ASSERT, since the loop below indexes up to the last pixel.
    ASSERT_EQ(points.size(), protocol::PixelCount);
    for (int i : {0, 1, 1000, protocol::PixelCount - 1}) {
        const auto k = static_cast<std::size_t>(i);
        // Both counts become double before the subtraction, so a dark above the sample gives a
        // negative value whatever integer type the counts have.
        EXPECT_EQ(points[i], QPointF(i, double(sample[k]) - double(dark[k]))) << i;
    }

    // The boxcar on the counts themselves, whose neighbours differ.
    EXPECT_EQ(lab->setBoxcar(51),
              "The boxcar half-width must be from 0 to 50; 51 is out of range.");
    ASSERT_EQ(lab->setMode(DisplayMode::Counts), "");
    ASSERT_EQ(lab->setBoxcar(1), "");
    points = shownPoints();
    // A half-width of 1 averages pixels i - 1 to i + 1. Pixel 0 has no left neighbour, so its
    // window holds only pixels 0 and 1 and the sum is divided by 2, not 3.
    EXPECT_DOUBLE_EQ(points[0].y(), (sample[0] + sample[1]) / 2.0) << "the window cut at the edge";
    // An inner pixel has the full window: pixel 5 is the mean of pixels 4, 5 and 6.
    EXPECT_DOUBLE_EQ(points[5].y(), (sample[4] + sample[5] + sample[6]) / 3.0);
    // In the counts mode a boxcar alone is enough to give processed values. They name no dark,
    // although one is stored, because this mode does not use it.
    auto processed = chart().presenter().processed(*chart().shownRecord());
    ASSERT_TRUE(processed);
    EXPECT_EQ(processed->mode, DisplayMode::Counts);
    EXPECT_EQ(processed->boxcarHalfWidth, 1);
    EXPECT_EQ(processed->dark, nullptr);
    EXPECT_EQ(processed->values[5], points[5].y());

    ASSERT_EQ(lab->setMode(DisplayMode::DarkSubtracted), "");
    processed = chart().presenter().processed(*chart().shownRecord());
    ASSERT_TRUE(processed);
    EXPECT_EQ(processed->mode, DisplayMode::DarkSubtracted);
    // Compares pointers: the processed spectrum refers to the same stored dark, not to an equal
    // copy.
    EXPECT_EQ(processed->dark, lab->settings().dark);
    // The mean of the three differences of sample and dark at pixels 4 to 6.
    EXPECT_EQ(processed->values[5], 1000.0);
}

TEST_F(LabTest, TheStatusLineSaysWhenTheDarkWasTakenWithOtherSettings) {
    openCommunication();
    scan();
    ASSERT_EQ(lab->storeDark(), "");
    ASSERT_EQ(lab->setMode(DisplayMode::DarkSubtracted), "");
    // The dark and the spectrum were taken with the same settings, so there is nothing to say.
    EXPECT_EQ(lab->note(), "");
    // Only the integration time changes, from 5 ms to 10 ms, and it shows in the note after the
    // next scan. The stored dark keeps the 5 ms it was taken with.
    form->EdtIntTime->setText(QStringLiteral("10"));
    scan();
    const QString said =
        "The dark was taken with 5 ms and 1 average, the spectrum with 10 ms and 1 average: "
        "used all the same.";
    EXPECT_EQ(lab->note(), said);
    // Only the end is compared, since the status line may carry other text before the note.
    EXPECT_TRUE(statusLine().endsWith(said)) << statusLine().toStdString();
    ASSERT_EQ(lab->setMode(DisplayMode::Counts), "");
    EXPECT_EQ(lab->note(), "") << "a dark not in use says nothing";
}

// Each case makes a bad file from the bytes of a valid one, or ignores them, and names a fragment
// the refusal must contain. The fragment is compared without regard to case.
struct RefusalCase {
    const char* name;
    std::function<QByteArray(const QByteArray& ours)> file;
    const char* said;  // in the refusal
};

class LoadRefusal : public LabTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(LoadRefusal, SaysWhichCaseAndKeepsTheStoredDark) {
    openCommunication();
    scan();
    ASSERT_EQ(lab->storeDark(), "");
    // Keeps the pointer itself, so the last check fails even if the dark were replaced by another
    // with equal values.
    const auto stored = lab->settings().dark;
    QFile ours(writeShown(QStringLiteral("ours.csv")));
    ASSERT_TRUE(ours.open(QIODevice::ReadOnly));
    // The valid file comes from the spectrum on the chart, so a case that alters it differs from a
    // loadable dark only by that alteration.
    const QString path = writeFile(QStringLiteral("bad.csv"), GetParam().file(ours.readAll()));
    const QString refusal = lab->loadDark(path);
    EXPECT_TRUE(refusal.startsWith("The dark was not loaded: ")) << refusal.toStdString();
    EXPECT_TRUE(refusal.contains(GetParam().said, Qt::CaseInsensitive)) << refusal.toStdString();
    EXPECT_EQ(lab->settings().dark, stored);
}

INSTANTIATE_TEST_SUITE_P(
    Window, LoadRefusal,
    testing::Values(
        RefusalCase{"not_ours", [](const QByteArray&) { return QByteArray("a,b\n1,2\n"); }, "not"},
        RefusalCase{"cut_short", [](const QByteArray& ours) { return ours.left(ours.size() / 2); },
                    "short"},
        RefusalCase{"other_calibration",
                    [](const QByteArray& ours) {
                        // The first coefficient 350 of the instrument becomes 351.
                        QByteArray other = ours;
                        // Takes the first "350" in the file and changes its third character, which
                        // makes it 351. If the text were not found the file would stay valid, the
                        // dark would load, and the test would fail instead of passing for the
                        // wrong reason.
                        const qsizetype at = other.indexOf("350");
                        if (at >= 0) other[at + 2] = '1';
                        return other;
                    },
                    "calibration"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LabTest, ALoadedDarkIsUsedAndEverythingComesBackAtTheNextStart) {
    openCommunication();
    scan();
    const QString darkPath = writeShown(QStringLiteral("dark.csv"));
    // The dark comes from a file and the reference from the chart on purpose, as they are kept
    // differently: the settings remember the dark's own path, while the stored reference is
    // written to a file of its own.
    ASSERT_EQ(lab->loadDark(darkPath), "");
    ASSERT_EQ(lab->storeReference(), "");
    ASSERT_EQ(lab->setMode(DisplayMode::Absorbance), "");
    ASSERT_EQ(lab->setBoxcar(3), "");
    lab->setPixelAxis(true);
    {
        // The settings file keeps its keys; the stored reference's copy lies
        // beside it.
        QSettings kept(settingsFile, QSettings::IniFormat);
        // The first controls are still alive here, so each setting must be kept when it changes
        // and not only when they end.
        EXPECT_EQ(kept.value("processing/mode").toString(), "absorbance");
        EXPECT_EQ(kept.value("processing/boxcar").toInt(), 3);
        EXPECT_EQ(kept.value("processing/xAxis").toString(), "pixel");
        EXPECT_EQ(kept.value("processing/darkFile").toString(),
                  QFileInfo(darkPath).absoluteFilePath());
        EXPECT_EQ(kept.value("processing/referenceFile").toString(),
                  QDir(QFileInfo(settingsFile).absolutePath()).filePath("reference.csv"));
    }

    // The next start: nothing is connected or scanned, so all that follows comes from the settings
    // file and the two spectrum files.
    makeWindow();
    EXPECT_NE(lab->settings().dark, nullptr);
    EXPECT_NE(lab->settings().reference, nullptr);
    EXPECT_EQ(lab->settings().mode, DisplayMode::Absorbance);
    EXPECT_TRUE(lab->modeAction(DisplayMode::Absorbance)->isChecked());
    EXPECT_EQ(lab->settings().boxcarHalfWidth, 3);
    EXPECT_TRUE(lab->pixelAxisAction()->isChecked());
    EXPECT_EQ(form->Chart1->axisY()->titleText(), "Absorbance");

    // A dark whose file is gone is not offered again; its mode falls back.
    ASSERT_TRUE(QFile::remove(darkPath));
    // Only what depends on the missing file is lost. Absorbance needs a dark, so the mode becomes
    // the counts, while the reference and the boxcar come back as before.
    makeWindow();
    EXPECT_EQ(lab->settings().dark, nullptr);
    EXPECT_NE(lab->settings().reference, nullptr);
    EXPECT_EQ(lab->settings().mode, DisplayMode::Counts);
    EXPECT_EQ(lab->settings().boxcarHalfWidth, 3);
}

TEST_F(LabTest, AReconnectWithoutCalibrationSaysSoAndItsFilesClaimNone) {
    openCommunication();
    scan();
    EXPECT_EQ(lab->note(), "");
    // Set before the second connection, as the calibration is read while connecting. The first
    // connection has already read one, which the chart goes on using.
    instrument.silentToConfiguration = true;
    openCommunication();
    scan();
    // The chart keeps the calibration read before; the status line says the
    // connection read none, and a file of the spectrum claims none.
    EXPECT_TRUE(lab->note().startsWith("No calibration was read by this connection"))
        << lab->note().toStdString();
    // The first point still lies at 350, the instrument's first coefficient, so the chart is drawn
    // with the earlier calibration.
    EXPECT_EQ(shownPoints().front().x(), 350.0);
    const QString path = dir.filePath(QStringLiteral("reconnected.csv"));
    ASSERT_EQ(chart().saveSpectrumTo(path, *exporting::FormatOfWord("csv")), QString());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Reads the file back to see what it claims. Each result is asserted before it is used,
    // because the next line looks inside it.
    const auto read = exporting::ReadSpectrumCsv(file.readAll().toStdString());
    ASSERT_TRUE(read) << read.error().message;
    ASSERT_TRUE(read->record.axis);
    EXPECT_TRUE(read->record.axis->uncalibrated());
}

TEST_F(LabTest, WithoutCalibrationTheStatusLineOffersThePixelAxis) {
    // Must come before connecting. Coefficients that are all zero would put every pixel at
    // wavelength 0, and they are taken as no calibration.
    instrument.coefficients = {0, 0, 0, 0, 0};
    openCommunication();
    scan();
    EXPECT_TRUE(lab->note().startsWith("No calibration was read")) << lab->note().toStdString();
    EXPECT_TRUE(statusLine().contains("Choose Pixel")) << statusLine().toStdString();
    lab->setPixelAxis(true);
    // On the pixel axis no calibration is needed, so the note goes away without a new scan.
    EXPECT_EQ(lab->note(), "");
    const QList<QPointF> points = shownPoints();
    ASSERT_EQ(points.size(), protocol::PixelCount);
    // Pixels count from 0, so the last point lies one below the number of pixels.
    EXPECT_EQ(points.back().x(), protocol::PixelCount - 1);
}

}  // namespace
