/*
 * Draws spectra from files as extra line series on the view's chart. A file passes through
 * reading, parsing, a units check and a points check before the chart is touched, so a refusal
 * leaves the chart and the list as they were. The list of series is the shared state: the colour
 * of the next line, the legend and the points handed to the view for its ranges all follow from
 * it, so legend and ranges are refreshed after it changes.
 */
#include "ui/overlays.hpp"

#include <QChart>
#include <QFile>
#include <QFileInfo>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPen>
#include <QValueAxis>
#include <cmath>
#include <optional>

#include "export/files.hpp"
#include "export/formats.hpp"
#include "ui/fast_line_series.hpp"
#include "ui/spectrum_view.hpp"

namespace ui {

namespace {

// Colours that stand apart from the live line's red and from each other.
const QColor kColours[] = {QColor(0, 90, 200),  QColor(0, 150, 70),  QColor(150, 60, 190),
                           QColor(230, 140, 0), QColor(0, 160, 170), QColor(90, 90, 90)};

// The units a file's values are in, by its Mode field (none: counts).
QString unitsOfCsv(const exporting::Metadata& metadata) {
    return UnitsOf(metadata.mode.value_or(spectrum::DisplayMode::Counts));
}

// Unlike a CSV without a mode, which counts as Counts, unknown units here give none and add
// refuses the file.
std::optional<QString> unitsOfJcamp(const std::string& yUnits) {
    if (const auto mode = spectrum::ModeFromJcampUnits(yUnits)) return UnitsOf(*mode);
    return std::nullopt;
}

}  // namespace

QString UnitsOf(spectrum::DisplayMode mode) {
    return QString::fromUtf8(spectrum::InfoOf(mode).unitsText);
}

Overlays::Overlays(SpectrumView* view) : m_view(view) {}

Overlays::~Overlays() {
    // This reaches the chart through the view, so the view must outlive this object. The axes are
    // not ranged again here, as clear does.
    removeAll();
}

QString Overlays::add(const QString& path, spectrum::DisplayMode mode, bool pixelAxis) {
    const QString name = QFileInfo(path).fileName();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QStringLiteral("%1 cannot be read: %2").arg(name, file.errorString());
    }
    // Bounds the memory used: at most the first 64 MiB of a file reach the parser.
    const QByteArray bytes = file.read(64 * 1024 * 1024);
    const std::string_view view(bytes.constData(), std::size_t(bytes.size()));
    QList<QPointF> points;
    QString units;
    // Either the extension or the opening label is enough, so a JCAMP file under another name is
    // still recognised.
    if (path.endsWith(QLatin1String(".jdx"), Qt::CaseInsensitive) || view.starts_with("##TITLE")) {
        const auto jcamp = exporting::ReadJcamp(view);
        if (!jcamp)
            return QStringLiteral("%1: %2").arg(name,
                                                QString::fromStdString(jcamp.error().message));
        const auto u = unitsOfJcamp(jcamp->yUnits);
        if (!u)
            return QStringLiteral("%1: its values are in units specscan does not show.").arg(name);
        if (pixelAxis) {
            return QStringLiteral(
                       "%1: a JCAMP-DX file has no pixels; show the wavelength axis to "
                       "compare it.")
                .arg(name);
        }
        units = *u;
        // Stops at the shorter of the two arrays; points that are not finite are left out and the
        // line joins their neighbours.
        for (std::size_t i = 0; i < jcamp->x.size() && i < jcamp->y.size(); ++i) {
            if (std::isfinite(jcamp->x[i]) && std::isfinite(jcamp->y[i])) {
                points.append(QPointF(jcamp->x[i], jcamp->y[i]));
            }
        }
    } else {
        const auto csv = exporting::ReadSpectrumCsv(view);
        if (!csv)
            return QStringLiteral("%1: %2").arg(name, QString::fromStdString(csv.error().message));
        units = unitsOfCsv(csv->metadata);
        const auto& x = csv->wavelengths;
        const auto& y = csv->intensity;
        for (std::size_t i = 0; i < y.size(); ++i) {
            // On the pixel axis x is the index from 0. Otherwise a value without a wavelength gets
            // NAN and is dropped: with 3 wavelengths and 5 values, indexes 3 and 4 go.
            const double xi = pixelAxis ? double(i) : (i < x.size() ? x[i] : NAN);
            if (std::isfinite(xi) && std::isfinite(y[i])) points.append(QPointF(xi, y[i]));
        }
    }
    // The displayed texts are compared, so modes that share one units text can be drawn together.
    if (units != UnitsOf(mode)) {
        return QStringLiteral("%1 holds %2; the chart shows %3. Choose that mode to compare them.")
            .arg(name, units, UnitsOf(mode));
    }
    if (points.isEmpty()) return QStringLiteral("%1 has no point with a value.").arg(name);

    QChart* chart = m_view->chart();
    auto* series = new QLineSeries(chart);
    series->setName(name);
    // Taken from the number of overlays before this one: the seventh has 6 % 6 = 0 and repeats the
    // first colour.
    QPen pen(kColours[m_series.size() % std::size(kColours)]);
    pen.setWidthF(1.0);
    series->setPen(pen);
    series->replace(points);
    chart->addSeries(series);
    // A series can be attached to axes only once the chart holds it, hence after addSeries.
    series->attachAxis(m_view->axisX());
    series->attachAxis(m_view->axisY());
    m_series.append(series);
    updateLegend();
    rangeAxes();
    return {};
}

void Overlays::clear() {
    removeAll();
    rangeAxes();
}

void Overlays::removeAll() {
    QChart* chart = m_view->chart();
    for (QLineSeries* series : m_series) {
        // removeSeries hands ownership back to the caller, so the series must be deleted here.
        chart->removeSeries(series);
        delete series;
    }
    m_series.clear();
    updateLegend();
}

void Overlays::rangeAxes() {
    QList<QList<QPointF>> points;
    for (const QLineSeries* series : m_series) points.append(series->points());
    // The whole set is passed each time, so after clear the view gets an empty list.
    m_view->setOverlayPoints(std::move(points));
}

void Overlays::updateLegend() {
    // The legend names the files only: the live line keeps no marker.
    QLegend* legend = m_view->chart()->legend();
    legend->setVisible(!m_series.isEmpty());
    legend->setAlignment(Qt::AlignBottom);
    for (QLegendMarker* marker : legend->markers()) {
        // A marker of any series outside the list is hidden; the cast gives null for other series
        // types, which the list does not hold.
        marker->setVisible(m_series.contains(qobject_cast<QLineSeries*>(marker->series())));
    }
}

}  // namespace ui
