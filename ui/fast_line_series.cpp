#include "ui/fast_line_series.hpp"

#include <QPainter>
#include <QPen>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <utility>

namespace ui {

FastLineSeries::FastLineSeries(QObject* parent) : QLineSeries(parent) {
    setName(QStringLiteral("Series1"));
    QPen pen(Qt::red);
    pen.setWidth(1);
    pen.setCosmetic(true);
    setPen(pen);
    setPointsVisible(false);
    setPointLabelsVisible(false);
    setUseOpenGL(false);
}

void FastLineSeries::orderByX(QList<QPointF>& points) {
    points.removeIf(
        [](const QPointF& p) { return !std::isfinite(p.x()) || !std::isfinite(p.y()); });
    const auto byX = [](const QPointF& a, const QPointF& b) { return a.x() < b.x(); };
    // A calibrated spectrum arrives in ascending x already; check before sorting.
    if (!std::is_sorted(points.cbegin(), points.cend(), byX)) {
        std::stable_sort(points.begin(), points.end(), byX);
    }
}

void FastLineSeries::replaceInOrder(QList<QPointF> points) {
    orderByX(points);
    replace(points);
}

namespace {

// The furthest a mapped point may lie beyond the plot area, in pixels. The
// raster engine's line drawing overflows far beyond it (a point a million
// times the range above the bulk range); a segment that crosses the plot area
// from a point held there turns by less than a hundredth of a pixel inside it.
constexpr double kReach = 1e5;

}  // namespace

SpectrumLine::SpectrumLine(QGraphicsItem* chart, const QValueAxis* x, const QValueAxis* y, QPen pen)
    : QGraphicsItem(chart), m_x(x), m_y(y), m_pen(std::move(pen)) {
    setAcceptedMouseButtons(Qt::NoButton);
    setAcceptHoverEvents(false);
    setFlag(QGraphicsItem::ItemUsesExtendedStyleOption, false);
}

void SpectrumLine::setPoints(QList<QPointF> points) {
    m_points = std::move(points);
    update();
}

void SpectrumLine::setPlotArea(const QRectF& area) {
    if (area == m_area) return;
    prepareGeometryChange();
    m_area = area;
}

QRectF SpectrumLine::boundingRect() const {
    // The pen is one pixel wide and cosmetic: half of it may stand beyond the
    // plot area's edge.
    return m_area.adjusted(-1, -1, 1, 1);
}

void SpectrumLine::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
    const double xMin = m_x->min(), xMax = m_x->max(), yMin = m_y->min(), yMax = m_y->max();
    if (m_points.size() < 2 || m_area.isEmpty() || !(xMax > xMin) || !(yMax > yMin)) return;
    // As the chart maps values onto its plot area: x grows to the right, y upwards.
    const double sx = m_area.width() / (xMax - xMin);
    const double sy = m_area.height() / (yMax - yMin);
    const double left = m_area.left(), bottom = m_area.bottom();
    const auto held = [](double v, double low, double high) {
        return std::clamp(v, low - kReach, high + kReach);
    };
    m_mapped.resize(m_points.size());
    QPointF* out = m_mapped.data();
    for (const QPointF& p : m_points) {
        *out++ = QPointF(held(left + (p.x() - xMin) * sx, m_area.left(), m_area.right()),
                         held(bottom - (p.y() - yMin) * sy, m_area.top(), m_area.bottom()));
    }
    painter->save();
    painter->setClipRect(m_area, Qt::IntersectClip);
    painter->setPen(m_pen);
    painter->drawPolyline(m_mapped);
    painter->restore();
}

}  // namespace ui
