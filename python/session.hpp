#pragma once

// One open instrument as the Python module drives it: the connection and scan
// sequences of measurement::Measurement run on the worker thread, with the
// headless program's operator panel; their message boxes become failures of a
// named kind, and every spectrum becomes an event the calling thread takes.

#include <QString>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "acquire/console.hpp"
#include "measurement/measurement.hpp"
#include "outcome/result.hpp"
#include "platform/messages.hpp"
#include "spectrum/consumer.hpp"

namespace pyspecscan {

/// A failure the module raises: kind names the Python exception class
/// (e.g. "TimeoutError" for specscan.TimeoutError).
struct Failure {
    std::string kind;
    std::string message;
};

/// Thrown on the worker or the calling thread; the module turns it into the
/// Python exception of its kind.
class FailureError : public std::exception {
  public:
    explicit FailureError(Failure failure) : m_failure(std::move(failure)) {}
    const Failure& failure() const { return m_failure; }
    const char* what() const noexcept override { return m_failure.message.c_str(); }

  private:
    Failure m_failure;
};

/// What a scan hands to the calling thread, in order.
struct Event {
    enum class Type { Spectrum, Ended };
    Type type = Type::Ended;
    std::shared_ptr<const spectrum::Record> record;  ///< Spectrum
    std::optional<Failure> failure;                  ///< Ended: why the scan failed
};

/// The settings of one scan, already checked.
struct ScanSettings {
    float integrationTimeMs = 0;
    std::uint32_t averages = 1;
    int count = 1;
};

/// Everything but the constructor and the part marked "any thread" runs on
/// the worker thread.
class Session final : public spectrum::SpectrumConsumer, public platform::MessageSink {
  public:
    explicit Session(std::string path);
    ~Session() override;

    /// Open Communication on the path; throws FailureError when the port
    /// cannot be used or the instrument did not identify itself or send its
    /// calibration. The serial number and the calibration are kept.
    void connect();
    /// Runs a scan, opening the port again first when an earlier call closed
    /// it; every spectrum and the end go to the event queue.
    void scan(const ScanSettings& settings);
    /// Ends the running series after the spectrum being received; the port
    /// stays open.
    void stop();
    /// Close Communication: ends a running sequence at once; the next scan
    /// opens the port again.
    void close();

    // Any thread.

    /// What takeEvent found.
    enum class Take { Event, Timeout, Idle };
    /// A scan is about to be posted: its events are taken until its end, and
    /// the requests below hold for it from now on, even before it starts.
    void beginScan();
    /// The scan begun will not run after all (the worker has shut down).
    void abandonScan();
    /// Takes the next event of the scan; Idle once its end was taken (by this
    /// thread or another), Timeout when nothing came within timeoutMs.
    Take takeEvent(Event& event, int timeoutMs);
    /// Asks the scan to end after the spectrum being received (requestStop)
    /// or at once (requestAbort); the worker acts on it at its next event.
    void requestStop();
    void requestAbort();
    /// True once either was asked for since beginScan.
    bool endRequested() const;

    const std::string& serialNumber() const { return m_serialNumber; }
    std::shared_ptr<const spectrum::WavelengthAxis> axis() const { return m_axis; }

    // SpectrumConsumer
    void spectrumReceived(const std::shared_ptr<const spectrum::Record>& record) override;
    void spectrumMissing(int index) override;
    // MessageSink
    void showMessage(const QString& text) override;
    void showError(const QString& text) override;

  private:
    void fail(Failure failure);
    void push(Event event);
    /// Waits, with the events handled, until the consumer took every spectrum
    /// pushed or the scan is to end (then ends it as asked).
    void awaitConsumer();
    /// Runs the connection sequence; fails with why it did not connect.
    outcome::Result<void, Failure> runConnection();

    std::string m_path;
    acquire::ConsolePanel m_panel;
    std::unique_ptr<measurement::Measurement> m_measurement;
    bool m_connected = false;
    std::optional<Failure> m_failure;  ///< the first failure of the running sequence
    std::int32_t m_spectrumSize = 0;   ///< the size the running scan waits for
    std::string m_serialNumber;
    std::shared_ptr<const spectrum::WavelengthAxis> m_axis;

    mutable std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::deque<Event> m_events;
    bool m_scanOpen = false;        ///< a scan was begun and its end not yet taken
    int m_pushed = 0;               ///< spectra of the scan pushed
    int m_taken = 0;                ///< spectra of the scan taken
    bool m_stopRequested = false;   ///< end after the spectrum being received
    bool m_abortRequested = false;  ///< end at once
};

}  // namespace pyspecscan
