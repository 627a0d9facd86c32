#include "export/saver.hpp"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

#include "export/formats.hpp"
#include "export/retire.hpp"

namespace exporting {

namespace {

// How long rows may sit in the page cache before the series file is flushed.
constexpr auto kSyncInterval = std::chrono::seconds(1);

// True when both process with the same formula, boxcar, dark and reference.
bool sameProcessing(const spectrum::ProcessedSpectrum& a, const spectrum::ProcessedSpectrum& b) {
    return a.mode == b.mode && a.boxcarHalfWidth == b.boxcarHalfWidth && a.dark == b.dark &&
           a.reference == b.reference;
}

// The processing of a spectrum as the files see it: none when it leaves the
// record's values as they are.
std::optional<spectrum::ProcessedSpectrum> unitsOf(const SavedSpectrum& saved) {
    if (!ProcessingInEffect(saved)) return std::nullopt;
    spectrum::ProcessedSpectrum units = *saved.processed;
    units.values.clear();
    return units;
}

// What is known of a series that saving joined at this record.
spectrum::SeriesInfo seriesOf(const spectrum::Record& record) {
    spectrum::SeriesInfo info;
    info.seriesLength = record.seriesLength;
    info.averages = record.averagesRequested;
    info.integrationTimeMs = record.integrationTimeMs;
    info.kind = record.kind;
    info.serialNumber = record.serialNumber;
    info.axis = record.axis;
    info.calibrationRead = record.calibrationRead;
    info.startedMs = record.hostTimeMs;
    return info;
}

}  // namespace

struct Saver::Item {
    enum class Type { SeriesStart, Spectrum, SeriesEnd, Flush, Dropped };
    Type type = Type::Flush;
    spectrum::SeriesInfo info;
    std::optional<SeriesProcessing> processing;  ///< SeriesStart: the frozen processing
    SavedSpectrum saved;
    bool computeHere = false;  ///< Spectrum: processed with the series' frozen processing
};

Saver::Saver(Settings settings, ErrorCallback onError)
    : m_settings(std::move(settings)), m_onError(std::move(onError)) {
    for (const FileFormat* format : m_settings.formats.chosen()) {
        if (format->perSeries) m_seriesOutputs.emplace_back(*format);
    }
    m_worker = std::thread([this] { run(); });
}

Saver::~Saver() {
    finish();
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_one();
    m_worker.join();
}

void Saver::retire(std::unique_ptr<Saver> saver) {
    if (!saver) return;
    saver->disarm();
    // Deleting it writes its queue: that happens on a thread of its own.
    Retire(std::move(saver));
}

void Saver::disarm() {
    std::lock_guard lock(m_callbackMutex);
    m_onError = nullptr;
}

void Saver::seriesStarted(const spectrum::SeriesInfo& info) {
    Item item;
    item.type = Item::Type::SeriesStart;
    item.info = info;
    m_frozen.reset();
    if (m_settings.processSeries) m_frozen = m_settings.processSeries(info);
    m_processingAsked = true;
    item.processing = m_frozen;
    {
        std::lock_guard lock(m_mutex);
        m_dropNoticeQueued = false;
    }
    enqueue(std::move(item));
}

void Saver::spectrumReceived(const std::shared_ptr<const spectrum::Record>& record) {
    if (!record) return;
    {
        std::lock_guard lock(m_mutex);
        if (m_queuedSpectra >= m_settings.queueLimit) {
            // The disk cannot keep up: never hold up the scan, drop this one.
            ++m_notSaved;
            if (!m_dropNoticeQueued) {
                m_dropNoticeQueued = true;
                Item notice;
                notice.type = Item::Type::Dropped;
                m_queue.push_back(std::move(notice));
                ++m_queued;
                m_wake.notify_one();
            }
            return;
        }
    }
    Item item;
    item.type = Item::Type::Spectrum;
    // Files hold the values the instrument averaged, whatever was asked for.
    item.saved.record = spectrum::ForFiles(record);
    if (m_settings.processSeries) {
        if (!m_processingAsked) {
            // Saving began in the middle of a series: its processing is fixed now.
            m_frozen = m_settings.processSeries(seriesOf(*record));
            m_processingAsked = true;
            item.processing = m_frozen;
        }
        item.computeHere = m_frozen && m_frozen->compute;
    } else if (m_settings.process) {
        item.saved.processed = m_settings.process(*item.saved.record);
    }
    enqueue(std::move(item));
}

void Saver::seriesEnded(const spectrum::SeriesSummary&) {
    m_frozen.reset();
    m_processingAsked = false;
    Item item;
    item.type = Item::Type::SeriesEnd;
    enqueue(std::move(item));
}

void Saver::save(SavedSpectrum saved) {
    if (!saved.record) return;
    Item item;
    item.type = Item::Type::Spectrum;
    item.saved = std::move(saved);
    item.saved.record = spectrum::ForFiles(item.saved.record);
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
    return {m_spectraWritten.load(), m_filesWritten.load(), m_errors.load(), m_notSaved.load(),
            m_backlog.load()};
}

void Saver::enqueue(Item item) {
    {
        std::lock_guard lock(m_mutex);
        if (item.type == Item::Type::Spectrum) {
            ++m_queuedSpectra;
            ++m_backlog;
        }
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
    // What a killed run left here goes before anything new is written.
    SweepLeftovers(m_settings.folder);
    std::unique_lock lock(m_mutex);
    const auto due = [&] { return !m_queue.empty() || m_stop; };
    while (true) {
        if (m_queue.empty()) {
            if (m_stop) break;
            if (seriesDirty()) {
                // Rows written but not yet on disk: flush them within a second
                // even when no further spectrum comes.
                if (!m_wake.wait_until(lock, m_dirtySince + kSyncInterval, due)) {
                    lock.unlock();
                    syncSeries();
                    lock.lock();
                }
            } else {
                m_wake.wait(lock, due);
            }
            continue;
        }
        Item item = std::move(m_queue.front());
        m_queue.pop_front();
        const bool spectrum = item.type == Item::Type::Spectrum;
        if (spectrum) --m_queuedSpectra;
        lock.unlock();
        handle(item);
        item = Item{};  // the record is released here, not under the lock
        if (spectrum) --m_backlog;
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
            startSeries(item.info);
            if (m_settings.processSeries) freezeUnits(item.processing);
            break;
        case Item::Type::Spectrum:
            if (!m_inSeries) {
                // Saving began in the middle of a series (or outside one): the
                // files are named after the first spectrum seen.
                startSeries(seriesOf(*item.saved.record));
                if (item.processing) freezeUnits(item.processing);
            }
            writeSpectrum(std::move(item.saved), item.computeHere);
            break;
        case Item::Type::SeriesEnd:
            endSeries();
            break;
        case Item::Type::Flush:
            syncSeries();
            break;
        case Item::Type::Dropped:
            if (!m_dropReported) {
                m_dropReported = true;
                tell("Spectra are being dropped because saving cannot keep up with the series.");
            }
            break;
    }
}

void Saver::startSeries(const spectrum::SeriesInfo& info) {
    m_inSeries = true;
    const std::string stem = SeriesStem(info.startedMs, info.serialNumber);
    // One stem for every file of the series, whatever else writes to the folder.
    outcome::Result<std::string> reserved = ReserveSeriesStem(m_settings.folder, stem);
    m_stemReserved = reserved.has_value();
    m_stem = m_stemReserved ? *std::move(reserved) : stem;  // else the writes will say why
    for (SeriesOutput& output : m_seriesOutputs) output.failed = false;
    m_reported = false;
    m_companionReported.clear();
    m_dropReported = false;
    m_unitsSettled = false;
    m_inputsWritten = false;
    m_units.reset();
    m_compute = nullptr;
    // The companion's files take the stem reserved here, never one of their own.
    if (m_settings.companion) {
        m_companionStarted = true;
        companionFailed(m_settings.companion->seriesStarted(m_settings.folder, m_stem, info));
    }
}

SavedSpectrum Saver::inSeriesUnits(const SavedSpectrum& saved) const {
    const bool processed = ProcessingInEffect(saved);
    if (!m_units) return processed ? SavedSpectrum{saved.record, std::nullopt} : saved;
    if (processed && sameProcessing(*saved.processed, *m_units)) return saved;
    // Processed otherwise, or refused: the series' units with no values.
    SavedSpectrum row{saved.record, *m_units};
    row.processed->values.assign(saved.record->values.size(),
                                 std::numeric_limits<double>::quiet_NaN());
    return row;
}

void Saver::writeInputs(const spectrum::ProcessedSpectrum& processing) {
    // The dark and reference go beside the files, once per series, as spectrum
    // CSV files that can be loaded again to compute the values anew.
    const struct {
        const std::shared_ptr<const spectrum::Record>& record;
        std::string name;
        const char* what;
    } inputs[] = {{processing.dark, DarkFileName(m_stem), "dark"},
                  {processing.reference, ReferenceFileName(m_stem), "reference"}};
    for (const auto& input : inputs) {
        if (!input.record) continue;
        const auto written =
            WriteFileSafely(m_settings.folder, input.name,
                            WriteSpectrumCsv({spectrum::ForFiles(input.record), std::nullopt}));
        if (written || !written.error().path.empty()) ++m_filesWritten;
        if (!written) {
            fail("Cannot save the " + std::string(input.what) +
                 " of the series: " + written.error().message + ".");
        }
    }
}

void Saver::freezeUnits(const std::optional<SeriesProcessing>& processing) {
    m_units.reset();
    m_compute = nullptr;
    if (processing) {
        m_units = processing->settings;
        m_units->values.clear();
        if (!ProcessingInEffect({nullptr, m_units})) m_units.reset();
        m_compute = processing->compute;
    }
    m_unitsSettled = true;
}

void Saver::writeSpectrum(SavedSpectrum saved, bool computeHere) {
    const spectrum::Record& record = *saved.record;
    if (computeHere) {
        saved.processed = m_compute ? m_compute(record) : std::nullopt;
        saved = inSeriesUnits(saved);
    }
    if (!m_unitsSettled) {
        // Processed spectrum by spectrum: the first one fixes the series' units.
        m_units = unitsOf(saved);
        m_unitsSettled = true;
    }
    if (m_settings.beforeEachWrite) m_settings.beforeEachWrite();
    if (!m_inputsWritten && ProcessingInEffect(saved) &&
        (saved.processed->dark || saved.processed->reference)) {
        // The first dark or reference the series uses.
        m_inputsWritten = true;
        writeInputs(*saved.processed);
    }
    bool whole = true;
    for (const FileFormat* format : m_settings.formats.chosen()) {
        if (format->perSeries) continue;
        const auto written = WriteFileSafely(
            m_settings.folder, SpectrumFileName(m_stem, record.index, format->extension),
            format->write(saved));
        if (written || !written.error().path.empty()) ++m_filesWritten;
        if (!written) {
            whole = false;
            fail("Cannot save spectrum " + std::to_string(record.index) + ": " +
                 written.error().message + ".");
        }
    }
    for (SeriesOutput& output : m_seriesOutputs) {
        if (output.failed) {
            whole = false;
            continue;
        }
        const SavedSpectrum row = inSeriesUnits(saved);
        SeriesWriter& series = output.writer;
        if (!series.isOpen()) {
            const auto created =
                series.create(m_settings.folder, m_stem + std::string(output.format->extension),
                              output.format->writeHeader(row));
            if (created) {
                ++m_filesWritten;
            } else {
                // Trying again for every spectrum would only repeat the failure.
                output.failed = true;
                whole = false;
                fail("Cannot save the series: " + created.error().message + ".");
            }
        }
        if (series.isOpen()) {
            const bool wasDirty = seriesDirty();
            const outcome::Result<void> appended = series.append(output.format->write(row));
            if (appended) {
                if (!wasDirty) m_dirtySince = std::chrono::steady_clock::now();
                if (std::chrono::steady_clock::now() - m_dirtySince >= kSyncInterval) syncSeries();
            } else {
                whole = false;
                fail("Cannot save spectrum " + std::to_string(record.index) +
                     " in the series file: " + appended.error().message + ".");
            }
        }
    }
    if (m_companionStarted) {
        const bool wasDirty = seriesDirty();
        const CompanionFailures failures = m_settings.companion->spectrumSaved(saved);
        if (!failures.empty()) whole = false;
        companionFailed(failures);
        // Its rows are flushed with the series file's, within a second.
        if (!wasDirty && seriesDirty()) m_dirtySince = std::chrono::steady_clock::now();
    }
    if (whole) {
        ++m_spectraWritten;
    } else {
        ++m_notSaved;
    }
}

void Saver::syncSeries() {
    for (SeriesOutput& output : m_seriesOutputs) {
        if (const outcome::Result<void> synced = output.writer.sync(); !synced)
            fail("Cannot save the series: " + synced.error().message + ".");
    }
    if (m_companionStarted) companionFailed(m_settings.companion->sync());
}

bool Saver::seriesDirty() const {
    return std::any_of(m_seriesOutputs.begin(), m_seriesOutputs.end(),
                       [](const SeriesOutput& output) { return output.writer.dirty(); }) ||
           (m_companionStarted && m_settings.companion->dirty());
}

void Saver::endSeries() {
    for (SeriesOutput& output : m_seriesOutputs) {
        if (const outcome::Result<void> closed = output.writer.close(); !closed)
            fail("Cannot save the series: " + closed.error().message + ".");
    }
    if (m_companionStarted) companionFailed(m_settings.companion->seriesEnded());
    m_companionStarted = false;
    // Only once every file of the series is named may another series take the stem.
    if (m_stemReserved) ReleaseSeriesStem(m_settings.folder, m_stem);
    m_stemReserved = false;
    m_inSeries = false;
}

void Saver::fail(const std::string& message) {
    ++m_errors;
    if (m_reported) return;
    m_reported = true;
    tell(message);
}

void Saver::companionFailed(const CompanionFailures& failures) {
    for (const CompanionFailure& failure : failures) {
        ++m_errors;
        // A full disk fails every file of a kind from then on: once is enough.
        if (m_companionReported.insert(failure.kind).second) tell(failure.message);
    }
}

void Saver::tell(const std::string& message) {
    std::lock_guard lock(m_callbackMutex);
    if (m_onError) m_onError(message);
}

}  // namespace exporting
