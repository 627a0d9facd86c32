#pragma once

// The lab's items in the chart's context menu: a dark and a reference stored
// from the spectrum shown or loaded from files of ours that hold a whole
// spectrum (exporting::LoadSpectrumFile), the display
// mode (Counts, Dark Subtracted, Transmission %, Absorbance), the x axis
// (wavelength or pixel) and a boxcar. It sets the chart's presenter to its
// x axis and processing, keeps the axis titles and a note in the status line up
// to date, and gives the autosave the processed spectrum. What it remembers
// for the next start is kept by LabSettings; the copies of the stored
// spectra are written by export/ (exporting::WriteSpectrumCopy).

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

#include "processing/processing.hpp"
#include "spectrum/consumer.hpp"
#include "spectrum/processed.hpp"
#include "ui/lab_settings.hpp"
#include "ui/spectrum_presenter.hpp"

class QAction;
class QActionGroup;

namespace ui {

class TForm1;

class LabControls final : public QObject, public spectrum::SpectrumConsumer {
    Q_OBJECT
  public:
    /// Adds the items to the window's chart menu, installs the presenter and
    /// restores the settings kept in settingsFile (empty: the user's own). The
    /// window does not own them: their owner ends them, before or after it.
    explicit LabControls(TForm1& window, const QString& settingsFile = {});
    /// Gives the chart its plain presenter back, when the window is still there.
    ~LabControls() override;

    // The items, in menu order.
    QAction* storeDarkAction() const { return m_storeDark; }
    QAction* clearDarkAction() const { return m_clearDark; }
    QAction* loadDarkAction() const { return m_loadDark; }
    QAction* storeReferenceAction() const { return m_storeReference; }
    QAction* clearReferenceAction() const { return m_clearReference; }
    QAction* loadReferenceAction() const { return m_loadReference; }
    QAction* modeAction(spectrum::DisplayMode mode) const;
    QAction* wavelengthAxisAction() const { return m_wavelengthAxis; }
    QAction* pixelAxisAction() const { return m_pixelAxis; }
    QAction* boxcarAction() const { return m_boxcar; }

    // What the items do, callable without their dialogs. Each answers an empty
    // text when done, else a sentence for the operator; a refusal keeps what
    // was stored.
    QString storeDark();
    QString storeReference();
    void clearDark();
    void clearReference();
    QString loadDark(const QString& path);
    QString loadReference(const QString& path);
    QString setMode(spectrum::DisplayMode mode);
    QString setBoxcar(int halfWidth);
    void setPixelAxis(bool pixel);

    const processing::Settings& settings() const { return m_settings; }
    /// True when the x axis counts pixels instead of wavelengths.
    bool pixelAxis() const;
    /// The processed spectrum of a record, for the autosave's processing hook;
    /// none when the record's own values are what is shown.
    std::optional<spectrum::ProcessedSpectrum> processedFor(const spectrum::Record& record) const;
    /// The processing of the files of a series starting now: a copy of the
    /// settings, which later changes in the menu do not reach.
    std::optional<SpectrumPresenter::FrozenProcessing> frozenProcessing() const;
    /// The text the status line carries besides the series' own; empty for none.
    QString note() const { return m_note; }

    /// The y-axis title of a mode: "Counts", "Transmission [%]", "Absorbance".
    static QString yAxisTitle(spectrum::DisplayMode mode);

    // spectrum::SpectrumConsumer
    void spectrumReceived(const std::shared_ptr<const spectrum::Record>& record) override;

  private:
    enum class Slot { Dark, Reference };
    QString store(Slot slot);
    QString load(Slot slot, const QString& path, bool quiet);
    void clear(Slot slot);
    void keep(Slot slot, std::shared_ptr<const spectrum::Record> record, const QString& file);
    void askFile(Slot slot);
    void askBoxcar();
    /// Re-presents the spectrum shown, sets the axis titles and the note, and
    /// saves the settings.
    void apply();
    void updateEnabled();
    void updateNote();
    void save() const;
    void restore();
    /// Why a record cannot be processed with the stored spectra; empty if it can.
    QString refusalFor(const spectrum::Record& record) const;

    TForm1& m_window;
    QPointer<TForm1> m_windowAlive;  ///< null once the window is gone
    LabSettings m_stored;            ///< what is remembered between starts
    processing::Settings m_settings;
    QString m_darkFile;
    QString m_referenceFile;
    QString m_note;
    bool m_restoring = false;

    QAction* m_storeDark;
    QAction* m_clearDark;
    QAction* m_loadDark;
    QAction* m_storeReference;
    QAction* m_clearReference;
    QAction* m_loadReference;
    QActionGroup* m_modes;
    QAction* m_modeActions[spectrum::kDisplayModes.size()];
    QActionGroup* m_axes;
    QAction* m_wavelengthAxis;
    QAction* m_pixelAxis;
    QAction* m_boxcar;
};

}  // namespace ui
