#include <gtest/gtest.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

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

// The real pump with its timerfd settings seen by the test: each is recorded
// with the reading when it was asked, then refused when the test says so (as
// the system may refuse one) or passed on to the system.
struct SettingLog {
    struct Setting {
        int flags;
        itimerspec value;
        std::uint32_t reading;
    };
    std::vector<Setting> settings;
    std::function<bool(std::size_t call)> refuse = [](std::size_t) { return false; };

    platform::TimerFdSetter setter() {
        return [this](int fd, int flags, const itimerspec& value) {
            settings.push_back({flags, value, platform::clock().tickCount()});
            if (refuse(settings.size() - 1)) {
                errno = EINVAL;
                return -1;
            }
            return ::timerfd_settime(fd, flags, &value, nullptr);
        };
    }
};

// A line whose bytes the event loop takes as they come, as the serial port's are.
struct Line {
    int ends[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> incoming;
    int bytesTaken = 0;

    Line() {
        if (::pipe(ends) != 0) return;
        incoming = std::make_unique<QSocketNotifier>(ends[0], QSocketNotifier::Read);
        QObject::connect(incoming.get(), &QSocketNotifier::activated, [this] {
            char byte = 0;
            if (::read(ends[0], &byte, 1) == 1) ++bytesTaken;
        });
    }
    ~Line() {
        incoming.reset();
        for (const int end : ends) {
            if (end >= 0) ::close(end);
        }
    }
    bool open() const { return incoming != nullptr; }
    void send() { [[maybe_unused]] const ssize_t sent = ::write(ends[1], "x", 1); }
};

// One delay of ms as the link's delays run it: the shared timer, then messages
// until the reading passes the deadline; with a line, a byte arrives on it
// once the delay has begun, before its tick. A timer that never ticks would
// leave the pump waiting for ever; a rescue timer ends that after seconds, and
// the result says whether the delay ended without it.
bool delayEnds(platform::EventPump& pump, std::uint32_t ms, Line* line = nullptr) {
    bool rescued = false;
    QTimer rescue;
    rescue.setSingleShot(true);
    QObject::connect(&rescue, &QTimer::timeout, [&] { rescued = true; });
    rescue.start(5000);
    pump.setTimer(ms);
    const std::uint32_t deadline = platform::clock().tickCount() + ms;
    if (line) line->send();
    do {
        pump.handleOneMessage();
    } while (!rescued && static_cast<std::int32_t>(platform::clock().tickCount() - deadline) < 0);
    pump.killTimer();
    return !rescued;
}

// Delays of 1 ms with a byte in each until the timerfd is asked for (a byte
// and a tick handled as one message, on a busy machine, asks for nothing).
bool bytesUntilTheTimerFdIsAsked(platform::EventPump& pump, Line& line, const SettingLog& log) {
    for (int i = 0; i < 100 && log.settings.empty(); ++i) {
        if (!delayEnds(pump, 1, &line)) return false;
    }
    return !log.settings.empty();
}

struct RefusalCase {
    const char* name;
    std::size_t refusedCall;  ///< the setting refused, counted from 0 (none when past the end)
    std::size_t settingsAsked;
};

class RefusedTimerFd : public testing::TestWithParam<RefusalCase> {};

// With bytes arriving, delays of 1, 2, 0 and 1 ms ask for four settings:
// arming, arming again for the new interval, disarming for the QTimer that an
// interval of 0 runs on, arming. Once one is refused, the timerfd is given up,
// the QTimer ends every delay after it, and no setting is asked again.
TEST_P(RefusedTimerFd, EveryDelayStillEndsOnTheQTimer) {
    SettingLog log;
    log.refuse = [&](std::size_t call) { return call == GetParam().refusedCall; };
    platform::QtEventPump pump(log.setter());
    Line line;
    ASSERT_TRUE(line.open());
    ASSERT_TRUE(bytesUntilTheTimerFdIsAsked(pump, line, log));
    for (const std::uint32_t ms : {2u, 0u, 1u}) {
        EXPECT_TRUE(delayEnds(pump, ms, &line)) << "a delay of " << ms << " ms never ended";
    }
    EXPECT_EQ(log.settings.size(), GetParam().settingsAsked);
}

INSTANTIATE_TEST_SUITE_P(
    EventPump, RefusedTimerFd,
    testing::Values(RefusalCase{"NoneRefused", 99, 4}, RefusalCase{"FirstArming", 0, 1},
                    RefusalCase{"ArmingForAnotherInterval", 1, 2}, RefusalCase{"Disarming", 2, 3}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// While only the ticks wake the loop, as in a reply wait that nothing answers,
// the QTimer ticks: the timerfd would wake the program every millisecond and
// read for each tick. The first byte that arrives between two ticks arms the
// timerfd, to tick just after each change of the steady reading, and the
// bytes that follow, or the next delays taking the timer up again, do not move
// its ticks: nothing arms it again. Once its ticks come alone for a while, it
// is disarmed and the QTimer ticks again.
TEST(EventPump, IncomingBytesDoNotPushTheNextTickLater) {
    using namespace std::chrono;
    SettingLog log;
    platform::QtEventPump pump(log.setter());
    Line line;
    ASSERT_TRUE(line.open());
    QCoreApplication::processEvents();  // what was posted before the test is not part of it

    for (int i = 0; i < 20; ++i) ASSERT_TRUE(delayEnds(pump, 1));
    EXPECT_TRUE(log.settings.empty()) << "a wait with nothing arriving armed the timerfd";

    ASSERT_TRUE(bytesUntilTheTimerFdIsAsked(pump, line, log));
    ASSERT_EQ(log.settings.size(), 1u);
    const auto& armed = log.settings[0];
    EXPECT_EQ(armed.flags, TFD_TIMER_ABSTIME);
    EXPECT_EQ(armed.value.it_interval.tv_sec, 0);
    EXPECT_EQ(armed.value.it_interval.tv_nsec, 1'000'000);
    // The first tick 10 us after a change of the reading: the next one after
    // the moment it was armed (the reading may have moved on while the time
    // was being worked out).
    const nanoseconds first = seconds(armed.value.it_value.tv_sec) +
                              nanoseconds(armed.value.it_value.tv_nsec) -
                              platform::steadyOrigin().time_since_epoch();
    EXPECT_EQ((first - microseconds(10)) % milliseconds(1), nanoseconds(0));
    const auto firstReading = duration_cast<milliseconds>(first).count();
    EXPECT_GE(firstReading, std::int64_t{armed.reading});
    EXPECT_LE(firstReading, std::int64_t{armed.reading} + 1);

    const int takenBefore = line.bytesTaken;
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(delayEnds(pump, 1, &line));
    EXPECT_GE(line.bytesTaken - takenBefore, 49);  // the last may still be on its way
    EXPECT_EQ(log.settings.size(), 1u) << "the timerfd was armed again";

    for (int i = 0; i < 200 && log.settings.size() == 1; ++i) ASSERT_TRUE(delayEnds(pump, 1));
    ASSERT_EQ(log.settings.size(), 2u) << "the timerfd ticks on while nothing arrives";
    EXPECT_EQ(log.settings[1].value.it_value.tv_sec, 0);
    EXPECT_EQ(log.settings[1].value.it_value.tv_nsec, 0);
}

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
