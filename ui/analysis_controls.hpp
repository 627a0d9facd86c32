#pragma once

// The analysis items of the chart's context menu: Peaks (labels the lines of
// the spectrum shown with their wavelengths), Copy Peaks, Trend... (a second
// window following chosen wavelengths or bands over the series), Overlay
// Spectrum... and Clear Overlays (spectra from files drawn for comparison),
// and Auto Integration Time (finds the time that fills the detector without
// saturating it and writes it into the integration time box). The main
// window's controls stay as they are.

#include <QObject>
#include <QString>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "analysis/auto_integration.hpp"
#include "analysis/peaks.hpp"
#include "spectrum/consumer.hpp"

class QAction;

namespace ui {

class LabControls;
class Overlays;
class PeakLabels;
class TForm1;
class TrendWindow;

class AnalysisControls final : public QObject, public spectrum::SpectrumConsumer {
    Q_OBJECT
  public:
    /// Adds the items to the window's chart menu and follows its series.
    AnalysisControls(TForm1& window, LabControls& lab);
    ~AnalysisControls() override;

    // The items, in menu order.
    QAction* peaksAction() const { return m_peaks; }
    QAction* copyPeaksAction() const { return m_copyPeaks; }
    QAction* trendAction() const { return m_trend; }
    QAction* overlayAction() const { return m_overlay; }
    QAction* clearOverlaysAction() const { return m_clearOverlays; }
    QAction* autoIntegrationAction() const { return m_autoIntegration; }

    // What the items do, callable without their dialogs. A QString result is
    // empty when done, else a sentence for the operator.
    /// The peaks of the spectrum shown, in the values shown.
    std::vector<analysis::Peak> peaks() const;
    /// Labels the peaks on the chart (again with every spectrum) or removes them.
    void setPeaksShown(bool shown);
    /// Puts the peak table on the clipboard.
    QString copyPeaks();
    /// Opens the trend window following list ("450,550:10"); during a series
    /// it shows the series so far (its last kSeriesKept spectra).
    QString openTrend(const QString& list);
    /// Draws a spectrum file over the chart.
    QString addOverlay(const QString& path);
    void clearOverlays();
    /// Searches the integration time from the box's and writes it into the box;
    /// the search's sentence.
    QString findIntegrationTime(double target = analysis::kDefaultTarget);

    TrendWindow* trendWindow() const { return m_trendWindow.get(); }
    const Overlays& overlays() const { return *m_overlays; }
    const PeakLabels& peakLabels() const { return *m_labels; }

    // spectrum::SpectrumConsumer
    void seriesStarted(const spectrum::SeriesInfo& info) override;
    void spectrumReceived(const std::shared_ptr<const spectrum::Record>& record) override;
    void seriesEnded(const spectrum::SeriesSummary& summary) override;

    /// The spectra of a running series kept for a trend window opened during
    /// it: the most recent ones, so that a long series holds a bounded memory.
    static constexpr std::size_t kSeriesKept = 2000;

  private:
    std::vector<double> shownValues(const spectrum::Record& record) const;
    void refreshLabels();
    void updateEnabled();
    void askTrend();
    void askOverlays();

    TForm1& m_window;
    LabControls& m_lab;
    std::unique_ptr<PeakLabels> m_labels;
    std::unique_ptr<Overlays> m_overlays;
    std::unique_ptr<TrendWindow> m_trendWindow;
    QString m_lastSpec = QStringLiteral("450,550:10");
    /// The running series, while it runs: its start and its latest spectra.
    std::optional<spectrum::SeriesInfo> m_series;
    std::deque<std::shared_ptr<const spectrum::Record>> m_seriesSoFar;
    bool m_searching = false;

    QAction* m_peaks;
    QAction* m_copyPeaks;
    QAction* m_trend;
    QAction* m_overlay;
    QAction* m_clearOverlays;
    QAction* m_autoIntegration;
};

/// An integration time as the box shows one: the shortest text that reads
/// back to the same float32, with at least one decimal ("7.3", "12.0").
QString IntegrationTimeBoxText(float ms);

}  // namespace ui
