#pragma once

// The one thread of the Python module that runs every sequence. The
// measurement code pumps a Qt event loop and keeps its receive state once per
// process, so every sequence of every Spectrometer runs here, one after
// another, whichever Python thread asked for it. The thread owns the
// QCoreApplication when the process has none.

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QObject;

namespace pyspecscan {

/// One piece of work handed to the worker: done once it has run, with the
/// exception it threw, if any.
class Task {
  public:
    void finish(std::exception_ptr error);
    /// Waits up to timeoutMs; true when the task is done.
    bool waitFor(int timeoutMs);
    void wait();
    std::exception_ptr error() const;

  private:
    mutable std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::exception_ptr m_error;
};

class Worker {
  public:
    /// The worker, started on first use.
    static Worker& instance();
    /// Runs work on the worker thread after what was posted before.
    std::shared_ptr<Task> post(std::function<void()> work);
    /// Runs work on the worker thread as soon as it handles its next event,
    /// also from inside a running sequence's waits (to stop a series).
    void interject(std::function<void()> work);
    /// Ends the thread (at interpreter exit); a later post fails with an Error
    /// and runs nothing.
    void shutdown();

  private:
    Worker();
    /// The thread's loop, until context is deleted.
    void run(QObject* context);

    std::thread m_thread;
    QObject* m_context = nullptr;
    std::mutex m_mutex;
    bool m_stopped = false;
};

}  // namespace pyspecscan
