#pragma once

// Saves every spectrum of every series as it arrives, off the caller's thread:
// the scan only hands over a shared record, one worker thread writes.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "export/files.hpp"
#include "export/saved_spectrum.hpp"
#include "spectrum/consumer.hpp"

namespace exporting {

/// A file of a companion that could not be written.
struct CompanionFailure {
    /// Which of the companion's files it was (e.g. "peaks"): the operator is
    /// told once per series of each kind, as of the Saver's own files, and
    /// every failure is counted.
    std::string kind;
    /// The sentence for the operator.
    std::string message;
};
/// What a companion could not write in one call; empty when all went well.
using CompanionFailures = std::vector<CompanionFailure>;

/// Further files of every series that the Saver writes on its own thread,
/// after each spectrum's files, named after the stem the Saver reserved for
/// the series (the headless program's peaks and trend files). It reports
/// what it could not write to the Saver, which tells and counts it with the
/// failures of its own files.
class SeriesCompanion {
  public:
    virtual ~SeriesCompanion() = default;
    /// A series begins; its files go to folder, named after stem.
    virtual CompanionFailures seriesStarted(const std::filesystem::path& folder,
                                            const std::string& stem,
                                            const spectrum::SeriesInfo& info) = 0;
    /// One spectrum as its files hold it: the record through spectrum::ForFiles
    /// and the processed values written for it. A failure here leaves the
    /// spectrum counted as not saved.
    virtual CompanionFailures spectrumSaved(const SavedSpectrum& saved) = 0;
    /// True when rows were appended since the last sync().
    virtual bool dirty() const { return false; }
    /// Flushes the rows appended so far to disk.
    virtual CompanionFailures sync() { return {}; }
    /// The series is over: flushes and closes its files.
    virtual CompanionFailures seriesEnded() = 0;
};

class Saver : public spectrum::SpectrumConsumer {
  public:
    /// Computes what is plotted for a record; nullopt when the record's own
    /// values are plotted (or the processing is refused).
    using ProcessingHook =
        std::function<std::optional<spectrum::ProcessedSpectrum>(const spectrum::Record&)>;

    /// The processing of one series, fixed when the series starts.
    struct SeriesProcessing {
        /// What every spectrum of the series is processed with: mode, boxcar,
        /// and the dark and reference the mode uses (values are not used).
        spectrum::ProcessedSpectrum settings;
        /// Processes one record with those settings, on the Saver's thread; it
        /// must hold everything it uses. nullopt when refused: the spectrum is
        /// saved in the series' units with no processed values.
        ProcessingHook compute;
    };
    /// Asked once per series on the caller's thread when it starts (or when
    /// saving begins in the middle of one): nullopt when the records are saved
    /// as they are.
    using SeriesProcessingHook =
        std::function<std::optional<SeriesProcessing>(const spectrum::SeriesInfo&)>;

    /// Told once per series that saving failed, and once per series that
    /// spectra are being dropped, with a sentence for the operator; called on
    /// the Saver's worker thread, never the caller's (a window marshals it to
    /// its own thread). It must not call finish(), disarm() or retire(), nor
    /// wait for the caller's thread.
    using ErrorCallback = std::function<void(const std::string& message)>;

    /// The spectra a Saver queues by default before it drops further ones.
    static constexpr std::size_t kDefaultQueueLimit = 256;

    struct Settings {
        std::filesystem::path folder;
        Formats formats;
        /// Per spectrum, on the caller's thread, with the settings of the
        /// moment (used when processSeries is empty). The series file keeps the
        /// units of its first spectrum: a spectrum processed otherwise gets a
        /// row in those units with no processed values (its raw values kept).
        ProcessingHook process;
        /// Preferred: the processing frozen for each series, so that every
        /// spectrum of a series is saved in the same units.
        SeriesProcessingHook processSeries;
        /// Spectra queued, not yet written, beyond which further spectra are
        /// dropped (and counted as not saved) instead of holding up the caller.
        std::size_t queueLimit = kDefaultQueueLimit;
        /// Called on the worker thread before the files of each spectrum are
        /// written; tests use it to make the disk slow.
        std::function<void()> beforeEachWrite;
        /// Writes further files of every series on the worker thread; it must
        /// outlive the Saver. None when null.
        SeriesCompanion* companion = nullptr;
    };

    /// How much was saved so far.
    struct Counters {
        /// Spectra whose every chosen file or row was written, the companion's too.
        int spectraWritten = 0;
        int filesWritten = 0;  ///< spectrum files, series files, darks and references created
        int errors = 0;        ///< writes that failed, the companion's included
        /// Spectra of which a chosen file or row (or one of the companion's)
        /// was not written, or dropped.
        int notSaved = 0;
        int backlog = 0;  ///< spectra queued, not yet written
    };

    explicit Saver(Settings settings, ErrorCallback onError = {});
    /// Waits until everything queued is on disk, then ends the worker.
    ~Saver() override;
    Saver(const Saver&) = delete;
    Saver& operator=(const Saver&) = delete;

    /// Lets a Saver finish on its own: returns at once; the Saver is disarmed,
    /// then writes what is queued and is deleted on a thread of its own
    /// (exporting::Retire; exporting::WaitForRetired waits for it). Remove it
    /// from its measurement before.
    static void retire(std::unique_ptr<Saver> saver);
    /// The error callback is not called any more once this returns (a call in
    /// progress is waited for).
    void disarm();

    void seriesStarted(const spectrum::SeriesInfo& info) override;
    void spectrumReceived(const std::shared_ptr<const spectrum::Record>& record) override;
    void seriesEnded(const spectrum::SeriesSummary& summary) override;

    /// Queues one spectrum with its processing as given (no processing hook),
    /// e.g. a stored one; its record goes through spectrum::ForFiles.
    void save(SavedSpectrum saved);
    /// Returns once everything queued so far is written and flushed to disk.
    void finish();
    Counters counters() const;
    const Settings& settings() const { return m_settings; }

  private:
    struct Item;
    void enqueue(Item item);
    void run();
    void handle(Item& item);
    void startSeries(const spectrum::SeriesInfo& info);
    /// Fixes the units of the series being written from its frozen processing.
    void freezeUnits(const std::optional<SeriesProcessing>& processing);
    void writeSpectrum(SavedSpectrum saved, bool computeHere);
    void writeInputs(const spectrum::ProcessedSpectrum& processing);
    SavedSpectrum inSeriesUnits(const SavedSpectrum& saved) const;
    void endSeries();
    void syncSeries();
    bool seriesDirty() const;
    void fail(const std::string& message);
    /// Counts each failure, tells the first of each kind in the series.
    void companionFailed(const CompanionFailures& failures);
    void tell(const std::string& message);

    /// The file of a series of one chosen format that holds a whole series.
    struct SeriesOutput {
        explicit SeriesOutput(const FileFormat& chosen) : format(&chosen) {}
        const FileFormat* format;
        SeriesWriter writer;
        bool failed = false;  ///< its creation failed in this series
    };

    const Settings m_settings;

    std::mutex m_callbackMutex;  ///< held while the callback runs, and to disarm it
    ErrorCallback m_onError;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_drained;
    std::deque<Item> m_queue;
    std::uint64_t m_queued = 0;  ///< items ever queued
    std::uint64_t m_done = 0;    ///< items ever handled
    std::size_t m_queuedSpectra = 0;
    bool m_dropNoticeQueued = false;  ///< this series' drop notice is on its way
    bool m_stop = false;

    // Caller's thread only.
    std::optional<SeriesProcessing> m_frozen;  ///< the running series' processing
    bool m_processingAsked = false;            ///< processSeries was asked for this series

    // Worker thread only.
    /// One per chosen format of a whole series, in the order of the registry.
    std::deque<SeriesOutput> m_seriesOutputs;
    std::string m_stem;
    bool m_stemReserved = false;
    bool m_inSeries = false;
    bool m_companionStarted = false;  ///< the companion was told of the series being written
    bool m_reported = false;  ///< a failure of the Saver's own files was told in this series
    std::set<std::string> m_companionReported;  ///< the kinds of companion failures told
    bool m_dropReported = false;
    bool m_unitsSettled = false;  ///< the series' units are known
    bool m_inputsWritten = false;
    /// The processing every row of the series file is in; none for the
    /// record's own values.
    std::optional<spectrum::ProcessedSpectrum> m_units;
    ProcessingHook m_compute;  ///< the frozen processing of the series being written
    /// Since when a series file has rows not yet flushed to disk.
    std::chrono::steady_clock::time_point m_dirtySince;

    std::atomic<int> m_spectraWritten{0};
    std::atomic<int> m_filesWritten{0};
    std::atomic<int> m_errors{0};
    std::atomic<int> m_notSaved{0};
    std::atomic<int> m_backlog{0};

    std::thread m_worker;  ///< started once every member above exists
};

}  // namespace exporting
