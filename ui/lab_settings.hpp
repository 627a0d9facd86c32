#pragma once

// What the lab controls remember between starts, in the settings file under
// [processing]: the display mode by its command word, the boxcar, the x axis,
// and the files of the stored dark and reference; also the folder the Load
// Dark and Load Reference dialog opened in last, and the folder the stored
// spectra's own copies go to.

#include <QString>
#include <memory>
#include <optional>

#include "spectrum/display_mode.hpp"

class QSettings;

namespace ui {

/// The program's own settings file (the user's "specscan" settings), where the
/// window keeps what it remembers between starts.
std::unique_ptr<QSettings> UserSettings();

class LabSettings {
  public:
    /// What is remembered of the lab controls.
    struct Stored {
        /// The display mode; none when no known one is stored.
        std::optional<spectrum::DisplayMode> mode;
        /// The boxcar's half-width; none when no number is stored.
        std::optional<int> boxcar;
        bool pixelAxis = false;  ///< the x axis counts pixels
        QString darkFile;        ///< empty for none
        QString referenceFile;   ///< empty for none
    };

    /// Keeps them in settingsFile, an INI file; empty: the user's own settings.
    explicit LabSettings(QString settingsFile = {});

    Stored load() const;
    void save(const Stored& stored) const;

    /// The folder the dark and reference dialog opened in last.
    QString loadFolder() const;
    void setLoadFolder(const QString& folder) const;

    /// Where copies of the stored dark and reference go: beside the settings
    /// file, else the program's own data folder.
    QString dataFolder() const;

  private:
    std::unique_ptr<QSettings> open() const;

    QString m_settingsFile;
};

}  // namespace ui
