#pragma once

// Save Every Spectrum To Folder: the menu item, its folder dialog, the
// autosave it hands to the measurement, what the program remembers of it
// between starts (the folder and whether saving was on), and the autosave's
// part of the chart's status line (the folder, errors, spectra waiting or not
// saved). Every spectrum of a series is saved with the processing the chart's
// presenter had when the series started.

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "ui/autosave.hpp"

class QTimer;

namespace ui {

class ChartMenu;
class SeriesStatus;
class SpectrumPresenter;
class TForm1;

class AutosaveController final : public QObject {
    Q_OBJECT
  public:
    /// Works menu's Save Every Spectrum To Folder item for window. status is
    /// the chart's; statusChanged shows it again. presenter gives the chart's
    /// presenter of the moment. All of them outlive the controller.
    AutosaveController(TForm1& window, ChartMenu& menu, SeriesStatus& status,
                       std::function<const SpectrumPresenter&()> presenter,
                       std::function<void()> statusChanged);
    /// Removes the autosave from the measurement and retires it: what is
    /// queued is written after the window has gone; the program's end waits
    /// for it.
    ~AutosaveController() override;

    /// Saving goes on as the program last left it: on, to its folder, when
    /// that folder still takes files; the status line says why when it does not.
    void restore();

    /// Saves every spectrum of every series to folder from now on, with the
    /// series file, and remembers the folder for the next start. A folder that
    /// is missing is created; one that cannot be written is refused: the
    /// sentence why comes back and nothing changes.
    QString saveEveryTo(const QString& folder);
    /// Saves no further spectra. Returns at once: what is queued is written
    /// on a thread of its own (Autosave::retire).
    void stopSavingEvery();
    /// Where the autosave is made; tests put a slow or failing one in.
    void setFactory(Autosave::Factory factory) { m_factory = std::move(factory); }
    /// The folder spectra go to; empty when they are not saved.
    QString savingTo() const;
    /// The folder chosen last, remembered between starts; empty for none.
    static QString rememberedFolder();

    /// Puts the autosave's counts in the status; while spectra wait to be
    /// saved, looks again a little later.
    void updateCounts();

  private:
    void askFolder();
    void saveFailed(const QString& message);

    TForm1& m_window;
    ChartMenu& m_menu;
    SeriesStatus& m_status;
    std::function<const SpectrumPresenter&()> m_presenter;
    std::function<void()> m_statusChanged;
    Autosave::Factory m_factory = &Autosave::make;
    std::unique_ptr<Autosave> m_saver;
    QTimer* m_savePoll;  ///< looks at the autosave's counters while spectra wait
};

}  // namespace ui
