#include "ui/spectrum_presenter.hpp"

#include <QLocale>
#include <cmath>

namespace ui {

Presentation SpectrumPresenter::present(const spectrum::Record& record) const {
    Presentation shown;
    if (!record.axis) return shown;
    shown.line.reserve(static_cast<qsizetype>(record.values.size()));
    shown.saturated.reserve(record.saturatedCount);
    // Points that are not finite numbers (a calibration that is NaN or beyond
    // float32 range) have no place on the chart and are left out.
    for (std::size_t i = 0; i < record.values.size(); ++i) {
        const double x = (*record.axis)[i];
        const double y = record.values[i];
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        shown.line.append(QPointF(x, y));
        if (i < record.saturated.size() && record.saturated[i] != 0) {
            shown.saturated.append(QPointF(x, y));
        }
    }
    return shown;
}

QString tabSeparated(const QList<QPointF>& points) {
    QString text;
    text.reserve(points.size() * 24);
    for (const QPointF& p : points) {
        text += QString::number(p.x(), 'g', QLocale::FloatingPointShortest);
        text += QLatin1Char('\t');
        text += QString::number(p.y(), 'g', QLocale::FloatingPointShortest);
        text += QLatin1Char('\n');
    }
    return text;
}

}  // namespace ui
