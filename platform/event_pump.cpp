#include "platform/event_pump.hpp"

#include <sys/timerfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <chrono>

#include "platform/clock.hpp"

namespace platform {

struct QtEventPump::Impl {
    // Created on first use, on the thread that runs the delays (the GUI thread).
    //
    // Two timers take turns as the shared timer. A QTimer rounds each wait up
    // to a whole millisecond from the moment it starts waiting, so that every
    // other event in the middle of an interval (a byte arriving, the port
    // ready for the next one) pushes its tick later. From the first such
    // event on, a timerfd that the event loop watches ticks instead: on the
    // clock the steady readings come from, exactly one interval after the
    // last time, just after the reading has moved on, so that a delay ends at
    // the first tick after its deadline, and whatever the program does after
    // that tick has nearly a whole millisecond before it would make the next
    // delay end a tick later. It costs a wake-up every millisecond and a read
    // for each tick, more than the QTimer (whose ticks drift later): once
    // kQuietTicks ticks have come with nothing between them, as in a reply
    // wait that nothing answers, the QTimer takes over again. A QTimer also
    // serves an interval of 0 and a system that gives no timerfd.
    static constexpr int kQuietTicks = 50;
    int fd = -2;  ///< -2: not tried yet, -1: none to be had, or given up
    TimerFdSetter setTime;
    std::unique_ptr<QSocketNotifier> notifier;
    std::unique_ptr<QTimer> timer;
    std::uint32_t interval = 0;
    bool fdActive = false;
    bool preferFd = false;  ///< another event came in the middle of an interval lately
    bool ticked = false;    ///< the message handled was (or included) a tick
    int quietTicks = 0;     ///< timerfd ticks since the last other event
    // Killed, but still running until its next tick. The delays of a wait
    // come one after another, so the timer is not torn down and set up again
    // for each of them: a tick that finds no delay took it up again stops it.
    bool killed = false;

    ~Impl() {
        // At exit the pump may go on another thread than the one that ran the
        // delays, while that one still watches the timer: it is left to the
        // system then, as a notifier may only be dropped by its own thread.
        if (notifier && notifier->thread() != QThread::currentThread()) {
            static_cast<void>(notifier.release());
            return;
        }
        notifier.reset();
        if (fd >= 0) ::close(fd);
    }

    bool haveFd() {
        if (fd == -2) {
            fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
            if (fd >= 0) {
                notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
                QObject::connect(notifier.get(), &QSocketNotifier::activated, [this] {
                    // Takes the expirations so that the notifier rests until the next.
                    std::uint64_t expirations = 0;
                    [[maybe_unused]] const ssize_t taken =
                        ::read(fd, &expirations, sizeof expirations);
                    ticked = true;
                    if (killed) stopFd();
                });
            }
        }
        return fd >= 0;
    }

    // False when the system refused the setting.
    bool startFd(std::uint32_t ms) {
        using namespace std::chrono;
        const nanoseconds period = milliseconds(ms);
        const nanoseconds sinceOrigin = steady_clock::now() - steadyOrigin();
        // The first tick just after the next change of the steady reading. A
        // timerfd never fires early, and both read the same clock.
        const nanoseconds first = steadyOrigin().time_since_epoch() +
                                  floor<milliseconds>(sinceOrigin) + milliseconds(1) +
                                  microseconds(10);
        const auto toTimespec = [](nanoseconds value) {
            return timespec{static_cast<time_t>(duration_cast<seconds>(value).count()),
                            static_cast<long>((value % seconds(1)).count())};
        };
        const itimerspec setting{toTimespec(period), toTimespec(first)};
        if (setTime(fd, TFD_TIMER_ABSTIME, setting) != 0) return false;
        fdActive = true;
        return true;
    }

    void stopFd() {
        fdActive = false;
        if (setTime(fd, 0, itimerspec{}) != 0) giveUpFd();
    }

    // A timerfd that could not be armed never ticks, and a delay waiting for
    // it would wait for ever; one that could not be disarmed would wake the
    // program every interval while nothing waits. Closing it ends both, and
    // the QTimer takes over. The notifier may be the one being handled, so it
    // is only disabled here; it goes with the pump.
    void giveUpFd() {
        notifier->setEnabled(false);
        ::close(fd);
        fd = -1;
        fdActive = false;
    }

    QTimer& qtimer() {
        if (!timer) {
            timer = std::make_unique<QTimer>();
            timer->setTimerType(Qt::PreciseTimer);
            QObject::connect(timer.get(), &QTimer::timeout, [this] {
                ticked = true;
                if (killed) timer->stop();
            });
        }
        return *timer;
    }

    // Runs the timer of the interval on the timer preferred now; only one of
    // the two runs.
    void run(std::uint32_t ms) {
        bool useFd = ms > 0 && preferFd && haveFd();
        if (useFd && (!fdActive || interval != ms) && !startFd(ms)) {
            giveUpFd();
            useFd = false;
        }
        if (useFd) {
            if (timer) timer->stop();
        } else {
            if (fdActive) stopFd();
            QTimer& t = qtimer();
            const int ival = static_cast<int>(ms);
            if (!t.isActive() || t.interval() != ival) t.start(ival);
        }
        interval = ms;
    }

    // Chooses the timer for the rest of the delay from what the message was.
    void afterMessage() {
        if (killed || interval == 0) return;
        if (!ticked) {
            quietTicks = 0;
            if (!preferFd) {
                preferFd = true;
                run(interval);
            }
        } else if (fdActive && ++quietTicks >= kQuietTicks) {
            preferFd = false;
            quietTicks = 0;
            run(interval);
        }
    }
};

QtEventPump::QtEventPump(TimerFdSetter setter) : m_impl(std::make_unique<Impl>()) {
    m_impl->setTime = setter ? std::move(setter) : [](int fd, int flags, const itimerspec& value) {
        return ::timerfd_settime(fd, flags, &value, nullptr);
    };
}

QtEventPump::~QtEventPump() = default;

void QtEventPump::setTimer(std::uint32_t ms) {
    m_impl->killed = false;
    m_impl->run(ms);
}

void QtEventPump::killTimer() {
    m_impl->killed = true;
}

void QtEventPump::handleOneMessage() {
    m_impl->ticked = false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    m_impl->afterMessage();
}

void FakeEventPump::handleOneMessage() {
    ++m_messages;
    m_clock.advance(m_stepMs);
    if (onMessage) onMessage(m_messages);
}

namespace {
EventPump* g_pump = nullptr;
TerminationFlag* g_termination = nullptr;  ///< the flag in use: the one created last
}  // namespace

void preferLeanEventDispatcher() {
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB")) qputenv("QT_NO_GLIB", "1");
}

EventPump& eventPump() {
    static QtEventPump real;
    return g_pump ? *g_pump : real;
}

void setEventPump(EventPump* pump) {
    g_pump = pump;
}

TerminationFlag::TerminationFlag() : m_outer(g_termination) {
    g_termination = this;
}

TerminationFlag::~TerminationFlag() {
    // Flags need not end in the reverse order of their creation: unlink this
    // one wherever it is in the chain.
    for (TerminationFlag** link = &g_termination; *link; link = &(*link)->m_outer) {
        if (*link == this) {
            *link = m_outer;
            break;
        }
    }
}

bool terminationRequested() {
    return g_termination && g_termination->requested();
}
void requestTermination() {
    if (g_termination) g_termination->request();
}
void clearTermination() {
    if (g_termination) g_termination->clear();
}

}  // namespace platform
