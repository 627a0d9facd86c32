// The chart's context menu, its readout, its status line and its saturation
// markers, on the real main window with a scripted instrument behind it.

#include "ui/chart_menu.hpp"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QChart>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGraphicsLayout>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QScatterSeries>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>

#include "export/format_registry.hpp"
#include "export/formats.hpp"
#include "export/retire.hpp"
#include "tests/support/scripted_device.hpp"
#include "tests/ui/scripted_instrument.hpp"
#include "tests/ui/ui_test_support.hpp"
#include "ui/autosave.hpp"
#include "ui/chart_controller.hpp"
#include "ui/chart_overlay.hpp"
#include "ui/fast_line_series.hpp"
#include "ui/form1.hpp"
#include "ui/push_button.hpp"
#include "ui/spectrum_view.hpp"

QT_BEGIN_NAMESPACE
// Failures show the text, not its bytes.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

using testsupport::LinkHarness;

std::size_t countOf(const std::vector<std::uint8_t>& codes, std::uint8_t code) {
    return static_cast<std::size_t>(std::count(codes.begin(), codes.end(), code));
}

class ChartMenuTest : public testing::Test {
  protected:
    void SetUp() override {
        form = std::make_unique<ui::TForm1>();
        form->show();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }
    void TearDown() override {
        menu().menu()->hide();
        // No autosave of this test writes on into the next one.
        exporting::WaitForRetired();
    }

    ui::ChartController& chart() { return form->chartController(); }
    ui::ChartMenu& menu() { return chart().menu(); }

    void openCommunication() {
        QTest::mouseClick(form->open_comm_btn, Qt::LeftButton);
        ASSERT_TRUE(form->SingleScanBtn->isEnabled());
    }
    // Runs a series of n spectra to its end and lets the chart take the last.
    void scan(int n) {
        form->EdtNrms->setText(QString::number(n));
        QTest::mouseClick(form->SingleScanBtn, Qt::LeftButton);
        ASSERT_TRUE(uitest::processEventsUntil([&] { return !form->Chart1->spectrumPending(); }));
    }
    QStringList itemTexts() {
        QStringList texts;
        for (QAction* a : menu().menu()->actions()) {
            if (!a->text().isEmpty()) texts << a->text();  // sections are titled separators
        }
        return texts;
    }

    LinkHarness harness;
    uitest::ScriptedInstrument instrument{harness.device};
    std::unique_ptr<ui::TForm1> form;
};

TEST_F(ChartMenuTest, ItemsAreGreyedUntilASpectrumIsShown) {
    EXPECT_EQ(itemTexts(),
              (QStringList{"Save Spectrum As...", "Save Image As...", "Copy Data",
                           "Save Every Spectrum To Folder...", "Stop Series", "Repeat Scan"}));
    EXPECT_EQ(menu().saveSpectrumAs()->shortcut(), QKeySequence(QKeySequence::Save));
    EXPECT_TRUE(menu().saveEveryToFolder()->isCheckable());
    EXPECT_TRUE(menu().repeatScan()->isCheckable());
    const auto enabled = [&] {
        return std::vector<bool>{
            menu().saveSpectrumAs()->isEnabled(), menu().saveImageAs()->isEnabled(),
            menu().copyData()->isEnabled(),       menu().saveEveryToFolder()->isEnabled(),
            menu().stopSeries()->isEnabled(),     menu().repeatScan()->isEnabled()};
    };
    EXPECT_EQ(enabled(), (std::vector<bool>{false, false, false, true, false, true}));
    EXPECT_TRUE(chart().copyData().isEmpty());

    openCommunication();
    std::vector<bool> duringSeries;
    harness.onMessage = [&](std::uint64_t) {
        if (form->measurement().seriesRunning()) duringSeries = enabled();
    };
    scan(2);
    EXPECT_EQ(duringSeries, (std::vector<bool>{true, true, true, true, true, true}));
    EXPECT_EQ(enabled(), (std::vector<bool>{true, true, true, true, false, true}));
}

TEST_F(ChartMenuTest, OpensOnARightClickAndOnTheMenuKeyWithoutMovingTheFocus) {
    QWidget* viewport = form->Chart1->viewport();
    const QPoint at = viewport->rect().center();
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
    QApplication::sendEvent(viewport, &click);
    EXPECT_TRUE(menu().menu()->isVisible());
    menu().menu()->hide();

    form->close_comm_btn->setFocus();
    QTest::keyClick(form->close_comm_btn, Qt::Key_Menu);
    EXPECT_TRUE(menu().menu()->isVisible());
    menu().menu()->hide();
    EXPECT_EQ(QApplication::focusWidget(), form->close_comm_btn);
    EXPECT_EQ(form->Chart1->focusPolicy(), Qt::NoFocus);

    // A keyboard menu request that no control takes reaches the window.
    QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(), QPoint());
    QApplication::sendEvent(form->close_comm_btn, &key);
    EXPECT_TRUE(menu().menu()->isVisible());
}

TEST_F(ChartMenuTest, AddedSectionsComeBetweenTheSpectrumAndTheSeriesItems) {
    QAction first(QStringLiteral("First")), second(QStringLiteral("Second"));
    menu().addSection(QStringLiteral("Lab"), {&first});
    menu().addSection(QStringLiteral("More"), {&second});
    EXPECT_EQ(itemTexts(), (QStringList{"Save Spectrum As...", "Save Image As...", "Copy Data",
                                        "Save Every Spectrum To Folder...", "Lab", "First", "More",
                                        "Second", "Stop Series", "Repeat Scan"}));
}

TEST_F(ChartMenuTest, CopyDataPutsWavelengthAndValueOnePointARow) {
    openCommunication();
    scan(1);
    menu().copyData()->trigger();
    const QStringList rows = QGuiApplication::clipboard()->text().split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(rows.size(), protocol::PixelCount);
    const auto counts = uitest::ScriptedInstrument::counts(0);
    for (int i : {0, 1, 1000, protocol::PixelCount - 1}) {
        const QStringList cells = rows[i].split('\t');
        ASSERT_EQ(cells.size(), 2) << i;
        EXPECT_EQ(cells[0].toDouble(),
                  double(protocol::PixelToWavelength(i, instrument.coefficients)))
            << i;
        EXPECT_EQ(cells[1], QString::number(counts[static_cast<std::size_t>(i)])) << i;
    }
    // 350 + 0.25 x 1 nm is written as it is, with a full stop.
    EXPECT_EQ(rows[1], QStringLiteral("350.25\t") + QString::number(counts[1]));
}

// Series1 holds the last spectrum of the series, pixel by pixel: the
// wavelength of the pixel and its count, as the record holds them.
TEST_F(ChartMenuTest, Series1ShowsTheWavelengthAndCountOfEveryPixel) {
    openCommunication();
    scan(3);
    const QList<QPointF> expected = instrument.points(2);
    ASSERT_EQ(expected.size(), protocol::PixelCount);
    EXPECT_EQ(form->Series1->points(), expected);
    const auto& record = chart().shownRecord();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->index, 3);
    for (int i = 0; i < protocol::PixelCount; ++i) {
        const auto k = static_cast<std::size_t>(i);
        ASSERT_EQ(QPointF((*record->axis)[k], record->values[k]), expected[i]) << i;
    }
    EXPECT_EQ(chart().markers(), nullptr);
}

TEST_F(ChartMenuTest, SavesTheChartAsPngAndSvg) {
    openCommunication();
    scan(1);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString png = dir.filePath("chart.png"), svg = dir.filePath("chart.svg");
    EXPECT_EQ(chart().saveImageTo(png), QString());
    EXPECT_EQ(chart().saveImageTo(svg), QString());

    QImage image(png);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), form->Chart1->viewport()->size());
    int red = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) red += image.pixelColor(x, y) == QColor(Qt::red);
    }
    EXPECT_GT(red, 300);

    QFile file(svg);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains("<svg")) << text.left(200).toStdString();
    EXPECT_TRUE(text.contains("#ff0000"));  // the line's red
    EXPECT_TRUE(text.contains("Wavelength [nm]"));
}

TEST_F(ChartMenuTest, AnImageThatCannotBeWrittenGivesASentenceAndNoFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    EXPECT_TRUE(chart().saveImageTo(dir.filePath("chart.bmp")).contains(".png or .svg"));
    const QString missing = dir.filePath("no-such-folder/chart.png");
    EXPECT_TRUE(chart().saveImageTo(missing).contains("cannot be written"));
    EXPECT_FALSE(QFile::exists(missing));
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

TEST_F(ChartMenuTest, ReadoutShowsThePointNearestThePointer) {
    openCommunication();
    scan(1);
    ui::SpectrumView* view = form->Chart1;
    const QList<QPointF> points = form->Series1->points();
    const QPointF inScene =
        view->chart()->mapToScene(view->chart()->mapToPosition(points.at(1000)));
    const QPoint at = view->mapFromScene(inScene);
    // Several points share a screen pixel: the one nearest the pointer's x.
    const double x =
        view->chart()->mapToValue(view->chart()->mapFromScene(view->mapToScene(at))).x();
    const QPointF point =
        *std::min_element(points.begin(), points.end(), [x](const QPointF& a, const QPointF& b) {
            return std::abs(a.x() - x) < std::abs(b.x() - x);
        });
    EXPECT_LT(std::abs(point.x() - points.at(1000).x()), 2.0);
    const QString expected =
        QStringLiteral("%1 nm: %2").arg(point.x(), 0, 'f', 2).arg(point.y(), 0, 'g', 6);
    EXPECT_EQ(chart().overlay().readoutAt(at), expected);

    QTest::mouseMove(view->viewport(), at);
    QLabel* readout = chart().overlay().readout();
    EXPECT_TRUE(readout->isVisible());
    EXPECT_EQ(readout->text(), expected);
    EXPECT_EQ(readout->parentWidget(), view->viewport());  // over the chart, not a control
    EXPECT_EQ(readout->focusPolicy(), Qt::NoFocus);

    // Outside the plot area there is nothing to read.
    EXPECT_EQ(chart().overlay().readoutAt(QPoint(1, 1)), QString());
    QTest::mouseMove(view->viewport(), QPoint(1, 1));
    EXPECT_FALSE(readout->isVisible());
}

TEST_F(ChartMenuTest, ReadoutFollowsANewSpectrumUnderAStillPointer) {
    openCommunication();
    scan(1);
    ui::SpectrumView* view = form->Chart1;
    const QPointF point = form->Series1->points().at(1000);
    const QPoint at =
        view->mapFromScene(view->chart()->mapToScene(view->chart()->mapToPosition(point)));
    QTest::mouseMove(view->viewport(), at);
    QLabel* readout = chart().overlay().readout();
    ASSERT_TRUE(readout->isVisible());
    const QString before = readout->text();

    // The pointer stays; the next spectrum is at full scale all around it
    // (the wider tick labels of the new range move the plot a little).
    for (int pixel = 900; pixel <= 1100; ++pixel) instrument.saturatedPixels.insert(pixel);
    scan(1);
    EXPECT_TRUE(readout->isVisible());
    EXPECT_EQ(readout->text(), chart().overlay().readoutAt(at));
    EXPECT_NE(readout->text(), before);
    EXPECT_TRUE(readout->text().endsWith(QStringLiteral(": 65535")))
        << readout->text().toStdString();
}

TEST_F(ChartMenuTest, StatusLineAndReadoutStandInsideTheChartAboveThePlot) {
    openCommunication();
    instrument.notASpectrumAt = 0;  // leaves the status line after the series
    scan(2);
    ui::SpectrumView* view = form->Chart1;
    QChart* c = view->chart();
    QLabel* status = chart().overlay().status();
    ASSERT_TRUE(status->isVisible());
    QTest::mouseMove(view->viewport(), view->mapFromScene(c->mapToScene(c->plotArea().center())));
    QLabel* readout = chart().overlay().readout();
    ASSERT_TRUE(readout->isVisible());

    // The chart's white background is the chart less its layout's margins.
    qreal left = 0, top = 0, right = 0, bottom = 0;
    c->layout()->getContentsMargins(&left, &top, &right, &bottom);
    const QRect background =
        view->mapFromScene(c->mapToScene(c->rect().adjusted(left, top, -right, -bottom)))
            .boundingRect();
    const QRect plot = view->mapFromScene(c->mapToScene(c->plotArea())).boundingRect();
    ASSERT_GT(top, 0);
    for (QLabel* label : {status, readout}) {
        EXPECT_TRUE(background.contains(label->geometry()))
            << label->objectName().toStdString() << " at y " << label->y() << ", background from "
            << background.top();
        EXPECT_LT(label->geometry().bottom(), plot.top()) << label->objectName().toStdString();
    }
    EXPECT_FALSE(status->geometry().intersects(readout->geometry()));
}

// Spectra that come faster than the eye reads change the line a few times a
// second, each change showing the newest; the end of the series shows at once.
TEST_F(ChartMenuTest, StatusLineChangesAtMostAFewTimesASecond) {
    const QLabel* label = chart().overlay().status();
    spectrum::SeriesInfo info;
    info.seriesLength = 5;
    chart().seriesStarted(info);
    spectrum::Context context;
    context.seriesLength = 5;
    context.axis = std::make_shared<const spectrum::WavelengthAxis>(
        protocol::WavelengthCoefficients{300, 0.25f, 0, 0, 0});
    for (int index = 1; index <= 3; ++index) {
        context.index = index;
        chart().spectrumReceived(std::make_shared<const spectrum::Record>(
            spectrum::FromMeasurementData(protocol::MeasurementData{}, context)));
    }
    EXPECT_TRUE(label->text().startsWith("spectrum 1 of 5")) << label->text().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return label->text().startsWith("spectrum 3 of 5"); }))
        << label->text().toStdString();
    chart().seriesEnded({5, 3, 0, spectrum::SeriesEnd::Stopped});
    EXPECT_EQ(label->text(), chart().statusText());
}

TEST_F(ChartMenuTest, StatusLineFollowsTheSeriesAndKeepsItsOutcome) {
    openCommunication();
    // A clean series leaves the chart as it was.
    scan(2);
    EXPECT_EQ(chart().statusText(), QString());
    EXPECT_FALSE(chart().overlay().status()->isVisible());

    instrument.notASpectrumAt = 1;  // the second of four
    QStringList during;
    harness.onMessage = [&](std::uint64_t) {
        if (form->measurement().seriesRunning()) during << chart().statusText();
    };
    scan(4);
    during.removeDuplicates();
    EXPECT_TRUE(during.contains(QStringLiteral("spectrum 1 of 4 \u00B7 0 missing")))
        << during.join('|').toStdString();
    EXPECT_TRUE(during.contains(QStringLiteral("spectrum 2 of 4 \u00B7 0 missing")) == false);
    const auto third = std::find_if(during.begin(), during.end(), [](const QString& t) {
        return t.startsWith("spectrum 3 of 4");
    });
    ASSERT_NE(third, during.end()) << during.join('|').toStdString();
    EXPECT_TRUE(third->contains(QStringLiteral("1 missing")));
    EXPECT_TRUE(third->contains(QStringLiteral("spectra/s")));

    const QString after = chart().statusText();
    EXPECT_EQ(after, QStringLiteral("3 of 4 spectra received \u00B7 1 missing"));
    QLabel* status = chart().overlay().status();
    EXPECT_TRUE(status->isVisible());
    EXPECT_EQ(status->text(), after);
    EXPECT_EQ(status->parentWidget(), form->Chart1->viewport());
}

TEST_F(ChartMenuTest, SaturatedPixelsAreMarkedAndCounted) {
    EXPECT_EQ(chart().markers(), nullptr);
    openCommunication();
    instrument.saturatedPixels = {10, 20, 2047};
    scan(1);
    QScatterSeries* markers = chart().markers();
    ASSERT_NE(markers, nullptr);
    QList<QPointF> expected;
    for (int pixel : {10, 20, 2047}) {
        expected << QPointF(protocol::PixelToWavelength(pixel, instrument.coefficients), 65535);
    }
    EXPECT_EQ(markers->points(), expected);
    EXPECT_NE(markers->color(), QColor(Qt::red));
    EXPECT_TRUE(markers->isVisible());
    EXPECT_EQ(markers->attachedAxes().size(), 2);
    EXPECT_TRUE(chart().statusText().contains(QStringLiteral("3 pixels saturated")));

    // The next spectrum without saturation takes the markers away.
    instrument.saturatedPixels.clear();
    scan(1);
    EXPECT_TRUE(markers->points().isEmpty());
    EXPECT_FALSE(chart().statusText().contains(QStringLiteral("saturated")));
}

enum class StopBy { MenuItem, EscapeKey };

struct StopCase {
    const char* name;
    StopBy by;
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class StopSeries : public ChartMenuTest, public testing::WithParamInterface<StopCase> {};

TEST_P(StopSeries, EndsAfterTheSpectrumWithNoFurtherAckAndThePortOpen) {
    openCommunication();
    harness.device.calls.clear();
    bool stopped = false;
    harness.onMessage = [&](std::uint64_t) {
        if (stopped || instrument.spectraSent() < 2) return;
        stopped = true;
        if (GetParam().by == StopBy::MenuItem) {
            menu().stopSeries()->trigger();
        } else {
            QTest::keyClick(form.get(), Qt::Key_Escape);
        }
    };
    scan(5);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(instrument.spectraSent(), 2);
    EXPECT_EQ(countOf(instrument.requests, protocol::CodeMeasurementAck), 1u);
    EXPECT_TRUE(harness.messages.shown.isEmpty()) << harness.messages.shown.join('|').toStdString();
    EXPECT_TRUE(form->SingleScanBtn->isEnabled());
    EXPECT_TRUE(harness.device.open);
    EXPECT_EQ(std::count(harness.device.calls.begin(), harness.device.calls.end(), "reset"), 0);
    EXPECT_EQ(chart().statusText(),
              QStringLiteral("2 of 5 spectra received \u00B7 0 missing \u00B7 stopped"));
    EXPECT_FALSE(menu().stopSeries()->isEnabled());

    // Escape outside a series is the edit box's again, and stops nothing.
    form->EdtAvg->setFocus();
    QTest::keyClick(form->EdtAvg, Qt::Key_Escape);
    EXPECT_FALSE(form->measurement().seriesRunning());
}

INSTANTIATE_TEST_SUITE_P(Window, StopSeries,
                         testing::Values(StopCase{"menu_item", StopBy::MenuItem},
                                         StopCase{"escape_key", StopBy::EscapeKey}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChartMenuTest, RepeatScanStartsAgainUntilCloseCommunication) {
    openCommunication();
    menu().repeatScan()->setChecked(true);
    int seriesSeen = 0;
    harness.onMessage = [&](std::uint64_t) {
        // Close Communication in the middle of the third series.
        if (countOf(instrument.requests, protocol::CodeStartMeasurement) == 3 &&
            form->measurement().seriesRunning() && instrument.spectraSent() == 1 &&
            seriesSeen++ == 0) {
            form->close_comm_btn->click();
        }
    };
    form->EdtNrms->setText(" 2");
    QTest::mouseClick(form->SingleScanBtn, Qt::LeftButton);
    ASSERT_TRUE(uitest::processEventsUntil(
        [&] { return countOf(instrument.requests, protocol::CodeStartMeasurement) == 3; }));
    ASSERT_TRUE(uitest::processEventsUntil([&] { return !form->measurement().sequenceRunning(); }));
    ASSERT_EQ(seriesSeen, 1);
    // The repeat of a series cut short is never started: nothing is queued.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(countOf(instrument.requests, protocol::CodeStartMeasurement), 3u);
    EXPECT_FALSE(form->SingleScanBtn->isEnabled());
    EXPECT_TRUE(chart().statusText().contains(QStringLiteral("cut short")));
    EXPECT_TRUE(menu().repeatScan()->isChecked());
}

struct FormatCase {
    const char* name;
    const char* format;  ///< its --format word
    const char* file;
};

void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.name;
}

class SaveSpectrumAs : public ChartMenuTest, public testing::WithParamInterface<FormatCase> {};

TEST_P(SaveSpectrumAs, WritesTheSpectrumShownThroughTheFileWriters) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QLatin1String(GetParam().file));
    const exporting::FileFormat* format = exporting::FormatOfWord(GetParam().format);
    ASSERT_NE(format, nullptr);
    const bool csv = std::string_view(GetParam().format) == "csv";
    EXPECT_TRUE(chart().saveSpectrumTo(path, *format).contains("no spectrum is shown"));
    EXPECT_FALSE(QFile::exists(path));

    openCommunication();
    scan(2);
    // An existing file is replaced (the operator confirmed it in the dialog).
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    ASSERT_EQ(chart().saveSpectrumTo(path, *format), QString());

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const exporting::SavedSpectrum saved{chart().shownRecord(), std::nullopt};
    const std::string expected =
        csv ? exporting::WriteSpectrumCsv(saved) : exporting::WriteJcamp(saved);
    EXPECT_EQ(bytes.toStdString(), expected);
    if (csv) {
        const auto read = exporting::ReadSpectrumCsv(bytes.toStdString());
        ASSERT_TRUE(read) << read.error().message;
        EXPECT_EQ(read->record.index, 2);
        EXPECT_EQ(read->intensity, chart().shownRecord()->values);
    } else {
        EXPECT_TRUE(bytes.startsWith("##TITLE="));
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
              QStringList{QLatin1String(GetParam().file)});

    EXPECT_TRUE(chart()
                    .saveSpectrumTo(dir.filePath("missing/spectrum.csv"), *format)
                    .contains("cannot be written"));
}

INSTANTIATE_TEST_SUITE_P(Window, SaveSpectrumAs,
                         testing::Values(FormatCase{"csv", "csv", "spectrum.csv"},
                                         FormatCase{"jcamp", "jcamp", "spectrum.jdx"}),
                         [](const auto& info) { return std::string(info.param.name); });

QStringList filesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

struct TargetCase {
    const char* name;
    const char* chosen;
    const char* filter;  ///< the --format word of the filter's format
    const char* path;
    const char* format;  ///< the --format word of the format written
};

void PrintTo(const TargetCase& c, std::ostream* os) {
    *os << c.name;
}

class SpectrumTarget : public testing::TestWithParam<TargetCase> {};

// The extension typed decides the format; the filter only fills in a name
// that has no known one.
TEST_P(SpectrumTarget, TheExtensionTypedDecidesAndTheFilterFillsIn) {
    const TargetCase& c = GetParam();
    const auto [path, format] = ui::ChartController::spectrumTarget(
        QString::fromUtf8(c.chosen), exporting::FormatOfWord(c.filter));
    EXPECT_EQ(path, QString::fromUtf8(c.path));
    ASSERT_NE(exporting::FormatOfWord(c.format), nullptr);
    EXPECT_EQ(format, exporting::FormatOfWord(c.format));
}

INSTANTIATE_TEST_SUITE_P(
    Window, SpectrumTarget,
    testing::Values(TargetCase{"jdx_under_csv", "/d/sample.jdx", "csv", "/d/sample.jdx", "jcamp"},
                    TargetCase{"dx_under_csv", "/d/sample.dx", "csv", "/d/sample.dx", "jcamp"},
                    TargetCase{"jcamp_under_csv", "/d/sample.jcamp", "csv", "/d/sample.jcamp",
                               "jcamp"},
                    TargetCase{"upper_case", "/d/SAMPLE.JDX", "csv", "/d/SAMPLE.JDX", "jcamp"},
                    TargetCase{"csv_under_jcamp", "/d/sample.csv", "jcamp", "/d/sample.csv", "csv"},
                    TargetCase{"bare_under_csv", "/d/sample", "csv", "/d/sample.csv", "csv"},
                    TargetCase{"bare_under_jcamp", "/d/sample", "jcamp", "/d/sample.jdx", "jcamp"},
                    TargetCase{"unknown_dot", "/d/run.2", "jcamp", "/d/run.2.jdx", "jcamp"}),
    [](const auto& info) { return std::string(info.param.name); });

QFileDialog* openDialog() {
    QFileDialog* dialog = nullptr;
    uitest::processEventsUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) dialog = d;
        }
        return dialog != nullptr;
    });
    return dialog;
}

// Through the dialog itself: it offers the registry's formats of one spectrum,
// a .jdx name typed under the CSV filter is written as JCAMP-DX, and the next
// dialog opens in the folder of the last one.
TEST_F(ChartMenuTest, SaveSpectrumAsWritesTheFormatTypedAndRemembersTheFolder) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    openCommunication();
    scan(1);
    menu().saveSpectrumAs()->trigger();
    QFileDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    // Its filters are the registry's formats of one spectrum, in its order.
    QStringList oneSpectrum;
    for (const exporting::FileFormat& format : exporting::FileFormats()) {
        if (!format.perSeries) oneSpectrum << QString::fromUtf8(format.dialogFilter);
    }
    EXPECT_EQ(dialog->nameFilters(), oneSpectrum);
    EXPECT_EQ(oneSpectrum, (QStringList{QStringLiteral("Spectrum CSV (*.csv)"),
                                        QStringLiteral("JCAMP-DX (*.jdx *.dx)")}));
    dialog->selectNameFilter(QStringLiteral("Spectrum CSV (*.csv)"));
    dialog->selectFile(dir.filePath("sample.jdx"));
    static_cast<QDialog*>(dialog)->accept();
    QFile written(dir.filePath("sample.jdx"));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(written.readAll().startsWith("##TITLE="));

    menu().saveSpectrumAs()->trigger();
    dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(QFileInfo(dialog->directory().absolutePath()).canonicalFilePath(),
              QFileInfo(dir.path()).canonicalFilePath());
    dialog->reject();

    menu().saveImageAs()->trigger();
    dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->selectFile(dir.filePath("chart.png"));
    static_cast<QDialog*>(dialog)->accept();
    EXPECT_TRUE(QFile::exists(dir.filePath("chart.png")));
    menu().saveImageAs()->trigger();
    dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(QFileInfo(dialog->directory().absolutePath()).canonicalFilePath(),
              QFileInfo(dir.path()).canonicalFilePath());
    dialog->reject();
}

struct ElideCase {
    const char* name;
    int width;       ///< in average character widths
    bool shortened;  ///< the path loses its middle
    bool oneLine;    ///< all on one line; else the label wraps it at its spaces
};

// Every piece the label may wrap the text at fits its width: nothing is cut
// off at its right edge.
void expectWrapsWithin(const QString& shown, const QFontMetrics& metrics, int width) {
    for (const QString& piece : shown.split(QLatin1Char(' '))) {
        EXPECT_LE(metrics.horizontalAdvance(piece), width) << piece.toStdString();
    }
}

void PrintTo(const ElideCase& c, std::ostream* os) {
    *os << c.name;
}

class FailureLine : public testing::TestWithParam<ElideCase> {};

// The words saying that saving failed, what could not be done and why, are
// never cut; only the path between them is.
TEST_P(FailureLine, KeepsTheVerbAndTheReasonWhole) {
    const QString head = QStringLiteral("saving failed: Cannot save spectrum 3: cannot write ");
    const QString path = QStringLiteral("/home/operator/measurements/2026/december/17/") +
                         QStringLiteral("20261216-210512_SPX204817_0003.csv");
    const QString tail = QStringLiteral(": No space left on device.");
    const QFontMetrics metrics(QApplication::font());
    const int width = GetParam().width * metrics.averageCharWidth();
    const QString shown = ui::ChartOverlay::elideFailure(head + path + tail, metrics, width);
    EXPECT_TRUE(shown.startsWith(head)) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(tail)) << shown.toStdString();
    expectWrapsWithin(shown, metrics, width);
    if (GetParam().oneLine) {
        EXPECT_LE(metrics.horizontalAdvance(shown), width) << shown.toStdString();
    }
    if (GetParam().shortened) {
        EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
        EXPECT_TRUE(shown.contains(QStringLiteral("0003.csv"))) << shown.toStdString();
    } else {
        EXPECT_EQ(shown, head + path + tail);
    }
}

INSTANTIATE_TEST_SUITE_P(Window, FailureLine,
                         testing::Values(ElideCase{"fits", 400, false, true},
                                         ElideCase{"narrow", 110, true, true},
                                         ElideCase{"too_narrow_wraps", 50, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

class SeriesLine : public testing::TestWithParam<ElideCase> {};

// The counts and the words around the folder are never cut; only the folder's
// path is.
TEST_P(SeriesLine, KeepsItsWordsAndShortensTheFolder) {
    const QString head =
        QStringLiteral("1 of 1 spectra received \u00B7 0 missing \u00B7 saved to ");
    const QString path = QStringLiteral("/home/operator/measurements/2026/december/17/lamp");
    const QString tail = QStringLiteral(" \u00B7 1 spectrum not saved");
    const QFontMetrics metrics(QApplication::font());
    const int width = GetParam().width * metrics.averageCharWidth();
    const QString shown = ui::ChartOverlay::elideSeriesLine(head + path + tail, metrics, width);
    EXPECT_TRUE(shown.startsWith(head + QLatin1Char('/'))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(tail)) << shown.toStdString();
    expectWrapsWithin(shown, metrics, width);
    if (GetParam().oneLine) {
        EXPECT_LE(metrics.horizontalAdvance(shown), width) << shown.toStdString();
    }
    if (GetParam().shortened) {
        EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    } else {
        EXPECT_EQ(shown, head + path + tail);
    }
}

INSTANTIATE_TEST_SUITE_P(Window, SeriesLine,
                         testing::Values(ElideCase{"fits", 200, false, true},
                                         ElideCase{"narrow", 100, true, true},
                                         ElideCase{"too_narrow_wraps", 30, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A note of two or three lines pushes the plot area down, so that it never
// covers the top tick labels; without it the plot area is where it was.
TEST_F(ChartMenuTest, TheStatusLinesKeepClearOfTheTopTickLabels) {
    ui::SpectrumView* view = form->Chart1;
    QChart* c = view->chart();
    openCommunication();
    scan(1);
    const auto plotTop = [&] {
        QCoreApplication::processEvents();
        c->layout()->activate();
        return view->mapFromScene(c->mapToScene(c->plotArea())).boundingRect().top();
    };
    const int before = plotTop();
    chart().setStatusNote(QStringLiteral(
        "The dark was taken with another integration time (10 ms) and other averages (4): it is "
        "used all the same.\nNo calibration was read: every wavelength is 0 nm. Choose Pixel "
        "under X Axis in the chart's menu."));
    QLabel* status = chart().overlay().status();
    ASSERT_TRUE(status->isVisible());
    ASSERT_GT(status->height(), 2 * status->fontMetrics().lineSpacing());
    const int top = plotTop();
    // The top tick label stands half a line above the plot area's edge.
    EXPECT_LT(status->geometry().bottom(), top - status->fontMetrics().height() / 2)
        << "status to " << status->geometry().bottom() << ", plot from " << top;
    chart().setStatusNote({});
    EXPECT_EQ(plotTop(), before);
}

// A writer that takes as long as the test wants: its end (which waits for
// its queue) blocks until the gate opens.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    std::atomic<bool> ended{false};
    void release() {
        const std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

class SlowAutosave final : public ui::Autosave, private spectrum::SpectrumConsumer {
  public:
    SlowAutosave(std::filesystem::path folder, Gate& gate)
        : m_folder(std::move(folder)), m_gate(gate) {}
    ~SlowAutosave() override {
        std::unique_lock lock(m_gate.mutex);
        m_gate.changed.wait(lock, [&] { return m_gate.open; });
        m_gate.ended = true;
    }
    spectrum::SpectrumConsumer& consumer() override { return *this; }
    Counters counters() const override { return {0, 0, m_received}; }
    const std::filesystem::path& folder() const override { return m_folder; }
    void disarm() override {}

  private:
    void spectrumReceived(const std::shared_ptr<const spectrum::Record>&) override { ++m_received; }
    std::filesystem::path m_folder;
    Gate& m_gate;
    int m_received = 0;
};

class SlowSaving : public ChartMenuTest, public testing::WithParamInterface<const char*> {};

// Unticking the item, choosing another folder or closing the window returns
// at once, while the writer still works through its queue; the program's end
// waits for it. Until then the status line says how many spectra wait.
TEST_P(SlowSaving, EndingTheAutosaveReturnsAtOnceAndItsQueueIsFinishedAfterwards) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Gate gate;
    chart().autosave().setFactory(
        [&gate](exporting::Saver::Settings settings, ui::Autosave::ErrorCallback) {
            return std::make_unique<SlowAutosave>(settings.folder, gate);
        });
    ASSERT_EQ(chart().autosave().saveEveryTo(dir.filePath("a")), QString());
    openCommunication();
    scan(3);
    EXPECT_TRUE(chart().statusText().contains(QStringLiteral("3 waiting to be saved")))
        << chart().statusText().toStdString();

    const std::string how = GetParam();
    if (how == "untick") {
        menu().saveEveryToFolder()->trigger();
        EXPECT_FALSE(menu().saveEveryToFolder()->isChecked());
    } else if (how == "other_folder") {
        ASSERT_EQ(chart().autosave().saveEveryTo(dir.filePath("b")), QString());
    } else {
        form.reset();
    }
    EXPECT_FALSE(gate.ended);
    EXPECT_EQ(exporting::RetiredPending(), 1);
    gate.release();
    exporting::WaitForRetired();
    EXPECT_TRUE(gate.ended);
    EXPECT_EQ(exporting::RetiredPending(), 0);
    if (form) {
        chart().autosave().stopSavingEvery();
        exporting::WaitForRetired();
    } else {
        form = std::make_unique<ui::TForm1>();
    }
}

INSTANTIATE_TEST_SUITE_P(Window, SlowSaving, testing::Values("untick", "other_folder", "close"),
                         [](const auto& info) { return std::string(info.param); });

class SaveEvery : public ChartMenuTest {
  protected:
    void TearDown() override {
        chart().autosave().stopSavingEvery();
        ChartMenuTest::TearDown();
    }
};

TEST_F(SaveEvery, SavesEverySpectrumWithTheSeriesFileAndIsRememberedForTheNextStart) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath("new/spectra");  // created
    ASSERT_EQ(chart().autosave().saveEveryTo(folder), QString());
    EXPECT_TRUE(menu().saveEveryToFolder()->isChecked());
    EXPECT_EQ(chart().autosave().savingTo(), folder);

    openCommunication();
    QStringList during;
    harness.onMessage = [&](std::uint64_t) {
        if (form->measurement().seriesRunning()) during << chart().statusText();
    };
    scan(3);
    // Spectra still waiting to be written are counted after the folder.
    EXPECT_TRUE(during.last().contains(QStringLiteral("saving to ") + folder))
        << during.last().toStdString();
    EXPECT_TRUE(uitest::processEventsUntil([&] {
        return chart().statusText().endsWith(QStringLiteral("saved to ") + folder);
    })) << chart().statusText().toStdString();

    chart().autosave().stopSavingEvery();  // returns at once; the queue is written meanwhile
    EXPECT_FALSE(menu().saveEveryToFolder()->isChecked());
    exporting::WaitForRetired();
    const QStringList files = filesIn(folder);
    ASSERT_EQ(files.size(), 4) << files.join(' ').toStdString();
    EXPECT_EQ(files.filter(QRegularExpression("_000[123]\\.csv$")).size(), 3);
    ASSERT_EQ(files.filter("-series.csv").size(), 1);
    QFile series(folder + '/' + files.filter("-series.csv").first());
    ASSERT_TRUE(series.open(QIODevice::ReadOnly));
    const QList<QByteArray> rows = series.readAll().split('\n');
    const auto data = std::count_if(rows.begin(), rows.end(), [](const QByteArray& r) {
        return !r.isEmpty() && !r.startsWith('#') && !r.startsWith("Index");
    });
    EXPECT_EQ(data, 3);

    // The next start saves to the folder again when it was on at the end.
    ASSERT_EQ(chart().autosave().saveEveryTo(folder), QString());
    form.reset();
    ui::TForm1 next;
    EXPECT_TRUE(next.chartController().menu().saveEveryToFolder()->isChecked());
    EXPECT_EQ(next.chartController().autosave().savingTo(), folder);
    next.chartController().autosave().stopSavingEvery();
    ui::TForm1 afterOff;
    EXPECT_FALSE(afterOff.chartController().menu().saveEveryToFolder()->isChecked());
    form = std::make_unique<ui::TForm1>();
}

TEST_F(SaveEvery, AFolderThatCannotTakeFilesIsRefusedBeforeAnythingIsSaved) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("a-file");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    const QString refusal = chart().autosave().saveEveryTo(file);
    EXPECT_FALSE(refusal.isEmpty());
    EXPECT_TRUE(refusal.contains(file)) << refusal.toStdString();
    EXPECT_FALSE(menu().saveEveryToFolder()->isChecked());
    EXPECT_EQ(chart().autosave().savingTo(), QString());
    EXPECT_FALSE(chart().autosave().saveEveryTo(QString()).isEmpty());
}

TEST_F(SaveEvery, AWriteErrorDuringTheScanIsReportedOnceInTheStatusLine) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath("gone");
    ASSERT_EQ(chart().autosave().saveEveryTo(folder), QString());
    ASSERT_TRUE(QDir(folder).removeRecursively());  // the folder goes away under the scan
    openCommunication();
    scan(3);
    // The failures come from the writing thread one spectrum after the other.
    ASSERT_TRUE(uitest::processEventsUntil([&] {
        return chart().statusText().contains(QStringLiteral("saving failed")) &&
               !chart().statusText().contains(QStringLiteral("waiting to be saved"));
    }));
    const QString status = chart().statusText();
    EXPECT_TRUE(status.startsWith(QStringLiteral("3 of 3 spectra received")))
        << status.toStdString();
    EXPECT_EQ(status.count(QStringLiteral("saving failed")), 1);
    EXPECT_TRUE(status.contains(QStringLiteral("Cannot save spectrum 1"))) << status.toStdString();
    EXPECT_TRUE(status.contains(QStringLiteral("3 spectra not saved"))) << status.toStdString();
    // The chart shows the failure on a line of its own, from its first word.
    const QStringList shown = chart().overlay().status()->text().split('\n');
    ASSERT_GE(shown.size(), 2);
    EXPECT_TRUE(shown[1].startsWith(QStringLiteral("saving failed: Cannot save spectrum 1: ")))
        << shown[1].toStdString();
    EXPECT_TRUE(harness.messages.shown.isEmpty());  // no box per spectrum
    EXPECT_EQ(instrument.spectraSent(), 3);         // the scan went on
    // Switched off, saving has nothing more to say: the failure goes.
    ASSERT_TRUE(menu().saveEveryToFolder()->isChecked());
    menu().saveEveryToFolder()->trigger();
    EXPECT_FALSE(chart().statusText().contains(QStringLiteral("saving failed")))
        << chart().statusText().toStdString();
    EXPECT_FALSE(chart().overlay().status()->text().contains(QStringLiteral("saving failed")));
}

// At the window's designed size a long folder loses the middle of its path,
// not the words about the series, and a failure keeps what could not be done
// and why; the whole text is the status line's tooltip, shown where the
// pointer rests on it.
TEST_F(SaveEvery, AFailureWithALongFolderStaysReadableAtTheDesignedSize) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral(
        "measurements-of-the-mercury-lamp/in-the-long-corridor-upstairs/gone-under-the-scan"));
    ASSERT_EQ(chart().autosave().saveEveryTo(folder), QString());
    ASSERT_TRUE(QDir(folder).removeRecursively());
    openCommunication();
    scan(1);
    ASSERT_TRUE(uitest::processEventsUntil([&] {
        return chart().statusText().contains(QStringLiteral("saving failed")) &&
               !chart().statusText().contains(QStringLiteral("waiting to be saved"));
    }));
    QLabel* status = chart().overlay().status();
    const QStringList shown = status->text().split('\n');
    ASSERT_EQ(shown.size(), 2) << status->text().toStdString();
    EXPECT_TRUE(shown[0].startsWith(
        QStringLiteral("1 of 1 spectra received \u00B7 0 missing \u00B7 saved to /")))
        << shown[0].toStdString();
    EXPECT_TRUE(shown[0].endsWith(QStringLiteral(" \u00B7 1 spectrum not saved")))
        << shown[0].toStdString();
    EXPECT_TRUE(shown[0].contains(QChar(0x2026))) << "the folder fits: " << shown[0].toStdString();
    EXPECT_TRUE(
        shown[1].startsWith(QStringLiteral("saving failed: Cannot save spectrum 1: cannot ")))
        << shown[1].toStdString();
    EXPECT_TRUE(shown[1].endsWith(QStringLiteral(": No such file or directory.")))
        << shown[1].toStdString();
    for (const QString& line : shown)
        expectWrapsWithin(line, status->fontMetrics(), status->width());
    // Every wrapped line of it is within the label.
    EXPECT_GE(status->height(), status->heightForWidth(status->width()));
    // Uncut in the tooltip: the series line and the failure, each on its line.
    const QString whole = chart().statusText();
    const qsizetype failed = whole.indexOf(QStringLiteral(" \u00B7 saving failed: "));
    ASSERT_GT(failed, 0);
    EXPECT_EQ(status->toolTip(), whole.left(failed) + QLatin1Char('\n') + whole.mid(failed + 3));
    EXPECT_TRUE(status->toolTip().contains(QDir::toNativeSeparators(folder)));

    QWidget* viewport = form->Chart1->viewport();
    const QPoint at = status->geometry().center();
    QHelpEvent help(QEvent::ToolTip, at, viewport->mapToGlobal(at));
    QCoreApplication::sendEvent(viewport, &help);
    EXPECT_EQ(QToolTip::text(), status->toolTip());
    QToolTip::hideText();
}

}  // namespace
