#pragma once

// One run of specscan-acquire: the same connection and scan sequences the
// window runs, with the command line's texts in the parameter boxes, every
// spectrum saved as it arrives, and an exit code that says how it went.

#include <QEventLoop>
#include <memory>
#include <optional>

#include "acquire/console.hpp"
#include "acquire/options.hpp"
#include "export/formats.hpp"
#include "measurement/measurement.hpp"
#include "spectrum/record.hpp"

namespace sim {
class Instrument;
}

namespace acquire {

class Acquisition {
  public:
    /// stderrIsTerminal chooses the progress bar; stdinIsTerminal lets
    /// --take-dark wait for Enter.
    Acquisition(Options options, Console& console, bool stderrIsTerminal, bool stdinIsTerminal);
    ~Acquisition();
    Acquisition(const Acquisition&) = delete;
    Acquisition& operator=(const Acquisition&) = delete;

    /// Runs everything and returns the exit code. Needs a QCoreApplication.
    int run();
    /// SIGINT or SIGTERM: ends whatever runs at once, like Close Communication.
    /// Call from the event loop (not from a signal handler).
    void interrupt();

  private:
    /// The settings checks that need no instrument; the exit code when one fails.
    std::optional<int> checkSettings();
    /// Opens COM1 (or the simulated instrument) and runs the connection sequence.
    std::optional<int> connect();
    /// Creates the output folder when missing; the exit code when it cannot be.
    std::optional<int> prepareFolder();
    /// Takes the mean of --take-dark spectra as the dark.
    std::optional<int> takeDark();
    /// The series itself, saved; returns the exit code.
    int acquireSeries();
    /// Waits for Enter on standard input, or until interrupted.
    void waitForEnter();
    /// A box was printed: acts on the reason the sequence showed it for.
    void onMessage();
    /// The line printed for a box of the sequences.
    QString reword(const QString& text) const;
    /// Says what the connection sequence did not read.
    std::optional<int> checkReadings();
    std::optional<int> loadProcessingFiles();
    /// Reads the parameter texts as the scan will; the exit code when they are refused.
    std::optional<int> checkParameters();

    // The analysis steps (acquire/analysis_outputs.cpp).
    /// Refuses a trend the calibration does not cover.
    std::optional<int> checkAnalysis();
    /// --auto-integration-time: finds the time and puts it in the box.
    std::optional<int> findIntegrationTime();

    Options m_options;
    Console& m_console;
    const bool m_stderrIsTerminal;
    const bool m_stdinIsTerminal;
    ConsolePanel m_panel;
    ConsoleMessageSink m_sink;
    measurement::Measurement m_measurement;
    std::unique_ptr<sim::Instrument> m_instrument;
    std::shared_ptr<const spectrum::Record> m_dark;
    std::shared_ptr<const spectrum::Record> m_reference;
    std::optional<exporting::SpectrumFile> m_darkFile;
    std::optional<exporting::SpectrumFile> m_referenceFile;
    bool m_portFailed = false;
    /// Boxes the sequences showed (an instrument's error, a failed write, the
    /// line lost): each means the files may not be what was asked for.
    int m_problems = 0;
    /// The connection read no serial number or no calibration: the files lack it.
    bool m_incomplete = false;
    bool m_interrupted = false;
    QEventLoop* m_prompt = nullptr;  ///< the wait for Enter, while it runs
};

}  // namespace acquire
