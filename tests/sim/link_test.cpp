// The real link layer (QSerialPort device, Qt event pump, steady clock)
// against the simulated instrument over a pseudo-terminal: what the program's
// sequences will see.

#include <gtest/gtest.h>

#include <QString>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>

#include "link/receiver.hpp"
#include "link/serial_library.hpp"
#include "platform/clock.hpp"
#include "platform/event_pump.hpp"
#include "platform/messages.hpp"
#include "sim/instrument.hpp"
#include "sim/spectrum.hpp"
#include "tests/support/real_port.hpp"
#include "tests/support/scripted_device.hpp"

namespace {

using testsupport::Bytes;
using testsupport::toHex;
using namespace std::chrono_literals;
namespace cl = comlink;

// Copies the bytes into a vector of their own, so that several frames can be kept side by side as
// the constants below and in a FaultCase.
Bytes asBytes(std::span<const std::uint8_t> s) {
    return Bytes(s.begin(), s.end());
}

// Each test calls open() itself, because the instrument's options must be settled before it
// starts. Until then the instrument pointer is null, which TearDown() accepts.
class OverThePty : public testing::Test {
  protected:
    // Returns void because gtest's ASSERT macros leave the function they stand in with a plain
    // return. The instrument has to run first: only then is there a slave path for the port to
    // open.
    void open(sim::Options options = {}) {
        instrument = std::make_unique<sim::Instrument>(std::move(options));
        const auto started = instrument->start();
        ASSERT_TRUE(started) << started.error().message;
        // These settings live outside the fixture and are reached through free functions, so each
        // test sets them anew before it opens the port. An abort or termination left by an earlier
        // test could otherwise carry over into this one.
        platform::setClock(nullptr);
        platform::setEventPump(nullptr);
        platform::clearTermination();
        cl::ClearWaitAbort();
        ASSERT_TRUE(testsupport::openRealPort(QString::fromStdString(instrument->slavePath())));
    }

    // The port is closed while the instrument still exists, so the host side goes first. The
    // messages are checked last, which also catches any shown while the two were closing. A test
    // passes only if nothing was shown to the user.
    void TearDown() override {
        cl::ComReset(cl::PortIndex);
        instrument.reset();
        EXPECT_TRUE(messages.shown.isEmpty()) << messages.shown.join("; ").toStdString();
    }

    // A request as the sequences make it: clear, send, wait. True when at
    // least threshold bytes are unread afterwards.
    bool request(std::span<const std::uint8_t> frame, std::int32_t threshold) {
        // Clearing first means that the count below holds only what came for this frame. The
        // result is true for surplus bytes as well, so a test that needs an exact size compares
        // UnreadCount() afterwards.
        cl::ClearReceiver();
        send(frame, threshold);
        return cl::UnreadCount() >= threshold;
    }
    // Sends and waits without clearing what came before.
    void send(std::span<const std::uint8_t> frame, std::int32_t threshold) {
        cl::SendPacedFrame(frame);
        cl::WaitForReply(threshold);
    }
    // Unread bytes lie from RxOffset up to, but not including, RxCount. This returns a copy and
    // moves neither, so a check can look at them without consuming them.
    Bytes unread() const {
        return Bytes(cl::RxData.begin() + cl::RxOffset, cl::RxData.begin() + cl::RxCount);
    }

    // Declared before scopedSink, which refers to it: members are destroyed in reverse order, so
    // the sink is still there when its scope ends.
    platform::RecordingMessageSink messages;
    platform::ScopedMessageSink scopedSink{messages};
    std::unique_ptr<sim::Instrument> instrument;
};

TEST_F(OverThePty, TheIdentificationReplyYieldsTheSerialNumber) {
    sim::Options options;
    options.serial = "QA0000042";
    open(options);
    // Sizes here count the message as the receiver stores it, with a doubled DLE taken as one
    // byte. The reply is 97 bytes whatever the serial number holds, though it may be longer on the
    // wire.
    ASSERT_TRUE(request(protocol::GetIdentification(), 97));
    EXPECT_EQ(cl::UnreadCount(), 97);
    EXPECT_EQ(protocol::ReadSerialNumber({cl::RxData.data(), 97}), "QA0000042");
}

TEST_F(OverThePty, TheConfigurationReplyYieldsTheCoefficients) {
    open();
    ASSERT_TRUE(request(protocol::GetConfiguration(), 63496));
    EXPECT_EQ(cl::UnreadCount(), 63496);
    EXPECT_EQ(protocol::ReadWavelengthCoefficients({cl::RxData.data(), 63496}),
              instrument->coefficients());
}

// The number of averages decides which kind of spectrum is due: 1 brings measurement data, more
// than 1 averaged data. The size must match that kind, as the test waits for exactly that many
// bytes.
struct SeriesCase {
    std::uint32_t averages;
    std::size_t size;
};

// WithParamInterface adds the parameter to the existing fixture. TestWithParam would bring in
// testing::Test a second time.
class Series : public OverThePty, public testing::WithParamInterface<SeriesCase> {};

TEST_P(Series, ArrivesWholeWithOneAckBetweenTwoSpectra) {
    open();
    const auto [averages, size] = GetParam();
    const int n = 4;
    ASSERT_TRUE(request(protocol::PrepareMeasurement(5.0f, averages), 12));
    EXPECT_EQ(cl::UnreadCount(), 12);
    EXPECT_EQ(cl::RxData[8], protocol::CodePrepareReply);

    ASSERT_TRUE(request(protocol::StartMeasurement(n), 12));
    EXPECT_EQ(cl::RxData[8], protocol::CodeStartReply);
    // Steps over the 12 bytes of the start reply instead of clearing, because part of the first
    // spectrum may already be stored behind it and would be lost.
    cl::RxOffset += 12;
    std::uint32_t previousTimestamp = 0;
    for (int i = 0; i < n; ++i) {
        cl::WaitForReply(static_cast<std::int32_t>(size));
        ASSERT_GE(cl::UnreadCount(), static_cast<std::int32_t>(size)) << "spectrum " << i;
        const std::span<const std::uint8_t> reply{cl::RxData.data() + cl::RxOffset, size};
        std::uint32_t timestamp = 0;
        if (averages > 1) {
            const auto data = protocol::ReadAveragedData(reply);
            ASSERT_TRUE(data);
            EXPECT_EQ(reply[8], protocol::CodeAveragedData);
            EXPECT_EQ(data->averagesEcho, averages);
            timestamp = data->timestamp;
        } else {
            const auto data = protocol::ReadMeasurementData(reply);
            ASSERT_TRUE(data);
            EXPECT_EQ(reply[8], protocol::CodeMeasurementData);
            timestamp = data->timestamp;
        }
        EXPECT_EQ(reply[size - 2], protocol::DLE);
        EXPECT_EQ(reply[size - 1], protocol::ETX);
        // Equal timestamps pass, since two spectra may fall within one tick of the instrument's
        // clock.
        EXPECT_GE(timestamp, previousTimestamp) << "the instrument's clock runs on";
        previousTimestamp = timestamp;
        // The last spectrum gets no acknowledgement, so 4 spectra make 3 acks. The receiver is
        // cleared before the ack goes out: the next spectrum comes only in answer to it, and
        // clearing afterwards could drop its first bytes.
        if (i + 1 < n) {
            cl::PumpDelay(1);
            cl::ClearReceiver();
            cl::SendPacedFrame(protocol::MeasurementAck());
        }
    }
    const sim::Statistics stats = instrument->statistics();
    EXPECT_EQ(stats.spectraSent, static_cast<std::uint64_t>(n));
    // No waiting is needed for this count: the last ack was taken before the last spectrum could
    // come, and that spectrum has been read.
    EXPECT_EQ(stats.framesByCode.at(protocol::CodeMeasurementAck),
              static_cast<std::uint64_t>(n - 1));
    ASSERT_EQ(stats.ackTimes.size(), static_cast<std::size_t>(n - 1));
    EXPECT_TRUE(std::is_sorted(stats.ackTimes.begin(), stats.ackTimes.end()));
}

INSTANTIATE_TEST_SUITE_P(Sim, Series,
                         testing::Values(SeriesCase{1, protocol::MeasurementDataSize},
                                         SeriesCase{3, protocol::AveragedDataSize}),
                         [](const auto& info) {
                             return info.param.averages > 1 ? "averaged_data" : "measurement_data";
                         });

TEST_F(OverThePty, StrongLinesLieWithinOnePixelOfTheirCalibratedPixel) {
    open();
    ASSERT_TRUE(request(protocol::GetConfiguration(), 63496));
    const auto coef = protocol::ReadWavelengthCoefficients({cl::RxData.data(), 63496});
    ASSERT_TRUE(coef);
    request(protocol::PrepareMeasurement(5.0f, 1), 12);
    // Waits for the start reply and the spectrum together, 12 + 4148 = 4160 bytes, which is why
    // the spectrum is read from offset 12.
    ASSERT_TRUE(request(protocol::StartMeasurement(1), 12 + 4148));
    const auto data =
        protocol::ReadMeasurementData({cl::RxData.data() + 12, protocol::MeasurementDataSize});
    ASSERT_TRUE(data);
    const auto& counts = data->counts;

    // The search below starts at pixel 0 and ends at the first pixel whose successor reaches the
    // line. It relies on wavelengths that rise with the pixel and pass each of these lines.
    for (double line : {435.83, 546.07, 763.51}) {
        // The calibrated pixel: where the host's wavelengths cross the line.
        int below = 0;
        while (protocol::PixelToWavelength(below + 1, *coef) < line) ++below;
        // Interpolates between the two neighbouring pixels. With below = 100, w0 = 435.63 and w1 =
        // 436.03, the line at 435.83 lies 0.20 / 0.40 = 0.5 of the way, at pixel 100.5.
        const double w0 = protocol::PixelToWavelength(below, *coef);
        const double w1 = protocol::PixelToWavelength(below + 1, *coef);
        const double pixel = below + (line - w0) / (w1 - w0);
        // The local maximum nearest to it.
        int nearest = -1;
        // The first and last pixels are left out because each candidate is compared with both
        // neighbours.
        for (int i = 1; i + 1 < protocol::PixelCount; ++i) {
            // A flat top counts as a maximum at each of its pixels. Of two equally near maxima the
            // lower pixel stays, since only a strictly smaller distance replaces it: for 100.5,
            // pixel 100 wins over 101.
            const bool localMax = counts[i] >= counts[i - 1] && counts[i] >= counts[i + 1];
            if (localMax && (nearest < 0 || std::abs(i - pixel) < std::abs(nearest - pixel))) {
                nearest = i;
            }
        }
        EXPECT_LE(std::abs(nearest - pixel), 1.0) << line << " nm";
        // Any small ripple is a local maximum too, so nearness alone would prove little. The
        // height shows that the peak found is really the line.
        EXPECT_GT(counts[nearest], 20000) << line << " nm stands out of the continuum";
        EXPECT_LT(counts[nearest], 65535) << line << " nm is not saturated at 5 ms";
    }
}

// --- Every fault through the link: what the receive buffer holds -----------------

struct FaultCase {
    const char* name;
    // Changes the options before the instrument is built, so the fault holds from the first
    // request on.
    std::function<void(sim::Options&)> set;
    // Requests sent one after the other without clearing between them; the
    // last wait is for `threshold` unread bytes.
    std::vector<Bytes> requests;
    // Counts the unread bytes of all the replies together, not just those of the last one.
    std::int32_t threshold;
    std::function<void(const Bytes& unread)> check;
};

class Faults : public OverThePty, public testing::WithParamInterface<FaultCase> {};

// The receiver is cleared once, before the first request, and only the last request is followed by
// a wait. The replies therefore pile up in the order of their requests, and the check sees a
// missing, surplus or altered one by its place in the buffer.
TEST_P(Faults, ReachTheHostAsPromised) {
    sim::Options options;
    GetParam().set(options);
    open(options);
    cl::ClearReceiver();
    const auto& requests = GetParam().requests;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const bool last = i + 1 == requests.size();
        cl::SendPacedFrame(requests[i]);
        if (last) cl::WaitForReply(GetParam().threshold);
    }
    GetParam().check(unread());
}

const Bytes kIdent = asBytes(protocol::GetIdentification());
const Bytes kPrepare = asBytes(protocol::PrepareMeasurement(5.0f, 1));
const Bytes kPrepare4 = asBytes(protocol::PrepareMeasurement(5.0f, 4));
const Bytes kAck = asBytes(protocol::MeasurementAck());
Bytes start(std::int16_t n) {
    return asBytes(protocol::StartMeasurement(n));
}

Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// Takes the message by value, so the shared constant passed in stays as it is. Byte 8 holds the
// code, so the message must have at least 9 bytes.
Bytes withCode(Bytes message, std::uint8_t code) {
    message[8] = code;
    return message;
}

const Bytes kPrepareReply = protocol::BuildPrepareReply();
const Bytes kStartReply = protocol::BuildStartReply();

// A silence can't be waited for, so such a case sends one more request whose reply must come. In
// silent_to_identification the 12 unread bytes must be the prepare reply alone; an identification
// reply would stand before it.
INSTANTIATE_TEST_SUITE_P(
    Sim, Faults,
    testing::Values(
        FaultCase{"silent_to_identification",
                  [](auto& o) { o.faults.silentTo = {0x13}; },
                  {kIdent, kPrepare},
                  12,
                  [](const Bytes& u) { EXPECT_EQ(toHex(u), toHex(kPrepareReply)); }},
        FaultCase{
            "wrong_code",
            [](auto& o) { o.faults.wrongCode[sim::Reply::Prepare] = 0x10; },
            {kPrepare},
            12,
            [](const Bytes& u) { EXPECT_EQ(toHex(u), toHex(withCode(kPrepareReply, 0x10))); }},
        FaultCase{
            "extra_bytes",
            [](auto& o) { o.faults.extraBytes[sim::Reply::Start] = 3; },
            {start(0), kPrepare},
            27,
            [](const Bytes& u) {
                // 12 + 3 + 12 = 27 bytes. The surplus bytes are stored between the two replies
                // without spoiling the second, and a start for 0 spectra brings its reply but no
                // spectrum.
                EXPECT_EQ(toHex(u), toHex(joined({kStartReply, Bytes(3, 0x55), kPrepareReply})));
            }},
        FaultCase{"short_reply",
                  [](auto& o) { o.faults.shortBy[sim::Reply::Identification] = 1; },
                  {kIdent, kPrepare},
                  96 + 12,
                  [](const Bytes& u) {
                      Bytes ident = protocol::BuildIdentificationReply("SPX204817");
                      // Removes the byte just before the closing DLE ETX, so the shortened message
                      // of 97 - 1 = 96 bytes still ends properly. The prepare reply must follow
                      // directly behind it.
                      ident.erase(ident.end() - 3);
                      ident[6] = 86;
                      EXPECT_EQ(toHex(u), toHex(joined({ident, kPrepareReply})));
                  }},
        FaultCase{"noise_before",
                  [](auto& o) { o.faults.noiseBefore[sim::Reply::Prepare] = 25; },
                  {kPrepare},
                  37,
                  [](const Bytes& u) {
                      // Stops here on a wrong size, because u.begin() + 25 below would otherwise
                      // run past the end of a shorter buffer. What the 25 noise bytes are is left
                      // open; only their number counts.
                      ASSERT_EQ(u.size(), 37u) << "every noise byte is stored";
                      EXPECT_EQ(toHex(Bytes(u.begin() + 25, u.end())), toHex(kPrepareReply));
                  }},
        FaultCase{"pieces_of_one_byte",
                  [](auto& o) {
                      // Each of the three DLEs is doubled on the wire, and pieces of one byte put
                      // the two halves of each pair into separate writes. The receiver must join
                      // them again, so that 97 bytes are stored.
                      o.serial = "\x10\x10\x10";
                      o.faults.pieceSize = 1;
                      o.faults.pieceGap = 200us;
                  },
                  {kIdent},
                  97,
                  [](const Bytes& u) {
                      EXPECT_EQ(toHex(u),
                                toHex(protocol::BuildIdentificationReply("\x10\x10\x10")));
                  }},
        FaultCase{"silent_to_ack",
                  [](auto& o) { o.faults.silentTo = {0xC0}; },
                  {kPrepare, start(2), kAck, kIdent},
                  12 + 12 + 4148 + 97,
                  [](const Bytes& u) {
                      // The two 12-byte replies fill the first 24 bytes, the first spectrum the
                      // next 4148. The identification reply then starts at 4172, where a second
                      // spectrum would stand had the ack been heeded.
                      ASSERT_EQ(u.size(), 12u + 12 + 4148 + 97);
                      EXPECT_EQ(u[24 + 8], protocol::CodeMeasurementData);
                      EXPECT_EQ(protocol::ReadSerialNumber({u.data() + 24 + 4148, 97}), "SPX204817")
                          << "nothing came for the acknowledgement";
                  }},
        FaultCase{"omit_start_reply",
                  [](auto& o) { o.faults.omitStartReply = true; },
                  {start(1), kIdent},
                  4148 + 97,
                  [](const Bytes& u) {
                      // The spectrum is the first message in the buffer, so its code is at byte 8
                      // with no reply to skip. It also shows that a start without a preceding
                      // prepare brings measurement data.
                      ASSERT_EQ(u.size(), 4148u + 97);
                      EXPECT_EQ(u[8], protocol::CodeMeasurementData);
                  }},
        FaultCase{"averaged_where_measurement_is_due",
                  [](auto& o) { o.faults.swapSpectrumKind = true; },
                  {kPrepare, start(1)},
                  12 + 12 + 8282,
                  [](const Bytes& u) {
                      // One average was asked for, so 4148 bytes would be due; the total shows the
                      // 8282 of averaged data instead.
                      ASSERT_EQ(u.size(), 12u + 12 + 8282);
                      EXPECT_EQ(u[24 + 8], protocol::CodeAveragedData);
                  }},
        FaultCase{"measurement_where_averaged_is_due",
                  [](auto& o) { o.faults.swapSpectrumKind = true; },
                  {kPrepare4, start(1), kIdent},
                  12 + 12 + 4148 + 97,
                  [](const Bytes& u) {
                      // Four averages were asked for, yet the shorter kind comes. The
                      // identification reply completes the expected size and shows that the
                      // spectrum ends after 4148 bytes.
                      ASSERT_EQ(u.size(), 12u + 12 + 4148 + 97);
                      EXPECT_EQ(u[24 + 8], protocol::CodeMeasurementData);
                  }},
        FaultCase{"echo_override",
                  [](auto& o) { o.faults.echoAverages = 9; },
                  {kPrepare4, start(1)},
                  12 + 12 + 8282,
                  [](const Bytes& u) {
                      ASSERT_EQ(u.size(), 12u + 12 + 8282);
                      // The echo stands at offset 14 of the averaged message, behind 24 bytes of
                      // replies. It must be the 9 of the fault and not the 4 that was requested.
                      EXPECT_EQ(protocol::ReadU16BE(u, 24 + 14), 9);
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OverThePty, AHangUpClosesTheHostsPortAfterTheLastSpectrum) {
    sim::Options options;
    options.faults.hangUpAfterSpectrum = 1;
    options.faults.hangUpLinger = 20ms;
    open(options);
    request(protocol::PrepareMeasurement(5.0f, 1), 12);
    // Two spectra are requested but the line goes after the first, so the series is cut short
    // without an ack from the host.
    ASSERT_TRUE(request(protocol::StartMeasurement(2), 12 + 4148)) << "the spectrum came whole";
    // The host learns of the hang-up some time after the spectrum, so the loop keeps pumping
    // events until the port turns invalid. The deadline makes a hang-up that goes unnoticed fail
    // the test instead of blocking it.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (cl::ComValid(cl::PortIndex) && std::chrono::steady_clock::now() < deadline) {
        cl::PumpDelay(1);
    }
    EXPECT_FALSE(cl::ComValid(cl::PortIndex)) << "the line is gone";
    EXPECT_TRUE(instrument->statistics().hungUp);
}

TEST_F(OverThePty, ServesAgainAfterTheHostClosesAndOpens) {
    open();
    ASSERT_TRUE(request(protocol::GetIdentification(), 97));
    // The same instrument runs on throughout; only the host's port is closed and opened. After the
    // new ComInit the event procedure is set again and the buffers are cleared before the next
    // request.
    cl::ComReset(cl::PortIndex);
    cl::ComInit(cl::PortIndex);
    ASSERT_TRUE(cl::ComValid(cl::PortIndex));
    cl::ComGetSetEventProc(cl::PortIndex, cl::OnPortEvent);
    cl::ComBufClear(cl::PortIndex, 0);
    ASSERT_TRUE(request(protocol::GetIdentification(), 97));
    EXPECT_EQ(cl::UnreadCount(), 97);
}

}  // namespace
