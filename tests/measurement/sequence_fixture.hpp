#pragma once

// A scripted instrument behind the serial seam, the fake panel and chart and
// the measurement object, for running whole sequences without a window or a wait.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "link/receiver.hpp"
#include "measurement/measurement.hpp"
#include "protocol/protocol.hpp"
#include "tests/measurement/fake_chart.hpp"
#include "tests/measurement/fake_panel.hpp"
#include "tests/support/scripted_device.hpp"

namespace measurementtest {

using testsupport::Bytes;

/// Messages as they go on the wire, one after the other: each stuffed.
inline Bytes wire(std::initializer_list<Bytes> messages) {
    Bytes out;
    for (const Bytes& m : messages) {
        const Bytes stuffed = protocol::Stuff(m);
        out.insert(out.end(), stuffed.begin(), stuffed.end());
    }
    return out;
}

/// a followed by b.
inline Bytes join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

/// A reply of the given size and code, the rest as the instrument frames it.
inline Bytes reply(std::uint8_t code, std::size_t size) {
    return protocol::BuildReplyFrame(code, size);
}

/// Measurement_Data whose count of pixel i is first + step * i (mod 2^16).
inline Bytes measurementData(std::uint32_t timestamp, std::uint16_t first = 100,
                             std::uint16_t step = 3) {
    std::vector<std::uint16_t> counts(protocol::PixelCount);
    for (std::size_t i = 0; i < counts.size(); ++i) {
        counts[i] = static_cast<std::uint16_t>(first + step * i);
    }
    return protocol::BuildMeasurementData(timestamp, counts);
}

/// Averaged_Data with the echo and every sum the same.
inline Bytes averagedData(std::uint32_t timestamp, std::uint16_t echo, std::uint32_t sum) {
    const std::vector<std::uint32_t> sums(protocol::PixelCount, sum);
    return protocol::BuildAveragedData(timestamp, echo, sums);
}

/// Answers each request the host sends with the next burst scripted for its
/// code; a request with nothing scripted goes unanswered.
class SequenceTest : public testing::Test {
  public:
    SequenceTest() {
        measurement.addConsumer(&chart);
        harness.device.onFrame = [this](const Bytes& frame) {
            auto& queue = answers[frame.at(protocol::CodeOffset)];
            if (queue.empty()) return;
            const std::vector<Bytes> bursts = queue.front();
            queue.pop_front();
            for (const Bytes& burst : bursts) {
                if (piece > 0) {
                    harness.device.deliverInPieces(burst, piece);
                } else {
                    harness.device.deliver(burst);
                }
            }
        };
        harness.messages.onShow = [this](const QString& text) {
            panel.log << QStringLiteral("box ") + text;
            if (onShow) onShow(text);
        };
    }

    /// Queues a burst of wire bytes as the answer to the next request with this code.
    void answer(std::uint8_t requestCode, Bytes burst) {
        answers[requestCode].push_back({std::move(burst)});
    }
    /// The same, the bursts arriving one per handled message.
    void answerInBursts(std::uint8_t requestCode, std::vector<Bytes> bursts) {
        answers[requestCode].push_back(std::move(bursts));
    }

    /// Runs a connection sequence against an instrument that answers both
    /// requests, then forgets what it recorded: the port is open and Start Scan enabled.
    void connect(const protocol::WavelengthCoefficients& coef = {300.0f, 0.25f, 0.0f, 0.0f, 0.0f}) {
        answer(protocol::CodeGetIdentification, wire({protocol::BuildIdentificationReply("SN1")}));
        answer(protocol::CodeGetConfiguration, wire({protocol::BuildConfigurationReply(coef)}));
        measurement.RunConnectionSequence();
        ASSERT_TRUE(panel.startScan);
        // Bit for bit, so that a NaN coefficient compares as loaded.
        ASSERT_EQ(std::memcmp(measurement.fields().WavelengthCoef.data(), coef.data(), sizeof coef),
                  0);
        forget();
    }

    /// Clears every record, keeping the state of port, panel and fields.
    void forget() {
        harness.device.frames.clear();
        harness.device.written.clear();
        harness.device.writeCalls = 0;
        harness.device.calls.clear();
        harness.messages.messages.clear();
        harness.messages.errors.clear();
        harness.messages.shown.clear();
        harness.pump.resetCounts();
        panel.log.clear();
    }

    /// The codes of the frames the host sent, in order.
    std::vector<std::uint8_t> sentCodes() const {
        std::vector<std::uint8_t> codes;
        for (const Bytes& f : harness.device.frames) codes.push_back(f.at(protocol::CodeOffset));
        return codes;
    }

    /// The timestamps shown, in order.
    QStringList timestampsShown() const {
        QStringList shown;
        for (const QString& entry : panel.log) {
            if (entry.startsWith(QStringLiteral("timestamp "))) shown << entry.mid(10);
        }
        return shown;
    }

    testsupport::LinkHarness harness;
    FakePanel panel;
    FakeChart chart{panel};
    measurement::Measurement measurement{panel};
    std::map<std::uint8_t, std::deque<std::vector<Bytes>>> answers;
    std::size_t piece = 0;  ///< deliver bursts in pieces of this size (0: whole)
    std::function<void(const QString&)> onShow;
};

/// Which sequence a case interrupts.
enum class Sequence { Connection, Scan };

/// Runs the sequence behind Open Communication or Start Scan.
inline void runSequence(measurement::Measurement& measurement, Sequence sequence) {
    if (sequence == Sequence::Scan) {
        measurement.RunScanSequence();
    } else {
        measurement.RunConnectionSequence();
    }
}

/// A moment in a sequence: true at the first handled message (or shown box)
/// at which it holds.
using Moment = std::function<bool(const SequenceTest&, const QString* box)>;

}  // namespace measurementtest
