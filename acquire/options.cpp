/*
 * Turns the argument list into an Options value to run with, or into an exit code with the text to
 * print. The argument with the optional value is taken out first, then Qt's parser splits the
 * rest, and the values are checked one after another; the first refusal ends the work. Checks that
 * combine options come after the options they depend on: the parameter limits after all three
 * texts, the mode's needs after the dark, the reference and the default mode are settled. The
 * helpers at the top build the help text and check numbers.
 */
#include "acquire/options.hpp"

#include <QCommandLineParser>
#include <cmath>
#include <limits>

#include "acquire/console.hpp"
#include "export/format_registry.hpp"
#include "measurement/limits.hpp"
#include "measurement/measurement.hpp"
#include "processing/processing.hpp"

namespace acquire {

namespace {

/// The longest series the instrument takes.
constexpr int kMaxSeries = static_cast<int>(measurement::limits::kMaxSpectra);

/// The formats written when --format is not given, as --format takes them.
QString defaultFormatWords() {
    // A default-constructed Formats is also what Options starts with, so the help names the
    // formats a run without --format uses.
    QStringList words;
    for (const exporting::FileFormat* format : exporting::Formats().chosen()) {
        words << QString::fromUtf8(format->word);
    }
    return words.join(QLatin1Char(','));
}

namespace limits = measurement::limits;

// The placeholders are filled in two rounds: the first arg() call takes %1 to %5, the second the
// lowest four left, %6 to %9. The second round also scans the text put in by the first, so the
// analysis usage and the word lists must not contain a percent sign followed by a digit. A new
// placeholder has to keep this numbering.
QString usage() {
    return QStringLiteral(
               "Usage: specscan-acquire [options]\n"
               "Runs a series of spectra on a 2048-pixel array spectrometer without a window\n"
               "and saves every spectrum as it arrives.\n"
               "\n"
               "Instrument:\n"
               "  --port DEVICE            the serial device (default %1); a /dev/serial/by-id\n"
               "                           name is followed to its device\n"
               "  --simulate               use the simulated instrument instead\n"
               "  --list-ports             list the serial devices present and exit\n"
               "\n"
               "Series (read like the window's boxes; the defaults are the boxes' own):\n"
               "  --integration-time TEXT  integration time in ms, at least %6 (default 5.0)\n"
               "  --averages TEXT          exposures summed per spectrum, %7 (default 1)\n"
               "  --measurements TEXT      spectra in the series, %8 (default 1)\n"
               "                           integration time x averages at most %9 ms, so\n"
               "                           that each spectrum comes within the reply wait\n"
               "\n"
               "Saving:\n"
               "  --out DIR                folder for the files (default: the current folder);\n"
               "                           created when missing\n"
               "  --format LIST            any of %4 (default %5)\n"
               "\n"
               "Processing (the files then carry raw and processed values):\n"
               "  --dark FILE              a spectrum CSV file of ours to use as the dark\n"
               "  --reference FILE         a spectrum CSV file of ours to use as the reference\n"
               "  --take-dark N            first acquire N spectra with the light blocked and\n"
               "                           keep their mean as the dark\n"
               "  --no-prompt              after --take-dark, go on without waiting for Enter\n"
               "  --mode MODE              %3\n"
               "                           (default: dark-subtracted with a dark, else counts)\n"
               "  --boxcar N               half-width of a moving average, 0 to 50 (default 0)\n"
               "\n"
               "%2"
               "\n"
               "Output:\n"
               "  --quiet                  no progress; messages and problems only\n"
               "  -h, --help               show this text\n"
               "  -v, --version            show the version\n"
               "\n"
               "Exit codes:\n"
               "  0  every spectrum of the series was received and saved, with the\n"
               "     instrument's serial number and calibration\n"
               "  1  some spectra are missing (timed out, cut short by a signal, line lost)\n"
               "     or could not be saved; or the instrument reported an error, answered\n"
               "     nothing, or gave no serial number or no calibration (the files kept\n"
               "     then lack it)\n"
               "  2  bad usage or bad parameters (more than 65535 averages included);\n"
               "     nothing was acquired\n"
               "  3  the port could not be opened\n")
        .arg(kDefaultPort, AnalysisUsage(), QString::fromStdString(spectrum::CommandWordList()),
             QString::fromStdString(exporting::FormatWords(",", ",")), defaultFormatWords())
        .arg(QString::fromStdString(limits::numberText(limits::kMinIntegrationTimeMs)),
             QStringLiteral("%1 to %2").arg(limits::kMinAverages).arg(limits::kMaxAverages),
             QStringLiteral("%1 to %2").arg(limits::kMinSpectra).arg(limits::kMaxSpectra),
             QString::fromStdString(limits::numberText(limits::kMaxExposureMs)));
}

/// Refuses parameter texts that ask for what the Python module refuses, with
/// the same limits and sentences. A text the window's rules refuse, an
/// integration time beyond single precision and more averages than the
/// instrument echoes are left for the scan to report as it always has
/// ("Input Error", "Floating point overflow.", the averages echo).
outcome::Result<void> checkParameterRanges(const Options& options) {
    // Works on a copy, so "2,5" is checked as 2.5 while the options keep the text as typed.
    QString timeText = options.integrationTime;
    timeText.replace(QLatin1Char(','), QLatin1Char('.'));
    const auto time = measurement::ParseFloat(timeText);
    const auto averages = measurement::ParseInt64(options.averages);
    const auto count = measurement::ParseInt32(options.measurements);
    if (!time.ok || !averages.ok || !count.ok) return {};
    // Written as a negated comparison so that NaN, which compares false with everything, leaves
    // here together with infinity and values too large for a float.
    if (!(std::fabs(time.value) <= std::numeric_limits<float>::max())) return {};
    // The numbers as the scan takes them: the averages in 32 bits, the count in 16.
    const auto sentAverages = static_cast<std::uint32_t>(averages.value);
    // The conversion to 32 bits wraps: -1 becomes 4294967295 and is left to the scan, while
    // 4294967297 becomes 1 and is checked as 1.
    if (sentAverages > measurement::limits::kMaxAverages) return {};
    // In 16 signed bits 40000 becomes -25536 and 65536 becomes 0, so both leave here without a
    // refusal. 65537 becomes 1 and goes on, but the limits below then see the count as typed, not
    // the wrapped one.
    if (static_cast<std::int16_t>(static_cast<std::uint16_t>(count.value)) <= 0) return {};
    return measurement::limits::CheckSettings(
        static_cast<double>(time.value), sentAverages, count.value,
        {"--integration-time", "--averages", "--measurements"});
}

/// A whole number from the command line, or nullopt.
std::optional<int> wholeNumber(const QString& text) {
    // ok turns false for empty text, for a fraction such as "2.5" and for a number beyond int, so
    // these give nullopt instead of toInt's 0.
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    return ok ? std::optional<int>(value) : std::nullopt;
}

}  // namespace

QString ModeOptionName(spectrum::DisplayMode mode) {
    return QString::fromLatin1(spectrum::InfoOf(mode).commandWord);
}

// The exit code stays unset on the two paths that let the program go on: the port listing and the
// full set of options. Each other return sets it, and the options may then be filled only in part.
CommandLine ParseCommandLine(const QStringList& arguments) {
    CommandLine result;
    Options& options = result.options;

    QCommandLineParser parser;
    // Makes a single dash introduce a whole name: -quiet means --quiet, not the letters q, u, i, e
    // and t as separate options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // The parser keeps its own copy of the option; the returned one serves as the key for isSet()
    // and value() later on.
    const auto valued = [&parser](const char* name, const char* valueName) {
        QCommandLineOption option(QString::fromLatin1(name), QString(),
                                  QString::fromLatin1(valueName));
        parser.addOption(option);
        return option;
    };
    // Without a value name the parser expects no value, so the argument after a flag is read on
    // its own.
    const auto flag = [&parser](const QStringList& names) {
        QCommandLineOption option(names);
        parser.addOption(option);
        return option;
    };
    const auto port = valued("port", "DEVICE");
    const auto simulate = flag({QStringLiteral("simulate")});
    const auto listPorts = flag({QStringLiteral("list-ports")});
    const auto integrationTime = valued("integration-time", "TEXT");
    const auto averages = valued("averages", "TEXT");
    const auto measurements = valued("measurements", "TEXT");
    const auto out = valued("out", "DIR");
    const auto format = valued("format", "LIST");
    const auto dark = valued("dark", "FILE");
    const auto reference = valued("reference", "FILE");
    const auto takeDark = valued("take-dark", "N");
    const auto noPrompt = flag({QStringLiteral("no-prompt")});
    const auto mode = valued("mode", "MODE");
    const auto boxcar = valued("boxcar", "N");
    const auto quiet = flag({QStringLiteral("quiet")});
    const AnalysisParserOptions analysisOptions = AddAnalysisOptions(parser);
    const auto help = flag({QStringLiteral("h"), QStringLiteral("help")});
    const auto version = flag({QStringLiteral("v"), QStringLiteral("version")});

    // A refusal is one line and the way to the help: the whole help would
    // push the line that matters off the screen.
    const auto fail = [&result](const QString& message) {
        // Both texts go in with one arg() call, so a "%1" the user typed, quoted in the message,
        // is not taken for a placeholder. Line breaks become spaces to keep the refusal on one
        // line.
        result.err = QStringLiteral("%1%2\n%1Try 'specscan-acquire --help' for the options.\n")
                         .arg(QLatin1String(kPrefix),
                              QString(message).replace(QLatin1Char('\n'), QLatin1Char(' ')));
        result.exitCode = kExitUsage;
        return result;
    };

    // This has to happen before parse(), which knows no --auto-integration-time and would refuse
    // it; a target after it, as in "--auto-integration-time 30000", would count as a positional
    // argument. The removal is done on a copy because the caller's list is const.
    QStringList parsed = arguments;
    if (const auto taken = TakeAutoIntegrationArgument(parsed, options.analysis); !taken)
        return fail(QString::fromStdString(taken.error().message));
    // Unlike process(), parse() neither prints nor exits, so errors, help and version all travel
    // back in the result.
    if (!parser.parse(parsed)) return fail(parser.errorText());
    // Help comes before the checks on values, so it is shown even beside a bad one, and it wins
    // over --version. An unknown option is still refused first, by parse().
    if (parser.isSet(help)) {
        result.out = usage();
        result.exitCode = kExitSaved;
        return result;
    }
    if (parser.isSet(version)) {
        result.out = QStringLiteral("specscan-acquire %1\n").arg(QLatin1String(SPECSCAN_VERSION));
        result.exitCode = kExitSaved;
        return result;
    }
    if (!parser.positionalArguments().isEmpty()) {
        return fail(
            QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().first()));
    }
    options.listPorts = parser.isSet(listPorts);
    // Returns before the remaining options are looked at, so a conflict such as --port with
    // --simulate goes unreported when only the list is wanted.
    if (options.listPorts) return result;

    // Asks whether --port was given rather than looking at options.port, which holds the default
    // device even without it.
    if (parser.isSet(port) && parser.isSet(simulate)) {
        return fail(QStringLiteral("--port and --simulate cannot be used together."));
    }
    if (parser.isSet(port)) {
        options.port = parser.value(port);
        if (options.port.isEmpty()) return fail(QStringLiteral("--port needs a device path."));
    }
    options.simulate = parser.isSet(simulate);
    // Each text replaces its default only when given; an empty text that was given does replace it
    // and goes to the check below.
    if (parser.isSet(integrationTime)) options.integrationTime = parser.value(integrationTime);
    if (parser.isSet(averages)) options.averages = parser.value(averages);
    if (parser.isSet(measurements)) options.measurements = parser.value(measurements);
    // Needs all three texts in place, since the limits also cover the product of integration time
    // and averages.
    if (const auto checked = checkParameterRanges(options); !checked) {
        return fail(QString::fromStdString(checked.error().message));
    }
    if (parser.isSet(out)) {
        options.outDir = parser.value(out);
        if (options.outDir.isEmpty()) return fail(QStringLiteral("--out needs a folder."));
    }
    if (parser.isSet(format)) {
        const auto formats = exporting::ParseFormats(parser.value(format).toStdString());
        if (!formats) {
            return fail(QStringLiteral("--format takes a list of %1, such as csv,series; '%2' "
                                       "is not one.")
                            .arg(QString::fromStdString(exporting::FormatWords(", ", " and ")),
                                 parser.value(format)));
        }
        options.formats = *formats;
    }
    options.quiet = parser.isSet(quiet);

    // value() gives an empty string for an option that was not given, which the options take as
    // "none". The isSet() tests below tell that apart from a file name given as empty text.
    options.darkFile = parser.value(dark);
    options.referenceFile = parser.value(reference);
    if (parser.isSet(dark) && options.darkFile.isEmpty()) {
        return fail(QStringLiteral("--dark needs a file."));
    }
    if (parser.isSet(reference) && options.referenceFile.isEmpty()) {
        return fail(QStringLiteral("--reference needs a file."));
    }
    if (parser.isSet(takeDark)) {
        // Zero is refused here because takeDark uses it for "no dark series"; the upper limit is
        // that of an ordinary series.
        const auto n = wholeNumber(parser.value(takeDark));
        if (!n || *n < 1 || *n > kMaxSeries) {
            return fail(QStringLiteral("--take-dark takes a number of spectra from 1 to %1.")
                            .arg(kMaxSeries));
        }
        if (parser.isSet(dark)) {
            return fail(QStringLiteral("--dark and --take-dark cannot be used together."));
        }
        options.takeDark = *n;
    }
    options.noPrompt = parser.isSet(noPrompt);
    // A mode given by name stands even when there is a dark: --dark with --mode counts stays at
    // counts. The default below relies on darkFile and takeDark having been read already.
    if (parser.isSet(mode)) {
        const QString name = parser.value(mode);
        const auto found = spectrum::ModeFromCommandWord(name.toStdString());
        if (!found) {
            return fail(QStringLiteral("--mode takes %1; '%2' is not one.")
                            .arg(QString::fromStdString(spectrum::CommandWordList()), name));
        }
        options.mode = *found;
    } else if (options.takeDark > 0 || !options.darkFile.isEmpty()) {
        // A dark is given to be used: without a mode, it is subtracted.
        options.mode = spectrum::DisplayMode::DarkSubtracted;
    }
    if (parser.isSet(boxcar)) {
        // Two steps give two refusals: text that is no whole number is answered here, a number
        // outside the range by the processing module's own message.
        const auto n = wholeNumber(parser.value(boxcar));
        if (!n) {
            return fail(QStringLiteral("--boxcar takes a whole number from %1 to %2.")
                            .arg(processing::kMinBoxcarHalfWidth)
                            .arg(processing::kMaxBoxcarHalfWidth));
        }
        const auto checked = processing::CheckBoxcarHalfWidth(*n);
        if (!checked) return fail(QString::fromStdString(checked.error().message));
        options.boxcarHalfWidth = *n;
    }
    if (const auto read = ReadAnalysisOptions(parser, analysisOptions, options.analysis); !read) {
        return fail(QString::fromStdString(read.error().message));
    }
    // A dark still to be taken counts as present, since its series runs before the main one.
    const bool haveDark = options.takeDark > 0 || !options.darkFile.isEmpty();
    const bool haveReference = !options.referenceFile.isEmpty();
    // Must follow the choice of the default mode, so that the mode in force is tested. A mode that
    // needs a reference is refused with both needs named, even when one of them was met.
    if (!processing::ModeAvailable(options.mode, haveDark, haveReference)) {
        return fail(QStringLiteral("--mode %1 needs %2.")
                        .arg(ModeOptionName(options.mode),
                             processing::NeedsReference(options.mode)
                                 ? QStringLiteral("a dark (--dark or --take-dark) and a "
                                                  "reference (--reference)")
                                 : QStringLiteral("a dark (--dark or --take-dark)")));
    }
    return result;
}

}  // namespace acquire
