// The spectrum chart: point order, frame coalescing, ranging and zoom.

#include <gtest/gtest.h>

#include <QApplication>
#include <QChart>
#include <QLabel>
#include <QLegend>
#include <QLineSeries>
#include <QPaintEvent>
#include <QRegion>
#include <QSignalSpy>
#include <QTest>
#include <QValueAxis>
#include <QWheelEvent>
#include <cmath>
#include <limits>
#include <ostream>
#include <vector>

#include "tests/ui/ui_test_support.hpp"
#include "ui/chart_overlay.hpp"
#include "ui/fast_line_series.hpp"
#include "ui/peak_labels.hpp"
#include "ui/spectrum_view.hpp"

namespace {

// The insertion rule, one point at a time: a point whose x is below the last
// point's goes behind the last point whose x is not greater than its own.
QList<QPointF> insertOneByOne(const QList<QPointF>& arrivals) {
    QList<QPointF> kept;
    for (const QPointF& p : arrivals) {
        if (!std::isfinite(p.x()) || !std::isfinite(p.y())) continue;
        qsizetype at = kept.size();
        while (at > 0 && kept[at - 1].x() > p.x()) --at;
        kept.insert(at, p);
    }
    return kept;
}

struct OrderCase {
    const char* name;
    std::vector<double> xs;  ///< in arrival order; y is the arrival index
};

void PrintTo(const OrderCase& c, std::ostream* os) {
    *os << c.name;
}

class SeriesOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(SeriesOrder, KeepsAscendingXAndArrivalOrderAmongEqualX) {
    QList<QPointF> arrivals;
    for (std::size_t i = 0; i < GetParam().xs.size(); ++i)
        arrivals.append({GetParam().xs[i], double(i)});
    ui::FastLineSeries series;
    series.replaceInOrder(arrivals);
    EXPECT_EQ(series.points(), insertOneByOne(arrivals));
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Chart, SeriesOrder,
    testing::Values(OrderCase{"ascending", {1, 2, 3, 4}}, OrderCase{"descending", {4, 3, 2, 1}},
                    OrderCase{"dip_behind_equal", {3, 1, 2, 1}},
                    OrderCase{"all_equal", {0, 0, 0, 0}},
                    OrderCase{"turning_calibration", {400, 500, 550, 560, 555, 540, 560}},
                    OrderCase{"not_finite_dropped", {1, kNaN, 0.5, kInf, 2}},
                    OrderCase{"empty", {}}),
    [](const auto& info) { return std::string(info.param.name); });

QList<QPointF> spectrum(double x0, double dx, double y0, double dy, int n = 2048) {
    QList<QPointF> points;
    for (int i = 0; i < n; ++i) points.append({x0 + dx * i, y0 + dy * (i % 100)});
    return points;
}

class ChartView : public testing::Test {
  protected:
    void SetUp() override {
        view.resize(505, 377);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
    ui::SpectrumView view;
};

TEST_F(ChartView, TakesASpectrumFromTheEventLoopAndCoalescesTheRestToTheNewest) {
    QSignalSpy applied(&view, &ui::SpectrumView::spectrumApplied);
    view.setFrameInterval(60'000);  // after the first, no frame comes by itself in this test
    const auto a = spectrum(300, 0.25, 0, 1), b = spectrum(310, 0.25, 5, 1),
               c = spectrum(320, 0.25, 9, 1);
    view.showSpectrum(a);
    EXPECT_TRUE(view.spectrumPending());
    EXPECT_EQ(view.series()->count(), 0);  // nothing is drawn inside the caller
    ASSERT_TRUE(uitest::processEventsUntil([&] { return !view.spectrumPending(); }));
    EXPECT_EQ(view.series()->points(), a);
    view.showSpectrum(b);
    view.showSpectrum(c);
    QCoreApplication::processEvents();
    EXPECT_TRUE(view.spectrumPending());
    EXPECT_EQ(view.series()->points(), a);
    view.flush();
    EXPECT_FALSE(view.spectrumPending());
    EXPECT_EQ(view.series()->points(), c);
    EXPECT_EQ(applied.count(), 2);
}

TEST_F(ChartView, TheLastSpectrumOfABurstEndsUpShownByItself) {
    const auto last = spectrum(500, -0.1, 7, 3);
    for (int i = 0; i < 5; ++i) view.showSpectrum(spectrum(300 + i, 0.2, i, 1));
    view.showSpectrum(last);
    ASSERT_TRUE(uitest::processEventsUntil([&] { return !view.spectrumPending(); }));
    QList<QPointF> ordered = last;
    ui::FastLineSeries::orderByX(ordered);
    EXPECT_EQ(view.series()->points(), ordered);
}

struct RangeCase {
    const char* name;
    double x0, dx, y0, dy;
};

void PrintTo(const RangeCase& c, std::ostream* os) {
    *os << c.name;
}

class AxisRange : public ChartView, public testing::WithParamInterface<RangeCase> {};

TEST_P(AxisRange, CoversEveryPointWithASpan) {
    const RangeCase& c = GetParam();
    view.showSpectrum(spectrum(c.x0, c.dx, c.y0, c.dy));
    view.flush();
    const QList<QPointF> points = view.series()->points();
    for (const QPointF& p : points) {
        ASSERT_LE(view.axisX()->min(), p.x());
        ASSERT_GE(view.axisX()->max(), p.x());
        ASSERT_LE(view.axisY()->min(), p.y());
        ASSERT_GE(view.axisY()->max(), p.y());
    }
    EXPECT_LT(view.axisX()->min(), view.axisX()->max());
    EXPECT_LT(view.axisY()->min(), view.axisY()->max());
}

INSTANTIATE_TEST_SUITE_P(Chart, AxisRange,
                         testing::Values(RangeCase{"spectrum", 350, 0.25, 100, 600},
                                         RangeCase{"uncalibrated_all_x_zero", 0, 0, 100, 600},
                                         RangeCase{"flat_counts", 350, 0.25, 65535, 0},
                                         RangeCase{"single_point_everywhere", 0, 0, 0, 0},
                                         RangeCase{"float_limits", -3.4e38, 3.3e35, 4.29e9, -1e6},
                                         RangeCase{"tiny_steps", 1e-30, 1e-45, 0, 1e-3}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SpanCase {
    const char* name;
    double low, high;
    ui::AxisSpan span;
};

void PrintTo(const SpanCase& c, std::ostream* os) {
    *os << c.name;
}

class NiceSpan : public testing::TestWithParam<SpanCase> {};

TEST_P(NiceSpan, RoundsOutwardsToStepsOfOneTwoOrFive) {
    EXPECT_EQ(ui::AxisSpan::around(GetParam().low, GetParam().high), GetParam().span);
}

INSTANTIATE_TEST_SUITE_P(Chart, NiceSpan,
                         testing::Values(SpanCase{"counts", 1000, 20999, {0, 25000, 6}},
                                         SpanCase{"wavelengths", 200.3, 1099.7, {200, 1200, 6}},
                                         SpanCase{"negative", -3.5, 7.2, {-5, 10, 4}},
                                         SpanCase{"flat_zero", 0, 0, {-1, 1, 5}},
                                         SpanCase{
                                             "flat_full_scale", 65535, 65535, {65534, 65536, 5}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChartView, ASpectrumWithTheSameSpansLeavesTheAxesAlone) {
    view.showSpectrum(spectrum(350, 0.25, 100, 600));
    view.flush();
    QSignalSpy xChanged(view.axisX(), &QValueAxis::rangeChanged);
    QSignalSpy yChanged(view.axisY(), &QValueAxis::rangeChanged);
    view.showSpectrum(spectrum(350, 0.25, 150, 590));
    view.flush();
    EXPECT_EQ(xChanged.count(), 0);
    EXPECT_EQ(yChanged.count(), 0);
    EXPECT_EQ(view.series()->points().constLast().y(), 150 + 590 * (2047 % 100));
}

struct HoldCase {
    const char* name;
    double y0, dy;     ///< the next spectrum after one spanning 0 to 0.99
    bool follows;      ///< whether axes that follow every spectrum change
    bool heldChanges;  ///< whether held axes change
};

class HeldRanges : public ChartView, public testing::WithParamInterface<HoldCase> {};

// Held axes keep a range that still shows the spectrum whole and not lost in a
// corner; they change for one that leaves it or fills less than a third of it.
TEST_P(HeldRanges, ChangeOnlyWhenTheSpectrumLeavesOrShrinksWithinThem) {
    const HoldCase c = GetParam();
    for (const bool hold : {false, true}) {
        view.setHoldRanges(false);
        view.showSpectrum(spectrum(350, 0.25, 0, 0.01));
        view.flush();
        ASSERT_EQ(view.axisY()->max(), 1.0);
        view.setHoldRanges(hold);
        QSignalSpy yChanged(view.axisY(), &QValueAxis::rangeChanged);
        view.showSpectrum(spectrum(350, 0.25, c.y0, c.dy));
        view.flush();
        EXPECT_EQ(yChanged.count() > 0, hold ? c.heldChanges : c.follows) << "hold " << hold;
        EXPECT_LE(view.axisY()->min(), c.y0);
        EXPECT_GE(view.axisY()->max(), c.y0 + 99 * c.dy);
    }
}

INSTANTIATE_TEST_SUITE_P(Chart, HeldRanges,
                         testing::Values(HoldCase{"same_span", 0.02, 0.0098, false, false},
                                         HoldCase{"half_inside", 0.1, 0.005, true, false},
                                         HoldCase{"beyond", 0.0, 0.015, true, true},
                                         HoldCase{"a_tenth_inside", 0.4, 0.0005, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct BulkCase {
    const char* name;
    bool bulk;
    double low, high;        ///< what the y axis must reach at least
    double lowest, highest;  ///< and must not reach beyond
};

void PrintTo(const BulkCase& c, std::ostream* os) {
    *os << c.name;
}

class BulkRange : public ChartView, public testing::WithParamInterface<BulkCase> {};

// A transmission of 40 to 60 % with a few wild points at the dim ends of the
// spectrum: ranged by its bulk the axis shows the 40 to 60 % well; ranged by
// its extremes (the counts' rule) it holds every point. The wild points stay
// in the series either way.
TEST_P(BulkRange, TheYAxisFollowsTheBulkOrEveryPoint) {
    const BulkCase c = GetParam();
    QList<QPointF> points = spectrum(350, 0.25, 40, 0.2);
    for (int i : {0, 1, 2, 3}) points[i].setY(i % 2 ? 1000 : -500);
    for (int i : {2044, 2045, 2046, 2047}) points[i].setY(i % 2 ? -400 : 900);
    view.setYRangeFromBulk(c.bulk);
    view.showSpectrum(points);
    view.flush();
    EXPECT_LE(view.axisY()->min(), c.low);
    EXPECT_GE(view.axisY()->max(), c.high);
    EXPECT_GE(view.axisY()->min(), c.lowest);
    EXPECT_LE(view.axisY()->max(), c.highest);
    EXPECT_EQ(view.series()->count(), 2048);
}

INSTANTIATE_TEST_SUITE_P(Chart, BulkRange,
                         testing::Values(BulkCase{"bulk", true, 40, 59.8, 30, 70},
                                         BulkCase{"every_point", false, -500, 1000, -500, 1000}),
                         [](const auto& info) { return std::string(info.param.name); });

struct AxisBounds {
    double min, max;
};

void wheel(QWidget* target, int delta) {
    const QPointF at = QRectF(target->rect()).center();
    QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
}

// The wild points beyond the bulk range are reached by zooming out with the
// wheel; a double-click brings the bulk range back.
TEST_F(ChartView, TheWheelZoomsOutToPointsBeyondTheBulkAndADoubleClickComesBack) {
    QList<QPointF> points = spectrum(350, 0.25, 40, 0.2);
    points[0].setY(-500);
    points[2047].setY(1000);
    view.setYRangeFromBulk(true);
    view.showSpectrum(points);
    view.flush();
    const AxisBounds bulk{view.axisY()->min(), view.axisY()->max()};
    ASSERT_GT(bulk.min, -500);
    int turns = 0;
    while ((view.axisY()->min() > -500 || view.axisY()->max() < 1000) && turns < 10) {
        wheel(view.viewport(), -120);
        ++turns;
    }
    EXPECT_LE(view.axisY()->min(), -500);
    EXPECT_GE(view.axisY()->max(), 1000);
    EXPECT_TRUE(view.zoomed());
    // A new spectrum keeps the zoom; the wheel the other way zooms in again.
    view.showSpectrum(points);
    view.flush();
    EXPECT_LE(view.axisY()->min(), -500);
    const double wide = view.axisY()->max() - view.axisY()->min();
    wheel(view.viewport(), 120);
    EXPECT_NEAR(view.axisY()->max() - view.axisY()->min(), wide / 2, wide * 1e-9);

    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {},
                       view.chart()->plotArea().center().toPoint());
    EXPECT_FALSE(view.zoomed());
    EXPECT_EQ(view.axisY()->min(), bulk.min);
    EXPECT_EQ(view.axisY()->max(), bulk.max);
}

struct BulkOfCase {
    const char* name;
    std::vector<double> ys;
    double low, high;
};

void PrintTo(const BulkOfCase& c, std::ostream* os) {
    *os << c.name;
}

class BulkOf : public testing::TestWithParam<BulkOfCase> {};

// The 1st to 99th percentile widened by a tenth, never beyond the points.
TEST_P(BulkOf, IsThePercentilesWithAMarginWithinThePoints) {
    QList<QPointF> points;
    for (std::size_t i = 0; i < GetParam().ys.size(); ++i)
        points.append({double(i), GetParam().ys[i]});
    const auto [low, high] = ui::SpectrumView::bulkOf(points);
    EXPECT_DOUBLE_EQ(low, GetParam().low);
    EXPECT_DOUBLE_EQ(high, GetParam().high);
}

// A ratio near 100 % with one point in seven wild (a whole dim end).
std::vector<double> wildEnd() {
    std::vector<double> ys;
    for (int i = 0; i < 850; ++i) ys.push_back(i % 2 ? 101 : 99);
    for (int i = 0; i < 150; ++i) ys.push_back(i % 2 ? 900 : -900);
    return ys;
}

std::vector<double> ramp(int n, double outlierLow, double outlierHigh) {
    std::vector<double> ys;
    for (int i = 0; i < n; ++i) ys.push_back(i);  // 0 .. n-1
    ys.front() = outlierLow;
    ys.back() = outlierHigh;
    return ys;
}

INSTANTIATE_TEST_SUITE_P(
    Chart, BulkOf,
    testing::Values(BulkOfCase{"one_point", {5}, 5, 5}, BulkOfCase{"flat", {2, 2, 2, 2}, 2, 2},
                    BulkOfCase{"few_points_are_their_extremes", {3, -1, 7}, -1, 7},
                    // 201 points: ranks 2 and 198 are 2 and 198; margin 19.6.
                    BulkOfCase{"outliers_cut", ramp(201, -1e6, 1e6), 2 - 19.6, 198 + 19.6},
                    BulkOfCase{"margin_stays_within", ramp(201, 1, 199), 1, 199},
                    // Quartiles 99 and 101: the fences at 93 and 107 hold.
                    BulkOfCase{"wild_end_fenced", wildEnd(), 93 - 0.1 * (107 - 93),
                               107 + 0.1 * (107 - 93)},
                    BulkOfCase{"empty", {}, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

void drag(QWidget* target, QPoint from, QPoint to) {
    QTest::mousePress(target, Qt::LeftButton, {}, from);
    QMouseEvent move(QEvent::MouseMove, to, target->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    QTest::mouseRelease(target, Qt::LeftButton, {}, to);
}

TEST_F(ChartView, DraggedRectangleZoomsAndHoldsUntilDoubleClick) {
    view.showSpectrum(spectrum(300, 0.25, 0, 10));
    view.flush();
    const double fullWidth = view.axisX()->max() - view.axisX()->min();
    const QRectF plot = view.chart()->plotArea();
    drag(view.viewport(), plot.center().toPoint() - QPoint(60, 40),
         plot.center().toPoint() + QPoint(60, 40));
    ASSERT_TRUE(view.zoomed());
    const double zoomedMin = view.axisX()->min(), zoomedMax = view.axisX()->max();
    EXPECT_LT(zoomedMax - zoomedMin, fullWidth / 2);
    // The ticks of the zoomed range fall on round numbers: multiples of 1, 2
    // or 5 times a power of ten, about four steps across it.
    for (const QValueAxis* axis : {view.axisX(), view.axisY()}) {
        EXPECT_EQ(axis->tickType(), QValueAxis::TicksDynamic);
        EXPECT_EQ(axis->tickAnchor(), 0.0);
        const double step = axis->tickInterval();
        const double mantissa = step / std::pow(10.0, std::floor(std::log10(step)));
        EXPECT_TRUE(std::abs(mantissa - 1) < 1e-9 || std::abs(mantissa - 2) < 1e-9 ||
                    std::abs(mantissa - 5) < 1e-9)
            << "step " << step;
        const double steps = (axis->max() - axis->min()) / step;
        EXPECT_GE(steps, 2.0);
        EXPECT_LE(steps, 10.0);
    }

    // A new spectrum keeps the operator's zoom.
    view.showSpectrum(spectrum(100, 1.0, 0, 100));
    view.flush();
    EXPECT_EQ(view.axisX()->min(), zoomedMin);
    EXPECT_EQ(view.axisX()->max(), zoomedMax);

    // A double-click resets it to the points of the spectrum now shown.
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, plot.center().toPoint());
    EXPECT_FALSE(view.zoomed());
    EXPECT_EQ(view.axisX()->tickType(), QValueAxis::TicksFixed);
    EXPECT_LE(view.axisX()->min(), 100.0);
    EXPECT_GE(view.axisX()->max(), 100.0 + 2047.0);
    EXPECT_GE(view.axisY()->max(), 9900.0);
}

TEST_F(ChartView, PlainClickDoesNotZoom) {
    view.showSpectrum(spectrum(300, 0.25, 0, 10));
    view.flush();
    const QPoint at = view.chart()->plotArea().center().toPoint();
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, at);
    EXPECT_FALSE(view.zoomed());
}

}  // namespace

namespace {

// A flat line at y over the x range of spectrum(300, 0.25, ...).
QList<QPointF> flat(double y, double x0 = 300, double x1 = 811.75) {
    return {{x0, y}, {(x0 + x1) / 2, y}, {x1, y}};
}

}  // namespace

TEST_F(ChartView, TheYRangeHoldsTheOverlaysWithinTheXRangeShown) {
    view.showSpectrum(spectrum(300, 0.25, 0, 1));  // y 0 .. 99
    view.flush();
    ASSERT_LE(view.axisY()->max(), 100);
    // One overlay higher than the spectrum, one far higher but beyond its x range.
    view.setOverlayPoints({flat(450), flat(1e6, 2000, 3000)});
    EXPECT_GE(view.axisY()->max(), 450);
    EXPECT_LT(view.axisY()->max(), 1000);
    EXPECT_LE(view.axisX()->max(), 1000);  // the far overlay widens nothing
    view.setOverlayPoints({flat(-300)});
    EXPECT_LE(view.axisY()->min(), -300);
    EXPECT_LE(view.axisY()->max(), 100);
    // The next spectrum keeps the overlay in range.
    view.showSpectrum(spectrum(300, 0.25, 0, 1));
    view.flush();
    EXPECT_LE(view.axisY()->min(), -300);
    view.setOverlayPoints({});
    EXPECT_GE(view.axisY()->min(), 0);
}

TEST(ChartViewAlone, OverlaysWithoutASpectrumRangeBothAxes) {
    ui::SpectrumView view;
    view.setOverlayPoints({flat(70, 400, 900)});
    EXPECT_LE(view.axisX()->min(), 400);
    EXPECT_GE(view.axisX()->max(), 900);
    EXPECT_LE(view.axisY()->min(), 70);
    EXPECT_GE(view.axisY()->max(), 70);
}

// Each label stands centred over its peak inside the plot area, also after the
// plot area changed under it (a resize, a legend appearing), before any new
// spectrum.
TEST_F(ChartView, PeakLabelsFollowThePlotAreaAtOnce) {
    view.showSpectrum(spectrum(300, 0.25, 0, 1));
    view.flush();
    analysis::Peak peak;
    peak.wavelength = 500;
    peak.height = 50;
    peak.prominence = 10;
    ui::PeakLabels labels(&view);
    labels.show({peak}, false);
    const auto expectOverItsPeak = [&](const char* when) {
        QCoreApplication::processEvents();
        ASSERT_EQ(labels.rects().size(), 1) << when;
        const QRectF label = labels.rects().front();
        QChart* chart = view.chart();
        const QPointF at = view.mapFromScene(
            chart->mapToScene(chart->mapToPosition(QPointF(peak.wavelength, peak.height))));
        const QRectF plot = view.mapFromScene(chart->mapToScene(chart->plotArea())).boundingRect();
        EXPECT_NEAR(label.center().x(), at.x(), 1.0) << when;
        EXPECT_LE(label.bottom(), at.y() + 1) << when;
        EXPECT_TRUE(plot.adjusted(-1, -1, 1, 1).contains(label)) << when;
    };
    expectOverItsPeak("shown");
    view.resize(700, 300);
    ASSERT_TRUE(uitest::processEventsUntil([&] { return view.viewport()->width() > 600; }));
    expectOverItsPeak("after a resize");
    auto* named = new QLineSeries;
    named->setName(QStringLiteral("overlay.csv"));
    named->append(flat(20));
    view.chart()->addSeries(named);
    named->attachAxis(view.axisX());
    named->attachAxis(view.axisY());
    view.chart()->legend()->setAlignment(Qt::AlignBottom);
    view.chart()->legend()->setVisible(true);
    expectOverItsPeak("with a legend");
    labels.clear();
    EXPECT_TRUE(labels.rects().isEmpty());
    view.resize(505, 377);
    QCoreApplication::processEvents();
    EXPECT_TRUE(labels.rects().isEmpty());  // cleared labels do not come back
}

// A peak whose line the plot does not show (a wild point beyond the bulk
// range) gets no label; one inside does.
TEST_F(ChartView, APeakOutsideThePlotAreaGetsNoLabel) {
    QList<QPointF> points = spectrum(300, 0.25, 0, 1);
    points[800].setY(1e6);  // at 500 nm
    view.setYRangeFromBulk(true);
    view.showSpectrum(points);
    view.flush();
    ASSERT_LT(view.axisY()->max(), 1e6);
    ui::PeakLabels labels(&view);
    std::vector<analysis::Peak> peaks(2);
    peaks[0].wavelength = 500;
    peaks[0].height = 1e6;
    peaks[0].prominence = 1e6;
    peaks[1].wavelength = 600;
    peaks[1].height = 50;
    peaks[1].prominence = 10;
    labels.show(peaks, false);
    EXPECT_EQ(labels.texts(), QStringList{QStringLiteral("600.00")});
}

// After a resize the readout under a still pointer reads the point now under
// it and stands in the new top-right corner.
TEST_F(ChartView, TheReadoutFollowsAResizeWithoutAMove) {
    view.showSpectrum(spectrum(300, 0.25, 0, 1));
    view.flush();
    ui::ChartOverlay overlay(&view);
    const QPoint at =
        view.mapFromScene(view.chart()->mapToScene(view.chart()->plotArea().center()));
    QTest::mouseMove(view.viewport(), at);
    ASSERT_TRUE(overlay.readout()->isVisible());
    const QString before = overlay.readout()->text();
    view.resize(800, 500);
    ASSERT_TRUE(uitest::processEventsUntil([&] { return view.viewport()->width() > 700; }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(overlay.readout()->isVisible());
    EXPECT_EQ(overlay.readout()->text(), overlay.readoutAt(at));
    EXPECT_NE(overlay.readout()->text(), before);
    EXPECT_GT(overlay.readout()->geometry().right(), view.viewport()->width() - 40);
}

namespace {

// The region of every paint of a widget, in order.
class PaintRegions final : public QObject {
  public:
    explicit PaintRegions(QWidget* widget) { widget->installEventFilter(this); }
    QList<QRegion> regions;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            regions.append(static_cast<QPaintEvent*>(event)->region());
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

// A new spectrum on unchanged axes repaints the plot area only; a change of an
// axis (its title, its range) repaints the whole view, where the old text stood.
TEST_F(ChartView, ANewSpectrumRepaintsThePlotAreaAndAnAxisChangeTheWhole) {
    view.showSpectrum(spectrum(300, 0.25, 0, 1));
    view.flush();
    PaintRegions paints(view.viewport());
    const QRect whole = view.viewport()->rect();
    const auto nextPaint = [&] {
        paints.regions.clear();
        EXPECT_TRUE(uitest::processEventsUntil([&] { return !paints.regions.isEmpty(); }));
        return paints.regions.isEmpty() ? QRegion() : paints.regions.front();
    };
    ASSERT_FALSE(nextPaint().isEmpty());
    // The chart lays out the first spectrum's axes in a later turn; the
    // spectrum after it is repainted whole as well.
    view.showSpectrum(spectrum(300, 0.25, 0, 0.99));
    view.flush();
    nextPaint();

    view.showSpectrum(spectrum(300, 0.25, 1, 0.98));  // the same spans
    view.flush();
    const QRegion spectrumOnly = nextPaint();
    EXPECT_TRUE(view.plotRect().contains(spectrumOnly.boundingRect()));
    EXPECT_NE(spectrumOnly.boundingRect(), whole);

    view.axisY()->setTitleText(QStringLiteral("Another title"));
    EXPECT_EQ(nextPaint().boundingRect(), whole);

    view.showSpectrum(spectrum(300, 0.25, 0, 50));  // another y span
    view.flush();
    EXPECT_EQ(nextPaint().boundingRect(), whole);
}
