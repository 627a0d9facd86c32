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
    auto columns = analysis::ResolveTrend(items, axis.values());
    if (!columns) return QString::fromStdString(columns.error().message);
    m_columns = *std::move(columns);
    m_points.assign(m_columns.size(), {});
    m_rows.clear();
    m_metadataTaken = false;
    QChart* chart = m_view->chart();
    for (QLineSeries* line : m_lines) {
        chart->removeSeries(line);
        delete line;
    }
    m_lines.clear();
    for (const auto& column : m_columns) {
        auto* line = new QLineSeries(chart);
        line->setName(QString::fromStdString(analysis::TrendLabel(column.item)));
        chart->addSeries(line);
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
        m_metadataTaken = true;
        auto shared = std::make_shared<const spectrum::Record>(record);
        m_metadata = exporting::MetadataFields(
            exporting::MetadataOf(exporting::SavedSpectrum{shared, std::nullopt}), false);
    }
    const auto v = analysis::TrendValues(values, m_columns);
    const double seconds = analysis::SecondsSince(m_info.startedMs, record.hostTimeMs);
    for (std::size_t k = 0; k < v.size(); ++k) {
        if (std::isfinite(v[k])) m_points[k].append(QPointF(seconds, v[k]));
    }
    m_rows += QString::fromStdString(
        analysis::WriteTrendRow(record.index, exporting::IsoTime(record.hostTimeMs), seconds, v));
    if (!m_redraw->isActive()) m_redraw->start();
}

void TrendWindow::redraw() {
    double xMin = INFINITY, xMax = -INFINITY, yMin = INFINITY, yMax = -INFINITY;
    for (std::size_t k = 0; k < m_points.size(); ++k) {
        m_lines[qsizetype(k)]->replace(m_points[k]);
        for (const QPointF& p : m_points[k]) {
            xMin = std::min(xMin, p.x());
            xMax = std::max(xMax, p.x());
            yMin = std::min(yMin, p.y());
            yMax = std::max(yMax, p.y());
        }
    }
    if (!std::isfinite(xMin)) return;
    if (xMax <= xMin) xMax = xMin + 1;
    if (yMax <= yMin) {
        yMin -= 0.5;
        yMax += 0.5;
    }
    const double pad = (yMax - yMin) * 0.05;
    m_axisX->setRange(xMin, xMax);
    m_axisY->setRange(yMin - pad, yMax + pad);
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
    if (!file.commit()) {
        return tr("The trend cannot be saved to %1: %2").arg(path, file.errorString());
    }
    return {};
}

void TrendWindow::askSavePath() {
    const QString path =
        QFileDialog::getSaveFileName(this, tr("Save Trend As"), QString(), tr("Trend CSV (*.csv)"));
    if (path.isEmpty()) return;
    const QString refusal = saveTo(path);
    if (!refusal.isEmpty()) platform::ShowMessage(refusal);
}

}  // namespace ui
