#pragma once

#include <QChartView>
#include <QElapsedTimer>
#include <QList>
#include <QPointF>
#include <QTimer>

class QValueAxis;

namespace ui {

class FastLineSeries;

/// The chart of Form1: a two-dimensional chart without title or legend, one red
/// line of counts over wavelength, both axes ranged to the points shown. Dragging
/// a rectangle zooms into it and holds the zoom; a double-click resets the zoom
/// and resumes automatic ranging. Spectra that arrive faster than a screen shows
/// them are coalesced: the newest one wins and the last one is always shown.
class SpectrumView final : public QChartView {
    Q_OBJECT
public:
    /// Shortest time between two applied spectra by default (about 60 per second).
    static constexpr int kFrameIntervalMs = 16;

    explicit SpectrumView(QWidget* parent = nullptr);

    FastLineSeries* series() const { return m_series; }
    QValueAxis* axisX() const { return m_axisX; }
    QValueAxis* axisY() const { return m_axisY; }

    /// Shows a spectrum given in pixel order, now or within one frame interval.
    void showSpectrum(QList<QPointF> points);
    /// Sets the shortest time between two applied spectra.
    void setFrameInterval(int ms) { m_frameIntervalMs = ms; }
    int frameInterval() const { return m_frameIntervalMs; }
    /// True while a spectrum waits for its frame.
    bool spectrumPending() const { return m_pending; }
    /// Applies a waiting spectrum at once.
    void flush();
    /// True while an operator's zoom holds the axes.
    bool zoomed() const { return m_zoomed; }
    /// Back to the full view of the points, ranged automatically again.
    void resetZoom();

signals:
    /// A spectrum has been handed to the series.
    void spectrumApplied();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void apply();
    void rangeAxes();

    FastLineSeries* m_series;
    QValueAxis* m_axisX;
    QValueAxis* m_axisY;
    QList<QPointF> m_next;
    bool m_pending = false;
    bool m_zoomed = false;
    int m_frameIntervalMs = kFrameIntervalMs;
    QTimer m_frameTimer;
    QElapsedTimer m_sinceApplied;
};

}  // namespace ui
