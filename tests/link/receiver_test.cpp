// The receive side: the de-stuffer, the read attempts of one event, and the
// 16-bit store index.
#include "link/receiver.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "link/serial_library.hpp"
#include "tests/support/scripted_device.hpp"

namespace {

using comlink::RxCount;
using comlink::RxData;
using comlink::RxDlePending;
using comlink::RxOffset;
using testsupport::Bytes;
using testsupport::hex;
using testsupport::LinkHarness;
using testsupport::toHex;

std::string stored() {
    return toHex(std::span(RxData).first(RxCount));
}

struct DestuffCase {
    const char* name;
    std::vector<std::string> events;  ///< bytes of each receive event
    std::string stored;
    bool pendingAfter;
};

class Destuffer : public testing::TestWithParam<DestuffCase> {};

TEST_P(Destuffer, StoresWhatTheLineMeant) {
    LinkHarness h;
    h.device.open = true;
    h.device.proc = comlink::OnPortEvent;
    for (const auto& e : GetParam().events) h.device.arriveNow(hex(e));
    EXPECT_EQ(stored(), toHex(hex(GetParam().stored)));
    EXPECT_EQ(RxDlePending, GetParam().pendingAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Link, Destuffer,
    testing::Values(DestuffCase{"frame_with_doubled_dle",
                                {"10 02 20 10 10 41 10 03"},
                                "10 02 20 10 41 10 03",
                                false},
                    DestuffCase{"dle_other_is_dropped", {"10 41"}, "", false},
                    DestuffCase{"dle_split_across_events", {"41 10", "03"}, "41 10 03", false},
                    DestuffCase{"dle_dle_split", {"10", "10"}, "10", false},
                    DestuffCase{"trailing_dle_pending", {"55 10"}, "55", true},
                    DestuffCase{"every_plain_byte",
                                {"00 01 04 0F 11 7F 80 FE FF"},
                                "00 01 04 0F 11 7F 80 FE FF",
                                false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Receiver, ClearReceiverBetweenDleAndNextByteForgetsTheDle) {
    LinkHarness h;
    h.device.open = true;
    h.device.proc = comlink::OnPortEvent;
    h.device.arriveNow(hex("41 42 43 44 45 AA 10"));
    ASSERT_EQ(RxData[5], 0xAA);
    comlink::ClearReceiver();
    EXPECT_TRUE(std::all_of(RxData.begin(), RxData.end(), [](std::uint8_t b) { return b == 0; }));
    h.device.arriveNow(hex("03"));
    EXPECT_EQ(stored(), "03");
}

struct ClearCase {
    const char* name;
    std::uint16_t startCount;  ///< RxCount when the bytes arrive
    std::size_t bytes;         ///< plain bytes stored from there, wrapping at 65,536
};

class Clearing : public testing::TestWithParam<ClearCase> {};

// Whatever was stored where, nothing of it is left: the next reply reads
// zeros wherever it falls short, as from a fresh buffer.
TEST_P(Clearing, LeavesNoStoredByteBehind) {
    const ClearCase& c = GetParam();
    LinkHarness h;
    h.device.open = true;
    h.device.proc = comlink::OnPortEvent;
    RxCount = c.startCount;
    h.device.arriveNow(Bytes(c.bytes, 0x55));
    ASSERT_EQ(RxCount, static_cast<std::uint16_t>(c.startCount + c.bytes));
    comlink::ClearReceiver();
    EXPECT_EQ(RxCount, 0);
    EXPECT_EQ(std::count(RxData.begin(), RxData.end(), 0), static_cast<long>(RxData.size()));
}

INSTANTIATE_TEST_SUITE_P(Link, Clearing,
                         testing::Values(ClearCase{"from_the_start", 0, 4148},
                                         ClearCase{"up_to_the_last_byte", 65526, 10},
                                         ClearCase{"across_the_wrap", 65530, 10},
                                         ClearCase{"more_than_the_buffer", 3, 70000}),
                         [](const auto& info) { return std::string(info.param.name); });

struct AttemptCase {
    const char* name;
    std::uint32_t reported;  ///< what ComBufCount answers
    std::string queued;      ///< the bytes waiting in the device
    long failReadAt;         ///< one read attempt that fails although bytes wait (-1: none)
    std::size_t taken;       ///< bytes taken from the device
    std::string stored;
    bool pendingAfter;
};

class ReadAttempts : public testing::TestWithParam<AttemptCase> {};

// One count, then exactly one read attempt more than it reported, whatever the
// attempts find: a byte beyond the count is taken, a failed attempt is spent.
TEST_P(ReadAttempts, OneMoreThanReported) {
    const AttemptCase& c = GetParam();
    LinkHarness h;
    h.device.open = true;
    h.device.reportedCount = c.reported;
    h.device.failReadAt = c.failReadAt;
    const Bytes queued = hex(c.queued);
    h.device.rxQueue().assign(queued.begin(), queued.end());
    EXPECT_EQ(comlink::OnPortEvent(0, 1), 0);
    EXPECT_EQ(h.device.bufCountCalls, 1);
    EXPECT_EQ(h.device.readCalls, static_cast<long>(c.reported) + 1);
    EXPECT_EQ(h.device.rxQueue().size(), queued.size() - c.taken);
    EXPECT_EQ(stored(), toHex(hex(c.stored)));
    EXPECT_EQ(RxDlePending, c.pendingAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Link, ReadAttempts,
    testing::Values(AttemptCase{"none_reported_none_there", 0, "", -1, 0, "", false},
                    AttemptCase{"none_reported_one_taken", 0, "01 02", -1, 1, "01", false},
                    AttemptCase{"five_reported_six_taken", 5, "01 02 03 04 05 06 07 08", -1, 6,
                                "01 02 03 04 05 06", false},
                    AttemptCase{"five_reported_last_attempt_fails", 5, "01 02 03 04 05", -1, 5,
                                "01 02 03 04 05", false},
                    AttemptCase{"first_attempt_fails", 3, "01 02 03 04", 0, 3, "01 02 03", false},
                    AttemptCase{"failed_read_between_dle_and_etx", 3, "41 10 03", 2, 3, "41 10 03",
                                false},
                    AttemptCase{"last_attempt_fails_after_a_dle", 2, "41 10 03", 2, 2, "41", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Receiver, OtherEventCodesMakeNoLibraryCall) {
    LinkHarness h;
    h.device.open = true;
    h.device.proc = comlink::OnPortEvent;
    h.device.rxQueue() = {1, 2, 3};
    for (std::int32_t code : {0, 2, -1, 0x7FFFFFFF}) EXPECT_EQ(comlink::OnPortEvent(0, code), 0);
    EXPECT_EQ(h.device.bufCountCalls, 0);
    EXPECT_EQ(h.device.readCalls, 0);
    EXPECT_EQ(h.device.writeCalls, 0);
    EXPECT_TRUE(h.device.calls.empty());
    EXPECT_EQ(h.device.rxQueue().size(), 3u);
    EXPECT_EQ(RxCount, 0);
    // The same device answers an event with code 1, so the counters do count.
    comlink::OnPortEvent(0, 1);
    EXPECT_EQ(h.device.bufCountCalls, 1);
    EXPECT_EQ(h.device.readCalls, 4);
}

TEST(Receiver, StoreIndexWrapsInsideTheBuffer) {
    LinkHarness h;
    h.device.open = true;
    h.device.proc = comlink::OnPortEvent;
    RxCount = 65535;
    h.device.arriveNow(hex("10 02"));
    EXPECT_EQ(RxData[65535], 0x10);
    EXPECT_EQ(RxData[0], 0x02);
    EXPECT_EQ(RxCount, 1);
    // Unread count is negative once RxOffset stands beyond the wrapped count.
    RxOffset = 12;
    EXPECT_EQ(comlink::UnreadCount(), -11);
}

TEST(Receiver, AFloodOfBytesNeverLeavesTheBuffer) {
    // 200,000 bytes with no ClearReceiver: the count wraps, nothing is written
    // outside RxData (the sanitizer build checks the memory).
    LinkHarness h;
    h.device.open = true;
    h.device.proc = comlink::OnPortEvent;
    Bytes flood(200000);
    for (std::size_t i = 0; i < flood.size(); ++i) {
        flood[i] = static_cast<std::uint8_t>(i % 251 == 0x10 ? 0x11 : i % 251);
    }
    h.device.arriveNow(flood);
    EXPECT_EQ(RxCount, 200000 % 65536);
    EXPECT_EQ(RxData[RxCount - 1], flood.back());
}

}  // namespace
