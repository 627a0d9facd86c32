#include "platform/event_pump.hpp"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include "platform/clock.hpp"

namespace platform {

struct QtEventPump::Impl {
    // Created on first use, on the thread that runs the delays (the GUI thread).
    QTimer* timer = nullptr;

    QTimer& get() {
        if (!timer) {
            timer = new QTimer;
            timer->setTimerType(Qt::PreciseTimer);
            // The timer's only job is to end a wait for the next message; its
            // timeout needs no handler, but a connection keeps Qt from
            // optimising the event away.
            QObject::connect(timer, &QTimer::timeout, [] {});
        }
        return *timer;
    }
};

QtEventPump::QtEventPump() : m_impl(new Impl) {}

QtEventPump::~QtEventPump() {
    delete m_impl->timer;
    delete m_impl;
}

void QtEventPump::setTimer(std::uint32_t ms) { m_impl->get().start(static_cast<int>(ms)); }

void QtEventPump::killTimer() {
    if (m_impl->timer) m_impl->timer->stop();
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

void setEventPump(EventPump* pump) { g_pump = pump; }

bool terminationRequested() { return g_termination; }
void requestTermination() { g_termination = true; }
void clearTermination() { g_termination = false; }

}  // namespace platform
