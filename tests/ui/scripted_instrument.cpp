/*
 * Answers the requests that reach a scripted device and plays a measurement series one spectrum at
 * a time. The constructor hooks onFrame into the device; onFrame notes the request code and picks
 * a reply, which send stuffs and delivers. A start request sets the series length and the
 * position, and each acknowledgement then releases the next spectrum until the length is reached.
 */
#include "tests/ui/scripted_instrument.hpp"

namespace uitest {

// The hook captures this, so the object must stay at its address for as long as the device may
// call it.
ScriptedInstrument::ScriptedInstrument(testsupport::ScriptedDevice& device) : m_device(device) {
    m_device.onFrame = [this](const testsupport::Bytes& frame) { onFrame(frame); };
}

std::array<std::uint16_t, protocol::PixelCount> ScriptedInstrument::counts(int k) {
    std::array<std::uint16_t, protocol::PixelCount> c{};
    for (int i = 0; i < protocol::PixelCount; ++i) {
        // Spectrum 0 lies in 100 to 999 and spectrum 1 in 1100 to 1999, so no two share a count;
        // pixel 25 of spectrum 0 gets 100 + 925 % 900 = 125. The sum fits 16 bits up to k = 64.
        c[static_cast<std::size_t>(i)] =
            static_cast<std::uint16_t>(100 + 1000 * k + (i * 37) % 900);
    }
    return c;
}

QList<QPointF> ScriptedInstrument::points(int k) const {
    auto c = counts(k);
    for (int pixel : saturatedPixels) c[static_cast<std::size_t>(pixel)] = 65535;
    QList<QPointF> out;
    for (int i = 0; i < protocol::PixelCount; ++i) {
        out.append(QPointF(double(protocol::PixelToWavelength(i, coefficients)),
                           double(c[static_cast<std::size_t>(i)])));
    }
    return out;
}

void ScriptedInstrument::send(const std::vector<std::uint8_t>& reply) {
    m_device.deliver(protocol::Stuff(reply));
}

void ScriptedInstrument::sendSpectrum() {
    auto c = counts(m_next);
    for (int pixel : saturatedPixels) c[static_cast<std::size_t>(pixel)] = 65535;
    auto message = protocol::BuildMeasurementData(timestamp(m_next), c);
    // Only the code byte changes, so the length stays that of a spectrum, and the position still
    // advances.
    if (m_next == notASpectrumAt) message[protocol::CodeOffset] = 0x77;
    send(message);
    ++m_next;
}

void ScriptedInstrument::onFrame(const testsupport::Bytes& frame) {
    if (frame.size() <= protocol::CodeOffset) return;
    const std::uint8_t code = frame[protocol::CodeOffset];
    // Noted before the silent check, so unanswered requests are listed too.
    requests.push_back(code);
    if (silent) return;
    switch (code) {
        case protocol::CodeGetIdentification:
            send(protocol::BuildIdentificationReply(serial));
            break;
        case protocol::CodeGetConfiguration:
            if (silentToConfiguration) break;
            send(protocol::BuildConfigurationReply(coefficients));
            break;
        case protocol::CodePrepareMeasurement:
            send(protocol::BuildPrepareReply());
            break;
        case protocol::CodeStartMeasurement:
            // High byte first: 0x01, 0x2C gives 300.
            m_series = (frame[10] << 8) | frame[11];
            m_next = 0;
            send(protocol::BuildStartReply());
            // The first spectrum follows the start reply without an acknowledgement. In a series
            // of 3, the first two acknowledgements bring spectra 1 and 2, and the third finds
            // m_next at 3 and brings nothing.
            if (m_series > 0) sendSpectrum();
            break;
        case protocol::CodeMeasurementAck:
            if (m_next < m_series) sendSpectrum();
            break;
        default:
            break;
    }
}

}  // namespace uitest
