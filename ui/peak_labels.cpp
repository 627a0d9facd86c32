#include "ui/peak_labels.hpp"

#include <QChart>
#include <QFont>
#include <QGraphicsSimpleTextItem>
#include <QLabel>
#include <QValueAxis>
#include <algorithm>
#include <cmath>

#include "ui/fast_line_series.hpp"
#include "ui/spectrum_view.hpp"

namespace ui {

namespace {

// The point of the line nearest to x; the line is in ascending x.
const QPointF* nearest(const QList<QPointF>& line, double x) {
    if (line.isEmpty()) return nullptr;
    auto at = std::lower_bound(line.cbegin(), line.cend(), x,
                               [](const QPointF& p, double value) { return p.x() < value; });
    if (at == line.cend() || (at != line.cbegin() && x - std::prev(at)->x() < at->x() - x)) {
        at = std::prev(at);
    }
    return &*at;
}

}  // namespace

const QString PeakLabels::kSaturatedMark = QStringLiteral(" (saturated)");

PeakLabels::PeakLabels(SpectrumView* view) : m_view(view) {
    const auto again = [this] {
        if (!m_peaks.empty()) place();
    };
    m_follow << QObject::connect(view->chart(), &QChart::plotAreaChanged, view, again);
    m_follow << QObject::connect(view->axisX(), &QValueAxis::rangeChanged, view, again);
    m_follow << QObject::connect(view->axisY(), &QValueAxis::rangeChanged, view, again);
}

PeakLabels::~PeakLabels() {
    for (const QMetaObject::Connection& c : m_follow) QObject::disconnect(c);
    clear();
}

void PeakLabels::clear() {
    m_peaks.clear();
    removeItems();
}

void PeakLabels::removeItems() {
    qDeleteAll(m_items);
    m_items.clear();
}

void PeakLabels::show(const std::vector<analysis::Peak>& peaks, bool pixelAxis) {
    m_peaks = peaks;
    m_pixelAxis = pixelAxis;
    place();
}

void PeakLabels::place() {
    removeItems();
    const std::vector<analysis::Peak>& peaks = m_peaks;
    const bool pixelAxis = m_pixelAxis;
    QChart* chart = m_view->chart();
    const QRectF plot = chart->plotArea();
    // What labels must not cover: one another, and the status line over the
    // chart (a label of the view's viewport, so in the viewport's coordinates).
    QList<QRectF> taken;
    for (QLabel* label : m_view->viewport()->findChildren<QLabel*>()) {
        if (label->isVisible() && !label->text().isEmpty()) {
            taken.append(m_view->mapToScene(label->geometry()).boundingRect());
        }
    }
    const QList<QPointF> line = m_view->series()->points();
    std::vector<const analysis::Peak*> order;
    for (const auto& p : peaks) order.push_back(&p);
    std::stable_sort(order.begin(), order.end(),
                     [](const auto* a, const auto* b) { return a->prominence > b->prominence; });
    for (const analysis::Peak* p : order) {
        const double x = pixelAxis ? p->pixel : p->wavelength;
        const QPointF at = chart->mapToPosition(QPointF(x, p->height));
        if (!std::isfinite(at.x()) || !std::isfinite(at.y())) continue;
        // A peak the plot does not show (beyond the y range, as the wild
        // values of a ratio at the dim ends are, or zoomed out of view) gets
        // no label. Its line decides, not the apex of the fit, which may
        // overshoot a sharp top.
        const QPointF* top = nearest(line, x);
        if (!top || !plot.contains(chart->mapToPosition(QPointF(x, top->y())))) continue;
        QString text =
            pixelAxis ? QString::number(p->pixel, 'f', 1) : QString::number(p->wavelength, 'f', 2);
        // Its height and width are those of the clipped top, not of the line.
        if (p->saturated) text += kSaturatedMark;
        auto* item = new QGraphicsSimpleTextItem(text, chart);
        QFont font = item->font();
        font.setPointSizeF(7.5);
        item->setFont(font);
        const QRectF box = item->boundingRect();
        QRectF rect(at.x() - box.width() / 2, at.y() - box.height() - 2, box.width(), box.height());
        // Above the plot's top edge a label moves down beside its peak's top.
        if (rect.top() < plot.top()) rect.moveTop(plot.top());
        const bool fits = plot.contains(rect) &&
                          std::none_of(taken.begin(), taken.end(),
                                       [&](const QRectF& r) { return r.intersects(rect); });
        if (!fits) {
            delete item;
            continue;
        }
        item->setPos(rect.topLeft());
        taken.append(rect);
        m_items.append(item);
    }
}

QStringList PeakLabels::texts() const {
    QStringList out;
    for (const auto* item : m_items) out.append(item->text());
    return out;
}

QList<QRectF> PeakLabels::rects() const {
    QList<QRectF> out;
    for (const auto* item : m_items) {
        out.append(m_view->mapFromScene(item->sceneBoundingRect()).boundingRect());
    }
    return out;
}

}  // namespace ui
