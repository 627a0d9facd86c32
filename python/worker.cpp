#include "python/worker.hpp"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QObject>
#include <chrono>
#include <future>

#include "platform/event_pump.hpp"
#include "python/session.hpp"

namespace pyspecscan {

namespace {
const FailureError kShutDown(Failure{
    "Error", "specscan has shut down (the interpreter is exiting): nothing more runs"});
}  // namespace

void Task::finish(std::exception_ptr error) {
    {
        const std::lock_guard lock(m_mutex);
        m_error = std::move(error);
        m_finished = true;
    }
    m_done.notify_all();
}

bool Task::waitFor(int timeoutMs) {
    std::unique_lock lock(m_mutex);
    return m_done.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [this] { return m_finished; });
}

void Task::wait() {
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [this] { return m_finished; });
}

std::exception_ptr Task::error() const {
    const std::lock_guard lock(m_mutex);
    return m_error;
}

Worker& Worker::instance() {
    // Never destroyed: the thread may still be in Qt's hands at exit.
    static Worker* worker = new Worker;
    return *worker;
}

Worker::Worker() {
    // The thread hands its context over through a promise: the promise's
    // state is shared, so the thread may still be setting it when the
    // constructor has already returned with the value.
    std::promise<QObject*> started;
    std::future<QObject*> context = started.get_future();
    m_thread = std::thread([this, started = std::move(started)]() mutable {
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "specscan";
            static char* argv[] = {name, nullptr};
            platform::preferLeanEventDispatcher();
            new QCoreApplication(argc, argv);  // kept for the life of the process
        }
        auto* context = new QObject;  // lives on this thread
        started.set_value(context);
        run(context);
    });
    m_context = context.get();
}

void Worker::run(QObject* context) {
    QEventLoop loop;
    QObject::connect(context, &QObject::destroyed, &loop, &QEventLoop::quit);
    loop.exec();
}

std::shared_ptr<Task> Worker::post(std::function<void()> work) {
    auto task = std::make_shared<Task>();
    const std::lock_guard lock(m_mutex);
    if (m_stopped) {
        // Nothing runs any more: the caller hears so instead of a success.
        task->finish(std::make_exception_ptr(kShutDown));
        return task;
    }
    QMetaObject::invokeMethod(
        m_context,
        [task, work = std::move(work)] {
            try {
                work();
                task->finish(nullptr);
            } catch (...) {
                task->finish(std::current_exception());
            }
        },
        Qt::QueuedConnection);
    return task;
}

void Worker::interject(std::function<void()> work) {
    const std::lock_guard lock(m_mutex);
    if (m_stopped) return;
    QMetaObject::invokeMethod(m_context, std::move(work), Qt::QueuedConnection);
}

void Worker::shutdown() {
    {
        const std::lock_guard lock(m_mutex);
        if (m_stopped) return;
        m_stopped = true;
        QObject* context = m_context;
        QMetaObject::invokeMethod(
            context, [context] { delete context; }, Qt::QueuedConnection);
    }
    m_thread.join();
}

}  // namespace pyspecscan
