#pragma once

#include <QGraphicsItem>
#include <QLineSeries>
#include <QList>
#include <QPen>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>

class QValueAxis;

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

/// Draws the spectrum's line on the chart: the points mapped onto the plot
/// area through the two axes at paint time, one polyline clipped to the plot
/// area. Its rectangle is the plot area, so a new spectrum changes nothing
/// of the scene outside it.
class SpectrumLine final : public QGraphicsItem {
  public:
    /// A child of chart, drawn with pen, on the axes' present ranges.
    SpectrumLine(QGraphicsItem* chart, const QValueAxis* x, const QValueAxis* y, QPen pen);

    void setPoints(QList<QPointF> points);
    const QList<QPointF>& points() const { return m_points; }
    /// The plot area in the chart's coordinates; the line stays inside it.
    void setPlotArea(const QRectF& area);
    QRectF plotArea() const { return m_area; }
    const QPen& pen() const { return m_pen; }

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

  private:
    const QValueAxis* m_x;
    const QValueAxis* m_y;
    QPen m_pen;
    QList<QPointF> m_points;
    QRectF m_area;
    QPolygonF m_mapped;  ///< kept between paints, so that a paint allocates nothing
};

}  // namespace ui
