#pragma once

#include <QLineSeries>
#include <QList>
#include <QPointF>

namespace ui {

/// The spectrum's line series: one red line through points kept in ascending x.
/// A point whose x is below the last point's goes behind the last point whose x
/// is not greater than its own, so equal x keep their arrival order.
class FastLineSeries final : public QLineSeries {
    Q_OBJECT
  public:
    explicit FastLineSeries(QObject* parent = nullptr);

    /// Puts points given in arrival order into the series' order: a stable sort
    /// by x; points with a non-finite coordinate are dropped.
    static void orderByX(QList<QPointF>& points);
    /// Replaces every point at once (one replace(), one geometry update).
    void replaceInOrder(QList<QPointF> points);
};

}  // namespace ui
