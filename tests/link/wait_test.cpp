// The cooperative delay and the reply wait, on the fake clock.
#include <gtest/gtest.h>

#include "link/receiver.hpp"
#include "platform/event_pump.hpp"
#include "tests/support/scripted_device.hpp"

namespace {

using testsupport::Bytes;
using testsupport::LinkHarness;

// One delay: the tick it starts at, its length, and how many messages it handles before it
// returns. The fake clock moves on by one millisecond per message, so an undisturbed delay of n ms
// handles n messages.
struct DelayCase {
    const char* name;
    std::uint32_t startTick;
    std::uint32_t ms;
    bool terminate;
    std::uint64_t messages;
};

class Delay : public testing::TestWithParam<DelayCase> {};

// Termination is requested before the delay starts, yet one message is still handled: the row asks
// for 1000 ms and returns after a single message.
TEST_P(Delay, HandlesMessagesUntilTheDeadline) {
    const DelayCase& c = GetParam();
    LinkHarness h;
    h.clock.setTick(c.startTick);
    if (c.terminate) platform::requestTermination();
    comlink::PumpDelay(c.ms);
    EXPECT_EQ(h.pump.messages(), c.messages);
    // The fake pump still reports the interval after the timer is killed, so the requested length
    // and the clean-up can both be checked here.
    EXPECT_EQ(h.pump.timerMs(), c.ms);
    EXPECT_FALSE(h.pump.timerActive());
}

INSTANTIATE_TEST_SUITE_P(
    Link, Delay,
    testing::Values(DelayCase{"one_ms", 1000, 1, false, 1}, DelayCase{"five_ms", 1000, 5, false, 5},
                    DelayCase{"across_the_wrap", 4294967295u, 1, false, 1},
                    // The signed difference keeps the deadline (2) ahead of 4294967294.
                    DelayCase{"five_ms_across_the_wrap", 4294967293u, 5, false, 5},
                    DelayCase{"after_termination_one_message", 1000, 1000, true, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Delay, ANestedDelayReplacesTheSharedTimer) {
    LinkHarness h;
    bool nested = false;
    h.onMessage = [&](std::uint64_t) {
        // The hook also runs for the message handled by the inner delay; without this guard it
        // would start another delay each time.
        if (nested) return;
        nested = true;
        comlink::PumpDelay(1);
        EXPECT_FALSE(h.pump.timerActive());  // the inner delay killed the one timer
    };
    comlink::PumpDelay(1);
    // The outer delay handles one message and the inner one a second. By then the outer deadline
    // has passed too, so it returns without needing the timer the inner delay killed.
    EXPECT_EQ(h.pump.messages(), 2u);
    EXPECT_EQ(h.pump.setTimerCalls(), 2u);
}

// One wait: the clock at its start, the unread bytes it asks for, and the receiver's two indexes,
// whose difference is the unread count.
struct WaitCase {
    const char* name;
    std::uint32_t startSys;
    std::int32_t threshold;
    std::uint16_t rxCount;
    std::uint16_t rxOffset;
    std::uint64_t messages;  ///< PumpDelay(1) calls before the wait ended
    std::uint32_t endSys;
};

class Wait : public testing::TestWithParam<WaitCase> {};

TEST_P(Wait, EndsOnTheCountOrAtTheTimeout) {
    const WaitCase& c = GetParam();
    LinkHarness h(c.startSys);
    comlink::RxCount = c.rxCount;
    comlink::RxOffset = c.rxOffset;
    // A timeout returns true just as a complete reply does, so a caller has to look at the unread
    // count to tell them apart.
    EXPECT_TRUE(comlink::WaitForReply(c.threshold));
    EXPECT_EQ(h.pump.messages(), c.messages);
    EXPECT_EQ(h.clock.sysTime(), c.endSys);
}

// The wrap row starts at 4294963200; adding 10000 and taking off 4294967296 gives 5904. In the
// last row 3 - 12 = -9 unread bytes stay below even a threshold of 0, so the wait runs its full
// time.
INSTANTIATE_TEST_SUITE_P(
    Link, Wait,
    testing::Values(WaitCase{"already_complete", 500, 12, 12, 0, 0, 500},
                    WaitCase{"more_than_enough", 500, 12, 4148, 0, 0, 500},
                    WaitCase{"timeout_exactly_10000", 500, 12, 0, 0, 10000, 10500},
                    WaitCase{"timeout_across_the_wrap", 4294967296u - 4096, 97, 0, 0, 10000, 5904},
                    WaitCase{"negative_unread_runs_out", 0, 0, 3, 12, 10000, 10000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Wait, NoticesBytesAtTheNextTest) {
    LinkHarness h;
    h.device.open = true;
    h.device.proc = comlink::OnPortEvent;
    h.onMessage = [&](std::uint64_t n) {
        if (n == 40) h.device.arriveNow(Bytes(12, 0x41));
    };
    EXPECT_TRUE(comlink::WaitForReply(12));
    // The bytes arrive while message 40 is handled, so the test right after that delay sees them
    // and no 41st message is needed.
    EXPECT_EQ(h.pump.messages(), 40u);
    EXPECT_EQ(comlink::UnreadCount(), 12);
}

TEST(Wait, CutShortTellsTheCaller) {
    LinkHarness h;
    h.onMessage = [](std::uint64_t n) {
        if (n == 7) comlink::AbortWaits();
    };
    EXPECT_FALSE(comlink::WaitForReply(12));
    EXPECT_EQ(h.pump.messages(), 7u);
    // Cut short stays in force until a new sequence clears it.
    EXPECT_FALSE(comlink::WaitForReply(12));
    comlink::ClearWaitAbort();
    // With 12 bytes counted as unread the last wait can end at once instead of running to its
    // timeout.
    comlink::RxCount = 12;
    EXPECT_TRUE(comlink::WaitForReply(12));
}

// A lost line cuts the wait short like a closed port and keeps its reason;
// whichever reason came first since the last clear is the one kept.
TEST(Wait, ALostLineEndsTheWaitAndKeepsItsReason) {
    using comlink::WaitAbort;
    LinkHarness h;
    h.onMessage = [](std::uint64_t n) {
        if (n == 5) comlink::ReportLineLost();
        if (n == 6) comlink::AbortWaits();
    };
    EXPECT_EQ(comlink::WaitAbortReason(), WaitAbort::None);
    EXPECT_FALSE(comlink::WaitForReply(12));
    EXPECT_EQ(h.pump.messages(), 5u);
    // The reason is already LineLost, so this later abort must not overwrite it. The second half
    // of the test reports the two in the opposite order and expects Quiet to stay.
    comlink::AbortWaits();
    EXPECT_EQ(comlink::WaitAbortReason(), WaitAbort::LineLost);

    comlink::ClearWaitAbort();
    EXPECT_EQ(comlink::WaitAbortReason(), WaitAbort::None);
    comlink::AbortWaits();
    comlink::ReportLineLost();
    EXPECT_EQ(comlink::WaitAbortReason(), WaitAbort::Quiet);
}

}  // namespace
