/*
 * Puts exporting::Saver behind the Autosave interface and moves its lengthy end off the caller's
 * thread. Series events pass straight through to the saver, and counters are copied out whenever
 * they are asked for.
 */
#include "ui/autosave.hpp"

#include "export/retire.hpp"

namespace ui {

namespace {

// The autosave over exporting::Saver, whose counters say what is waiting and
// what could not be saved.
class SaverAutosave final : public Autosave, private spectrum::SpectrumConsumer {
  public:
    SaverAutosave(exporting::Saver::Settings settings, ErrorCallback onError)
        : m_saver(std::move(settings), std::move(onError)) {}

    // SpectrumConsumer is a private base, so code outside the class gets at the callbacks through
    // this reference. It is valid only as long as the autosave, so it must leave the measurement
    // before retire.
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
    void disarm() override { m_saver.disarm(); }

  private:
    void seriesStarted(const spectrum::SeriesInfo& info) override { m_saver.seriesStarted(info); }
    void spectrumReceived(const std::shared_ptr<const spectrum::Record>& record) override {
        m_saver.spectrumReceived(record);
    }
    void spectrumMissing(int index) override { m_saver.spectrumMissing(index); }
    void seriesEnded(const spectrum::SeriesSummary& summary) override {
        m_saver.seriesEnded(summary);
    }

    exporting::Saver m_saver;
};

}  // namespace

std::unique_ptr<Autosave> Autosave::make(exporting::Saver::Settings settings,
                                         ErrorCallback onError) {
    return std::make_unique<SaverAutosave>(std::move(settings), std::move(onError));
}

void Autosave::retire(std::unique_ptr<Autosave> autosave) {
    if (!autosave) return;
    // Disarmed before the handover: the queue may still fail later, when the owner that the error
    // callback refers to is already gone.
    autosave->disarm();
    // Deleting it waits for its queue: that happens off the caller's thread.
    exporting::Retire(std::move(autosave));
}

}  // namespace ui
