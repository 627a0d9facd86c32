#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <type_traits>

#include "platform/clock.hpp"
#include "platform/event_pump.hpp"
#include "platform/messages.hpp"

namespace {

struct TitleCase {
    const char* path;
    const char* title;
};

class Title : public testing::TestWithParam<TitleCase> {};

TEST_P(Title, IsTheFileNameUpToItsFirstFullStop) {
    EXPECT_EQ(platform::applicationTitle(QString::fromUtf8(GetParam().path)),
              QString::fromUtf8(GetParam().title));
}

INSTANTIATE_TEST_SUITE_P(Platform, Title,
                         testing::Values(TitleCase{"specscan", "specscan"},
                                         TitleCase{"/usr/local/bin/specscan", "specscan"},
                                         TitleCase{"./build/bin/SPECSCAN", "Specscan"},
                                         TitleCase{"/opt/x.y/SpecScan.Debug.bin", "Specscan"},
                                         TitleCase{"/tmp/.hidden", ""}, TitleCase{"S", "S"}));

TEST(Clocks, SteadyReadingsCanStartJustBeforeTheWrap) {
    platform::SteadyClock plain;
    platform::SteadyClock shifted(4294967295u, 100u);
    const std::uint32_t a = plain.tickCount();
    const std::uint32_t b = shifted.tickCount();
    // Same clock, shifted: the difference modulo 2^32 is the offset, give or
    // take a tick between the two readings.
    EXPECT_LE(static_cast<std::uint32_t>(b - a - 4294967295u), 1u);
    EXPECT_LE(static_cast<std::uint32_t>(shifted.sysTime() - plain.sysTime() - 100u), 1u);
}

// The event pump ticks just after each change of the reading, computed from
// the origin: the reading must be the whole milliseconds since it.
TEST(Clocks, SteadyReadingsAreTheWholeMillisecondsSinceTheOrigin) {
    using namespace std::chrono;
    platform::SteadyClock clock;
    const auto sinceOrigin = [] {
        return static_cast<std::uint32_t>(
            duration_cast<milliseconds>(steady_clock::now() - platform::steadyOrigin()).count());
    };
    for (int i = 0; i < 1000; ++i) {
        const std::uint32_t before = sinceOrigin();
        const std::uint32_t reading = clock.tickCount();
        const std::uint32_t after = sinceOrigin();
        ASSERT_LE(before, reading);
        ASSERT_LE(reading, after);
    }
}

TEST(Clocks, TheInstalledClockIsTheOneRead) {
    platform::FakeClock fake(4294967295u, 7);
    platform::setClock(&fake);
    fake.advance(2);
    EXPECT_EQ(platform::clock().tickCount(), 1u);
    EXPECT_EQ(platform::clock().sysTime(), 9u);
    platform::setClock(nullptr);
    EXPECT_NE(&platform::clock(), &fake);
}

TEST(Messages, EveryBoxGoesThroughTheInstalledSink) {
    platform::RecordingMessageSink sink;
    {
        platform::ScopedMessageSink scope(sink);
        platform::ShowMessage("COM1 not present");
        platform::ShowError("Floating point overflow.");
    }
    platform::ShowMessage("after the scope");  // goes to standard error
    EXPECT_EQ(sink.shown, (QStringList{"COM1 not present", "Floating point overflow."}));
    EXPECT_EQ(sink.errors, QStringList{"Floating point overflow."});
}

// The real pump owns its timer alone: a copy would share it and free it twice.
static_assert(!std::is_copy_constructible_v<platform::QtEventPump>);
static_assert(!std::is_copy_assignable_v<platform::QtEventPump>);

// Each session has its own termination flag: a closed window's flag does not
// end the delays of the window or run that comes after it.
TEST(Termination, EachSessionStartsClearAndEndsWithItsOwner) {
    EXPECT_FALSE(platform::terminationRequested());
    platform::requestTermination();  // no session: nothing to end
    EXPECT_FALSE(platform::terminationRequested());
    {
        platform::TerminationFlag first;
        platform::requestTermination();
        EXPECT_TRUE(first.requested());
        EXPECT_TRUE(platform::terminationRequested());
    }
    EXPECT_FALSE(platform::terminationRequested());
    platform::TerminationFlag second;
    EXPECT_FALSE(platform::terminationRequested());

    // A flag made while another exists is the one in use until it ends, in
    // whatever order the two end.
    auto third = std::make_unique<platform::TerminationFlag>();
    third->request();
    EXPECT_TRUE(platform::terminationRequested());
    EXPECT_FALSE(second.requested());
    {
        platform::TerminationFlag fourth;
        third.reset();
        EXPECT_FALSE(platform::terminationRequested());
        fourth.request();
        EXPECT_TRUE(platform::terminationRequested());
        EXPECT_FALSE(second.requested());
    }
    EXPECT_FALSE(platform::terminationRequested());
    platform::requestTermination();
    EXPECT_TRUE(second.requested());
    platform::clearTermination();
    EXPECT_FALSE(second.requested());
}

}  // namespace
