#include "export/saver.hpp"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "export/formats.hpp"

namespace exporting {

namespace {

// How long rows may sit in the page cache before the series file is flushed.
constexpr auto kSyncInterval = std::chrono::seconds(1);

}  // namespace

struct Saver::Item {
    enum class Type { SeriesStart, Spectrum, SeriesEnd, Flush };
    Type type = Type::Flush;
    spectrum::SeriesInfo info;
    SavedSpectrum saved;
};

Saver::Saver(Settings settings, ErrorCallback onError)
    : m_settings(std::move(settings)), m_onError(std::move(onError)), m_worker([this] { run(); }) {}

Saver::~Saver() {
    finish();
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_one();
    m_worker.join();
}

void Saver::seriesStarted(const spectrum::SeriesInfo& info) {
    Item item;
    item.type = Item::Type::SeriesStart;
    item.info = info;
    enqueue(std::move(item));
}

void Saver::spectrumReceived(const std::shared_ptr<const spectrum::Record>& record) {
    if (!record) return;
    Item item;
    item.type = Item::Type::Spectrum;
    item.saved.record = spectrum::WithReadCalibrationOnly(record);
    if (m_settings.process) item.saved.processed = m_settings.process(*record);
    enqueue(std::move(item));
}

void Saver::seriesEnded(const spectrum::SeriesSummary&) {
    Item item;
    item.type = Item::Type::SeriesEnd;
    enqueue(std::move(item));
}

void Saver::save(SavedSpectrum saved) {
    if (!saved.record) return;
    Item item;
    item.type = Item::Type::Spectrum;
    item.saved = std::move(saved);
    enqueue(std::move(item));
}

void Saver::finish() {
    Item item;
    item.type = Item::Type::Flush;
    std::unique_lock lock(m_mutex);
    m_queue.push_back(std::move(item));
    const std::uint64_t ticket = ++m_queued;
    m_wake.notify_one();
    m_drained.wait(lock, [&] { return m_done >= ticket; });
}

Saver::Counters Saver::counters() const {
    return {m_spectraWritten.load(), m_filesWritten.load(), m_errors.load()};
}

void Saver::enqueue(Item item) {
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(item));
        ++m_queued;
    }
    m_wake.notify_one();
}

void Saver::run() {
    // Writing may wait for the disk but must never take the processor from
    // the scan: on a busy machine the worker yields to the sequence's thread.
    // Linux gives every thread a nice value of its own.
    constexpr int kWorkerNice = 10;
    setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), kWorkerNice);
    std::unique_lock lock(m_mutex);
    while (true) {
        if (m_queue.empty()) {
            if (m_stop) break;
            if (m_series.dirty()) {
                // Rows written but not yet on disk: flush them within a second
                // even when no further spectrum comes.
                if (!m_wake.wait_until(lock, m_dirtySince + kSyncInterval,
                                       [&] { return !m_queue.empty() || m_stop; })) {
                    lock.unlock();
                    syncSeries();
                    lock.lock();
                }
            } else {
                m_wake.wait(lock, [&] { return !m_queue.empty() || m_stop; });
            }
            continue;
        }
        Item item = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        handle(item);
        item = Item{};  // the record is released here, not under the lock
        lock.lock();
        ++m_done;
        m_drained.notify_all();
    }
    lock.unlock();
    endSeries();
}

void Saver::handle(Item& item) {
    switch (item.type) {
        case Item::Type::SeriesStart:
            endSeries();
            m_inSeries = true;
            m_seriesStartMs = item.info.startedMs;
            m_stem = SeriesStem(m_seriesStartMs, item.info.serialNumber);
            m_seriesFailed = false;
            m_reported = false;
            break;
        case Item::Type::Spectrum:
            writeSpectrum(item.saved);
            break;
        case Item::Type::SeriesEnd:
            endSeries();
            break;
        case Item::Type::Flush:
            syncSeries();
            break;
    }
}

void Saver::writeSpectrum(const SavedSpectrum& saved) {
    const spectrum::Record& record = *saved.record;
    if (!m_inSeries) {
        // Saving began in the middle of a series (or outside one): the files
        // are named after the first spectrum seen.
        m_inSeries = true;
        m_seriesStartMs = record.hostTimeMs;
        m_stem = SeriesStem(m_seriesStartMs, record.serialNumber);
        m_seriesFailed = false;
        m_reported = false;
    }
    const Formats& formats = m_settings.formats;
    bool whole = true;
    auto writeFile = [&](const char* extension, std::string (*writer)(const SavedSpectrum&)) {
        const WriteResult result = WriteFileSafely(
            m_settings.folder, SpectrumFileName(m_stem, record.index, extension), writer(saved));
        if (result.ok()) {
            ++m_filesWritten;
        } else {
            whole = false;
            fail("Cannot save spectrum " + std::to_string(record.index) + ": " + result.error +
                 ".");
        }
    };
    if (formats.csv) writeFile(".csv", WriteSpectrumCsv);
    if (formats.jcamp) writeFile(".jdx", WriteJcamp);
    if (formats.series && !m_seriesFailed) {
        if (!m_series.isOpen()) {
            const WriteResult created = m_series.create(m_settings.folder, SeriesFileName(m_stem),
                                                        WriteSeriesHeader(saved));
            if (created.ok()) {
                ++m_filesWritten;
            } else {
                // Trying again for every spectrum would only repeat the failure.
                m_seriesFailed = true;
                whole = false;
                fail("Cannot save the series: " + created.error + ".");
            }
        }
        if (m_series.isOpen()) {
            const bool wasDirty = m_series.dirty();
            const std::string error = m_series.append(WriteSeriesRow(saved));
            if (error.empty()) {
                if (!wasDirty) m_dirtySince = std::chrono::steady_clock::now();
                if (std::chrono::steady_clock::now() - m_dirtySince >= kSyncInterval) syncSeries();
            } else {
                whole = false;
                fail("Cannot save spectrum " + std::to_string(record.index) +
                     " in the series file: " + error + ".");
            }
        }
    } else if (formats.series) {
        whole = false;
    }
    if (whole) ++m_spectraWritten;
}

void Saver::syncSeries() {
    const std::string error = m_series.sync();
    if (!error.empty()) fail("Cannot save the series: " + error + ".");
}

void Saver::endSeries() {
    const std::string error = m_series.close();
    if (!error.empty()) fail("Cannot save the series: " + error + ".");
    m_inSeries = false;
}

void Saver::fail(const std::string& message) {
    ++m_errors;
    if (m_reported) return;
    m_reported = true;
    if (m_onError) m_onError(message);
}

}  // namespace exporting
