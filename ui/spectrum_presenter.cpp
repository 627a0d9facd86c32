/*
 * Pairs an x and a y for each pixel into chart points, and writes points out as text. present()
 * takes its values from processed() and falls back on the record's own when that gives none. The
 * functions behind processed() and frozenProcessing() are set at construction and may be empty,
 * which yields nullopt.
 */
#include "ui/spectrum_presenter.hpp"

#include <QLocale>
#include <algorithm>
#include <cmath>
#include <utility>

namespace ui {

SpectrumPresenter::SpectrumPresenter(XAxis x, Values values, Freeze freeze)
    : m_x(x), m_values(std::move(values)), m_freeze(std::move(freeze)) {}

Presentation SpectrumPresenter::present(const spectrum::Record& record) const {
    Presentation shown;
    const bool pixel = m_x == XAxis::Pixel;
    // Without a wavelength axis the result stays empty, with no extent, rather than falling back
    // on pixels.
    if (!pixel && !record.axis) return shown;
    const std::optional<spectrum::ProcessedSpectrum> shownValues = processed(record);
    // This refers into shownValues or the record, so shownValues must outlive the loop.
    const std::vector<double>& values = shownValues ? shownValues->values : record.values;
    const std::size_t count =
        pixel ? values.size() : std::min(values.size(), record.axis->values().size());
    shown.line.reserve(static_cast<qsizetype>(count));
    shown.saturated.reserve(record.saturatedCount);
    for (std::size_t i = 0; i < count; ++i) {
        const double x = pixel ? double(i) : (*record.axis)[i];
        // The extent is widened before y is checked: with x 400, 401, 402 and no value at 400, the
        // line starts at 401 but the extent is 400 to 402.
        if (std::isfinite(x)) {
            auto& extent = shown.xExtent;
            extent = extent ? std::pair(std::min(extent->first, x), std::max(extent->second, x))
                            : std::pair(x, x);
        }
        const double y = values[i];
        // Points that are not finite numbers (a point without value, or a
        // calibration that is NaN or beyond float32 range) have no place on
        // the chart and are left out.
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        shown.line.append(QPointF(x, y));
        // A pixel beyond the end of the flags counts as not saturated.
        if (i < record.saturated.size() && record.saturated[i] != 0) {
            shown.saturated.append(QPointF(x, y));
        }
    }
    return shown;
}

std::optional<spectrum::ProcessedSpectrum> SpectrumPresenter::processed(
    const spectrum::Record& record) const {
    if (!m_values) return std::nullopt;
    return m_values(record);
}

std::optional<SpectrumPresenter::FrozenProcessing> SpectrumPresenter::frozenProcessing() const {
    if (!m_freeze) return std::nullopt;
    return m_freeze();
}

QString SpectrumPresenter::xUnit() const {
    return m_x == XAxis::Pixel ? QStringLiteral("px") : QStringLiteral("nm");
}

QString tabSeparated(const QList<QPointF>& points) {
    QString text;
    // An estimate that spares reallocations; the string still grows if the text is longer.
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
