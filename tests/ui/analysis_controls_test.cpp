// The analysis items of the chart's menu on the real window with a scripted
// instrument behind it: peak labels that never overlap, the peak table on the
// clipboard, the trend window against the spectra, overlays from our files and
// their refusals, and the integration time search through the window's boxes.

#include "ui/analysis_controls.hpp"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLabel>
#include <QLegend>
#include <QLineEdit>
#include <QLineSeries>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

#include "analysis/trend.hpp"
#include "export/formats.hpp"
#include "tests/support/scripted_device.hpp"
#include "tests/ui/scripted_instrument.hpp"
#include "tests/ui/ui_test_support.hpp"
#include "ui/chart_controller.hpp"
#include "ui/chart_menu.hpp"
#include "ui/chart_overlay.hpp"
#include "ui/fast_line_series.hpp"
#include "ui/form1.hpp"
#include "ui/lab_controls.hpp"
#include "ui/overlays.hpp"
#include "ui/peak_labels.hpp"
#include "ui/push_button.hpp"
#include "ui/spectrum_view.hpp"
#include "ui/trend_window.hpp"

namespace {

using testsupport::LinkHarness;

class AnalysisTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        form = std::make_unique<ui::TForm1>();
        lab = std::make_unique<ui::LabControls>(*form, dir.filePath(QStringLiteral("s.ini")));
        controls = std::make_unique<ui::AnalysisControls>(*form, *lab);
        form->show();
    }
    void TearDown() override {
        controls.reset();
        lab.reset();
        form.reset();
    }
    ui::ChartController& chart() { return form->chartController(); }
    void openCommunication() {
        QTest::mouseClick(form->open_comm_btn, Qt::LeftButton);
        ASSERT_TRUE(form->SingleScanBtn->isEnabled());
    }
    void scan(int n = 1) {
        form->EdtNrms->setText(QString::number(n));
        QTest::mouseClick(form->SingleScanBtn, Qt::LeftButton);
        ASSERT_TRUE(uitest::processEventsUntil([&] { return !form->Chart1->spectrumPending(); }));
    }
    QString writeFile(const QString& name, const std::string& bytes) {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes.data(), qint64(bytes.size()));
        return path;
    }

    QTemporaryDir dir;
    LinkHarness harness;
    uitest::ScriptedInstrument instrument{harness.device};
    std::unique_ptr<ui::TForm1> form;
    std::unique_ptr<ui::LabControls> lab;
    std::unique_ptr<ui::AnalysisControls> controls;
};

TEST_F(AnalysisTest, ItemsFormASectionAndWaitForASpectrum) {
    QStringList texts;
    for (QAction* a : chart().menu().menu()->actions()) texts << a->text();
    const QStringList expected{
        QStringLiteral("Peaks"),          QStringLiteral("Copy Peaks"),
        QStringLiteral("Trend..."),       QStringLiteral("Overlay Spectrum..."),
        QStringLiteral("Clear Overlays"), QStringLiteral("Auto Integration Time")};
    const auto at = texts.indexOf(expected.front());
    ASSERT_GE(at, 0);
    EXPECT_EQ(texts.mid(at, expected.size()), expected);
    emit chart().menu().aboutToShow();
    EXPECT_FALSE(controls->copyPeaksAction()->isEnabled());
    EXPECT_FALSE(controls->clearOverlaysAction()->isEnabled());
    EXPECT_FALSE(controls->autoIntegrationAction()->isEnabled());
    EXPECT_EQ(controls->copyPeaks(), QStringLiteral("There is no spectrum shown."));
}

// The scripted spectrum is a sawtooth: dozens of peaks, far more than fit.
TEST_F(AnalysisTest, PeakLabelsNeverOverlapAndTheProminentGoFirst) {
    openCommunication();
    scan();
    const auto peaks = controls->peaks();
    ASSERT_GT(peaks.size(), 20u);
    controls->setPeaksShown(true);
    EXPECT_TRUE(controls->peaksAction()->isChecked());
    const QList<QRectF> rects = controls->peakLabels().rects();
    ASSERT_FALSE(rects.isEmpty());
    EXPECT_LT(rects.size(), qsizetype(peaks.size()));
    for (qsizetype a = 0; a < rects.size(); ++a) {
        for (qsizetype b = a + 1; b < rects.size(); ++b) {
            EXPECT_FALSE(rects[a].intersects(rects[b])) << a << " and " << b;
        }
    }
    const QStringList texts = controls->peakLabels().texts();
    EXPECT_EQ(texts.front(), QString::number(std::max_element(peaks.begin(), peaks.end(),
                                                              [](const auto& x, const auto& y) {
                                                                  return x.prominence <
                                                                         y.prominence;
                                                              })
                                                 ->wavelength,
                                             'f', 2));
    // A status line keeps its place: no label covers it.
    chart().setStatusNote(QStringLiteral("a note the labels must leave free"));
    controls->setPeaksShown(true);
    ASSERT_TRUE(chart().overlay().status()->isVisible());
    const QRect status = chart().overlay().status()->geometry();
    ASSERT_FALSE(status.isEmpty());
    for (const QRectF& r : controls->peakLabels().rects()) EXPECT_FALSE(r.intersects(status));
    controls->setPeaksShown(false);
    EXPECT_TRUE(controls->peakLabels().texts().isEmpty());
}

// Four saturated pixels on the sawtooth: one peak at their middle, at full
// scale, whose label and row say it is saturated; the sawtooth's own peaks
// are not.
TEST_F(AnalysisTest, SaturatedPeakIsOneAndItsLabelSaysSo) {
    instrument.saturatedPixels = {1000, 1001, 1002, 1003};
    openCommunication();
    scan();
    const auto peaks = controls->peaks();
    const auto marked =
        std::count_if(peaks.begin(), peaks.end(), [](const auto& p) { return p.saturated; });
    ASSERT_EQ(marked, 1);
    const auto clipped =
        std::find_if(peaks.begin(), peaks.end(), [](const auto& p) { return p.saturated; });
    EXPECT_EQ(clipped->pixel, 1001.5);
    EXPECT_EQ(clipped->height, 65535.0);
    controls->setPeaksShown(true);
    const QStringList texts = controls->peakLabels().texts();
    ASSERT_FALSE(texts.isEmpty());
    // The most prominent, so labelled first.
    EXPECT_EQ(texts.filter(ui::PeakLabels::kSaturatedMark).size(), 1);
    EXPECT_EQ(texts.front(), QString::number(clipped->wavelength, 'f', 2) + " (saturated)");
    EXPECT_EQ(controls->copyPeaks(), QString());
    EXPECT_TRUE(QGuiApplication::clipboard()->text().contains(QString::number(clipped->pixel) +
                                                              "\t65535\t"));
}

TEST_F(AnalysisTest, CopyPeaksPutsTheTableOnTheClipboard) {
    openCommunication();
    scan();
    EXPECT_EQ(controls->copyPeaks(), QString());
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
              analysis::PeaksTable(controls->peaks()));
}

TEST_F(AnalysisTest, TrendFollowsTheSeriesWithTheSpectrasValues) {
    EXPECT_TRUE(controls->openTrend(QStringLiteral("500"))
                    .startsWith(QStringLiteral("The calibration is not loaded yet")));
    openCommunication();
    EXPECT_TRUE(
        controls->openTrend(QStringLiteral("100,500"))
            .startsWith(QStringLiteral("The wavelength 100 nm is outside the calibration")));
    EXPECT_TRUE(controls->openTrend(QStringLiteral("500;3"))
                    .contains(QStringLiteral("is not a wavelength")));
    ASSERT_EQ(controls->openTrend(QStringLiteral("400.5,500:10")), QString());
    ui::TrendWindow* trend = controls->trendWindow();
    ASSERT_NE(trend, nullptr);
    EXPECT_TRUE(trend->isVisible());
    scan(3);
    trend->redraw();
    const auto& columns = trend->columns();
    ASSERT_EQ(columns.size(), 2u);
    for (int c = 0; c < 2; ++c) {
        const QList<QPointF>& points = trend->points(c);
        ASSERT_EQ(points.size(), 3);
        for (int k = 0; k < 3; ++k) {
            const auto counts = uitest::ScriptedInstrument::counts(k);
            const std::vector<double> values(counts.begin(), counts.end());
            EXPECT_EQ(points[k].y(), analysis::TrendValues(values, columns)[std::size_t(c)]);
        }
        EXPECT_EQ(trend->lines()[c]->points(), points);
    }
    // The trend is kept until the next series brings its first spectrum, and saved.
    const QString path = dir.filePath(QStringLiteral("trend.csv"));
    EXPECT_EQ(trend->saveTo(path), QString());
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(saved.readAll());
    EXPECT_TRUE(
        text.contains(QStringLiteral("Index,Host Time,Seconds,400.5 nm,500 nm band 10 nm\n")));
    EXPECT_EQ(text.count(QLatin1Char('\n')) - text.count(QLatin1Char('#')), 4);
    scan(1);
    EXPECT_EQ(trend->points(0).size(), 1);
}

struct TicksCase {
    const char* name;
    double lo;
    double hi;
};

void PrintTo(const TicksCase& c, std::ostream* os) {
    *os << c.name;
}

class RoundTicks : public testing::TestWithParam<TicksCase> {};

// The trend's axes take the values' range with round ticks: a step of 1, 2 or
// 5 times a power of ten, ends on multiples of it, at most six ticks, and
// labels with just the decimals the step needs.
TEST_P(RoundTicks, CoverTheRangeOnRoundSteps) {
    const TicksCase& c = GetParam();
    const ui::RoundTicks round = ui::RoundTicksFor(c.lo, c.hi);
    ASSERT_GE(round.ticks, 2);
    EXPECT_LE(round.ticks, 6);
    EXPECT_LE(round.min, std::min(c.lo, c.hi));
    EXPECT_GE(round.max, std::max(c.lo, c.hi));
    EXPECT_LT(round.min, round.max);
    const double step = (round.max - round.min) / (round.ticks - 1);
    const double power = std::pow(10.0, std::floor(std::log10(step) + 1e-9));
    const double factor = step / power;
    EXPECT_TRUE(std::abs(factor - 1) < 1e-9 || std::abs(factor - 2) < 1e-9 ||
                std::abs(factor - 5) < 1e-9)
        << "step " << step;
    for (int k = 0; k < round.ticks; ++k) {
        const double tick = round.min + k * step;
        EXPECT_NEAR(tick / step, std::round(tick / step), 1e-6) << "tick " << tick;
        // The label shows the tick exactly, with no needless digits.
        const QString label = QString::asprintf("%.*f", round.decimals, tick);
        EXPECT_NEAR(label.toDouble(), tick, step * 1e-6) << label.toStdString();
    }
    if (round.decimals > 0) {
        EXPECT_GT(step, 0.99 * std::pow(10.0, -round.decimals)) << round.decimals;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Trend, RoundTicks,
    testing::Values(TicksCase{"Seconds", 0.031, 12.7}, TicksCase{"OneInstant", 0.031, 0.031},
                    TicksCase{"Counts", 1203.7, 1251.2}, TicksCase{"Negative", -0.0042, -0.0017},
                    TicksCase{"AcrossZero", -3.3, 47.9}, TicksCase{"Huge", 12345.0, 987654.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RoundTicksExample, SecondsOfASeries) {
    const ui::RoundTicks round = ui::RoundTicksFor(0.031, 12.7);
    EXPECT_EQ(round.min, 0.0);
    EXPECT_EQ(round.max, 15.0);
    EXPECT_EQ(round.ticks, 4);
    EXPECT_EQ(round.decimals, 0);
}

// A series of one spectrum has one point per column: it is drawn as a dot,
// inside the axes, which have round ends.
TEST_F(AnalysisTest, AOneSpectrumSeriesPlotsItsPoint) {
    openCommunication();
    ASSERT_EQ(controls->openTrend(QStringLiteral("500")), QString());
    ui::TrendWindow* trend = controls->trendWindow();
    scan(1);
    trend->redraw();
    QLineSeries* line = trend->lines()[0];
    ASSERT_EQ(line->count(), 1);
    EXPECT_TRUE(line->pointsVisible());
    const QPointF point = line->at(0);
    const auto axes = line->attachedAxes();
    ASSERT_EQ(axes.size(), 2);
    for (QAbstractAxis* a : axes) {
        auto* axis = qobject_cast<QValueAxis*>(a);
        ASSERT_NE(axis, nullptr);
        const double v = axis->orientation() == Qt::Horizontal ? point.x() : point.y();
        EXPECT_LT(axis->min(), v);
        EXPECT_GT(axis->max(), v);
        const ui::RoundTicks round = ui::RoundTicksFor(v, v);
        EXPECT_EQ(axis->min(), round.min);
        EXPECT_EQ(axis->max(), round.max);
        EXPECT_EQ(axis->tickCount(), round.ticks);
    }
    // A second spectrum makes a line of it.
    scan(2);
    trend->redraw();
    EXPECT_EQ(line->count(), 2);
    EXPECT_FALSE(line->pointsVisible());
}

// Opened while a series runs, the trend window shows the series from its
// first spectrum, then follows it to its end.
TEST_F(AnalysisTest, TrendOpenedDuringASeriesShowsTheSeriesSoFar) {
    openCommunication();
    struct OpenAt final : spectrum::SpectrumConsumer {
        std::function<void()> open;
        int seen = 0;
        void spectrumReceived(const std::shared_ptr<const spectrum::Record>&) override {
            if (++seen == 3) open();
        }
    } openAt;
    QString refusal = QStringLiteral("not opened");
    openAt.open = [&] { refusal = controls->openTrend(QStringLiteral("500")); };
    form->measurement().addConsumer(&openAt);
    scan(5);
    form->measurement().removeConsumer(&openAt);
    ASSERT_EQ(refusal, QString());
    ui::TrendWindow* trend = controls->trendWindow();
    trend->redraw();
    ASSERT_EQ(trend->points(0).size(), 5);
    const QString csv = trend->csv();
    for (int index = 1; index <= 5; ++index) {
        EXPECT_TRUE(csv.contains(QStringLiteral("\n%1,").arg(index))) << index;
    }
    // Opened after the series, it follows the next one from its start.
    ASSERT_EQ(controls->openTrend(QStringLiteral("500")), QString());
    EXPECT_EQ(trend->points(0).size(), 0);
    scan(2);
    EXPECT_EQ(trend->points(0).size(), 2);
}

// Answers the modal dialogs that a triggered item opens, one after the other,
// as an operator would; each answer gets the dialog that is up.
void answerDialogs(std::vector<std::function<void(QWidget*)>> answers) {
    auto* timer = new QTimer;
    auto next = std::make_shared<std::size_t>(0);
    auto last = std::make_shared<QPointer<QWidget>>();
    QObject::connect(timer, &QTimer::timeout, timer, [timer, answers, next, last] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (!dialog || dialog == *last) return;
        *last = dialog;
        answers[(*next)++](dialog);
        if (*next == answers.size()) timer->deleteLater();
    });
    timer->start(10);
}

// A list the trend refuses is asked for again with what was typed, after the
// box that says why.
TEST_F(AnalysisTest, ARefusedTrendListIsAskedAgainAsTyped) {
    QString proposedAgain;
    answerDialogs({[](QWidget* w) {
                       auto* dialog = qobject_cast<QInputDialog*>(w);
                       ASSERT_NE(dialog, nullptr);
                       EXPECT_EQ(dialog->textValue(), QStringLiteral("450,550:10"));
                       dialog->setTextValue(QStringLiteral("500;3"));
                       dialog->accept();
                   },
                   [&](QWidget* w) {
                       auto* dialog = qobject_cast<QInputDialog*>(w);
                       ASSERT_NE(dialog, nullptr);
                       proposedAgain = dialog->textValue();
                       dialog->reject();
                   }});
    controls->trendAction()->trigger();
    EXPECT_EQ(proposedAgain, QStringLiteral("500;3"));
    ASSERT_EQ(harness.messages.messages.size(), 1);
    EXPECT_TRUE(harness.messages.messages[0].contains(QStringLiteral("is not a wavelength")));
    EXPECT_EQ(controls->trendWindow(), nullptr);
}

struct SaveNameCase {
    const char* name;
    const char* typed;
    const char* written;
};

void PrintTo(const SaveNameCase& c, std::ostream* os) {
    *os << c.name;
}

class TrendSaveAs : public AnalysisTest, public testing::WithParamInterface<SaveNameCase> {};

// Save As writes a trend CSV file: a name typed without an extension gets .csv.
TEST_P(TrendSaveAs, AddsCsvOnlyWhenNoExtensionIsTyped) {
    const SaveNameCase& c = GetParam();
    openCommunication();
    ASSERT_EQ(controls->openTrend(QStringLiteral("500")), QString());
    scan(2);
    const QString typed = dir.filePath(QString::fromUtf8(c.typed));
    answerDialogs({[&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        dialog->selectFile(typed);
        QMetaObject::invokeMethod(dialog, "accept");
    }});
    auto* save = controls->trendWindow()->findChild<QPushButton*>(QStringLiteral("SaveTrend"));
    ASSERT_NE(save, nullptr);
    save->click();
    const QString written = dir.filePath(QString::fromUtf8(c.written));
    ASSERT_TRUE(QFile::exists(written)) << written.toStdString();
    if (written != typed) EXPECT_FALSE(QFile::exists(typed));
    QFile file(written);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()), controls->trendWindow()->csv());
}

INSTANTIATE_TEST_SUITE_P(Trend, TrendSaveAs,
                         testing::Values(SaveNameCase{"NoExtension", "run-7", "run-7.csv"},
                                         SaveNameCase{"Csv", "run-7.csv", "run-7.csv"},
                                         SaveNameCase{"OtherExtension", "run-7.txt", "run-7.txt"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AnalysisTest, OverlaysDrawOurFilesInTheirOwnColoursAndRefuseOtherUnits) {
    openCommunication();
    scan();
    const auto record = chart().shownRecord();
    const QString csv =
        writeFile(QStringLiteral("a.csv"), exporting::WriteSpectrumCsv({record, std::nullopt}));
    const QString jdx =
        writeFile(QStringLiteral("b.jdx"), exporting::WriteJcamp({record, std::nullopt}));
    EXPECT_EQ(controls->addOverlay(csv), QString());
    EXPECT_EQ(controls->addOverlay(jdx), QString());
    const auto& series = controls->overlays().series();
    ASSERT_EQ(series.size(), 2);
    EXPECT_EQ(series[0]->name(), QStringLiteral("a.csv"));
    EXPECT_EQ(series[1]->name(), QStringLiteral("b.jdx"));
    EXPECT_NE(series[0]->color(), series[1]->color());
    for (auto* s : series) {
        EXPECT_NE(s->color(), form->Series1->color());
        EXPECT_EQ(s->points().size(), spectrum::PixelCount);
    }
    EXPECT_TRUE(form->Chart1->chart()->legend()->isVisible());

    spectrum::ProcessedSpectrum transmission;
    transmission.mode = spectrum::DisplayMode::Transmission;
    transmission.dark = record;
    transmission.reference = record;
    transmission.values.assign(spectrum::PixelCount, 50.0);
    const QString other =
        writeFile(QStringLiteral("t.csv"), exporting::WriteSpectrumCsv({record, transmission}));
    EXPECT_EQ(controls->addOverlay(other),
              QStringLiteral("t.csv holds transmission in %; the chart shows counts. Choose that "
                             "mode to compare them."));
    const QString foreign = writeFile(QStringLiteral("f.csv"), "x,y\n1,2\n");
    EXPECT_TRUE(controls->addOverlay(foreign).startsWith(
        QStringLiteral("f.csv: This is not a spectrum file saved by specscan")));
    EXPECT_TRUE(controls->addOverlay(dir.filePath(QStringLiteral("missing.csv")))
                    .startsWith(QStringLiteral("missing.csv cannot be read")));
    EXPECT_EQ(controls->overlays().count(), 2);

    controls->clearOverlays();
    EXPECT_EQ(controls->overlays().count(), 0);
    EXPECT_FALSE(form->Chart1->chart()->legend()->isVisible());
}

// The scripted instrument's spectra do not grow with the integration time:
// the search ends at the longest time, says so, and leaves the boxes as typed.
TEST_F(AnalysisTest, AutoIntegrationTimeThatFindsTooLittleLightLeavesTheBoxes) {
    openCommunication();
    form->EdtIntTime->setText(QStringLiteral(" 5,0"));
    form->EdtNrms->setText(QStringLiteral("7"));
    emit chart().menu().aboutToShow();
    EXPECT_TRUE(controls->autoIntegrationAction()->isEnabled());
    const auto starts = [&] {
        return std::count(instrument.requests.begin(), instrument.requests.end(),
                          protocol::CodeStartMeasurement);
    };
    const auto before = starts();
    const QString message = controls->findIntegrationTime();
    EXPECT_TRUE(
        message.startsWith(QStringLiteral("Too little light: at the longest integration "
                                          "time, 5000 ms")))
        << message.toStdString();
    // 5 ms, the time its highest point predicts, then the longest: one spectrum each.
    EXPECT_EQ(starts() - before, 3);
    EXPECT_EQ(form->EdtIntTime->text(), QStringLiteral(" 5,0"));
    EXPECT_EQ(form->EdtNrms->text(), QStringLiteral("7"));
}

TEST(IntegrationTimeBoxText, IsShortAndReadsBackToTheSameFloat) {
    EXPECT_EQ(ui::IntegrationTimeBoxText(7.3f), QStringLiteral("7.3"));
    EXPECT_EQ(ui::IntegrationTimeBoxText(12.0f), QStringLiteral("12.0"));
    EXPECT_EQ(ui::IntegrationTimeBoxText(0.1f), QStringLiteral("0.1"));
}

}  // namespace
