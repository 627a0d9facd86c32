// The paced frame sender: one PumpDelay(1) after every byte, every inner DLE
// doubled, and one message for a frame that could not be written.
#include <gtest/gtest.h>

#include "link/receiver.hpp"
#include "protocol/protocol.hpp"
#include "tests/support/scripted_device.hpp"

namespace {

using testsupport::Bytes;
using testsupport::hex;
using testsupport::LinkHarness;
using testsupport::toHex;

// One row of the sender table: a frame as built, the bytes expected on the wire, and the write
// that fails. Write indexes count from 0, so failWriteAt 2 lets two bytes through and makes the
// third ComWrite call the last one.
struct SendCase {
    const char* name;
    std::string frame;
    std::string wire;
    long failWriteAt;      ///< -1: every write succeeds
    long writeCalls;       ///< ComWrite calls made
    std::uint64_t delays;  ///< PumpDelay(1) calls: L + k
    bool message;
};

class Sender : public testing::TestWithParam<SendCase> {};

// Writes and delays are checked apart, because a failed write ends the ComWrite calls for the
// frame but not its pacing. In fails_on_doubled_dle_still_paces the 12-byte frame has inner DLEs
// at offsets 3 and 9, so 12 + 2 = 14 delays run, while write 4, the second DLE of the first pair,
// fails as the fifth call.
TEST_P(Sender, PacesStuffsAndReports) {
    const SendCase& c = GetParam();
    LinkHarness h;
    h.device.open = true;
    h.device.failWriteAt = c.failWriteAt;
    const Bytes frame = hex(c.frame);
    // The result is true even in the rows whose write fails; a failed write is told by the message
    // box, and false means the send was cut short.
    EXPECT_TRUE(comlink::SendPacedFrame(frame));
    EXPECT_EQ(toHex(h.device.written), toHex(hex(c.wire)));
    EXPECT_EQ(h.device.writeCalls, c.writeCalls);
    // With the fake pump each PumpDelay(1) handles exactly one message.
    EXPECT_EQ(h.pump.messages(), c.delays);
    EXPECT_EQ(h.pump.setTimerCalls(), c.delays);
    EXPECT_EQ(h.pump.killTimerCalls(), c.delays);
    EXPECT_EQ(h.messages.messages, c.message ? QStringList{"Error 0 in _ComWrite"} : QStringList{});
}

INSTANTIATE_TEST_SUITE_P(
    Link, Sender,
    testing::Values(SendCase{"no_inner_dle", "10 02 20 00 01 00 02 00 13 00 10 03",
                             "10 02 20 00 01 00 02 00 13 00 10 03", -1, 12, 12, false},
                    SendCase{"dle_at_L_minus_3_doubled", "10 02 20 00 01 00 02 00 13 10 10 03",
                             "10 02 20 00 01 00 02 00 13 10 10 10 03", -1, 13, 13, false},
                    SendCase{"dle_at_2_doubled", "10 02 10 00 01 00 02 00 13 00 10 03",
                             "10 02 10 10 00 01 00 02 00 13 00 10 03", -1, 13, 13, false},
                    SendCase{"start_16", "10 02 20 00 01 00 04 00 06 00 00 10 10 03",
                             "10 02 20 00 01 00 04 00 06 00 00 10 10 10 03", -1, 15, 15, false},
                    SendCase{"fails_on_third_byte", "10 02 20 00 01 00 02 00 13 00 10 03", "10 02",
                             2, 3, 12, true},
                    SendCase{"fails_on_doubled_dle_still_paces",
                             "10 02 20 10 01 00 02 00 13 10 10 03", "10 02 20 10", 4, 5, 14, true},
                    SendCase{"fails_at_once", "10 02 20 00 01 00 02 00 C0 00 10 03", "", 0, 1, 12,
                             true}),
    [](const auto& info) { return std::string(info.param.name); });

// The expected bytes come from protocol::Stuff, so sender and protocol have to agree on which DLEs
// are doubled. The frame the device puts together must then equal the unstuffed request.
TEST(Sender, EveryRequestGoesOutAsItsWireForm) {
    LinkHarness h;
    h.device.open = true;
    const auto frame = protocol::PrepareMeasurement(2.25f, 16);
    comlink::SendPacedFrame(frame);
    EXPECT_EQ(toHex(h.device.written), toHex(protocol::Stuff(frame)));
    ASSERT_EQ(h.device.frames.size(), 1u);
    EXPECT_EQ(toHex(h.device.frames[0]), toHex(frame));
}

TEST(Sender, ClosedPortShowsOneMessagePerFrame) {
    LinkHarness h;
    h.device.open = false;
    comlink::SendPacedFrame(protocol::GetIdentification());
    comlink::SendPacedFrame(protocol::GetConfiguration());
    EXPECT_EQ(h.messages.messages, (QStringList{"Error 0 in _ComWrite", "Error 0 in _ComWrite"}));
    // Both requests are 12 bytes without an inner DLE, so full pacing despite the closed port
    // gives 2 * 12 = 24 messages.
    EXPECT_EQ(h.pump.messages(), 24u);
}

TEST(Sender, CutShortStopsWritingQuietly) {
    LinkHarness h;
    h.device.open = true;
    h.onMessage = [](std::uint64_t n) {
        if (n == 3) comlink::AbortWaits();
    };
    // Each byte is written before its delay, so an abort during the third delay finds three bytes
    // already out and stops the fourth.
    EXPECT_FALSE(comlink::SendPacedFrame(protocol::GetIdentification()));
    EXPECT_EQ(toHex(h.device.written), "10 02 20");
    EXPECT_TRUE(h.messages.shown.isEmpty());
}

}  // namespace
