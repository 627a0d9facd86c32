#include "ui/fast_line_series.hpp"

#include <QPen>
#include <algorithm>
#include <cmath>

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

}  // namespace ui
