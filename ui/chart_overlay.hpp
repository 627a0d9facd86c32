#pragma once

// Two lines of text laid over the chart, not controls of the window: the
// readout of the point under the mouse pointer (top right) and the series'
// status line (top left). Neither takes the focus or a mouse click, so the
// chart's zoom, its double-click and its context menu work through them.

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>

class QFontMetrics;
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
    /// The unit of the x values ("nm") and their decimals in the readout.
    void setXUnit(const QString& unit, int decimals = 2) {
        m_xUnit = unit;
        m_xDecimals = decimals;
    }

    /// Shows the series line, its folder shortened in the middle where it
    /// would reach the readout's corner; under it a saving failure, whose words
    /// stay whole and whose path is shortened in its middle; under that a note
    /// wrapped to the same width. The label's tooltip holds them uncut. All
    /// empty hides them. The chart's plot area moves down by
    /// the lines beyond the first, so that none covers its top tick labels.
    void setStatus(const QString& seriesLine, const QString& note = {},
                   const QString& failure = {});
    /// A series line such as "1 of 1 spectra received · saved to PATH · 1
    /// spectrum not saved" fitted to width: only the path loses its middle;
    /// too narrow for the words and any of the path, the path is shortened to
    /// a line of its own and the label wraps the words around it.
    static QString elideSeriesLine(const QString& line, const QFontMetrics& metrics, int width);
    /// A failure such as "saving failed: Cannot save spectrum 3: cannot write
    /// PATH: reason." fitted to width: the words before the path and the
    /// reason after the last ": " stay whole, the path loses its middle (to a
    /// line of its own, the label wrapping the words, when they leave it no
    /// room). Without a path it comes whole.
    static QString elideFailure(const QString& failure, const QFontMetrics& metrics, int width);

    QLabel* readout() const { return m_readout; }
    QLabel* status() const { return m_status; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void showReadout(const QString& text);
    /// Reads the point under the pointer again, where it now stands.
    void readAgain();
    /// The chart's background in the viewport's coordinates.
    QRect background() const;
    void place();
    /// Gives the chart's plot area the room the status lines take beyond one.
    void makeRoom(int statusHeight);

    SpectrumView* m_view;
    /// The view's viewport, compared without asking the view: the filter also
    /// sees the events of the viewport's own end, when the view is half gone.
    QWidget* m_viewport;
    QLabel* m_readout;
    QLabel* m_status;
    QPoint m_pointer;          ///< where the pointer last moved in the viewport
    bool m_pointerIn = false;  ///< the pointer is over the viewport
    QString m_xUnit = QStringLiteral("nm");
    int m_xDecimals = 2;
    int m_baseTopMargin = -1;  ///< the chart's top margin with one line or none
};

}  // namespace ui
