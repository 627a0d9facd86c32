// Open Communication: set up COM1, read the serial number and the wavelength
// calibration, and enable Start Scan.

#include "link/receiver.hpp"
#include "link/serial_library.hpp"
#include "measurement/measurement.hpp"
#include "measurement/sequence_guard.hpp"
#include "protocol/protocol.hpp"

namespace measurement {

namespace {

/// The window takes a reply on its size alone; the records claim its fields
/// only when it starts with a frame's start, so that bytes in front of it
/// (noise on the line) do not pass for the instrument's serial number or
/// calibration.
bool startsAFrame(const std::vector<std::uint8_t>& reply) {
    return reply.size() >= 2 && reply[0] == comlink::DLE && reply[1] == comlink::STX;
}

Reason openFailureReason(comlink::OpenFailure failure) {
    switch (failure) {
        case comlink::OpenFailure::Busy:
            return Reason::PortBusy;
        case comlink::OpenFailure::Denied:
            return Reason::PortDenied;
        default:
            return Reason::PortNotOpened;
    }
}

}  // namespace

void Measurement::RunConnectionSequence() {
    if (m_running) return;
    SequenceGuard guard(*this);
    using namespace comlink;

    // Failures of the port are reported and the sequence goes on: the waits
    // below then simply time out.
    if (ComPortPresent(PortIndex) != 1 &&
        !show(Reason::PortNotPresent, QStringLiteral("COM1 not present"))) {
        return;
    }
    ComInit(PortIndex);
    if (!ComValid(PortIndex) &&
        !show(openFailureReason(ComOpenFailure(PortIndex)), QStringLiteral("Error opening COM1"))) {
        return;
    }
    ComSetState(PortIndex, BaudRate, DataBits, StopBits, Parity, Handshake);
    ComSetBufSize(PortIndex, RxBufferSize, TxBufferSize);
    ComGetSetEventProc(PortIndex, OnPortEvent);
    ComBufClear(PortIndex, 0);
    ComBufClear(PortIndex, 1);

    // Both replies are taken on their size alone; a short one leaves the
    // window with what it showed before. The records of the next series claim
    // only what this connection read, so the serial number and the readings
    // start empty.
    m_serialNumber.clear();
    m_readings = {};
    ClearReceiver();
    if (!send(protocol::GetIdentification())) return;
    if (!WaitForReply(static_cast<std::int32_t>(protocol::IdentificationReplySize))) return;
    if (UnreadCount() != 0) m_readings.answered = true;
    if (UnreadCount() >= static_cast<std::int32_t>(protocol::IdentificationReplySize)) {
        const auto reply = CopyReply(0, protocol::IdentificationReplySize);
        if (const auto serial = protocol::ReadSerialNumber(reply)) {
            m_panel.setSerialNumber(
                QString::fromLatin1(serial->data(), static_cast<qsizetype>(serial->size())));
            if (startsAFrame(reply)) {
                m_readings.identified = true;
                m_serialNumber = *serial;
            }
        }
    }

    ClearReceiver();
    if (!send(protocol::GetConfiguration())) return;
    if (!WaitForReply(static_cast<std::int32_t>(protocol::ConfigurationReplySize))) return;
    if (UnreadCount() != 0) m_readings.answered = true;
    if (UnreadCount() >= static_cast<std::int32_t>(protocol::ConfigurationReplySize)) {
        const auto reply = CopyReply(0, protocol::ConfigurationReplySize);
        if (const auto coef = protocol::ReadWavelengthCoefficients(reply)) {
            m_fields.WavelengthCoef = *coef;
            m_readings.calibrated = startsAFrame(reply);
        }
    }

    // Whatever the steps above found, the port is set up now.
    m_startScanAllowed = true;
}

}  // namespace measurement
