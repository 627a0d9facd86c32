// The receive side: the de-stuffer, the read attempts of one event, and the
// 16-bit store index.
#include <gtest/gtest.h>

#include "link/receiver.hpp"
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

std::string stored() { return toHex(std::span(RxData).first(RxCount)); }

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
    testing::Values(
        DestuffCase{"frame_with_doubled_dle", {"10 02 20 10 10 41 10 03"}, "10 02 20 10 41 10 03", false},
        DestuffCase{"dle_other_is_dropped", {"10 41"}, "", false},
        DestuffCase{"dle_split_across_events", {"41 10", "03"}, "41 10 03", false},
        DestuffCase{"dle_dle_split", {"10", "10"}, "10", false},
        DestuffCase{"trailing_dle_pending", {"55 10"}, "55", true},
        DestuffCase{"every_plain_byte", {"00 01 04 0F 11 7F 80 FE FF"}, "00 01 04 0F 11 7F 80 FE FF",
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Receiver, ClearReceiverBetweenDleAndNextByteForgetsTheDle) {
    LinkHarness h;
    h.device.open = true;
    h.device.proc = comlink::OnPortEvent;
    h.device.arriveNow(hex("10"));
    RxData[5] = 0xAA;
    comlink::ClearReceiver();
    EXPECT_EQ(RxData[5], 0);
    h.device.arriveNow(hex("03"));
    EXPECT_EQ(stored(), "03");
}

TEST(Receiver, OneEventMakesOneReadAttemptMoreThanReported) {
    LinkHarness h;
    h.device.open = true;
    h.device.proc = comlink::OnPortEvent;
    h.device.rxQueue() = {1, 2, 3, 4, 5, 6, 7};
    // bufCount reports 7; eight attempts take all seven and fail once.
    EXPECT_EQ(comlink::OnPortEvent(0, 1), 0);
    EXPECT_EQ(RxCount, 7);
    // With nothing reported, one attempt still picks up a byte that is there.
    struct LateByte : testsupport::ScriptedDevice {
        std::uint32_t bufCount(int) override { return 0; }
    } late;
    comlink::setDevice(&late);
    late.open = true;
    late.rxQueue() = {9, 9};
    comlink::OnPortEvent(0, 1);
    EXPECT_EQ(RxCount, 8);
    EXPECT_EQ(late.rxQueue().size(), 1u);
    comlink::setDevice(&h.device);
}

TEST(Receiver, OtherEventCodesTouchNothing) {
    LinkHarness h;
    h.device.open = true;
    h.device.proc = comlink::OnPortEvent;
    h.device.rxQueue() = {1, 2, 3};
    for (std::int32_t code : {0, 2, -1, 0x7FFFFFFF}) EXPECT_EQ(comlink::OnPortEvent(0, code), 0);
    EXPECT_EQ(h.device.rxQueue().size(), 3u);
    EXPECT_EQ(RxCount, 0);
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
