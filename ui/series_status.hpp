#pragma once

// The text of the status line that the chart shows while a series runs and
// after it ended: how far the series is, its pace, what went missing, the
// saturated pixels of the spectrum shown, and where spectra are saved.

#include <QString>
#include <cstdint>

#include "spectrum/consumer.hpp"

namespace ui {

class SeriesStatus {
  public:
    /// A series of length spectra started at nowMs (a monotonic clock).
    void started(int length, std::int64_t nowMs);
    /// Spectrum index arrived at nowMs with saturated pixels.
    void received(int index, int saturated, std::int64_t nowMs);
    /// Spectrum index was skipped.
    void missing(int index);
    /// The series is over.
    void ended(const spectrum::SeriesSummary& summary);
    /// The folder spectra are saved to; empty when they are not.
    void setSavingTo(const QString& folder) { m_folder = folder; }
    /// Saving failed: the reason stays in the line until the next series, or
    /// until saving is switched off.
    void setSaveError(const QString& message);
    void clearSaveError() { m_saveError.clear(); }
    /// Spectra that could not be saved, and spectra still waiting to be.
    void setSaveCounts(int notSaved, int backlog);
    /// Why the port was not opened: another program holds it. It leads the
    /// line until the port is opened again; empty for none.
    void setPortInUse(const QString& sentence) { m_portInUse = sentence; }

    /// True once a series has started: the line has something to say (before
    /// that, only a saving failure).
    bool active() const { return m_active; }
    bool running() const { return m_running; }
    int missingCount() const { return m_missing; }
    /// The series line and the saving failure in one; empty once a series has
    /// completed with no spectrum missing, no pixel saturated and nothing saved.
    QString text() const;
    /// The series line alone (led by a port in use), without the saving failure.
    QString line() const;
    /// "saving failed: " and the reason; empty while saving has not failed.
    QString failure() const;

  private:
    QString seriesLine() const;

    bool m_active = false;
    bool m_running = false;
    int m_length = 0;
    int m_at = 0;  ///< the last index that arrived or went missing
    int m_received = 0;
    int m_missing = 0;
    int m_saturated = 0;
    std::int64_t m_firstMs = 0;
    std::int64_t m_lastMs = 0;
    spectrum::SeriesEnd m_end = spectrum::SeriesEnd::Completed;
    QString m_folder;
    QString m_saveError;
    int m_notSaved = 0;
    int m_backlog = 0;
    QString m_portInUse;
};

}  // namespace ui
