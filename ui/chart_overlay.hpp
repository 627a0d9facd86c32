#pragma once

// Two lines of text laid over the chart, not controls of the window: the
// readout of the point under the mouse pointer (top right) and the series'
// status line (top left). Neither takes the focus or a mouse click, so the
// chart's zoom, its double-click and its context menu work through them.

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>

class QLabel;

namespace ui {

class SpectrumView;

class ChartOverlay final : public QObject {
    Q_OBJECT
  public:
    explicit ChartOverlay(SpectrumView* view);

    /// The readout for a position in the chart's viewport: the wavelength and
    /// value of the line's point nearest to it in x, or empty outside the plot
    /// area or with nothing shown. unit follows the x value.
    QString readoutAt(QPoint viewportPos) const;
    /// The unit of the x values ("nm").
    void setXUnit(const QString& unit) { m_xUnit = unit; }

    /// Shows the series line, shortened in the middle where it would reach the
    /// readout's corner, and under it a note wrapped to the same width; both
    /// empty hides them.
    void setStatus(const QString& seriesLine, const QString& note = {});

    QLabel* readout() const { return m_readout; }
    QLabel* status() const { return m_status; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void showReadout(const QString& text);
    /// The chart's background in the viewport's coordinates.
    QRect background() const;
    void place();

    SpectrumView* m_view;
    /// The view's viewport, compared without asking the view: the filter also
    /// sees the events of the viewport's own end, when the view is half gone.
    QWidget* m_viewport;
    QLabel* m_readout;
    QLabel* m_status;
    QPoint m_pointer;  ///< where the pointer last moved in the viewport
    QString m_xUnit = QStringLiteral("nm");
};

}  // namespace ui
