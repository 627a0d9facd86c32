// Open Communication and Start Scan against an instrument whose every reply
// the input writes: arbitrary bytes, or a true reply with one byte changed,
// arriving in pieces of any size. Whatever comes, the sequences end within
// their reply timeouts, show only their own messages, send no frame beyond
// the series and show no more spectra than were asked for.
//
// Input: byte 0 sets the scan (bit 0: 3 averages instead of 1; bits 1-2: 1 to
// 4 measurements). Then one entry per frame the host sends: a control byte
// (bit 7: the true reply to the request, else the bytes below; bits 0-6: the
// piece size, 0 for all at once), a length byte, that many bytes. For a true
// reply the first two of those bytes pick the position of a byte and the
// third the value it is XORed with.

#include <QString>
#include <QStringList>
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/check.hpp"
#include "link/receiver.hpp"
#include "link/serial_library.hpp"
#include "measurement/measurement.hpp"
#include "platform/clock.hpp"
#include "platform/event_pump.hpp"
#include "platform/messages.hpp"
#include "protocol/protocol.hpp"
#include "tests/measurement/fake_chart.hpp"
#include "tests/measurement/fake_panel.hpp"
#include "tests/support/scripted_device.hpp"

namespace {

using testsupport::Bytes;

/// Each message of the fake pump moves the clock by this much, so that a
/// reply timeout passes in a few hundred messages instead of ten thousand.
constexpr std::uint32_t kStepMs = 25;

class Input {
  public:
    Input(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    std::uint8_t byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    Bytes take(std::size_t n) {
        n = std::min(n, m_size - m_at);
        Bytes out(m_data + m_at, m_data + m_at + n);
        m_at += n;
        return out;
    }
    bool empty() const { return m_at >= m_size; }

  private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

/// The reply the instrument gives to a request frame, or nothing for another frame.
Bytes trueReply(const Bytes& request, int spectrumCount, bool averaged) {
    if (request.size() <= protocol::CodeOffset) return {};
    switch (request[protocol::CodeOffset]) {
        case protocol::CodeGetIdentification:
            return protocol::BuildIdentificationReply("SPX204817");
        case protocol::CodeGetConfiguration:
            return protocol::BuildConfigurationReply({200.0f, 0.35f, -1e-5f, 3e-9f, -7e-13f});
        case protocol::CodePrepareMeasurement:
            return protocol::BuildPrepareReply();
        case protocol::CodeStartMeasurement:
        case protocol::CodeMeasurementAck: {
            Bytes out;
            if (request[protocol::CodeOffset] == protocol::CodeStartMeasurement) {
                out = protocol::BuildStartReply();
            }
            const auto stamp = static_cast<std::uint32_t>(1000 + spectrumCount);
            const Bytes spectrum =
                averaged ? protocol::BuildAveragedData(
                               stamp, 3, std::vector<std::uint32_t>(protocol::PixelCount, 3000))
                         : protocol::BuildMeasurementData(
                               stamp, std::vector<std::uint16_t>(protocol::PixelCount, 1000));
            out.insert(out.end(), spectrum.begin(), spectrum.end());
            return out;
        }
        default:
            return {};
    }
}

const QStringList kMessages = {
    QStringLiteral("COM1 not present"),
    QStringLiteral("Error opening COM1"),
    QStringLiteral("Input Error"),
    QStringLiteral("Error in Prepare_Measurement"),
    QStringLiteral("Error in Start_Measurement"),
    QStringLiteral("Error in Number of Averages"),
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    const std::uint8_t setup = in.byte();
    const bool averaged = (setup & 1) != 0;
    const int measurements = 1 + ((setup >> 1) & 3);

    platform::FakeClock clock(1000, 1000);
    platform::FakeEventPump pump(clock, kStepMs);
    platform::RecordingMessageSink messages;
    testsupport::ScriptedDevice device;
    platform::MessageSink* previousSink = platform::messageSink();
    platform::setClock(&clock);
    platform::setEventPump(&pump);
    platform::setMessageSink(&messages);
    platform::clearTermination();
    comlink::setDevice(&device);
    comlink::ClearReceiver();
    comlink::ClearWaitAbort();
    pump.onMessage = [&](std::uint64_t) { device.pump(); };

    int spectraAnswered = 0;
    device.onFrame = [&](const Bytes& frame) {
        const std::uint8_t control = in.byte();
        Bytes body = in.take(in.byte());
        Bytes reply;
        if (control & 0x80) {
            reply = trueReply(frame, spectraAnswered, averaged);
            if (!reply.empty() && body.size() >= 3) {
                reply[(body[0] | (body[1] << 8)) % reply.size()] ^= body[2];
            }
            reply = protocol::Stuff(reply);
        } else {
            reply = std::move(body);
        }
        if (frame.size() > protocol::CodeOffset &&
            (frame[protocol::CodeOffset] == protocol::CodeStartMeasurement ||
             frame[protocol::CodeOffset] == protocol::CodeMeasurementAck)) {
            ++spectraAnswered;
        }
        const std::size_t piece = control & 0x7F;
        device.deliverInPieces(reply, piece == 0 ? reply.size() : piece);
    };

    measurementtest::FakePanel panel;
    measurementtest::FakeChart chart(panel);
    panel.averagesText = averaged ? QStringLiteral("3") : QStringLiteral("1");
    panel.measurementsText = QString::number(measurements);
    {
        measurement::Measurement sequences(panel);
        sequences.addConsumer(&chart);
        sequences.RunConnectionSequence();
        FUZZ_CHECK(device.frames.size() == 2);
        FUZZ_CHECK(sequences.serialNumber().size() <= 9);
        const std::uint32_t afterConnection = clock.tickCount();
        // Two replies waited for, each at most one timeout.
        FUZZ_CHECK(afterConnection - 1000 <= 2 * (comlink::ReplyTimeoutMs + 2000));

        sequences.RunScanSequence();
        // Prepare, start and one acknowledgement per spectrum but the last.
        FUZZ_CHECK(device.frames.size() <= 2 + 2 + static_cast<std::size_t>(measurements - 1));
        FUZZ_CHECK(chart.spectraShown() <= measurements);
        const int waits = 2 + measurements;
        FUZZ_CHECK(clock.tickCount() - afterConnection <=
                   static_cast<std::uint32_t>(waits) * (comlink::ReplyTimeoutMs + 2000));
        FUZZ_CHECK(!sequences.sequenceRunning() && !sequences.seriesRunning());
        FUZZ_CHECK(panel.startScan);
    }
    for (const QString& text : messages.messages) FUZZ_CHECK(kMessages.contains(text));
    FUZZ_CHECK(messages.errors.isEmpty());

    comlink::setDevice(nullptr);
    platform::setMessageSink(previousSink);
    platform::setEventPump(nullptr);
    platform::setClock(nullptr);
    comlink::ClearWaitAbort();
    comlink::ClearReceiver();
    return 0;
}
