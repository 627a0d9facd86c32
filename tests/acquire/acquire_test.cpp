// The headless program's pieces: its command line, the lines it prints for
// messages and progress, and how the progress keeps the end of a series.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "acquire/console.hpp"
#include "acquire/options.hpp"
#include "acquire/progress.hpp"
#include "export/format_registry.hpp"

namespace {

using acquire::CommandLine;
using acquire::ParseCommandLine;

// Drives the command-line parser, the console and the progress display directly, without running
// an acquisition. Arguments go to ParseCommandLine as a QStringList, and the returned exit code,
// output texts and options are compared. A set exit code means the program would end there, after
// help, a version or a refusal; an empty one means the options are to be used. Console and
// Progress write into a temporary file through Captured, which reads the text back with its
// carriage returns and escape sequences.
CommandLine parse(std::initializer_list<const char*> arguments) {
    // The list starts with the program's name, as argv does, so the arguments under test begin at
    // the second entry.
    QStringList list{QStringLiteral("specscan-acquire")};
    for (const char* argument : arguments) list << QString::fromUtf8(argument);
    return ParseCommandLine(list);
}

/// Everything written to a stream, read back.
class Captured {
  public:
    // std::tmpfile opens the file in binary for both writing and reading, so line ends and escape
    // bytes come back unchanged.
    Captured() : m_file(std::tmpfile()) {}
    // Closing also removes the file. Each test declares its Captured before the Console that
    // writes to it, so the stream is destroyed last and outlives its user.
    ~Captured() { std::fclose(m_file); }
    std::FILE* stream() { return m_file; }
    // Returns the whole file from its first byte, whatever was read before. Reading runs to the
    // end of the file, so a later write appends and a second call returns the old text with the
    // new.
    std::string text() {
        // A stream open in both directions needs a flush or a reposition between writing and
        // reading; the rewind then starts the reading at the first byte.
        std::fflush(m_file);
        std::rewind(m_file);
        std::string out;
        char buffer[512];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, m_file)) > 0) out.append(buffer, n);
        return out;
    }

  private:
    std::FILE* m_file;
};

struct RefusalCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // ASCII letters, digits and underscores, as GoogleTest requires.
    const char* name;
    std::vector<const char*> arguments;
    // The start of the message after the "specscan-acquire: " prefix. A row may stop early, as
    // "--out needs a folder" does, when the rest of the sentence does not matter.
    const char* message;
};

class Refusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, EndsWithCodeTwoOneLineAndTheHint) {
    // The list is built here because parse() takes an initializer_list, which cannot be made from
    // the vector in the table.
    QStringList list{QStringLiteral("specscan-acquire")};
    for (const char* argument : GetParam().arguments) list << QString::fromUtf8(argument);
    const CommandLine result = ParseCommandLine(list);
    // Must stop the test when the code is empty, since the next line dereferences it.
    ASSERT_TRUE(result.exitCode.has_value());
    EXPECT_EQ(*result.exitCode, acquire::kExitUsage);
    EXPECT_TRUE(result.out.isEmpty());
    EXPECT_TRUE(result.err.startsWith(QStringLiteral("specscan-acquire: ") +
                                      QString::fromUtf8(GetParam().message)))
        << qPrintable(result.err);
    // The message on one line, then the way to the help, and nothing else.
    const QStringList lines = result.err.split(QLatin1Char('\n'));
    // Two lines that each end in a newline split into three parts, the last one empty. The
    // assertion stops the test before an index could run past a shorter list.
    ASSERT_EQ(lines.size(), 3) << qPrintable(result.err);
    EXPECT_EQ(lines[1], QStringLiteral("specscan-acquire: Try 'specscan-acquire --help' for the "
                                       "options."));
    EXPECT_EQ(lines[2], QString());
}

// Some rows fix more than a limit. With a time of -5 and 0 averages both wrong, the time is the
// one reported. 4294967296 is 2^32, whose low 32 bits are all zero, so the averages are reported
// as 0, while 65537 measurements are reported unwrapped. "0,0001" shows that a comma is read as
// the decimal sign. The last row has two values that pass alone but multiply to 6000 x 2 = 12000
// ms, above the 9000 ms limit.
INSTANTIATE_TEST_SUITE_P(
    Acquire, Refusal,
    testing::Values(
        RefusalCase{"unknown_option", {"--frobnicate"}, "Unknown option 'frobnicate'"},
        RefusalCase{"missing_value", {"--port"}, "Missing value after '--port'"},
        RefusalCase{"stray_argument", {"COM1"}, "Unexpected argument 'COM1'"},
        RefusalCase{"port_and_simulate",
                    {"--port", "/dev/ttyS0", "--simulate"},
                    "--port and --simulate cannot be used together"},
        RefusalCase{"empty_port", {"--port="}, "--port needs a device path"},
        RefusalCase{"empty_out", {"--out="}, "--out needs a folder"},
        RefusalCase{"unknown_format", {"--format", "csv,pdf"}, "--format takes a list"},
        RefusalCase{"empty_format", {"--format", ""}, "--format takes a list"},
        RefusalCase{"unknown_mode", {"--mode", "reflectance"}, "--mode takes counts"},
        RefusalCase{"boxcar_above",
                    {"--boxcar", "51"},
                    "The boxcar half-width must be from 0 to 50; 51 is out of range"},
        RefusalCase{"boxcar_below",
                    {"--boxcar", "-1"},
                    "The boxcar half-width must be from 0 to 50; -1 is out of range"},
        RefusalCase{
            "boxcar_text", {"--boxcar", "five"}, "--boxcar takes a whole number from 0 to 50"},
        RefusalCase{
            "take_dark_zero", {"--take-dark", "0"}, "--take-dark takes a number of spectra"},
        RefusalCase{"take_dark_too_many",
                    {"--take-dark", "32768"},
                    "--take-dark takes a number of spectra from 1 to 32767"},
        RefusalCase{"dark_twice",
                    {"--take-dark", "3", "--dark", "d.csv"},
                    "--dark and --take-dark cannot be used together"},
        RefusalCase{"mode_without_dark",
                    {"--mode", "dark-subtracted"},
                    "--mode dark-subtracted needs a dark"},
        RefusalCase{"mode_without_reference",
                    {"--mode", "transmission", "--take-dark", "2"},
                    "--mode transmission needs a dark (--dark or --take-dark) and a reference"},
        // What the Python module refuses, with the same limits and sentences.
        RefusalCase{"time_negative_averages_zero",
                    {"--integration-time", "-5", "--averages", "0"},
                    "--integration-time must be at least 0.001 ms, not -5"},
        RefusalCase{
            "time_zero", {"--integration-time", "0"}, "--integration-time must be at least"},
        RefusalCase{
            "time_tiny", {"--integration-time", "1e-9"}, "--integration-time must be at least"},
        RefusalCase{"time_comma_tiny",
                    {"--integration-time", "0,0001"},
                    "--integration-time must be at least 0.001 ms, not 0.0001"},
        RefusalCase{
            "averages_zero", {"--averages", "0"}, "--averages must be from 1 to 65535, not 0"},
        RefusalCase{"averages_wrap_to_zero",
                    {"--averages", "4294967296"},
                    "--averages must be from 1 to 65535, not 0"},
        RefusalCase{"measurements_wrap",
                    {"--measurements", "65537"},
                    "--measurements must be from 1 to 32767, not 65537"},
        RefusalCase{"exposure_beyond_the_reply_wait",
                    {"--integration-time", "6000", "--averages", "2"},
                    "--integration-time x --averages must be at most 9000 ms, so that each "
                    "spectrum comes within the 10 s reply wait; 6000 x 2 is 12000 ms"}),
    [](const auto& info) { return std::string(info.param.name); });

// The accepted side of the refusal table. 4.5 ms x 2000 averages is exactly the 9000 ms allowed,
// and 0.001 ms x 65535 is only 65.535 ms, so the largest number of averages passes with the
// shortest time.
TEST(AcquireCommandLine, TheLimitsThemselvesPass) {
    for (const auto& arguments :
         {std::vector<const char*>{"--integration-time", "0.001", "--measurements", "32767"},
          std::vector<const char*>{"--integration-time", "4,5", "--averages", "2000"},
          std::vector<const char*>{"--integration-time", "0.001", "--averages", "65535"}}) {
        QStringList list{QStringLiteral("specscan-acquire")};
        for (const char* argument : arguments) list << QString::fromUtf8(argument);
        const CommandLine result = ParseCommandLine(list);
        EXPECT_FALSE(result.exitCode.has_value()) << qPrintable(result.err);
    }
}

TEST(AcquireCommandLine, HelpListsTheOptionsAndTheExitCodes) {
    const CommandLine result = parse({"--help"});
    // Comparing the optional with a plain value also fails when it is empty, so no separate
    // has_value check is needed.
    ASSERT_EQ(result.exitCode, acquire::kExitSaved);
    for (const char* option :
         {"--port DEVICE", "--simulate", "--integration-time TEXT", "--averages TEXT",
          "--measurements TEXT", "--out DIR", "--format LIST", "--quiet", "--version",
          "--list-ports", "--dark FILE", "--reference FILE", "--mode MODE", "--boxcar N",
          "--take-dark N", "--no-prompt"}) {
        EXPECT_TRUE(result.out.contains(QLatin1String(option))) << option;
    }
    // The newline and the spaces around each digit tie the match to the start of a help line, so a
    // 1 or a 2 inside an option's description does not count.
    for (const char* code : {"\n  0  ", "\n  1  ", "\n  2  ", "\n  3  "}) {
        EXPECT_TRUE(result.out.contains(QLatin1String(code))) << code;
    }
    EXPECT_EQ(parse({"-h"}).out, result.out);
}

// --format offers exactly the registry's formats: its help lists their words
// and the default ones, each word chooses its format, and a refusal names them.
TEST(AcquireCommandLine, FormatOffersTheRegistrysFormats) {
    // Both lists are joined in the registry's order, with a comma only once something is in the
    // list, to match the text the help must print.
    std::string words, defaults;
    for (const exporting::FileFormat& format : exporting::FileFormats()) {
        words += (words.empty() ? "" : ",") + std::string(format.word);
        if (format.chosenByDefault)
            defaults += (defaults.empty() ? "" : ",") + std::string(format.word);
        // The word is read as a C string up to its terminating zero, so each word in the registry
        // must be zero-terminated.
        const CommandLine chosen = parse({"--format", format.word.data()});
        ASSERT_FALSE(chosen.exitCode.has_value()) << qPrintable(chosen.err);
        EXPECT_EQ(chosen.options.formats, exporting::Formats::Of({format.word}));
    }
    const QString help = parse({"--help"}).out;
    // The match runs from the option's indent to the newline, so a missing, extra or reordered
    // word in the help fails it.
    EXPECT_TRUE(help.contains(QString::fromStdString("  --format LIST            any of " + words +
                                                     " (default " + defaults + ")\n")))
        << qPrintable(help);
    // Relies on the registry having no format with the word png; adding one would call for another
    // word here and in the expected sentence.
    const CommandLine refused = parse({"--format", "png"});
    EXPECT_EQ(refused.exitCode, acquire::kExitUsage);
    EXPECT_TRUE(refused.err.contains(
        QString::fromStdString("--format takes a list of " + exporting::FormatWords(", ", " and ") +
                               ", such as csv,series; 'png' is not one.")))
        << qPrintable(refused.err);
}

TEST(AcquireCommandLine, VersionNamesTheProgram) {
    const CommandLine result = parse({"--version"});
    ASSERT_EQ(result.exitCode, acquire::kExitSaved);
    // SPECSCAN_VERSION has to be a string literal set by the build, because it is joined to its
    // neighbours at compile time.
    EXPECT_EQ(result.out, QStringLiteral("specscan-acquire " SPECSCAN_VERSION "\n"));
}

TEST(AcquireCommandLine, DefaultsAreTheWindowsOwnBoxes) {
    const CommandLine result = parse({});
    ASSERT_FALSE(result.exitCode.has_value()) << qPrintable(result.err);
    const acquire::Options& options = result.options;
    EXPECT_EQ(options.port, QStringLiteral("/dev/ttyS0"));
    EXPECT_FALSE(options.simulate);
    // The parameters are kept as text, and the leading spaces are part of the default: "5.0" would
    // not compare equal.
    EXPECT_EQ(options.integrationTime, QStringLiteral("  5.0"));
    EXPECT_EQ(options.averages, QStringLiteral(" 1"));
    EXPECT_EQ(options.measurements, QStringLiteral(" 1"));
    EXPECT_EQ(options.outDir, QStringLiteral("."));
    EXPECT_EQ(options.formats, exporting::Formats::Of({"csv", "series"}));
    EXPECT_EQ(options.mode, spectrum::DisplayMode::Counts);
    EXPECT_FALSE(options.quiet);
}

TEST(AcquireCommandLine, TakesEveryValueAsGivenWithoutReadingTheParameterTexts) {
    // The parameter texts are read later, by the window's rules: here any text passes.
    const CommandLine result =
        parse({"--simulate", "--integration-time", "1e99", "--averages", "$FF", "--measurements",
               " x", "--out", "spectra", "--format", "jcamp", "--quiet", "--dark", "d.csv",
               "--reference=r.csv", "--mode", "absorbance", "--boxcar", "50"});
    ASSERT_FALSE(result.exitCode.has_value()) << qPrintable(result.err);
    const acquire::Options& options = result.options;
    EXPECT_TRUE(options.simulate);
    EXPECT_EQ(options.integrationTime, QStringLiteral("1e99"));
    EXPECT_EQ(options.averages, QStringLiteral("$FF"));
    EXPECT_EQ(options.measurements, QStringLiteral(" x"));
    EXPECT_EQ(options.outDir, QStringLiteral("spectra"));
    EXPECT_EQ(options.formats, exporting::Formats::Of({"jcamp"}));
    EXPECT_TRUE(options.quiet);
    EXPECT_EQ(options.darkFile, QStringLiteral("d.csv"));
    // Given as --reference=r.csv while the dark came as two arguments, so both ways of passing a
    // value are covered.
    EXPECT_EQ(options.referenceFile, QStringLiteral("r.csv"));
    EXPECT_EQ(options.mode, spectrum::DisplayMode::Absorbance);
    // 50 is the highest half-width accepted; the refusal table has 51 as the first one out of
    // range.
    EXPECT_EQ(options.boxcarHalfWidth, 50);
}

// A dark from a file and one taken at the start both change the default mode from Counts to
// DarkSubtracted when --mode is absent.
TEST(AcquireCommandLine, ADarkWithoutAModeIsSubtracted) {
    for (const auto& arguments : {std::vector<const char*>{"--take-dark", "4", "--no-prompt"},
                                  std::vector<const char*>{"--dark", "d.csv"}}) {
        QStringList list{QStringLiteral("specscan-acquire")};
        for (const char* argument : arguments) list << QString::fromUtf8(argument);
        const CommandLine result = ParseCommandLine(list);
        ASSERT_FALSE(result.exitCode.has_value()) << qPrintable(result.err);
        EXPECT_EQ(result.options.mode, spectrum::DisplayMode::DarkSubtracted);
    }
    // An explicit --mode wins over that default: the dark is still to be taken, yet the mode stays
    // Counts.
    const CommandLine counted = parse({"--take-dark", "4", "--mode", "counts"});
    EXPECT_EQ(counted.options.mode, spectrum::DisplayMode::Counts);
    EXPECT_EQ(counted.options.takeDark, 4);
    EXPECT_FALSE(counted.options.noPrompt);
}

TEST(AcquireCommandLine, ListPortsNeedsNothingElse) {
    const CommandLine result = parse({"--list-ports"});
    // Parsing only records the request and sets no exit code, so listing the ports is left to
    // whoever uses the options.
    ASSERT_FALSE(result.exitCode.has_value());
    EXPECT_TRUE(result.options.listPorts);
}

// A bar leaves its line open so that the next one can overwrite it. A message that follows must
// therefore close that line first, or it would be written onto the end of the bar.
TEST(AcquireConsole, MessagesArePrefixedLinesAndEndABarFirst) {
    Captured captured;
    acquire::Console console(captured.stream());
    acquire::ConsoleMessageSink sink(console);
    QStringList seen;
    sink.onMessage = [&seen](const QString& text) { seen << text; };
    sink.showMessage(QStringLiteral("COM1 not present"));
    console.bar(QStringLiteral("[#..] 1/3"));
    console.bar(QStringLiteral("[##.] 2/3"));
    sink.showError(QStringLiteral("Floating point overflow."));
    console.bar(QStringLiteral("[###] 3/3"));
    console.endBar();
    // The second call finds no open bar and must write nothing; the expected text has a single
    // newline after 3/3.
    console.endBar();
    // Each bar is a carriage return, the text and ESC[K, which erases to the end of the line so
    // that nothing of a longer earlier bar remains.
    EXPECT_EQ(captured.text(),
              "specscan-acquire: COM1 not present\n"
              "\r[#..] 1/3\x1b[K\r[##.] 2/3\x1b[K\n"
              "specscan-acquire: Floating point overflow.\n"
              "\r[###] 3/3\x1b[K\n");
    // The callback gets messages and errors alike, in order and without the program's prefix.
    EXPECT_EQ(seen, (QStringList{QStringLiteral("COM1 not present"),
                                 QStringLiteral("Floating point overflow.")}));
}

struct BarCase {
    const char* name;
    int done, total, missing;
    double rate;
    // Seconds. An empty value leaves the time out of the text, while 0.0 is written as "0:00
    // left".
    std::optional<double> left;
    const char* text;
};

class Bar : public testing::TestWithParam<BarCase> {};

TEST_P(Bar, ShowsDoneOfTotalTheRateAndTheTimeLeft) {
    const BarCase& c = GetParam();
    // The text is converted to std::string so that the comparison with the C string is by content
    // and a failure prints both.
    EXPECT_EQ(acquire::BarText(c.done, c.total, c.missing, c.rate, c.left).toStdString(), c.text);
}

// The bar has 30 cells, and the filled part is rounded down: 99 of 100 gives 29.7, so 29 cells,
// and 1 of 32767 gives none. Hours appear only when needed: 13106.4 s is 3 h, 38 min and 26 s, but
// 1.06 s is "0:01". The missing count is written only when it is not zero.
INSTANTIATE_TEST_SUITE_P(
    Acquire, Bar,
    testing::Values(
        BarCase{"start", 0, 100, 0, 0.0, std::nullopt,
                "[..............................] 0/100  0.0 spectra/s"},
        BarCase{"half", 50, 100, 0, 47.24, 1.06,
                "[###############...............] 50/100  47.2 spectra/s  0:01 left"},
        BarCase{"missing", 99, 100, 3, 40.0, 0.0,
                "[#############################.] 99/100  40.0 spectra/s  0:00 left  3 missing"},
        BarCase{"hours", 1, 32767, 0, 2.5, 13106.4,
                "[..............................] 1/32767  2.5 spectra/s  3:38:26 left"},
        BarCase{"done", 7, 7, 0, 12.0, 0.0,
                "[##############################] 7/7  12.0 spectra/s  0:00 left"}),
    [](const auto& info) { return std::string(info.param.name); });

// Only the index is set, since the progress lines expected here name a spectrum by its number; the
// other fields keep their defaults.
std::shared_ptr<const spectrum::Record> recordAt(int index) {
    auto record = std::make_shared<spectrum::Record>();
    record->index = index;
    return record;
}

TEST(AcquireProgress, PrintsALinePerSpectrumAndKeepsHowTheSeriesEnded) {
    Captured captured;
    acquire::Console console(captured.stream());
    int saved = 0;
    // The saved count comes from a callback asked anew for each line. Changing the variable after
    // the first spectrum therefore shows as "0 saved" on line one and "1 saved" on the next two.
    acquire::Progress progress(console, acquire::ProgressStyle::Lines, QStringLiteral("spectrum"),
                               [&saved] { return saved; });
    EXPECT_FALSE(progress.started());
    spectrum::SeriesInfo info;
    info.seriesLength = 3;
    progress.seriesStarted(info);
    progress.spectrumReceived(recordAt(1));
    saved = 1;
    // Gives two lines: the reason, with the program's prefix, then the usual progress line with
    // "missing" in place of "received".
    progress.spectrumMissing(2);
    progress.spectrumReceived(recordAt(3));
    // The summary stays empty until seriesEnded hands it over, so an empty one tells that the
    // series has not ended.
    EXPECT_FALSE(progress.summary().has_value());
    spectrum::SeriesSummary summary{3, 2, 1, spectrum::SeriesEnd::Completed};
    progress.seriesEnded(summary);

    EXPECT_EQ(captured.text(),
              "spectrum 1 of 3 received, 0 saved\n"
              // Why it is missing: nothing came for it (the receive buffer is empty).
              "specscan-acquire: spectrum 2 did not come within 10 s\n"
              "spectrum 2 of 3 missing, 1 saved\n"
              "spectrum 3 of 3 received, 1 saved\n");
    EXPECT_TRUE(progress.started());
    ASSERT_TRUE(progress.summary().has_value());
    EXPECT_EQ(progress.summary()->received, 2);
    EXPECT_EQ(progress.summary()->missing, 1);
}

TEST(AcquireProgress, QuietPrintsNothingAndABarEndsWithItsLine) {
    for (const auto style : {acquire::ProgressStyle::None, acquire::ProgressStyle::Bar}) {
        Captured captured;
        acquire::Console console(captured.stream());
        // No callback for the saved count is passed here, unlike in the test above.
        acquire::Progress progress(console, style, QStringLiteral("dark spectrum"));
        spectrum::SeriesInfo info;
        info.seriesLength = 2;
        progress.seriesStarted(info);
        progress.spectrumReceived(recordAt(1));
        progress.spectrumReceived(recordAt(2));
        progress.seriesEnded({2, 2, 0, spectrum::SeriesEnd::Completed});
        const std::string text = captured.text();
        if (style == acquire::ProgressStyle::None) {
            EXPECT_EQ(text, "");
        } else {
            // The first and the last state are always drawn; the line is ended once.
            EXPECT_EQ(text.rfind("\r[", 0), 0u) << text;
            // Only the count is compared, not the rate that follows it.
            EXPECT_NE(text.find("] 2/2  "), std::string::npos) << text;
            EXPECT_EQ(text.back(), '\n');
            // Together with the check of the last character, this proves that the one newline
            // comes after the final bar and that none was written between the bars.
            EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
        }
    }
}

// A saved count of -1 stands for none and drops the ", N saved" part; 0 is a real count and is
// written, as in the first line of the series test.
TEST(AcquireSpectrumLine, LeavesTheSavedCountOutWhenThereIsNone) {
    EXPECT_EQ(acquire::SpectrumLine(QStringLiteral("dark spectrum"), 2, 5, true, -1),
              QStringLiteral("dark spectrum 2 of 5 received"));
}

}  // namespace
