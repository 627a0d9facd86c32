#include "python/session.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "link/port_list.hpp"
#include "link/receiver.hpp"
#include "link/serial_device.hpp"
#include "measurement/missing_spectrum.hpp"
#include "protocol/protocol.hpp"

namespace pyspecscan {

namespace {

/// The text of an integration time that the parameter rules read back as
/// exactly this float32: its exact decimal expansion, so no rounding on the
/// way can pick a neighbour.
QString floatText(float value) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%.160g", static_cast<double>(value));
    return QString::fromLatin1(buffer);
}

std::string str(const QString& text) {
    return text.toStdString();
}

}  // namespace

Session::Session(std::string path) : m_path(std::move(path)) {}

Session::~Session() = default;

outcome::Result<void, Failure> Session::runConnection() {
    m_failure.reset();
    const platform::ScopedMessageSink sink(*this);
    comlink::setDiagnosticName(QStringLiteral("specscan (Python)"));
    comlink::setDevicePath(comlink::ResolvePortPath(QString::fromStdString(m_path)));
    // A fresh sequence object for every connection, so that nothing read by an
    // earlier one passes for this one's.
    m_measurement = std::make_unique<measurement::Measurement>(m_panel);
    m_measurement->addConsumer(this);
    m_measurement->RunConnectionSequence();
    if (m_failure) return outcome::Fail(*m_failure);
    if (comlink::WaitsAborted()) {
        return outcome::Fail(Failure{"Interrupted", "the connection was closed"});
    }
    const std::string& serial = m_measurement->serialNumber();
    if (serial.empty()) {
        m_measurement->CloseCommunication();
        return outcome::Fail(
            Failure{"NoIdentificationError",
                    "the instrument on " + m_path +
                        " did not identify itself: no serial number came in time"});
    }
    const auto axis = m_measurement->wavelengthAxis();
    if (axis->uncalibrated()) {
        m_measurement->CloseCommunication();
        return outcome::Fail(
            Failure{"NoCalibrationError", "the instrument " + serial + " on " + m_path +
                                              " sent no wavelength calibration in time"});
    }
    if (!m_serialNumber.empty() &&
        (serial != m_serialNumber || !axis->matches(m_axis->coefficients()))) {
        m_measurement->CloseCommunication();
        return outcome::Fail(Failure{"Error", "another instrument answers on " + m_path + " (" +
                                                  serial + ", not " + m_serialNumber + ")"});
    }
    // Read from other threads: set once, by the first connection.
    if (m_serialNumber.empty()) {
        m_serialNumber = serial;
        m_axis = axis;
    }
    m_connected = true;
    return {};
}

void Session::connect() {
    if (auto connected = runConnection(); !connected) {
        throw FailureError(std::move(connected).error());
    }
}

void Session::scan(const ScanSettings& settings) {
    bool ended = false;
    {
        const std::lock_guard lock(m_mutex);
        ended = m_stopRequested || m_abortRequested;
    }
    // Ended before it began: nothing is sent.
    if (ended) {
        push(Event{Event::Type::Ended, nullptr, std::nullopt});
        return;
    }
    if (!m_connected) {
        if (auto connected = runConnection(); !connected) {
            push(Event{Event::Type::Ended, nullptr, std::move(connected).error()});
            return;
        }
    }
    m_failure.reset();
    const platform::ScopedMessageSink sink(*this);
    using measurement::Parameter;
    m_panel.setParameterText(Parameter::IntegrationTime, floatText(settings.integrationTimeMs));
    m_panel.setParameterText(Parameter::Averages, QString::number(settings.averages));
    m_panel.setParameterText(Parameter::Measurements, QString::number(settings.count));
    m_spectrumSize = static_cast<std::int32_t>(
        settings.averages > 1 ? protocol::AveragedDataSize : protocol::MeasurementDataSize);
    try {
        m_measurement->RunScanSequence();
    } catch (const measurement::FloatingPointOverflow& error) {
        fail({"Error", error.what()});
    }
    // Cut short (Close Communication, a lost line, a failure): the port is
    // reset, and the next scan opens it again.
    if (comlink::WaitsAborted() || m_failure) m_connected = false;
    push(Event{Event::Type::Ended, nullptr, m_failure});
}

void Session::stop() {
    if (m_measurement) m_measurement->StopSeries();
}

void Session::close() {
    if (m_measurement) m_measurement->CloseCommunication();
    m_connected = false;
}

void Session::beginScan() {
    const std::lock_guard lock(m_mutex);
    m_scanOpen = true;
    m_pushed = m_taken = 0;
    m_stopRequested = m_abortRequested = false;
}

void Session::abandonScan() {
    {
        const std::lock_guard lock(m_mutex);
        m_scanOpen = false;
    }
    m_arrived.notify_all();
}

Session::Take Session::takeEvent(Event& event, int timeoutMs) {
    bool ended = false;
    {
        std::unique_lock lock(m_mutex);
        if (!m_arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [this] { return !m_events.empty() || !m_scanOpen; })) {
            return Take::Timeout;
        }
        if (m_events.empty()) return Take::Idle;
        event = std::move(m_events.front());
        m_events.pop_front();
        if (event.type == Event::Type::Spectrum) {
            ++m_taken;
        } else {
            m_scanOpen = false;
            ended = true;
        }
    }
    // Another thread waiting for the same scan's end hears of it.
    if (ended) m_arrived.notify_all();
    return Take::Event;
}

void Session::requestStop() {
    const std::lock_guard lock(m_mutex);
    m_stopRequested = true;
}

void Session::requestAbort() {
    const std::lock_guard lock(m_mutex);
    m_abortRequested = true;
}

bool Session::endRequested() const {
    const std::lock_guard lock(m_mutex);
    return m_stopRequested || m_abortRequested;
}

void Session::push(Event event) {
    {
        const std::lock_guard lock(m_mutex);
        if (event.type == Event::Type::Spectrum) ++m_pushed;
        m_events.push_back(std::move(event));
    }
    m_arrived.notify_all();
}

void Session::awaitConsumer() {
    for (;;) {
        bool stop = false;
        bool abort = false;
        {
            const std::lock_guard lock(m_mutex);
            stop = m_stopRequested;
            abort = m_abortRequested;
            if (m_taken >= m_pushed && !stop && !abort) return;
        }
        if (abort) {
            // At once, before anything more is sent; the interjected close
            // that comes later finds nothing left to end.
            close();
            return;
        }
        if (stop) {
            m_measurement->StopSeries();
            return;
        }
        if (comlink::WaitsAborted()) return;
        comlink::PumpDelay(1);
    }
}

void Session::spectrumReceived(const std::shared_ptr<const spectrum::Record>& record) {
    if (m_failure) return;
    push(Event{Event::Type::Spectrum, record, std::nullopt});
    // The next spectrum is asked for once this one was taken: a series whose
    // loop was left holds at most the spectrum that was on its way, instead
    // of queueing spectra for as long as it runs.
    if (record->index < record->seriesLength) awaitConsumer();
}

void Session::spectrumMissing(int index) {
    const auto missing = measurement::WhyMissing(
        index, m_spectrumSize == static_cast<std::int32_t>(protocol::AveragedDataSize));
    fail({missing.timedOut ? "TimeoutError" : "ProtocolError", missing.reason});
}

void Session::fail(Failure failure) {
    if (!m_failure) m_failure = std::move(failure);
    // Every failure ends the sequence at once, as Close Communication does;
    // the next call opens the port again.
    if (m_measurement) m_measurement->CloseCommunication();
    m_connected = false;
}

void Session::showMessage(const QString& text) {
    const std::string& path = m_path;
    const auto replyFailure = [](const char* request) {
        const bool silent =
            comlink::UnreadCount() < static_cast<std::int32_t>(protocol::PrepareReplySize);
        return silent ? Failure{"TimeoutError",
                                std::string("no reply to ") + request + " came within " +
                                    std::to_string(comlink::ReplyTimeoutMs / 1000) + " s"}
                      : Failure{"ProtocolError",
                                std::string("the reply to ") + request + " was not one"};
    };
    const auto lineLost = [&path] {
        return Failure{"LineLostError", "the line to " + path + " was lost"};
    };
    // The sequences say why beside the text; a box of no sequence is passed on as it is.
    const std::optional<measurement::Reason> reason =
        m_measurement ? m_measurement->reasonShown() : std::nullopt;
    if (!reason) {
        fail({"Error", str(text)});
        return;
    }
    using measurement::Reason;
    switch (*reason) {
        case Reason::PortNotPresent:
            fail({"PortNotFoundError", "no serial port " + path});
            break;
        case Reason::PortBusy:
            fail({"PortBusyError", path + " is in use by another program"});
            break;
        case Reason::PortDenied:
            fail({"PortPermissionError",
                  "no permission to open " + path +
                      " (is this user in the group that owns it, such as dialout?)"});
            break;
        case Reason::PortNotOpened:
            // Gone between the presence check and the open, or no serial port at all.
            if (::access(path.c_str(), F_OK) != 0) {
                fail({"PortNotFoundError", "no serial port " + path});
            } else {
                fail({"PortError", "cannot open " + path});
            }
            break;
        case Reason::WriteFailed:
            // The port takes no bytes: its line went away (the instrument was
            // unplugged or its end closed), while the port stood idle or now.
            fail(lineLost());
            break;
        case Reason::InputError:
            fail({"Error", str(text)});
            break;
        case Reason::PrepareRefused:
            fail(replyFailure("Prepare_Measurement"));
            break;
        case Reason::StartRefused:
            fail(replyFailure("Start_Measurement"));
            break;
        case Reason::AveragesRefused:
            fail({"AveragesRefusedError",
                  "the instrument did not take " +
                      str(m_panel.parameterText(measurement::Parameter::Averages)) +
                      " averages: its spectrum echoed another number"});
            break;
        case Reason::LineLost:
            fail(lineLost());
            break;
    }
}

void Session::showError(const QString& text) {
    fail({"Error", str(text)});
}

}  // namespace pyspecscan
