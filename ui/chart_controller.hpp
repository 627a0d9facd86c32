#pragma once

// What the window does with the spectra besides the scan itself: it takes every
// record of every series as a consumer, shows it through its presenter with its
// saturated pixels marked, keeps the status line and the readout over the
// chart, and carries out the items of the chart's context menu. Save Every
// Spectrum To Folder is its AutosaveController's.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <memory>
#include <utility>

#include "export/format_registry.hpp"
#include "spectrum/consumer.hpp"
#include "ui/autosave_controller.hpp"
#include "ui/series_status.hpp"
#include "ui/spectrum_presenter.hpp"

class QScatterSeries;

namespace ui {

class ChartMenu;
class ChartOverlay;
class TForm1;

class ChartController final : public QObject, public spectrum::SpectrumConsumer {
    Q_OBJECT
  public:
    /// Shortest time between two changes of the status line during a series.
    static constexpr int kStatusIntervalMs = 100;

    /// Hooks into the window's chart and registers with its measurement; the
    /// window owns it and deletes it before its measurement.
    explicit ChartController(TForm1& window);
    ~ChartController() override;

    ChartMenu& menu() const { return *m_menu; }
    ChartOverlay& overlay() const { return *m_overlay; }

    /// The presenter every record goes through to the chart; the record shown
    /// is presented again with it.
    void setPresenter(std::unique_ptr<SpectrumPresenter> presenter);
    const SpectrumPresenter& presenter() const { return *m_presenter; }
    /// Shows the record shown again, e.g. after the presenter's settings changed.
    void presentAgain();
    /// The record shown last; null before the first.
    const std::shared_ptr<const spectrum::Record>& shownRecord() const { return m_shown; }

    /// The saturation markers; null until a spectrum with saturated pixels was shown.
    QScatterSeries* markers() const { return m_markers; }

    /// Opens the context menu over the chart, at globalPos or, for the Menu
    /// key, at the middle of the chart.
    void openMenu(QPoint globalPos);
    void openMenuFromKeyboard();

    // What the menu items do, callable without their dialogs.
    /// Writes the chart as shown to a PNG or SVG file (by its suffix); empty on
    /// success, else a sentence for the operator.
    QString saveImageTo(const QString& path) const;
    /// The points shown as tab-separated text, also put on the clipboard.
    QString copyData() const;
    /// A file format of Save Spectrum As: an entry of the registry with a
    /// dialog filter.
    using SpectrumFormat = const exporting::FileFormat*;
    /// The format a file name asks for by its extension (.csv; .jdx, .dx or
    /// .jcamp), any case; null for another or no extension.
    static SpectrumFormat formatOfName(const QString& path);
    /// What Save Spectrum As writes for the name the operator chose under a
    /// filter: the extension typed decides; a name without a known one is
    /// written in the filter's format, with its extension added.
    static std::pair<QString, SpectrumFormat> spectrumTarget(const QString& chosen,
                                                             SpectrumFormat filter);
    /// Writes the spectrum shown to path in format, replacing the file there
    /// only once the new one is whole on disk; empty on success, else a
    /// sentence for the operator.
    QString saveSpectrumTo(const QString& path, const exporting::FileFormat& format) const;

    /// Save Every Spectrum To Folder: the autosave, its folder and its part
    /// of the status line.
    AutosaveController& autosave() const { return *m_autosave; }

    /// Series status line as shown.
    QString statusText() const { return m_status.text(); }
    /// Why the port could not be opened when another program holds it; empty
    /// once it was opened.
    void setPortInUse(const QString& sentence);
    /// A further line under the series status (e.g. about the dark in use);
    /// empty for none.
    void setStatusNote(const QString& note);

    // spectrum::SpectrumConsumer
    void seriesStarted(const spectrum::SeriesInfo& info) override;
    void spectrumReceived(const std::shared_ptr<const spectrum::Record>& record) override;
    void spectrumMissing(int index) override;
    void seriesEnded(const spectrum::SeriesSummary& summary) override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void show(const spectrum::Record& record);
    void applyMarkers();
    /// Shows the status line now.
    void updateStatus();
    /// Shows it now, or with the next tick of the status timer when it was
    /// shown less than kStatusIntervalMs ago.
    void updateStatusSoon();
    void updateEnabled();
    void askImagePath();
    void askSpectrumPath();
    void repeatIfDue(const spectrum::SeriesSummary& summary);
    void scheduleRepeat(int delayMs);
    std::int64_t nowMs() const;

    TForm1& m_window;
    ChartMenu* m_menu;
    ChartOverlay* m_overlay;
    std::unique_ptr<SpectrumPresenter> m_presenter;
    std::shared_ptr<const spectrum::Record> m_shown;
    QList<QPointF> m_pendingMarkers;
    QScatterSeries* m_markers = nullptr;
    SeriesStatus m_status;
    QString m_statusNote;
    QTimer* m_statusTimer;
    bool m_statusDue = false;  ///< a change waits for the status timer
    /// After the status and the presenter it uses.
    std::unique_ptr<AutosaveController> m_autosave;
};

}  // namespace ui
