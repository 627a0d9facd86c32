// What the sequences share: the buttons' state, the quiet end of a running
// sequence, and taking a reply out of the receive buffer.

#include "measurement/measurement.hpp"

#include <algorithm>
#include <utility>

#include "link/receiver.hpp"
#include "link/serial_library.hpp"
#include "measurement/sequence_guard.hpp"
#include "platform/event_pump.hpp"
#include "platform/messages.hpp"

namespace measurement {

Measurement::Measurement(OperatorPanel& panel) : m_panel(panel) {}

bool Measurement::show(Reason reason, const QString& text) {
    // Restored afterwards: a box may open while another is open.
    const std::optional<Reason> outer = std::exchange(m_reasonShown, reason);
    platform::ShowMessage(text);
    m_reasonShown = outer;
    return !comlink::WaitsAborted();
}

bool Measurement::send(std::span<const std::uint8_t> frame) {
    switch (comlink::SendFrame(frame)) {
        case comlink::Sent::Whole:
            return true;
        case comlink::Sent::WriteFailed:
            // The sequence goes on to its next wait, which a closed port ends.
            show(Reason::WriteFailed, QString::fromLatin1(comlink::kWriteErrorText));
            return true;
        case comlink::Sent::CutShort:
            break;
    }
    return false;
}

void Measurement::CloseCommunication() {
    m_startScanAllowed = false;
    m_panel.setStartScanEnabled(false);
    comlink::ComReset(comlink::PortIndex);
    // Only a running sequence is cut short: an abort left behind with nothing
    // running would have no one to end.
    if (m_running) comlink::AbortWaits();
}

void Measurement::StopSeries() {
    if (m_seriesRunning) m_stopRequested = true;
}

void Measurement::addConsumer(spectrum::SpectrumConsumer* consumer) {
    if (std::find(m_consumers.begin(), m_consumers.end(), consumer) == m_consumers.end()) {
        m_consumers.push_back(consumer);
    }
}

void Measurement::removeConsumer(spectrum::SpectrumConsumer* consumer) {
    std::erase(m_consumers, consumer);
}

std::shared_ptr<const spectrum::WavelengthAxis> Measurement::wavelengthAxis() {
    return m_axes.axisFor(m_fields.WavelengthCoef);
}

void Measurement::WindowClosing() {
    m_termination.request();
    // Only a running sequence is cut short, as with Close Communication.
    if (m_running) comlink::AbortWaits();
}

QString LineLostMessage(const QString& devicePath) {
    return QStringLiteral("The line to COM1 (%1) was lost. Open Communication reconnects.")
        .arg(devicePath);
}

std::vector<std::uint8_t> CopyReply(std::size_t from, std::size_t size) {
    std::vector<std::uint8_t> copy(size, 0);
    if (from < comlink::RxDataSize) {
        const std::size_t available = std::min(size, comlink::RxDataSize - from);
        std::copy_n(comlink::RxData.begin() + static_cast<std::ptrdiff_t>(from), available,
                    copy.begin());
    }
    return copy;
}

}  // namespace measurement
