#pragma once

#include <QChartView>
#include <QElapsedTimer>
#include <QList>
#include <QPointF>
#include <QTimer>
#include <optional>
#include <utility>

class QValueAxis;

namespace ui {

class FastLineSeries;
class SpectrumLine;

/// An axis range with its ticks: either ticks spread evenly over it, or
/// (interval above 0) a tick at every multiple of interval within it.
struct AxisSpan {
    double min = 0;
    double max = 0;
    int ticks = 0;
    double interval = 0;
    /// The span that shows low..high on a value axis, rounded outwards to
    /// nice steps, ticks spread evenly.
    static AxisSpan around(double low, double high);
    /// Exactly low..high, ticks at round numbers within it.
    static AxisSpan exactly(double low, double high);
    /// The span an axis shows now.
    static AxisSpan of(const QValueAxis* axis);
    /// Sets the axis to this span, touching only what differs.
    void applyTo(QValueAxis* axis) const;
    bool operator==(const AxisSpan&) const = default;
};

/// The chart of Form1: a two-dimensional chart without title or legend, one red
/// line of counts over wavelength, both axes ranged to the points shown. Dragging
/// a rectangle zooms into it and holds the zoom; a double-click resets the zoom
/// and resumes automatic ranging; the wheel zooms out and in. A spectrum is taken from the event
/// loop, and spectra that arrive faster than a screen shows them are coalesced: the newest one wins
/// and the last one is always shown.
class SpectrumView final : public QChartView {
    Q_OBJECT
  public:
    /// Shortest time between two applied spectra by default: one frame of a 60 Hz screen.
    static constexpr int kFrameIntervalMs = 17;

    explicit SpectrumView(QWidget* parent = nullptr);

    /// The points shown. The series itself is hidden: line() draws them.
    FastLineSeries* series() const { return m_series; }
    SpectrumLine* line() const { return m_line; }
    QValueAxis* axisX() const { return m_axisX; }
    QValueAxis* axisY() const { return m_axisY; }

    /// The x of a spectrum's first and last pixel, whether or not they have a value.
    using XExtent = std::pair<double, double>;
    /// Shows a spectrum given in pixel order: at the next turn of the event loop
    /// when a frame has passed since the last one, else with a newer spectrum or
    /// one frame from now. With an extent the x axis spans it, however many
    /// points lack a value, and follows it also with held ranges; without, x
    /// is rounded outwards around the points.
    void showSpectrum(QList<QPointF> points, std::optional<XExtent> xExtent = std::nullopt);
    /// With it an extent is spanned exactly, ticks at round numbers within
    /// (the pixels, 0 to 2047, would otherwise leave a third of the plot
    /// empty); without (the default) it is rounded outwards to nice steps.
    void setXSpansExactly(bool exact) { m_xExact = exact; }
    /// The next spectrum ranges both axes as if none had been shown, held
    /// ranges or not (unless zoomed): what the axes show has changed meaning,
    /// e.g. pixels became wavelengths or counts a transmission.
    void rangeAfresh() { m_afresh = true; }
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
    /// With held ranges the axes change only when a spectrum leaves them or
    /// fills less than a third of them; without (the default) they follow
    /// every spectrum. Noisy processed values would otherwise move the axes,
    /// and recompute the whole line, with almost every spectrum.
    void setHoldRanges(bool hold) { m_holdRanges = hold; }
    bool holdRanges() const { return m_holdRanges; }
    /// With it the automatic y range follows the bulk of the points (see
    /// bulkOf) instead of their extremes, so
    /// that a few wild points do not squash the rest; the points beyond are
    /// kept and drawn, clipped. Without it (the default) the range holds them all.
    void setYRangeFromBulk(bool bulk);
    bool yRangeFromBulk() const { return m_yFromBulk; }
    /// The y values that the bulk range shows: the 1st to 99th percentile of
    /// the points' y, each held within three interquartile ranges of its
    /// quartile, widened by a tenth of that span on each side but never beyond
    /// the points' own extremes. {0, 0} without points.
    static std::pair<double, double> bulkOf(const QList<QPointF>& points);

    /// The points of the overlays drawn over the spectrum: the automatic y
    /// range holds them too, where they lie within the spectrum's x range
    /// (while no spectrum is shown, x follows them). The axes follow at once
    /// unless zoomed.
    void setOverlayPoints(QList<QList<QPointF>> overlays);

    /// What a new spectrum on unchanged axes repaints, in the viewport: the
    /// plot area and a margin that holds the line's pen and the saturation
    /// markers on its edges.
    QRect plotRect() const;
    static constexpr int kPlotMargin = 4;
    /// The z of the chart's series items.
    static constexpr qreal kSeriesZ = 4;

  signals:
    /// A spectrum has been handed to the series.
    void spectrumApplied();

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    /// The wheel zooms out (towards the operator) or in by a factor of two
    /// about the plot's middle, and holds the zoom as a dragged rectangle
    /// does: points beyond the automatic range are reached this way.
    void wheelEvent(QWheelEvent* event) override;

  private:
    void apply();
    /// Asks for the repaint of what the scene reports changed.
    void sceneChanged(const QList<QRectF>& region);
    std::pair<AxisSpan, AxisSpan> spansOf(const QList<QPointF>& points) const;
    bool rangeChanges(const QList<QPointF>& points) const;
    bool nothingToRange(const QList<QPointF>& points) const;
    void rangeAxes(const QList<QPointF>& points);
    /// Ticks at round numbers inside the axis's range, the range unchanged.
    static void roundTicksWithin(QValueAxis* axis);

    FastLineSeries* m_series;
    SpectrumLine* m_line = nullptr;
    QValueAxis* m_axisX;
    QValueAxis* m_axisY;
    QList<QPointF> m_next;
    std::optional<XExtent> m_nextExtent;
    std::optional<XExtent> m_extent;  ///< of the spectrum applied last
    bool m_afresh = false;
    bool m_xExact = false;
    QList<QList<QPointF>> m_overlays;
    bool m_pending = false;
    bool m_zoomed = false;
    bool m_holdRanges = false;
    bool m_yFromBulk = false;
    /// Since the last repaint asked for, the axes, the plot area or the
    /// legend changed (or the layout was still due): the whole view repaints.
    bool m_wholeDue = true;
    qsizetype m_seriesCount = 0;
    int m_frameIntervalMs = kFrameIntervalMs;
    QTimer m_frameTimer;
    QElapsedTimer m_sinceApplied;
};

}  // namespace ui
