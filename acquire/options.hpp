#pragma once

// The command line of specscan-acquire: what to acquire, where to save it, and
// how to process it. The parameter texts are kept as typed; the scan reads
// them by the same rules as the window's boxes.

#include <QString>
#include <QStringList>
#include <optional>

#include "acquire/analysis_outputs.hpp"
#include "export/files.hpp"
#include "spectrum/processed.hpp"

namespace acquire {

/// The exit codes, as --help and the README list them.
enum ExitCode : int {
    kExitSaved = 0,  ///< every spectrum was received and saved, with serial number and calibration
    kExitMissing =
        1,           ///< spectra missing, an instrument error, no answer, no serial or calibration
    kExitUsage = 2,  ///< bad usage or bad parameters; nothing was acquired
    kExitPortFailed = 3,  ///< the port could not be opened
};

/// The serial device used when neither --port nor --simulate is given.
inline const QString kDefaultPort = QStringLiteral("/dev/ttyS0");

/// Everything the command line asks for.
struct Options {
    QString port = kDefaultPort;
    bool simulate = false;
    /// The parameter texts; their defaults are what the window's boxes show at start.
    QString integrationTime = QStringLiteral("  5.0");
    QString averages = QStringLiteral(" 1");
    QString measurements = QStringLiteral(" 1");
    QString outDir = QStringLiteral(".");
    exporting::Formats formats;
    bool quiet = false;
    bool listPorts = false;
    QString darkFile;       ///< a spectrum CSV file to use as the dark; empty for none
    QString referenceFile;  ///< a spectrum CSV file to use as the reference; empty for none
    spectrum::DisplayMode mode = spectrum::DisplayMode::Counts;
    int boxcarHalfWidth = 0;
    int takeDark = 0;  ///< spectra to average into a dark before the series; 0 for none
    bool noPrompt = false;
    AnalysisOptions analysis;  ///< --peaks, --trend, --auto-integration-time
};

/// What parsing the command line came to: options to run with, or an exit
/// code with the text to print (--help, --version, a refusal).
struct CommandLine {
    Options options;
    std::optional<int> exitCode;  ///< set when the program ends here
    QString out;                  ///< for standard output
    QString err;                  ///< for standard error
};

/// Parses the arguments, the program's name first.
CommandLine ParseCommandLine(const QStringList& arguments);

/// The name of a mode on the command line ("dark-subtracted").
QString ModeOptionName(spectrum::DisplayMode mode);

}  // namespace acquire
