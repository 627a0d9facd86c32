#include "python/worker.hpp"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QObject>
#include <chrono>

#include "platform/event_pump.hpp"

namespace pyspecscan {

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
    std::mutex mutex;
    std::condition_variable ready;
    bool started = false;
    m_thread = std::thread([&] {
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "specscan";
            static char* argv[] = {name, nullptr};
            platform::preferLeanEventDispatcher();
            new QCoreApplication(argc, argv);  // kept for the life of the process
        }
        auto* context = new QObject;  // lives on this thread
        {
            const std::lock_guard lock(mutex);
            m_context = context;
            started = true;
        }
        ready.notify_all();
        run();
    });
    std::unique_lock lock(mutex);
    ready.wait(lock, [&] { return started; });
}

void Worker::run() {
    QEventLoop loop;
    QObject::connect(m_context, &QObject::destroyed, &loop, &QEventLoop::quit);
    loop.exec();
}

std::shared_ptr<Task> Worker::post(std::function<void()> work) {
    auto task = std::make_shared<Task>();
    const std::lock_guard lock(m_mutex);
    if (m_stopped) {
        task->finish(nullptr);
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
