#include "ui/spectrum_view.hpp"

#include <QChart>
#include <QGraphicsLayout>
#include <QGraphicsScene>
#include <QLegend>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QValueAxis>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

#include "spectrum/display_mode.hpp"
#include "ui/fast_line_series.hpp"

namespace ui {

namespace {

// 1, 2 or 5 times a power of ten, at least x (ceiling) or nearest to it.
double niceNumber(double x, bool ceiling) {
    const double z = std::pow(10.0, std::floor(std::log10(x)));
    const double q = x / z;
    if (ceiling) return (q <= 1.0 ? 1.0 : q <= 2.0 ? 2.0 : q <= 5.0 ? 5.0 : 10.0) * z;
    return (q < 1.5 ? 1.0 : q < 3.0 ? 2.0 : q < 7.0 ? 5.0 : 10.0) * z;
}

// A round step that divides span into about four.
double niceStep(double span) {
    constexpr int kSteps = 4;
    return niceNumber(niceNumber(span, true) / kSteps, false);
}

}  // namespace

AxisSpan AxisSpan::around(double low, double high) {
    // A degenerate range (a flat spectrum, or every wavelength 0 before a
    // calibration was read) is widened so that the axis still has a span.
    if (!(high > low)) {
        const double pad = std::max(1.0, std::abs(low) * 1e-6);
        low -= pad;
        high += pad;
    }
    // Round outwards to steps of 1, 2 or 5 times a power of ten.
    const double step = niceStep(high - low);
    const double first = std::floor(low / step);
    const double last = std::ceil(high / step);
    return {first * step, last * step, static_cast<int>(last - first) + 1};
}

AxisSpan AxisSpan::exactly(double low, double high) {
    if (!(high > low)) {
        const double pad = std::max(1.0, std::abs(low) * 1e-6);
        low -= pad;
        high += pad;
    }
    // About four to ten ticks: 0 to 2047 pixels gets one every 500.
    constexpr int kSteps = 4;
    return {low, high, 0, niceNumber((high - low) / kSteps, false)};
}

SpectrumView::SpectrumView(QWidget* parent)
    : QChartView(parent),
      m_series(new FastLineSeries),
      m_axisX(new QValueAxis),
      m_axisY(new QValueAxis) {
    auto* chart = new QChart;
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->setTitle(QString());
    chart->legend()->setVisible(false);
    chart->setBackgroundBrush(Qt::white);
    chart->setPlotAreaBackgroundVisible(false);
    chart->addSeries(m_series);
    m_axisX->setTitleText(QStringLiteral("Wavelength [nm]"));
    m_axisY->setTitleText(
        QString::fromUtf8(spectrum::InfoOf(spectrum::DisplayMode::Counts).axisTitle));
    m_axisX->setLabelFormat(QStringLiteral("%g"));
    m_axisY->setLabelFormat(QStringLiteral("%g"));
    chart->addAxis(m_axisX, Qt::AlignBottom);
    chart->addAxis(m_axisY, Qt::AlignLeft);
    m_series->attachAxis(m_axisX);
    m_series->attachAxis(m_axisY);
    // The series holds the points shown, for whoever reads them; the line is
    // drawn by an item of our own. The chart's line item turns its whole path
    // into an outline with every change of points (for hit tests this chart
    // never makes): most of what a spectrum cost the window. Hidden, it is
    // not drawn, and the points reach it only on an empty series.
    m_series->setVisible(false);
    m_line = new SpectrumLine(chart, m_axisX, m_axisY, m_series->pen());
    // The z of the chart's own series: overlays and markers, added later,
    // are drawn over the line.
    m_line->setZValue(kSeriesZ);
    // setChart releases the chart the view made for itself without deleting it.
    QChart* const defaultChart = this->chart();
    setChart(chart);
    delete defaultChart;

    setRenderHint(QPainter::Antialiasing, false);
    // The view asks for its own repaints (see sceneChanged): the whole view
    // after a change outside the plot area, only the plot area for a new
    // spectrum on unchanged axes.
    setViewportUpdateMode(QGraphicsView::NoViewportUpdate);
    setCacheMode(QGraphicsView::CacheNone);
    connect(scene(), &QGraphicsScene::changed, this, &SpectrumView::sceneChanged);
    const auto whole = [this] { m_wholeDue = true; };
    connect(chart, &QChart::plotAreaChanged, this, [this](const QRectF& area) {
        m_line->setPlotArea(area);
        m_wholeDue = true;
    });
    connect(chart->legend(), &QGraphicsObject::visibleChanged, this, whole);
    for (QValueAxis* axis : {m_axisX, m_axisY}) {
        connect(axis, &QValueAxis::rangeChanged, this, whole);
        connect(axis, &QValueAxis::tickCountChanged, this, whole);
        connect(axis, &QValueAxis::tickIntervalChanged, this, whole);
        connect(axis, &QValueAxis::tickAnchorChanged, this, whole);
        connect(axis, &QValueAxis::tickTypeChanged, this, whole);
        connect(axis, &QValueAxis::labelFormatChanged, this, whole);
        connect(axis, &QAbstractAxis::titleTextChanged, this, whole);
        connect(axis, &QAbstractAxis::visibleChanged, this, whole);
    }
    setFocusPolicy(Qt::NoFocus);
    setRubberBand(QChartView::RectangleRubberBand);

    m_frameTimer.setSingleShot(true);
    m_frameTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_frameTimer, &QTimer::timeout, this, &SpectrumView::apply);
}

QRect SpectrumView::plotRect() const {
    const QRectF plot = chart()->mapRectToScene(chart()->plotArea());
    return mapFromScene(plot).boundingRect().adjusted(-kPlotMargin, -kPlotMargin, kPlotMargin,
                                                      kPlotMargin);
}

void SpectrumView::sceneChanged(const QList<QRectF>& region) {
    if (region.isEmpty()) return;
    // Qt's own partial updates left old axis titles and tick labels on
    // screen: an axis changes their text without reporting where the old text
    // stood. So every change repaints the whole view but one that stays
    // inside the plot area while the axes, the plot area, the legend and the
    // chart's series stay as they were: a new spectrum on unchanged axes,
    // its saturation markers, peak labels.
    const qsizetype seriesCount = chart()->series().size();
    const bool layoutSettled = !chart()->layout() || chart()->layout()->isActivated();
    bool inside = !m_wholeDue && seriesCount == m_seriesCount && layoutSettled;
    if (inside) {
        const QRectF plot = mapToScene(plotRect()).boundingRect();
        inside = std::all_of(region.cbegin(), region.cend(),
                             [&](const QRectF& r) { return plot.contains(r); });
    }
    if (inside) {
        viewport()->update(plotRect());
    } else {
        viewport()->update();
    }
    m_seriesCount = seriesCount;
    // An unsettled layout moves items later: the change that follows is
    // repainted whole as well.
    m_wholeDue = !layoutSettled;
}

void SpectrumView::showSpectrum(QList<QPointF> points, std::optional<XExtent> xExtent) {
    m_next = std::move(points);
    m_nextExtent = xExtent;
    m_pending = true;
    // The spectrum is taken from the event loop, never inside the caller. In a
    // scan the next turn of the loop is the start of the pause before the
    // acknowledgement, whose idle time then absorbs the chart's work. A
    // spectrum that comes sooner than a frame after the last one waits for a
    // newer one, or at the latest one more frame, so the chart is never drawn
    // more often than a screen shows it and the last spectrum always ends up shown.
    const qint64 since = m_sinceApplied.isValid() ? m_sinceApplied.elapsed() : m_frameIntervalMs;
    if (since >= m_frameIntervalMs) {
        m_frameTimer.start(0);
    } else if (!m_frameTimer.isActive()) {
        m_frameTimer.start(m_frameIntervalMs);
    }
}

void SpectrumView::flush() {
    if (m_pending) {
        m_frameTimer.stop();
        apply();
    }
}

void SpectrumView::apply() {
    if (!m_pending) return;
    m_pending = false;
    m_sinceApplied.start();
    QList<QPointF> points = std::move(m_next);
    m_next = {};
    m_extent = m_nextExtent;
    FastLineSeries::orderByX(points);
    // Every change of an axis range recomputes the whole line; the spans are
    // set only when they change, and then on an empty series, so that a
    // spectrum costs one computation of its line.
    if (!m_zoomed && rangeChanges(points)) {
        m_series->clear();
        rangeAxes(points);
    }
    {
        // The chart's own line item is hidden: it is not told.
        const QSignalBlocker quiet(m_series);
        m_series->replace(points);
    }
    m_line->setPoints(std::move(points));
    emit spectrumApplied();
}

std::pair<AxisSpan, AxisSpan> SpectrumView::spansOf(const QList<QPointF>& points) const {
    const auto yRange = [&](const QList<QPointF>& some) -> std::pair<double, double> {
        if (m_yFromBulk) return bulkOf(some);
        const auto [low, high] =
            std::minmax_element(some.cbegin(), some.cend(),
                                [](const QPointF& a, const QPointF& b) { return a.y() < b.y(); });
        return {low->y(), high->y()};
    };
    // x follows the spectrum (ordered by x: its first and last point), or
    // the overlays while no spectrum is shown.
    double xLow = 0, xHigh = 0, yLow = 0, yHigh = 0;
    bool any = false;
    const auto widen = [&](double& low, double& high, double lo, double hi) {
        low = any ? std::min(low, lo) : lo;
        high = any ? std::max(high, hi) : hi;
    };
    if (!points.isEmpty()) {
        xLow = points.constFirst().x();
        xHigh = points.constLast().x();
        std::tie(yLow, yHigh) = yRange(points);
        any = true;
    } else {
        for (const QList<QPointF>& overlay : m_overlays) {
            for (const QPointF& p : overlay) {
                widen(xLow, xHigh, p.x(), p.x());
                any = true;
            }
        }
        any = false;
    }
    // The extent of the spectrum, when known, whatever its points: a
    // processed spectrum lacks values where the light is too weak, and may
    // lack them all.
    if (m_extent) std::tie(xLow, xHigh) = *m_extent;
    // y also holds the overlays where they lie within the x range shown.
    for (const QList<QPointF>& overlay : m_overlays) {
        QList<QPointF> within;
        within.reserve(overlay.size());
        for (const QPointF& p : overlay) {
            if (p.x() >= xLow && p.x() <= xHigh) within.append(p);
        }
        if (within.isEmpty()) continue;
        const auto [lo, hi] = yRange(within);
        widen(yLow, yHigh, lo, hi);
        any = true;
    }
    return {m_extent && m_xExact ? AxisSpan::exactly(xLow, xHigh) : AxisSpan::around(xLow, xHigh),
            AxisSpan::around(yLow, yHigh)};
}

bool SpectrumView::nothingToRange(const QList<QPointF>& points) const {
    return points.isEmpty() && m_overlays.isEmpty() && !m_extent;
}

void SpectrumView::setOverlayPoints(QList<QList<QPointF>> overlays) {
    overlays.removeIf([](const QList<QPointF>& o) { return o.isEmpty(); });
    m_overlays = std::move(overlays);
    if (m_zoomed) return;
    const QList<QPointF> points = m_series->points();
    if (rangeChanges(points)) rangeAxes(points);
}

std::pair<double, double> SpectrumView::bulkOf(const QList<QPointF>& points) {
    if (points.isEmpty()) return {0.0, 0.0};
    std::vector<double> y;
    y.reserve(static_cast<std::size_t>(points.size()));
    for (const QPointF& p : points) y.push_back(p.y());
    const std::size_t last = y.size() - 1;
    const auto at = [&](std::size_t rank) {
        std::nth_element(y.begin(), y.begin() + static_cast<std::ptrdiff_t>(rank), y.end());
        return y[rank];
    };
    constexpr double kLowQuantile = 0.01;
    constexpr double kHighQuantile = 0.99;
    constexpr double kFence = 3.0;  // interquartile ranges beyond the quartiles
    constexpr double kMargin = 0.1;
    const auto rank = [&](double q, bool up) {
        const double r = q * double(last);
        return static_cast<std::size_t>(up ? std::ceil(r) : std::floor(r));
    };
    const double q1 = at(rank(0.25, false));
    const double q3 = at(rank(0.75, true));
    // The percentiles, but no further out than the quartiles' far fences: a
    // ratio is wild over a whole dim end of the spectrum, often more than one
    // point in a hundred.
    const double iqr = q3 - q1;
    const double low = std::max(at(rank(kLowQuantile, false)), q1 - kFence * iqr);
    const double high = std::min(at(rank(kHighQuantile, true)), q3 + kFence * iqr);
    const double margin = kMargin * (high - low);
    const auto [least, most] = std::minmax_element(y.cbegin(), y.cend());
    return {std::max(*least, low - margin), std::min(*most, high + margin)};
}

void SpectrumView::setYRangeFromBulk(bool bulk) {
    // Takes effect with the next spectrum applied; a change of mode presents
    // the spectrum shown again at once.
    m_yFromBulk = bulk;
}

bool SpectrumView::rangeChanges(const QList<QPointF>& points) const {
    if (nothingToRange(points)) return false;
    if (m_afresh) return true;
    const auto [x, y] = spansOf(points);
    if (!m_holdRanges) return x != AxisSpan::of(m_axisX) || y != AxisSpan::of(m_axisY);
    // A held range still shows the points whole and not lost in a corner.
    const auto holds = [](const AxisSpan& now, const AxisSpan& wanted) {
        return wanted.min >= now.min && wanted.max <= now.max &&
               3 * (wanted.max - wanted.min) >= now.max - now.min;
    };
    // A spectrum's extent is no noise: x follows it exactly.
    const bool xMoves = m_extent ? x != AxisSpan::of(m_axisX) : !holds(AxisSpan::of(m_axisX), x);
    return xMoves || !holds(AxisSpan::of(m_axisY), y);
}

void SpectrumView::rangeAxes(const QList<QPointF>& points) {
    if (nothingToRange(points)) return;
    m_afresh = false;
    const auto [x, y] = spansOf(points);
    x.applyTo(m_axisX);
    y.applyTo(m_axisY);
}

AxisSpan AxisSpan::of(const QValueAxis* axis) {
    if (axis->tickType() == QValueAxis::TicksDynamic) {
        return {axis->min(), axis->max(), 0, axis->tickInterval()};
    }
    return {axis->min(), axis->max(), axis->tickCount()};
}

void AxisSpan::applyTo(QValueAxis* axis) const {
    if (axis->min() != min || axis->max() != max) axis->setRange(min, max);
    if (interval > 0) {
        if (axis->tickAnchor() != 0.0) axis->setTickAnchor(0.0);
        if (axis->tickInterval() != interval) axis->setTickInterval(interval);
        if (axis->tickType() != QValueAxis::TicksDynamic) {
            axis->setTickType(QValueAxis::TicksDynamic);
        }
        return;
    }
    if (axis->tickType() != QValueAxis::TicksFixed) axis->setTickType(QValueAxis::TicksFixed);
    if (axis->tickCount() != ticks) axis->setTickCount(ticks);
}

void SpectrumView::resetZoom() {
    chart()->zoomReset();
    m_zoomed = false;
    m_axisX->setTickType(QValueAxis::TicksFixed);
    m_axisY->setTickType(QValueAxis::TicksFixed);
    const QList<QPointF> points = m_series->points();
    if (rangeChanges(points)) rangeAxes(points);
}

void SpectrumView::mouseReleaseEvent(QMouseEvent* event) {
    const AxisSpan x = AxisSpan::of(m_axisX), y = AxisSpan::of(m_axisY);
    QChartView::mouseReleaseEvent(event);
    if (!chart()->isZoomed()) return;
    m_zoomed = true;
    // The range is the rectangle the operator dragged, exactly; its ticks
    // fall on round numbers inside it.
    if (AxisSpan::of(m_axisX) != x || AxisSpan::of(m_axisY) != y) {
        roundTicksWithin(m_axisX);
        roundTicksWithin(m_axisY);
    }
}

void SpectrumView::roundTicksWithin(QValueAxis* axis) {
    const double span = axis->max() - axis->min();
    if (!(span > 0) || !std::isfinite(span)) return;
    axis->setTickAnchor(0.0);
    axis->setTickInterval(niceStep(span));
    axis->setTickType(QValueAxis::TicksDynamic);
}

void SpectrumView::wheelEvent(QWheelEvent* event) {
    const int steps = event->angleDelta().y();
    if (steps == 0 || m_series->count() == 0) {
        QChartView::wheelEvent(event);
        return;
    }
    chart()->zoom(steps > 0 ? 2.0 : 0.5);
    m_zoomed = true;
    roundTicksWithin(m_axisX);
    roundTicksWithin(m_axisY);
    event->accept();
}

void SpectrumView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        resetZoom();
        event->accept();
        return;
    }
    QChartView::mouseDoubleClickEvent(event);
}

}  // namespace ui
