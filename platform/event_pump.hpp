#pragma once

#include <cstdint>
#include <functional>
#include <memory>

struct itimerspec;

namespace platform {

/// The message loop as the delay sees it: one shared repeating timer and
/// "handle one message". The real pump runs Qt's event loop; a test pump moves
/// a fake clock instead, so delays and timeouts pass without waiting.
class EventPump {
  public:
    virtual ~EventPump() = default;
    /// (Re)starts the one shared repeating timer with the given interval. A
    /// nested delay replaces the timer of the delay it interrupts.
    virtual void setTimer(std::uint32_t ms) = 0;
    /// Stops the shared timer, whoever started it.
    virtual void killTimer() = 0;
    /// Handles one queued message or, when none is queued, waits for one (the
    /// shared timer guarantees that one comes).
    virtual void handleOneMessage() = 0;
};

/// Arms or disarms a timerfd as timerfd_settime does (0, or -1 with errno).
using TimerFdSetter = std::function<int(int fd, int flags, const itimerspec& value)>;

/// Runs QCoreApplication::processEvents(WaitForMoreEvents) with a repeating
/// timer as the shared timer: a QTimer while nothing but its ticks wakes the
/// loop, and from the first other event in the middle of an interval a
/// timerfd that ticks just after each change of the steady clock's reading,
/// until its ticks come alone again for a while. When the system refuses to
/// arm or disarm the timerfd, the QTimer takes over for good.
class QtEventPump final : public EventPump {
  public:
    /// setter arms the timerfd (timerfd_settime unless a test passes its own).
    explicit QtEventPump(TimerFdSetter setter = {});
    ~QtEventPump() override;
    QtEventPump(const QtEventPump&) = delete;
    QtEventPump& operator=(const QtEventPump&) = delete;
    void setTimer(std::uint32_t ms) override;
    void killTimer() override;
    void handleOneMessage() override;

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

class FakeClock;

/// Test pump: each message advances the fake clock by a step (1 ms by default)
/// and then runs an optional hook, through which a test delivers bytes, clicks
/// or a close request at a given moment. It counts the messages it handled.
class FakeEventPump final : public EventPump {
  public:
    explicit FakeEventPump(FakeClock& clock, std::uint32_t stepMs = 1)
        : m_clock(clock), m_stepMs(stepMs) {}
    void setTimer(std::uint32_t ms) override {
        m_timerMs = ms;
        m_timerActive = true;
        ++m_setTimerCalls;
    }
    void killTimer() override {
        m_timerActive = false;
        ++m_killTimerCalls;
    }
    void handleOneMessage() override;

    /// Called after every message with the number of messages handled so far.
    std::function<void(std::uint64_t)> onMessage;

    std::uint64_t messages() const { return m_messages; }
    std::uint64_t setTimerCalls() const { return m_setTimerCalls; }
    std::uint64_t killTimerCalls() const { return m_killTimerCalls; }
    bool timerActive() const { return m_timerActive; }
    std::uint32_t timerMs() const { return m_timerMs; }
    void resetCounts() { m_messages = m_setTimerCalls = m_killTimerCalls = 0; }

  private:
    FakeClock& m_clock;
    std::uint32_t m_stepMs;
    std::uint32_t m_timerMs = 0;
    bool m_timerActive = false;
    std::uint64_t m_messages = 0;
    std::uint64_t m_setTimerCalls = 0;
    std::uint64_t m_killTimerCalls = 0;
};

/// Makes the application use Qt's own event dispatcher instead of GLib's: a
/// reply wait wakes up every millisecond, and each wake-up runs about half the
/// instructions there. Call before the application object is created; a
/// QT_NO_GLIB already set in the environment is left as it is.
void preferLeanEventDispatcher();

/// The pump in use; a QtEventPump unless a test installed another.
EventPump& eventPump();
/// Installs a pump (not owned) or, with nullptr, goes back to the Qt pump.
void setEventPump(EventPump* pump);

/// The termination flag of one session: a main window (through its
/// measurement object), the headless program or a test owns one for its life.
/// It starts clear, so a second window or run is not ended by the first one's
/// close. While several exist, the one created last is the one in use.
class TerminationFlag {
  public:
    TerminationFlag();
    ~TerminationFlag();
    TerminationFlag(const TerminationFlag&) = delete;
    TerminationFlag& operator=(const TerminationFlag&) = delete;

    /// Sets the flag: every delay ends after the message it is handling.
    void request() { m_requested = true; }
    void clear() { m_requested = false; }
    bool requested() const { return m_requested; }

  private:
    bool m_requested = false;
    TerminationFlag* m_outer;  ///< the flag that was in use before this one
};

/// The flag in use is set (false when no flag exists). A delay that sees it
/// ends after the message it is handling.
bool terminationRequested();
/// Sets the flag in use, when one exists: the main window is asked to close.
void requestTermination();
/// Clears the flag in use, when one exists.
void clearTermination();

}  // namespace platform
