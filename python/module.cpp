// The native half of the Python module specscan (imported as specscan._native):
// type conversions over the C++ libraries. Every wait releases the GIL and
// wakes every 50 ms to let Python handle signals; a KeyboardInterrupt ends the
// running sequence at once, as Close Communication does.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>

#include "export/files.hpp"
#include "export/formats.hpp"
#include "export/read_back.hpp"
#include "link/port_list.hpp"
#include "link/receiver.hpp"
#include "link/serial_device.hpp"
#include "measurement/limits.hpp"
#include "processing/processing.hpp"
#include "python/session.hpp"
#include "python/worker.hpp"
#include "sim/instrument.hpp"

namespace py = pybind11;

namespace pyspecscan {

namespace {

/// How often a wait lets Python check for signals.
constexpr int kSignalCheckMs = 50;

using RecordPtr = std::shared_ptr<const spectrum::Record>;

[[noreturn]] void raise(const std::string& kind, const std::string& message) {
    throw FailureError(Failure{kind, message});
}

/// Python's numbers module, for the abstract number types.
py::module_ numbers() {
    return py::module_::import("numbers");
}

/// A read-only numpy view of memory that owner keeps alive.
template <typename T, typename Owner>
py::array view(const T* data, std::size_t size, std::shared_ptr<Owner> owner,
               py::dtype dtype = py::dtype::of<T>()) {
    auto* keep = new std::shared_ptr<Owner>(std::move(owner));
    py::capsule base(keep, [](void* p) { delete static_cast<std::shared_ptr<Owner>*>(p); });
    py::array array(dtype, {static_cast<py::ssize_t>(size)}, {}, data, base);
    py::detail::array_proxy(array.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
    return array;
}

/// Moves a vector into a numpy array without copying its values.
py::array adopt(std::vector<double>&& values) {
    auto owner = std::make_shared<std::vector<double>>(std::move(values));
    return view(owner->data(), owner->size(), owner);
}

/// Waits for a task on the worker with the GIL released; on a signal whose
/// handler raises (Ctrl+C), runs onSignal, waits for the task to end and
/// raises the handler's exception.
void await(Task& task, const std::function<void()>& onSignal) {
    for (;;) {
        bool done = false;
        {
            const py::gil_scoped_release release;
            done = task.waitFor(kSignalCheckMs);
        }
        if (done) break;
        if (PyErr_CheckSignals() != 0) {
            const py::error_already_set error;
            onSignal();
            {
                const py::gil_scoped_release release;
                task.wait();
            }
            throw error;
        }
    }
    if (auto error = task.error()) std::rethrow_exception(error);
}

/// Runs work on the worker thread and waits for it.
void runOnWorker(
    std::function<void()> work, const std::function<void()>& onSignal = [] {}) {
    auto task = Worker::instance().post(std::move(work));
    await(*task, onSignal);
}

/// What the serial layer had to say on the worker thread, until the calling
/// thread turns it into warnings: the module writes nothing on standard error.
std::mutex g_diagnosticsMutex;
std::vector<std::string> g_diagnostics;

void keepDiagnostic(const QString& line) {
    const std::lock_guard lock(g_diagnosticsMutex);
    g_diagnostics.push_back(line.toStdString());
}

/// Issues what the serial layer said as specscan.PortWarning (GIL held).
void warnPending() {
    std::vector<std::string> lines;
    {
        const std::lock_guard lock(g_diagnosticsMutex);
        lines.swap(g_diagnostics);
    }
    if (lines.empty()) return;
    const py::object category = py::module_::import("specscan.errors").attr("PortWarning");
    for (const auto& line : lines) {
        if (PyErr_WarnEx(category.ptr(), line.c_str(), 1) != 0) throw py::error_already_set();
    }
}

/// Runs a call of the module and then issues the warnings it left, also when
/// it failed (the failure wins over a warning turned into an error).
template <typename Call>
auto warning(Call&& call) {
    try {
        if constexpr (std::is_void_v<decltype(call())>) {
            call();
            warnPending();
        } else {
            auto result = call();
            warnPending();
            return result;
        }
    } catch (...) {
        try {
            warnPending();
        } catch (...) {
        }
        throw;
    }
}

/// The one Session the process may have open: the serial layer holds one port.
std::mutex g_openMutex;
bool g_open = false;
/// Its session, for the interpreter's end to stop what still runs.
std::weak_ptr<Session> g_openSession;

/// What the module knows of a spectrum: a record, shared with the sequence
/// that made it, and the processing a file read back holds beside it.
struct Spectrum {
    RecordPtr record;
    std::optional<spectrum::ProcessedSpectrum> processed;

    exporting::SavedSpectrum saved() const { return {record, processed}; }
};

Spectrum spectrumOf(exporting::SavedSpectrum saved) {
    return Spectrum{std::move(saved.record), std::move(saved.processed)};
}

py::object hostTime(std::int64_t ms) {
    const auto datetime = py::module_::import("datetime");
    const auto utc = datetime.attr("timezone").attr("utc");
    return datetime.attr("datetime").attr("fromtimestamp")(static_cast<double>(ms) / 1000.0, utc);
}

py::tuple coefficients(const spectrum::Record& record) {
    py::tuple result(5);
    const auto& coef = record.coefficients();
    for (std::size_t i = 0; i < coef.size(); ++i) result[i] = static_cast<double>(coef[i]);
    return result;
}

std::string extensionOf(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// True when the registry's JCAMP-DX format is the one the extension asks for.
bool isJcamp(const std::string& ext) {
    return !ext.empty() && exporting::FormatOfExtension(std::string_view(ext).substr(1)) ==
                               exporting::FormatOfWord("jcamp");
}

/// A folder opens as a stream of no bytes here, which would then be refused
/// for what an empty file lacks; it is named as what it is.
void refuseFolder(const std::string& path, const char* what) {
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) {
        raise("FileError", path + ": is a folder, not a file; " + what);
    }
}

std::string readFile(const std::string& path) {
    refuseFolder(path, "give the path of the file to read");
    std::ifstream in(path, std::ios::binary);
    if (!in) raise("FileError", path + ": cannot be read (" + std::strerror(errno) + ")");
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return std::move(bytes).str();
}

// The file functions run with the GIL released: they raise C++ exceptions
// only, which pybind11 translates once it holds the GIL again.

Spectrum readSpectrum(const std::filesystem::path& where) {
    const std::string path = where.string();
    const std::string bytes = readFile(path);
    if (exporting::IsSeriesCsv(bytes)) {
        raise("FileError", path +
                               ": this is a series file saved by specscan, one row per spectrum, "
                               "not the file of one spectrum: read it with specscan.read_series(), "
                               "which gives a Spectrum for each row");
    }
    if (isJcamp(extensionOf(path))) {
        auto loaded = exporting::ReadJcamp(bytes);
        if (!loaded) raise("FileError", path + ": " + loaded.error().message);
        auto saved = exporting::SpectrumOf(*loaded);
        if (!saved) raise("FileError", path + ": " + saved.error().message);
        return spectrumOf(*std::move(saved));
    }
    auto loaded = exporting::ReadSpectrumCsv(bytes);
    if (!loaded) raise("FileError", path + ": " + loaded.error().message);
    return spectrumOf(exporting::SpectrumOf(*loaded));
}

std::vector<Spectrum> readSeries(const std::filesystem::path& where) {
    const std::string path = where.string();
    auto loaded = exporting::ReadSeriesCsv(readFile(path));
    if (!loaded) raise("FileError", path + ": " + loaded.error().message);
    std::vector<Spectrum> spectra;
    for (auto& saved : exporting::SpectraOf(*loaded))
        spectra.push_back(spectrumOf(std::move(saved)));
    return spectra;
}

std::string save(const Spectrum& spectrum, const std::filesystem::path& where) {
    const std::string path = where.string();
    refuseFolder(path, ("give the path of a file ending in " + exporting::SpectrumExtensionsText() +
                        " inside it")
                           .c_str());
    const std::string ext = extensionOf(path);
    // The extension chooses among the registry's formats of one spectrum.
    const exporting::FileFormat* format =
        ext.empty() ? nullptr : exporting::FormatOfExtension(std::string_view(ext).substr(1));
    if (!format) {
        throw py::value_error("save: the file name must end in " +
                              exporting::SpectrumExtensionsText() + ", not '" + ext + "'");
    }
    const std::string bytes = format->write(spectrum.saved());
    const std::filesystem::path target(path);
    const auto folder = target.has_parent_path() ? target.parent_path() : ".";
    const auto result = exporting::WriteFileSafely(folder, target.filename().string(), bytes);
    if (!result) raise("FileError", result.error().message);
    return result->string();
}

// What of the series header b does not share with a, or null.
const char* differenceOfSeries(const Spectrum& a, const Spectrum& b) {
    const spectrum::Record& x = *a.record;
    const spectrum::Record& y = *b.record;
    if (x.kind != y.kind) return "kind (single exposure or averaged)";
    if (x.serialNumber != y.serialNumber) return "serial number";
    if (!y.axis->matches(x.coefficients())) return "calibration";
    if (x.seriesLength != y.seriesLength) return "series length";
    if (a.processed.has_value() != b.processed.has_value() ||
        (a.processed && (a.processed->mode != b.processed->mode ||
                         a.processed->boxcarHalfWidth != b.processed->boxcarHalfWidth))) {
        return "processing";
    }
    return nullptr;
}

std::string saveSeries(const std::vector<Spectrum>& spectra, const std::filesystem::path& where) {
    const std::string path = where.string();
    if (spectra.empty()) throw py::value_error("save_series: no spectra to save");
    refuseFolder(path, "give the path of a file ending in .csv inside it");
    if (extensionOf(path) != ".csv") {
        throw py::value_error("save_series: the file name must end in .csv");
    }
    // The header says for every row what the first spectrum is: spectra of
    // another series, or out of order, would be written as what they are not.
    for (std::size_t k = 1; k < spectra.size(); ++k) {
        const std::string which = "save_series: spectra[" + std::to_string(k) + "]";
        const spectrum::Record& r = *spectra[k].record;
        if (const char* what = differenceOfSeries(spectra.front(), spectra[k])) {
            throw py::value_error(which + " has another " + what +
                                  " than spectra[0]; a series file holds one series");
        }
        const int before = spectra[k - 1].record->index;
        if (r.index <= before) {
            throw py::value_error(which + " has index " + std::to_string(r.index) +
                                  ", not after the index " + std::to_string(before) +
                                  " of the spectrum before; a series file holds the spectra of "
                                  "one series in the order taken");
        }
    }
    std::string bytes = exporting::WriteSeriesHeader(spectra.front().saved());
    for (const auto& s : spectra) bytes += exporting::WriteSeriesRow(s.saved());
    const std::filesystem::path target(path);
    const auto folder = target.has_parent_path() ? target.parent_path() : ".";
    const auto result = exporting::WriteFileSafely(folder, target.filename().string(), bytes);
    if (!result) raise("FileError", result.error().message);
    return result->string();
}

spectrum::DisplayMode modeNamed(const std::string& name) {
    if (const auto mode = spectrum::ModeFromCommandWord(name)) return *mode;
    throw py::value_error("mode must be " + spectrum::CommandWordList() + ", not '" + name + "'");
}

/// The type of a Python value as a message names it.
std::string typeName(py::handle value) {
    return py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>();
}

std::string reprOf(py::handle value) {
    return py::repr(value).cast<std::string>();
}

/// A whole number argument: an int (or any integral type such as numpy's,
/// never a bool), refused with a TypeError otherwise. A value beyond 64 bits
/// comes back saturated, so that the range check refuses it.
std::int64_t wholeArgument(py::handle value, const std::string& name, const std::string& range) {
    if (PyBool_Check(value.ptr()) || !py::isinstance(value, numbers().attr("Integral"))) {
        throw py::type_error(name + " must be a whole number (" + range + "), not " +
                             typeName(value) + " " + reprOf(value));
    }
    const py::int_ whole = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
    if (!whole) throw py::error_already_set();
    int overflow = 0;
    const long long result = PyLong_AsLongLongAndOverflow(whole.ptr(), &overflow);
    if (overflow != 0) {
        throw py::value_error(range + ", not " +
                              py::str(static_cast<py::handle>(whole)).cast<std::string>());
    }
    return result;
}

/// A time argument: an int or a real number (never a bool, never a text).
double timeArgument(py::handle value, const std::string& name) {
    if (PyBool_Check(value.ptr()) || !py::isinstance(value, numbers().attr("Real"))) {
        throw py::type_error(name + " must be a number of milliseconds (int or float), not " +
                             typeName(value) + " " + reprOf(value));
    }
    return py::float_(py::reinterpret_borrow<py::object>(value)).cast<double>();
}

/// A Spectrum argument, or nullptr for None when optional; a TypeError otherwise.
const Spectrum* spectrumArgument(py::handle value, const char* name, bool optional) {
    if (optional && value.is_none()) return nullptr;
    if (!py::isinstance<Spectrum>(value)) {
        throw py::type_error(std::string(name) + " must be a specscan.Spectrum" +
                             (optional ? " or None" : "") + ", not " + typeName(value));
    }
    return &value.cast<const Spectrum&>();
}

/// The values of a spectrum in a mode, and the note that the dark or the
/// reference it used was taken with other settings (empty when they match).
py::tuple process(py::handle sampleArg, py::handle modeArg, py::handle darkArg,
                  py::handle referenceArg, py::handle boxcarArg) {
    const Spectrum& sample = *spectrumArgument(sampleArg, "spectrum", false);
    if (!py::isinstance<py::str>(modeArg)) {
        throw py::type_error("mode must be " + spectrum::CommandWordList() + ", not " +
                             typeName(modeArg));
    }
    const Spectrum* dark = spectrumArgument(darkArg, "dark", true);
    const Spectrum* reference = spectrumArgument(referenceArg, "reference", true);
    const std::string boxcarRange = measurement::limits::wholeRangeText(
        "boxcar", processing::kMinBoxcarHalfWidth, processing::kMaxBoxcarHalfWidth);
    const std::int64_t boxcar = wholeArgument(boxcarArg, "boxcar", boxcarRange);
    if (boxcar < processing::kMinBoxcarHalfWidth || boxcar > processing::kMaxBoxcarHalfWidth) {
        throw py::value_error(boxcarRange + ", not " + std::to_string(boxcar));
    }
    processing::Settings settings;
    settings.mode = modeNamed(modeArg.cast<std::string>());
    settings.boxcarHalfWidth = static_cast<int>(boxcar);
    if (dark) settings.dark = dark->record;
    if (reference) settings.reference = reference->record;
    auto result = processing::Process(*sample.record, settings);
    if (!result) throw py::value_error(result.error().message);
    // Only what the mode uses is compared, as the programs do.
    const std::string note = processing::SettingsMismatch(
        *sample.record, processing::NeedsDark(settings.mode) ? settings.dark.get() : nullptr,
        processing::NeedsReference(settings.mode) ? settings.reference.get() : nullptr);
    return py::make_tuple(adopt(std::move(result->values)), note);
}

Spectrum meanOf(const std::vector<Spectrum>& spectra) {
    std::vector<RecordPtr> records;
    // Each as the instrument averaged it, as the files keep it.
    for (const auto& s : spectra) {
        records.push_back(spectrum::WithEchoedAverages(s.record));
    }
    auto mean = processing::MeanOf(records);
    if (!mean) throw py::value_error(mean.error().message);
    return Spectrum{std::make_shared<const spectrum::Record>(*std::move(mean)), std::nullopt};
}

/// The settings of one call, refused with the allowed range before anything is sent.
ScanSettings checkSettings(py::handle integrationTime, py::handle averages, py::handle count) {
    namespace limits = measurement::limits;
    static constexpr limits::Names kNames{"integration_time_ms", "averages", "count"};
    const double time = timeArgument(integrationTime, std::string(kNames.integrationTime));
    const std::int64_t n = wholeArgument(averages, std::string(kNames.averages),
                                         limits::averagesRangeText("averages"));
    const std::int64_t spectra =
        wholeArgument(count, std::string(kNames.spectra), limits::spectraRangeText("count"));
    if (auto checked = limits::CheckSettings(time, n, spectra, kNames); !checked) {
        throw py::value_error(checked.error().message);
    }
    return ScanSettings{static_cast<float>(time), static_cast<std::uint32_t>(n),
                        static_cast<int>(spectra)};
}

/// The native side of a Spectrometer: one Session on the worker thread. Its
/// methods are called with the GIL held, which guards m_session; every wait
/// releases the GIL and works on a copy of it, so that close() from another
/// thread leaves a wait nothing that goes away under it.
class Connection {
  public:
    explicit Connection(const std::string& path) : m_path(path) {
        {
            const std::lock_guard lock(g_openMutex);
            if (g_open) {
                raise("PortBusyError",
                      "another Spectrometer is open in this process; close it first (one "
                      "process drives one instrument)");
            }
            g_open = true;
        }
        auto session = std::make_shared<Session>(path);
        try {
            runOnWorker([session] { session->connect(); }, [session] { interrupt(session); });
        } catch (...) {
            release();
            throw;
        }
        // What the instrument said, kept for the life of this object: it is
        // still there after close().
        m_serialNumber = session->serialNumber();
        m_axis = session->axis();
        {
            const std::lock_guard lock(g_openMutex);
            g_openSession = session;
        }
        m_session = std::move(session);
    }
    ~Connection() {
        try {
            close();
        } catch (...) {
            // A destructor has no caller to tell; close() only fails when the
            // worker has shut down, and then there is nothing left to close.
        }
    }

    std::string serialNumber() const { return m_serialNumber; }
    py::tuple coefficients() const {
        py::tuple result(5);
        const auto& coef = m_axis->coefficients();
        for (std::size_t i = 0; i < coef.size(); ++i) result[i] = static_cast<double>(coef[i]);
        return result;
    }
    py::array wavelengths() const {
        return view(m_axis->values().data(), m_axis->values().size(), m_axis);
    }
    bool closed() const { return !m_session; }

    /// Starts a scan on the worker; its spectra come from next().
    void start(py::handle integrationTime, py::handle averages, py::handle count) {
        const ScanSettings settings = checkSettings(integrationTime, averages, count);
        auto session = openSession();
        session->beginScan();
        auto task = Worker::instance().post([session, settings] { session->scan(settings); });
        // Refused at once only when the worker has shut down: nothing will end the scan.
        if (task->waitFor(0) && task->error()) {
            session->abandonScan();
            std::rethrow_exception(task->error());
        }
    }

    /// The next spectrum of the running scan, or None at its end (also when
    /// another thread ended it); raises its failure.
    py::object next() {
        auto session = m_session;
        if (!session) return py::none();
        Event event;
        for (;;) {
            Session::Take got = Session::Take::Timeout;
            {
                const py::gil_scoped_release release;
                got = session->takeEvent(event, kSignalCheckMs);
            }
            if (got == Session::Take::Idle) return py::none();
            if (got == Session::Take::Event) break;
            if (PyErr_CheckSignals() != 0) {
                const py::error_already_set error;
                interrupt(session);
                drain(session);
                throw error;
            }
        }
        if (event.type == Event::Type::Spectrum)
            return py::cast(Spectrum{event.record, std::nullopt});
        if (event.failure) raise(event.failure->kind, event.failure->message);
        return py::none();
    }

    /// One spectrum: the scan is taken to its end whatever happens, so that
    /// nothing of it is left for the next call.
    Spectrum acquire(py::handle integrationTime, py::handle averages) {
        start(integrationTime, averages, py::int_(1));
        auto session = m_session;
        py::object first = next();
        if (first.is_none()) {
            if (!m_session) raise("Error", "the Spectrometer on " + m_path + " was closed");
            if (session->endRequested()) raise("Error", "the acquisition was stopped");
            raise("Error", "the scan ended without a spectrum");
        }
        if (!next().is_none()) {
            drain(session);
            raise("ProtocolError", "more than one spectrum came for one asked for");
        }
        return first.cast<Spectrum>();
    }

    /// Ends the running series after the spectrum being received (the port
    /// stays open) and waits for its end; Ctrl+C meanwhile ends it at once.
    void stop() {
        auto session = m_session;
        if (!session) return;
        session->requestStop();
        Worker::instance().interject([session] { session->stop(); });
        Event event;
        for (;;) {
            Session::Take got = Session::Take::Timeout;
            {
                const py::gil_scoped_release release;
                got = session->takeEvent(event, kSignalCheckMs);
            }
            if (got == Session::Take::Idle) return;
            if (got == Session::Take::Timeout && PyErr_CheckSignals() != 0) {
                const py::error_already_set error;
                interrupt(session);
                drain(session);
                throw error;
            }
        }
    }

    /// True when the scan was asked to end (stop, abort, close) since it began.
    bool endRequested() const { return !m_session || m_session->endRequested(); }

    /// Ends the running scan at once, as Close Communication does, and waits
    /// for its end (any thread).
    void abort() {
        auto session = m_session;
        if (!session) return;
        interrupt(session);
        drain(session);
    }

    /// Ends what runs at once and lets the port go (any thread; again is nothing).
    void close() {
        auto session = m_session;
        if (!session) return;
        m_session.reset();
        interrupt(session);
        drain(session);
        auto task = Worker::instance().post([session] { session->close(); });
        {
            const py::gil_scoped_release release;
            task->wait();
        }
        release();
    }

  private:
    static void interrupt(const std::shared_ptr<Session>& session) {
        session->requestAbort();
        Worker::instance().interject([session] { session->close(); });
    }
    std::shared_ptr<Session> openSession() const {
        if (!m_session) raise("Error", "the Spectrometer on " + m_path + " is closed");
        return m_session;
    }
    /// Takes the events up to the scan's end, uninterrupted: the scan was told to end.
    static void drain(const std::shared_ptr<Session>& session) {
        const py::gil_scoped_release release;
        Event event;
        while (session->takeEvent(event, kSignalCheckMs) != Session::Take::Idle) {
        }
    }
    static void release() {
        const std::lock_guard lock(g_openMutex);
        g_open = false;
        g_openSession.reset();
    }

    std::string m_path;
    std::shared_ptr<Session> m_session;  ///< null once closed
    std::string m_serialNumber;
    std::shared_ptr<const spectrum::WavelengthAxis> m_axis;
};

/// The simulated instrument on a pseudo-terminal, in this process.
class Simulator {
  public:
    Simulator(const std::string& serial, std::uint64_t seed, bool realtime) {
        sim::Options options;
        options.serial = serial;
        options.seed = seed;
        options.realtime = realtime;
        m_instrument = std::make_unique<sim::Instrument>(options);
        if (const auto started = m_instrument->start(); !started)
            raise("Error", "the simulator did not start: " + started.error().message);
    }
    std::string port() const { return m_instrument ? m_instrument->slavePath() : std::string(); }
    bool shutterClosed() const { return m_shutterClosed; }
    py::tuple coefficients() const {
        const auto coef = m_instrument->coefficients();
        py::tuple result(coef.size());
        for (std::size_t i = 0; i < coef.size(); ++i) result[i] = static_cast<double>(coef[i]);
        return result;
    }
    void setShutterClosed(bool closed) {
        m_shutterClosed = closed;
        if (m_instrument) m_instrument->setShutterClosed(closed);
    }
    py::dict statistics() const {
        const auto stats = m_instrument->statistics();
        py::dict frames;
        for (const auto& [code, count] : stats.framesByCode) frames[py::int_(code)] = count;
        py::dict result;
        result["frames_by_code"] = frames;
        result["frames_ignored"] = stats.framesIgnored;
        result["spectra_sent"] = stats.spectraSent;
        result["bytes_written"] = stats.bytesWritten;
        result["host_closures"] = stats.hostClosures;
        result["hung_up"] = stats.hungUp;
        return result;
    }
    void setFaults(const std::vector<int>& silentTo, std::optional<int> echoAverages,
                   std::optional<int> hangUpAfterSpectrum, bool swapSpectrumKind,
                   const std::vector<std::string>& wrongCode) {
        static const std::map<std::string, sim::Reply> kReplies{
            {"identification", sim::Reply::Identification},
            {"configuration", sim::Reply::Configuration},
            {"prepare", sim::Reply::Prepare},
            {"start", sim::Reply::Start},
            {"spectrum", sim::Reply::Spectrum}};
        sim::Faults faults;
        for (const auto& name : wrongCode) {
            const auto reply = kReplies.find(name);
            if (reply == kReplies.end()) {
                throw py::value_error(
                    "wrong_code takes identification, configuration, prepare, "
                    "start or spectrum, not '" +
                    name + "'");
            }
            faults.wrongCode[reply->second] = sim::kDefaultWrongCode;
        }
        for (int code : silentTo) faults.silentTo.insert(static_cast<std::uint8_t>(code));
        if (echoAverages) faults.echoAverages = static_cast<std::uint16_t>(*echoAverages);
        if (hangUpAfterSpectrum) {
            faults.hangUpAfterSpectrum = static_cast<std::uint64_t>(*hangUpAfterSpectrum);
        }
        faults.swapSpectrumKind = swapSpectrumKind;
        m_instrument->setFaults(faults);
    }
    void close() {
        if (m_instrument) m_instrument->stop();
    }

  private:
    std::unique_ptr<sim::Instrument> m_instrument;
    bool m_shutterClosed = false;
};

}  // namespace

}  // namespace pyspecscan

PYBIND11_MODULE(_native, m) {
    using namespace pyspecscan;
    m.attr("__version__") = SPECSCAN_VERSION;
    m.attr("PIXEL_COUNT") = spectrum::PixelCount;
    py::tuple modes(spectrum::kDisplayModes.size());
    for (std::size_t i = 0; i < spectrum::kDisplayModes.size(); ++i) {
        modes[i] = std::string(spectrum::kDisplayModes[i].commandWord);
    }
    m.attr("MODES") = modes;
    m.attr("REPLY_TIMEOUT_S") = comlink::ReplyTimeoutMs / 1000.0;

    py::register_exception_translator([](std::exception_ptr error) {
        try {
            if (error) std::rethrow_exception(error);
        } catch (const FailureError& failure) {
            const auto errors = py::module_::import("specscan.errors");
            const std::string& kind = failure.failure().kind;
            const py::object type = py::hasattr(errors, kind.c_str()) ? errors.attr(kind.c_str())
                                                                      : errors.attr("Error");
            PyErr_SetString(type.ptr(), failure.failure().message.c_str());
        }
    });

    py::class_<Spectrum>(m, "Spectrum",
                         "One spectrum of 2048 pixels, as received or read back from a file.\n\n"
                         "counts: the intensity of every pixel in counts (float64; averaged "
                         "spectra hold the mean); sum: the summed counts (uint32) of an averaged "
                         "spectrum, else None; wavelengths: nm (float64); pixels: 0..2047; "
                         "saturated: bool per pixel; timestamp: the instrument's clock in ms; "
                         "host_time: this computer's time (aware datetime, UTC); "
                         "integration_time_ms: ms; averages_requested, averages_echoed; "
                         "index (from 1) of series_length; serial_number; coefficients "
                         "(c0..c4 of the wavelength polynomial, nm). Read from a file of "
                         "processed values: mode and processed (the file's plotted values), "
                         "and dark and reference (counts) when the file holds them; else None. "
                         "The arrays are read-only views, not copies.")
        .def_property_readonly("counts",
                               [](const Spectrum& s) {
                                   return view(s.record->values.data(), s.record->values.size(),
                                               s.record);
                               })
        .def_property_readonly("sum",
                               [](const Spectrum& s) -> py::object {
                                   if (s.record->sums.empty()) return py::none();
                                   return view(s.record->sums.data(), s.record->sums.size(),
                                               s.record);
                               })
        .def_property_readonly("wavelengths",
                               [](const Spectrum& s) {
                                   const auto& values = s.record->axis->values();
                                   return view(values.data(), values.size(), s.record->axis);
                               })
        .def_property_readonly(
            "pixels",
            [](const Spectrum& s) {
                return py::module_::import("numpy").attr("arange")(s.record->values.size());
            })
        .def_property_readonly("saturated",
                               [](const Spectrum& s) {
                                   return view(s.record->saturated.data(),
                                               s.record->saturated.size(), s.record,
                                               py::dtype("bool"));
                               })
        .def_property_readonly("saturated_count",
                               [](const Spectrum& s) { return s.record->saturatedCount; })
        .def_property_readonly("timestamp",
                               [](const Spectrum& s) { return s.record->instrumentTimestamp; })
        .def_property_readonly("host_time",
                               [](const Spectrum& s) { return hostTime(s.record->hostTimeMs); })
        .def_property_readonly(
            "integration_time_ms",
            [](const Spectrum& s) { return static_cast<double>(s.record->integrationTimeMs); })
        .def_property_readonly("averages_requested",
                               [](const Spectrum& s) { return s.record->averagesRequested; })
        .def_property_readonly("averages_echoed",
                               [](const Spectrum& s) -> py::object {
                                   if (s.record->kind != spectrum::Kind::Averaged)
                                       return py::none();
                                   return py::int_(s.record->averagesEcho);
                               })
        .def_property_readonly(
            "averaged",
            [](const Spectrum& s) { return s.record->kind == spectrum::Kind::Averaged; })
        .def_property_readonly("index", [](const Spectrum& s) { return s.record->index; })
        .def_property_readonly("series_length",
                               [](const Spectrum& s) { return s.record->seriesLength; })
        .def_property_readonly(
            "serial_number",
            [](const Spectrum& s) {
                return py::bytes(s.record->serialNumber).attr("decode")("latin-1");
            })
        .def_property_readonly("coefficients",
                               [](const Spectrum& s) { return coefficients(*s.record); })
        .def_property_readonly(
            "mode",
            [](const Spectrum& s) -> py::object {
                if (!s.processed) return py::none();
                return py::str(std::string(spectrum::InfoOf(s.processed->mode).commandWord));
            })
        .def_property_readonly(
            "processed",
            [](const Spectrum& s) -> py::object {
                if (!s.processed) return py::none();
                auto values = std::make_shared<const std::vector<double>>(s.processed->values);
                return view(values->data(), values->size(), values);
            })
        .def_property_readonly("dark",
                               [](const Spectrum& s) -> py::object {
                                   if (!s.processed || !s.processed->dark) return py::none();
                                   const auto& dark = s.processed->dark;
                                   return view(dark->values.data(), dark->values.size(), dark);
                               })
        .def_property_readonly("reference",
                               [](const Spectrum& s) -> py::object {
                                   if (!s.processed || !s.processed->reference) return py::none();
                                   const auto& reference = s.processed->reference;
                                   return view(reference->values.data(), reference->values.size(),
                                               reference);
                               })
        .def("save", &save, py::arg("path"), py::call_guard<py::gil_scoped_release>(),
             "Writes the spectrum as a CSV (.csv) or JCAMP-DX (.jdx) file, as the programs do; "
             "returns the path written (a suffix is added when the name is taken).");

    m.def("read_spectrum", &readSpectrum, py::arg("path"), py::call_guard<py::gil_scoped_release>(),
          "Reads a spectrum CSV (.csv) or JCAMP-DX (.jdx) file as the programs write it and "
          "returns it as a Spectrum: counts in counts, wavelengths in nm, the integration time "
          "in ms. Raises FileError when the file cannot be read, is a folder or is not one "
          "spectrum of ours (a series file is read with read_series).");
    m.def("read_series", &readSeries, py::arg("path"), py::call_guard<py::gil_scoped_release>(),
          "Reads a series CSV file as the programs write it (one row per spectrum) and returns "
          "a list of Spectrum in the order taken: counts in counts, wavelengths in nm, the "
          "integration time in ms. Raises FileError when the file cannot be read, is a folder "
          "or is not a series file of ours.");
    m.def("save_series", &saveSeries, py::arg("spectra"), py::arg("path"),
          py::call_guard<py::gil_scoped_release>());
    m.def("process", &process, py::arg("spectrum"), py::arg("mode"), py::arg("dark"),
          py::arg("reference"), py::arg("boxcar"));
    m.def("mean_of", &meanOf, py::arg("spectra"));
    m.def(
        "check_settings",
        [](py::handle time, py::handle averages, py::handle count) {
            checkSettings(time, averages, count);
        },
        py::arg("integration_time_ms"), py::arg("averages"), py::arg("count"));
    m.def("list_ports", [] {
        std::vector<std::tuple<std::string, std::string, std::string, bool>> ports;
        for (const auto& entry : comlink::ListPorts()) {
            ports.emplace_back(entry.device.toStdString(), entry.stableName.toStdString(),
                               entry.description.toStdString(), entry.accessible);
        }
        return ports;
    });
    m.def("shutdown", [] {
        // A series still running (its generator kept, waiting for its loop to
        // take the next spectrum) ends first: the worker ends after it.
        std::shared_ptr<Session> session;
        {
            const std::lock_guard lock(g_openMutex);
            session = g_openSession.lock();
        }
        if (session) {
            session->requestAbort();
            Worker::instance().interject([session] { session->close(); });
        }
        const py::gil_scoped_release release;
        Worker::instance().shutdown();
    });

    // Every call that drives the port issues what the serial layer said on the way.
    comlink::setDiagnosticSink(keepDiagnostic);
    py::class_<Connection>(m, "Connection")
        .def(py::init([](const std::string& port) {
                 return warning([&] { return std::make_unique<Connection>(port); });
             }),
             py::arg("port"))
        .def_property_readonly("serial_number", &Connection::serialNumber)
        .def_property_readonly("coefficients", &Connection::coefficients)
        .def_property_readonly("wavelengths", &Connection::wavelengths)
        .def_property_readonly("closed", &Connection::closed)
        .def("start", [](Connection& c, py::handle time, py::handle averages,
                         py::handle count) { warning([&] { c.start(time, averages, count); }); })
        .def("acquire",
             [](Connection& c, py::handle time, py::handle averages) {
                 return warning([&] { return c.acquire(time, averages); });
             })
        .def("next", [](Connection& c) { return warning([&] { return c.next(); }); })
        .def("stop", [](Connection& c) { warning([&] { c.stop(); }); })
        .def("abort", [](Connection& c) { warning([&] { c.abort(); }); })
        .def_property_readonly("end_requested", &Connection::endRequested)
        .def("close", [](Connection& c) { warning([&] { c.close(); }); });

    py::class_<Simulator>(m, "Simulator")
        .def(py::init<const std::string&, std::uint64_t, bool>(), py::arg("serial"),
             py::arg("seed"), py::arg("realtime"))
        .def_property_readonly("port", &Simulator::port)
        .def_property_readonly("coefficients", &Simulator::coefficients)
        .def_property("shutter_closed", &Simulator::shutterClosed, &Simulator::setShutterClosed)
        .def("statistics", &Simulator::statistics)
        .def("set_faults", &Simulator::setFaults, py::arg("silent_to"), py::arg("echo_averages"),
             py::arg("hang_up_after_spectrum"), py::arg("swap_spectrum_kind"),
             py::arg("wrong_code"))
        .def("close", &Simulator::close);
}
