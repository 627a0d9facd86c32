#include "ui/spectrum_view.hpp"

#include <QChart>
#include <QMouseEvent>
#include <QValueAxis>
#include <algorithm>

#include "ui/fast_line_series.hpp"

namespace ui {

namespace {

// Widens a degenerate range (a flat spectrum, or every wavelength 0 before a
// calibration was read) so that the axis still has a span to draw.
void setAxisRange(QValueAxis* axis, double low, double high) {
    if (!(high > low)) {
        const double pad = std::max(1.0, std::abs(low) * 1e-6);
        low -= pad;
        high += pad;
    }
    axis->setRange(low, high);
    axis->applyNiceNumbers();
}

}  // namespace

SpectrumView::SpectrumView(QWidget* parent)
    : QChartView(parent),
      m_series(new FastLineSeries),
      m_axisX(new QValueAxis),
      m_axisY(new QValueAxis) {
    auto* chart = new QChart;
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->setTitle(QString());
    chart->legend()->setVisible(false);
    chart->setBackgroundBrush(Qt::white);
    chart->setPlotAreaBackgroundVisible(false);
    chart->addSeries(m_series);
    m_axisX->setTitleText(QStringLiteral("Wavelength [nm]"));
    m_axisY->setTitleText(QStringLiteral("Counts"));
    m_axisX->setLabelFormat(QStringLiteral("%g"));
    m_axisY->setLabelFormat(QStringLiteral("%g"));
    chart->addAxis(m_axisX, Qt::AlignBottom);
    chart->addAxis(m_axisY, Qt::AlignLeft);
    m_series->attachAxis(m_axisX);
    m_series->attachAxis(m_axisY);
    setChart(chart);

    setRenderHint(QPainter::Antialiasing, false);
    setFocusPolicy(Qt::NoFocus);
    setRubberBand(QChartView::RectangleRubberBand);

    m_frameTimer.setSingleShot(true);
    m_frameTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_frameTimer, &QTimer::timeout, this, &SpectrumView::apply);
}

void SpectrumView::showSpectrum(QList<QPointF> points) {
    m_next = std::move(points);
    m_pending = true;
    if (m_frameTimer.isActive()) return;  // the waiting frame takes the newest spectrum
    const qint64 since = m_sinceApplied.isValid() ? m_sinceApplied.elapsed() : m_frameIntervalMs;
    if (since >= m_frameIntervalMs) {
        apply();
    } else {
        m_frameTimer.start(static_cast<int>(m_frameIntervalMs - since));
    }
}

void SpectrumView::flush() {
    if (m_pending) {
        m_frameTimer.stop();
        apply();
    }
}

void SpectrumView::apply() {
    if (!m_pending) return;
    m_pending = false;
    m_sinceApplied.start();
    m_series->replaceInOrder(std::move(m_next));
    m_next = {};
    if (!m_zoomed) rangeAxes();
    emit spectrumApplied();
}

void SpectrumView::rangeAxes() {
    const QList<QPointF> points = m_series->points();
    if (points.isEmpty()) return;
    // The series is ordered by x, so the x range is its first and last point.
    const auto [low, high] = std::minmax_element(
        points.cbegin(), points.cend(), [](const QPointF& a, const QPointF& b) { return a.y() < b.y(); });
    setAxisRange(m_axisX, points.constFirst().x(), points.constLast().x());
    setAxisRange(m_axisY, low->y(), high->y());
}

void SpectrumView::resetZoom() {
    chart()->zoomReset();
    m_zoomed = false;
    rangeAxes();
}

void SpectrumView::mouseReleaseEvent(QMouseEvent* event) {
    QChartView::mouseReleaseEvent(event);
    if (chart()->isZoomed()) m_zoomed = true;
}

void SpectrumView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        resetZoom();
        event->accept();
        return;
    }
    QChartView::mouseDoubleClickEvent(event);
}

}  // namespace ui
