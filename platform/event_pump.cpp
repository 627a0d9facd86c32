#include "platform/event_pump.hpp"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include "platform/clock.hpp"

namespace platform {

struct QtEventPump::Impl {
    // Created on first use, on the thread that runs the delays (the GUI thread).
    std::unique_ptr<QTimer> timer;
    // Killed, but still running until its next tick. The delays of a wait
    // come one after another, so the timer is not torn down and set up again
    // for each of them: a tick that finds no delay took it up again stops it.
    bool killed = false;

    QTimer& get() {
        if (!timer) {
            timer = std::make_unique<QTimer>();
            timer->setTimerType(Qt::PreciseTimer);
            QObject::connect(timer.get(), &QTimer::timeout, [this] {
                if (killed) timer->stop();
            });
        }
        return *timer;
    }
};

QtEventPump::QtEventPump() : m_impl(std::make_unique<Impl>()) {}

QtEventPump::~QtEventPump() = default;

void QtEventPump::setTimer(std::uint32_t ms) {
    QTimer& timer = m_impl->get();
    m_impl->killed = false;
    const int interval = static_cast<int>(ms);
    if (!timer.isActive() || timer.interval() != interval) timer.start(interval);
}

void QtEventPump::killTimer() {
    m_impl->killed = true;
}

void QtEventPump::handleOneMessage() {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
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
