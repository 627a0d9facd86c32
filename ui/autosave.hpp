#pragma once

// What saves every spectrum for the window, seen from the window: a consumer
// of the measurement's records, a few counters for the status line, and an
// end that never waits. Closing the window, unticking Save Every Spectrum or
// choosing another folder retires the autosave: it finishes its queue (one
// flush to disk per file) on a thread of its own while the window goes on.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "export/saver.hpp"
#include "spectrum/consumer.hpp"

namespace ui {

class Autosave {
  public:
    /// How far saving has come.
    struct Counters {
        int spectraWritten = 0;  ///< spectra whose every file or row was written
        int notSaved = 0;        ///< spectra that could not be saved
        int backlog = 0;         ///< spectra handed over and not yet written
    };
    /// Told that saving failed, with a sentence for the operator; called on
    /// the writing thread.
    using ErrorCallback = std::function<void(const std::string& message)>;
    /// Makes an autosave for a folder; the window's default writes with
    /// exporting::Saver, tests put slow or failing ones in its place.
    using Factory =
        std::function<std::unique_ptr<Autosave>(exporting::Saver::Settings, ErrorCallback)>;

    virtual ~Autosave() = default;
    /// What the measurement hands its records to.
    virtual spectrum::SpectrumConsumer& consumer() = 0;
    virtual Counters counters() const = 0;
    virtual const std::filesystem::path& folder() const = 0;
    /// The error callback is not called any more once this returns.
    virtual void disarm() = 0;

    /// The default factory: exporting::Saver.
    static std::unique_ptr<Autosave> make(exporting::Saver::Settings settings,
                                          ErrorCallback onError);
    /// Returns at once: the autosave is disarmed, then finishes its queue and
    /// is deleted on a thread of its own (exporting::Retire; the program's end
    /// waits for it with exporting::WaitForRetired once its window is gone).
    static void retire(std::unique_ptr<Autosave> autosave);
};

}  // namespace ui
