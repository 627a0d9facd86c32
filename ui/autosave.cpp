#include "ui/autosave.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace ui {

namespace {

// The autosaves retired and still finishing their queues.
struct Retired {
    std::mutex mutex;
    std::condition_variable done;
    int pending = 0;
};

Retired& retired() {
    static Retired instance;
    return instance;
}

// The error callback behind a lock, so that disarming waits for a call in
// progress and no call starts after it.
class ArmedCallback {
  public:
    explicit ArmedCallback(Autosave::ErrorCallback callback) : m_callback(std::move(callback)) {}
    void operator()(const std::string& message) {
        const std::lock_guard lock(m_mutex);
        if (m_callback) m_callback(message);
    }
    void disarm() {
        const std::lock_guard lock(m_mutex);
        m_callback = nullptr;
    }

  private:
    std::mutex m_mutex;
    Autosave::ErrorCallback m_callback;
};

// The autosave over exporting::Saver, whose counters say what is waiting and
// what could not be saved.
class SaverAutosave final : public Autosave, private spectrum::SpectrumConsumer {
  public:
    SaverAutosave(exporting::Saver::Settings settings, ErrorCallback onError)
        : m_callback(std::make_shared<ArmedCallback>(std::move(onError))),
          m_saver(std::move(settings),
                  [callback = m_callback](const std::string& message) { (*callback)(message); }) {}

    spectrum::SpectrumConsumer& consumer() override { return *this; }

    Counters counters() const override {
        const exporting::Saver::Counters saved = m_saver.counters();
        Counters counters;
        counters.spectraWritten = saved.spectraWritten;
        counters.notSaved = saved.notSaved;
        counters.backlog = saved.backlog;
        return counters;
    }

    const std::filesystem::path& folder() const override { return m_saver.settings().folder; }
    void disarm() override { m_callback->disarm(); }

  private:
    void seriesStarted(const spectrum::SeriesInfo& info) override { m_saver.seriesStarted(info); }
    void spectrumReceived(const std::shared_ptr<const spectrum::Record>& record) override {
        m_saver.spectrumReceived(record);
    }
    void spectrumMissing(int index) override { m_saver.spectrumMissing(index); }
    void seriesEnded(const spectrum::SeriesSummary& summary) override {
        m_saver.seriesEnded(summary);
    }

    std::shared_ptr<ArmedCallback> m_callback;
    exporting::Saver m_saver;  ///< after the callback it calls
};

}  // namespace

std::unique_ptr<Autosave> Autosave::make(exporting::Saver::Settings settings,
                                         ErrorCallback onError) {
    return std::make_unique<SaverAutosave>(std::move(settings), std::move(onError));
}

void Autosave::retire(std::unique_ptr<Autosave> autosave) {
    if (!autosave) return;
    autosave->disarm();
    Retired& state = retired();
    {
        const std::lock_guard lock(state.mutex);
        ++state.pending;
    }
    // Deleting it waits for its queue: that happens here, off the caller's thread.
    std::thread([autosave = std::move(autosave)]() mutable {
        autosave.reset();
        Retired& state = retired();
        const std::lock_guard lock(state.mutex);
        --state.pending;
        state.done.notify_all();
    }).detach();
}

void Autosave::waitForRetired() {
    Retired& state = retired();
    std::unique_lock lock(state.mutex);
    state.done.wait(lock, [&] { return state.pending == 0; });
}

int Autosave::retiredPending() {
    Retired& state = retired();
    const std::lock_guard lock(state.mutex);
    return state.pending;
}

}  // namespace ui
