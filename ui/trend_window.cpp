/*
 * Turns each spectrum into one value per followed column and keeps the values twice, as points for
 * a line chart and as finished CSV rows. follow() has to come first, since addSpectrum() drops
 * spectra while there are no columns; m_columns, m_points and m_lines share one index from then
 * on. seriesStarted() sets a flag that the next addSpectrum() acts on by clearing the old trend. A
 * single-shot timer separates drawing from arrival, while csv() and saveTo() read the rows and
 * need no redraw.
 */
#include "ui/trend_window.hpp"

#include <QChart>
#include <QChartView>
#include <QFileDialog>
#include <QLineSeries>
#include <QPushButton>
#include <QSaveFile>
#include <QTimer>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <cmath>

#include "analysis/files.hpp"
#include "export/formats.hpp"
#include "export/saved_spectrum.hpp"
#include "platform/messages.hpp"

namespace ui {

namespace {

void applyTicks(QValueAxis* axis, const RoundTicks& round) {
    axis->setRange(round.min, round.max);
    axis->setTickCount(round.ticks);
    // The number of decimals fills %1, so 1 gives "%.1f".
    axis->setLabelFormat(QStringLiteral("%.%1f").arg(round.decimals));
}

}  // namespace

RoundTicks RoundTicksFor(double lo, double hi, int maxTicks) {
    if (!(hi > lo)) {
        lo -= 0.5;
        hi += 0.5;
    }
    // At least two ticks, or the division below would be by zero.
    maxTicks = std::max(maxTicks, 2);
    // For 0.3 to 9.7 with 6 ticks, rough is 1.88 and power 1: step 1 is too small, step 2 gives 0
    // to 10 with 6 ticks.
    const double rough = (hi - lo) / (maxTicks - 1);
    double power = std::pow(10.0, std::floor(std::log10(rough)));
    RoundTicks round;
    // The smallest round step whose ends, rounded outwards, keep within maxTicks.
    for (int attempt = 0; attempt < 8; ++attempt) {
        for (const double factor : {1.0, 2.0, 5.0}) {
            const double step = factor * power;
            if (step < rough) continue;
            const double first = std::floor(lo / step);
            const double last = std::ceil(hi / step);
            const int ticks = int(std::llround(last - first)) + 1;
            // Rounding outwards can add a tick too many: 0.9 to 10.1 at step 2 needs 0 to 12, 7
            // ticks, so step 5 is taken with 0 to 15.
            if (ticks > maxTicks) continue;
            round.min = first * step + 0.0;  // no "-0"
            // ceil turns a ratio such as -0.3 into -0.0; adding 0.0 makes it plain zero.
            round.max = last * step + 0.0;
            round.ticks = ticks;
            // The 1e-9 keeps a logarithm that lands just below a whole number from costing an
            // extra decimal. Step 0.2 gives 1, step 0.05 gives 2.
            round.decimals = std::max(0, int(-std::floor(std::log10(step) + 1e-9)));
            return round;
        }
        power *= 10;
    }
    // Reached when no step fits, as with maxTicks 2 and a range across zero: each step then needs
    // a tick on both sides and one at zero.
    round.min = lo;
    round.max = hi;
    return round;
}

TrendWindow::TrendWindow(QWidget* parent)
    : QWidget(parent, Qt::Window),
      m_view(new QChartView(this)),
      m_axisX(new QValueAxis(this)),
      m_axisY(new QValueAxis(this)),
      m_redraw(new QTimer(this)) {
    setObjectName(QStringLiteral("TrendWindow"));
    setWindowTitle(tr("Trend"));
    resize(640, 400);
    auto* layout = new QVBoxLayout(this);
    m_view->setObjectName(QStringLiteral("TrendChart"));
    m_view->chart()->legend()->setAlignment(Qt::AlignBottom);
    m_axisX->setTitleText(tr("Time [s]"));
    m_view->chart()->addAxis(m_axisX, Qt::AlignBottom);
    m_view->chart()->addAxis(m_axisY, Qt::AlignLeft);
    layout->addWidget(m_view);
    auto* save = new QPushButton(tr("Save As..."), this);
    save->setObjectName(QStringLiteral("SaveTrend"));
    layout->addWidget(save, 0, Qt::AlignRight);
    connect(save, &QPushButton::clicked, this, &TrendWindow::askSavePath);
    m_redraw->setSingleShot(true);
    m_redraw->setInterval(kRedrawIntervalMs);
    connect(m_redraw, &QTimer::timeout, this, &TrendWindow::redraw);
}

TrendWindow::~TrendWindow() = default;

QString TrendWindow::follow(std::vector<analysis::TrendItem> items,
                            const spectrum::WavelengthAxis& axis) {
    // Resolved before any member changes, so a refusal leaves the current trend whole.
    auto columns = analysis::ResolveTrend(items, axis.values());
    if (!columns) return QString::fromStdString(columns.error().message);
    m_columns = *std::move(columns);
    m_points.assign(m_columns.size(), {});
    m_rows.clear();
    m_metadataTaken = false;
    QChart* chart = m_view->chart();
    for (QLineSeries* line : m_lines) {
        // removeSeries hands ownership back to the caller, hence the delete.
        chart->removeSeries(line);
        delete line;
    }
    m_lines.clear();
    for (const auto& column : m_columns) {
        auto* line = new QLineSeries(chart);
        line->setName(QString::fromStdString(analysis::TrendLabel(column.item)));
        chart->addSeries(line);
        // Both axes must already belong to the chart, which the constructor sees to.
        line->attachAxis(m_axisX);
        line->attachAxis(m_axisY);
        m_lines.append(line);
    }
    return {};
}

void TrendWindow::setValueTitle(const QString& title) {
    m_axisY->setTitleText(title);
}

void TrendWindow::seriesStarted(const spectrum::SeriesInfo& info) {
    m_info = info;
    // Rows and metadata stay untouched here, so csv() still gives the last series.
    m_newSeries = true;
}

void TrendWindow::addSpectrum(const spectrum::Record& record, const std::vector<double>& values) {
    if (m_columns.empty()) return;
    if (m_newSeries) {
        // The last series' trend stays until the next one brings its first spectrum.
        m_newSeries = false;
        for (auto& points : m_points) points.clear();
        m_rows.clear();
        m_metadataTaken = false;
    }
    if (!m_metadataTaken) {
        // Taken from the first spectrum after a start or a follow(), which spares copying the
        // record for each later one.
        m_metadataTaken = true;
        auto shared = std::make_shared<const spectrum::Record>(record);
        m_metadata = exporting::MetadataFields(
            exporting::MetadataOf(exporting::SavedSpectrum{shared, std::nullopt}), false);
    }
    const auto v = analysis::TrendValues(values, m_columns);
    const double seconds = analysis::SecondsSince(m_info.startedMs, record.hostTimeMs);
    for (std::size_t k = 0; k < v.size(); ++k) {
        // A value that is not finite gets no point, but the row below still receives it, so
        // columns can differ in their number of points.
        if (std::isfinite(v[k])) m_points[k].append(QPointF(seconds, v[k]));
    }
    m_rows += QString::fromStdString(
        analysis::WriteTrendRow(record.index, exporting::IsoTime(record.hostTimeMs), seconds, v));
    // A running timer is not restarted; otherwise spectra arriving faster than the interval would
    // put off the redraw for as long as they kept coming.
    if (!m_redraw->isActive()) m_redraw->start();
}

void TrendWindow::redraw() {
    double xMin = INFINITY, xMax = -INFINITY, yMin = INFINITY, yMax = -INFINITY;
    for (std::size_t k = 0; k < m_points.size(); ++k) {
        QLineSeries* line = m_lines[qsizetype(k)];
        line->replace(m_points[k]);
        // A line needs two points: a lone one is drawn as a dot.
        line->setPointsVisible(m_points[k].size() == 1);
        for (const QPointF& p : m_points[k]) {
            xMin = std::min(xMin, p.x());
            xMax = std::max(xMax, p.x());
            yMin = std::min(yMin, p.y());
            yMax = std::max(yMax, p.y());
        }
    }
    // Still infinite when no column has a point; the axes then keep their range.
    if (!std::isfinite(xMin)) return;
    // A flat trend has no padding and relies on RoundTicksFor to widen it: all values at 100 give
    // 99.5 to 100.5 in steps of 0.5.
    const double pad = (yMax - yMin) * 0.05;
    applyTicks(m_axisX, RoundTicksFor(xMin, xMax));
    applyTicks(m_axisY, RoundTicksFor(yMin - pad, yMax + pad));
}

QString TrendWindow::csv() const {
    std::vector<analysis::TrendItem> items;
    for (const auto& column : m_columns) items.push_back(column.item);
    return QString::fromStdString(analysis::WriteTrendHeader(m_metadata, items)) + m_rows;
}

QString TrendWindow::saveTo(const QString& path) const {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return tr("The trend cannot be saved to %1: %2").arg(path, file.errorString());
    }
    file.write(csv().toUtf8());
    // QSaveFile replaces the target only on commit, which also fails if the write before it did,
    // so an existing file survives a failed save.
    if (!file.commit()) {
        return tr("The trend cannot be saved to %1: %2").arg(path, file.errorString());
    }
    return {};
}

void TrendWindow::askSavePath() {
    QFileDialog dialog(this, tr("Save Trend As"), QString(), tr("Trend CSV (*.csv)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // A name typed without an extension is a trend CSV file all the same.
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    // The text is built after the dialog closes, so it includes spectra added while it was open.
    const QString refusal = saveTo(dialog.selectedFiles().first());
    if (!refusal.isEmpty()) platform::ShowMessage(refusal);
}

}  // namespace ui
