#include "platform/event_pump.hpp"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include "platform/clock.hpp"

namespace platform {

struct QtEventPump::Impl {
    // Created on first use, on the thread that runs the delays (the GUI thread).
    QTimer* timer = nullptr;
    // Killed, but still running until its next tick. The delays of a wait
    // come one after another, so the timer is not torn down and set up again
    // for each of them: a tick that finds no delay took it up again stops it.
    bool killed = false;

    QTimer& get() {
        if (!timer) {
            timer = new QTimer;
            timer->setTimerType(Qt::PreciseTimer);
            QObject::connect(timer, &QTimer::timeout, [this] {
                if (killed) timer->stop();
            });
        }
        return *timer;
    }
};

QtEventPump::QtEventPump() : m_impl(new Impl) {}

QtEventPump::~QtEventPump() {
    delete m_impl->timer;
    delete m_impl;
}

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
bool g_termination = false;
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

bool terminationRequested() {
    return g_termination;
}
void requestTermination() {
    g_termination = true;
}
void clearTermination() {
    g_termination = false;
}

}  // namespace platform
