#pragma once

// Saves every spectrum of every series as it arrives, off the caller's thread:
// the scan only hands over a shared record, one worker thread writes.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "export/files.hpp"
#include "export/saved_spectrum.hpp"
#include "spectrum/consumer.hpp"

namespace exporting {

class Saver : public spectrum::SpectrumConsumer {
  public:
    /// Computes what is plotted for a record; called on the caller's thread.
    using ProcessingHook =
        std::function<std::optional<spectrum::ProcessedSpectrum>(const spectrum::Record&)>;
    /// Told once per series that saving failed, with a sentence for the
    /// operator; called on the Saver's worker thread, never the caller's (a
    /// window marshals it to its own thread). It must not call finish().
    using ErrorCallback = std::function<void(const std::string& message)>;

    struct Settings {
        std::filesystem::path folder;
        Formats formats;
        ProcessingHook process;  ///< may be empty: the record's values are saved
    };

    /// How much was saved so far.
    struct Counters {
        int spectraWritten = 0;  ///< spectra whose every chosen file or row was written
        int filesWritten = 0;    ///< spectrum files and series files created
        int errors = 0;          ///< writes that failed
    };

    explicit Saver(Settings settings, ErrorCallback onError = {});
    /// Waits until everything queued is on disk, then ends the worker.
    ~Saver() override;
    Saver(const Saver&) = delete;
    Saver& operator=(const Saver&) = delete;

    void seriesStarted(const spectrum::SeriesInfo& info) override;
    void spectrumReceived(const std::shared_ptr<const spectrum::Record>& record) override;
    void seriesEnded(const spectrum::SeriesSummary& summary) override;

    /// Queues one spectrum as it is (no processing hook), e.g. a stored one.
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
    void writeSpectrum(const SavedSpectrum& saved);
    void endSeries();
    void syncSeries();
    void fail(const std::string& message);

    const Settings m_settings;
    const ErrorCallback m_onError;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_drained;
    std::deque<Item> m_queue;
    std::uint64_t m_queued = 0;  ///< items ever queued
    std::uint64_t m_done = 0;    ///< items ever handled
    bool m_stop = false;

    // Worker thread only.
    SeriesWriter m_series;
    std::string m_stem;
    std::int64_t m_seriesStartMs = 0;
    bool m_inSeries = false;
    bool m_seriesFailed = false;
    bool m_reported = false;
    std::chrono::steady_clock::time_point m_dirtySince;

    std::atomic<int> m_spectraWritten{0};
    std::atomic<int> m_filesWritten{0};
    std::atomic<int> m_errors{0};

    std::thread m_worker;  ///< last: started once every member above exists
};

}  // namespace exporting
