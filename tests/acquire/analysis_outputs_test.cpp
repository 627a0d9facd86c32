// The analysis options of specscan-acquire: how the command line reads them,
// and whole runs on the simulated instrument whose peaks and trend files are
// read back against the series file written beside them.

#include "acquire/analysis_outputs.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "acquire/acquisition.hpp"
#include "acquire/options.hpp"
#include "analysis/trend.hpp"
#include "export/formats.hpp"
#include "sim/spectrum.hpp"
#include "spectrum/record.hpp"
#include "tests/export/sample.hpp"

namespace {

namespace fs = std::filesystem;

acquire::CommandLine parse(std::initializer_list<const char*> arguments) {
    QStringList list{QStringLiteral("specscan-acquire")};
    for (const char* argument : arguments) list << QString::fromUtf8(argument);
    return acquire::ParseCommandLine(list);
}

struct OptionCase {
    const char* name;
    std::vector<const char*> arguments;
    bool peaks;
    const char* trend;    // as FormatTrendSpec writes it
    double autoTarget;    // 0: none
    const char* refusal;  // part of the refusal; empty when accepted
};

class AnalysisOption : public testing::TestWithParam<OptionCase> {};

TEST_P(AnalysisOption, IsReadOrRefused) {
    const OptionCase& c = GetParam();
    QStringList list{QStringLiteral("specscan-acquire")};
    for (const char* a : c.arguments) list << QString::fromUtf8(a);
    const acquire::CommandLine result = acquire::ParseCommandLine(list);
    if (*c.refusal) {
        ASSERT_EQ(result.exitCode, acquire::kExitUsage);
        EXPECT_TRUE(result.err.contains(QString::fromUtf8(c.refusal))) << result.err.toStdString();
        return;
    }
    ASSERT_FALSE(result.exitCode.has_value()) << result.err.toStdString();
    const acquire::AnalysisOptions& a = result.options.analysis;
    EXPECT_EQ(a.peaks, c.peaks);
    EXPECT_EQ(analysis::FormatTrendSpec(a.trend), c.trend);
    EXPECT_EQ(a.autoTarget.value_or(0.0), c.autoTarget);
}

INSTANTIATE_TEST_SUITE_P(
    Acquire, AnalysisOption,
    testing::Values(
        OptionCase{"none", {}, false, "", 0, ""}, OptionCase{"peaks", {"--peaks"}, true, "", 0, ""},
        OptionCase{"trend", {"--trend", "450,550:10"}, false, "450,550:10", 0, ""},
        OptionCase{"auto_default", {"--auto-integration-time"}, false, "", 0.8, ""},
        OptionCase{"auto_then_option", {"--auto-integration-time", "--peaks"}, true, "", 0.8, ""},
        OptionCase{"auto_target",
                   {"--auto-integration-time", "0.6", "--measurements", "3"},
                   false,
                   "",
                   0.6,
                   ""},
        OptionCase{"auto_equals", {"--auto-integration-time=0.7"}, false, "", 0.7, ""},
        OptionCase{"auto_last_with_target",
                   {"--peaks", "--auto-integration-time", "0.5"},
                   true,
                   "",
                   0.5,
                   ""},
        OptionCase{"trend_without_spec", {"--trend"}, false, "", 0, "Missing value after"},
        OptionCase{"trend_word",
                   {"--trend", "blue"},
                   false,
                   "",
                   0,
                   "--trend: \"blue\" is not a wavelength in nm"},
        OptionCase{"trend_five", {"--trend", "1,2,3,4,5"}, false, "", 0, "at most 4"},
        OptionCase{"auto_above_range",
                   {"--auto-integration-time", "1.5"},
                   false,
                   "",
                   0,
                   "'1.5' is not a target"},
        OptionCase{
            "auto_percent", {"--auto-integration-time=80"}, false, "", 0, "'80' is not a target"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AcquireAnalysisHelp, ListsTheAnalysisOptions) {
    const QString help = parse({"--help"}).out;
    for (const char* option : {"--peaks", "--trend LIST", "--auto-integration-time [TARGET]"}) {
        EXPECT_TRUE(help.contains(QLatin1String(option))) << option;
    }
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

fs::path onlyFile(const fs::path& folder, const std::string& ending) {
    fs::path found;
    int count = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().ends_with(ending)) {
            found = entry.path();
            ++count;
        }
    }
    EXPECT_EQ(count, 1) << ending;
    return found;
}

// The rows of a CSV file of ours after its metadata and header, split at commas.
std::vector<std::vector<std::string>> rows(const std::string& text, std::string* header = nullptr) {
    std::vector<std::vector<std::string>> out;
    std::istringstream in(text);
    std::string line;
    bool headerSeen = false;
    while (std::getline(in, line)) {
        if (line.starts_with('#')) continue;
        if (!headerSeen) {
            headerSeen = true;
            if (header) *header = line;
            continue;
        }
        std::vector<std::string> fields;
        std::size_t start = 0;
        while (true) {
            const std::size_t comma = line.find(',', start);
            fields.push_back(line.substr(start, comma - start));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        out.push_back(fields);
    }
    return out;
}

int run(acquire::Options options) {
    std::FILE* sink = std::tmpfile();
    acquire::Console console(sink);
    acquire::Acquisition acquisition(std::move(options), console, false, false);
    const int code = acquisition.run();
    std::fclose(sink);
    return code;
}

// The lamp's lines in every peaks file, the trend's values those of the
// series file, and the series run at the integration time found first.
TEST(AcquireAnalysisRun, PeaksTrendAndIntegrationTimeOnTheSimulatedLamp) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    acquire::Options options;
    options.simulate = true;
    options.quiet = true;
    options.measurements = QStringLiteral("3");
    options.outDir = dir.path();
    options.analysis.peaks = true;
    options.analysis.trend = analysis::ParseTrendSpec("435.83,546.07:5").value();
    options.analysis.autoTarget = 0.8;
    ASSERT_EQ(run(options), acquire::kExitSaved);

    const fs::path folder = dir.path().toStdString();
    const auto series = exporting::ReadSeriesCsv(readFile(onlyFile(folder, "-series.csv")));
    ASSERT_TRUE(series) << series.error().message;
    ASSERT_EQ(series->rows.size(), 3u);
    // The series ran at the time found: its highest point near 80 % of full scale.
    const float chosen = series->rows[0].integrationTimeMs;
    EXPECT_NE(chosen, 5.0f);
    for (const auto& row : series->rows) {
        EXPECT_EQ(row.saturatedCount, 0);
        EXPECT_NEAR(*std::max_element(row.values.begin(), row.values.end()) / 65535.0, 0.8, 0.05);
    }

    // The trend holds exactly the series' values at those pixels.
    const spectrum::WavelengthAxis axis(sim::defaultCoefficients());
    const auto columns =
        analysis::ResolveTrend(analysis::ParseTrendSpec("435.83,546.07:5").value(), axis.values())
            .value();
    std::string header;
    const auto trend = rows(readFile(onlyFile(folder, "-trend.csv")), &header);
    EXPECT_EQ(header, "Index,Host Time,Seconds,435.83 nm,546.07 nm band 5 nm");
    ASSERT_EQ(trend.size(), 3u);
    for (std::size_t r = 0; r < trend.size(); ++r) {
        const auto expected = analysis::TrendValues(series->rows[r].values, columns);
        ASSERT_EQ(trend[r].size(), 5u);
        EXPECT_EQ(std::stoi(trend[r][0]), series->rows[r].index);
        EXPECT_EQ(exporting::ParseIsoTime(trend[r][1]), series->rows[r].hostTimeMs);
        EXPECT_EQ(std::stod(trend[r][3]), expected[0]);
        EXPECT_EQ(std::stod(trend[r][4]), expected[1]);
    }

    // Every spectrum has its peaks file with the lamp's twenty lines, and the
    // series' peaks file has them all.
    int peakFiles = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (!name.ends_with("-peaks.csv") || name.ends_with("-series-peaks.csv")) continue;
        ++peakFiles;
        const auto peaks = rows(readFile(entry.path()), &header);
        EXPECT_EQ(header, "Wavelength,Pixel,Height,FWHM,FWHM Pixels,Prominence,Saturated");
        ASSERT_EQ(peaks.size(), sim::emissionLines().size()) << name;
        for (std::size_t k = 0; k < peaks.size(); ++k) {
            EXPECT_NEAR(std::stod(peaks[k][0]), sim::emissionLines()[k].wavelength, 0.05);
        }
    }
    EXPECT_EQ(peakFiles, 3);
    const auto seriesPeaks = rows(readFile(onlyFile(folder, "-series-peaks.csv")));
    EXPECT_EQ(seriesPeaks.size(), 3 * sim::emissionLines().size());
}

// At 20 ms the lamp saturates the tops of five lines and a stretch of the
// continuum: each clipped line is one row, marked, at full scale and at the
// middle of its saturated pixels, and the flanks of the plateau give no row.
TEST(AcquireAnalysisRun, SaturatedLinesAreOneMarkedRowEach) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    acquire::Options options;
    options.simulate = true;
    options.quiet = true;
    options.integrationTime = QStringLiteral("20");
    options.outDir = dir.path();
    options.analysis.peaks = true;
    ASSERT_EQ(run(options), acquire::kExitSaved);

    const fs::path folder = dir.path().toStdString();
    std::vector<bool> saturated;
    for (const auto& row : rows(readFile(onlyFile(folder, "_0001.csv")))) {
        saturated.push_back(row.at(3) == "1");
    }
    ASSERT_EQ(saturated.size(), std::size_t(spectrum::PixelCount));
    std::string header;
    const auto peaks = rows(readFile(onlyFile(folder, "_0001-peaks.csv")), &header);
    EXPECT_EQ(header, "Wavelength,Pixel,Height,FWHM,FWHM Pixels,Prominence,Saturated");
    int marked = 0;
    for (const auto& peak : peaks) {
        const double nm = std::stod(peak.at(0));
        const double pixel = std::stod(peak.at(1));
        const auto line =
            std::min_element(sim::emissionLines().begin(), sim::emissionLines().end(),
                             [&](const auto& a, const auto& b) {
                                 return std::abs(a.wavelength - nm) < std::abs(b.wavelength - nm);
                             });
        // Half a pixel is about 0.22 nm; a clipped line on a sloping continuum
        // may lie a little further from the middle of its run.
        EXPECT_NEAR(line->wavelength, nm, 0.3) << "a peak at " << nm << " nm is no line";
        const bool clipped = saturated.at(std::size_t(std::floor(pixel))) ||
                             saturated.at(std::size_t(std::ceil(pixel)));
        EXPECT_EQ(peak.at(6), clipped ? "1" : "0") << nm << " nm";
        if (!clipped) continue;
        ++marked;
        EXPECT_EQ(peak.at(2), "65535") << nm << " nm";
        int first = int(std::floor(pixel)), last = int(std::ceil(pixel));
        while (first > 0 && saturated.at(std::size_t(first - 1))) --first;
        while (last + 1 < spectrum::PixelCount && saturated.at(std::size_t(last + 1))) ++last;
        EXPECT_EQ(pixel, (first + last) / 2.0) << nm << " nm";
    }
    EXPECT_EQ(marked, 5);
}

// The simulator answers at once, so the analysis files of the first spectrum
// would be on disk before the Saver names the series: every file, spectra,
// series, peaks and trend alike, must still carry the one stem of the series.
TEST(AcquireAnalysisRun, EveryFileOfTheSeriesSharesOneStem) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    acquire::Options options;
    options.simulate = true;
    options.quiet = true;
    options.measurements = QStringLiteral("2");
    options.outDir = dir.path();
    options.formats = exporting::Formats::Of({"csv", "series"});
    options.analysis.peaks = true;
    options.analysis.trend = analysis::ParseTrendSpec("500").value();
    ASSERT_EQ(run(options), acquire::kExitSaved);

    const fs::path folder = dir.path().toStdString();
    const std::string seriesName = onlyFile(folder, "-series.csv").filename().string();
    const std::string stem = seriesName.substr(0, seriesName.size() - strlen("-series.csv"));
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    const std::set<std::string> expected = {stem + "_0001.csv",       stem + "_0002.csv",
                                            stem + "-series.csv",     stem + "_0001-peaks.csv",
                                            stem + "_0002-peaks.csv", stem + "-series-peaks.csv",
                                            stem + "-trend.csv"};
    EXPECT_EQ(names, expected);
}

// Lets no file of this process grow while it lives, as a full disk would;
// puts the limit back when it goes.
class DiskFull {
  public:
    DiskFull() : m_handler(signal(SIGXFSZ, SIG_IGN)) { getrlimit(RLIMIT_FSIZE, &m_previous); }
    ~DiskFull() {
        setrlimit(RLIMIT_FSIZE, &m_previous);
        signal(SIGXFSZ, m_handler);
    }
    void fill() {
        rlimit none = m_previous;
        none.rlim_cur = 0;
        setrlimit(RLIMIT_FSIZE, &none);
    }

  private:
    rlimit m_previous{};
    decltype(SIG_IGN) m_handler;
};

// The disk fills after two spectra of a long series saved with their peaks:
// the operator hears once of each kind of file that could not be written,
// not of every file of every spectrum that follows.
TEST(AcquireAnalysisWriter, AFullDiskIsToldOncePerKindOfFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const fs::path folder = dir.path().toStdString();
    acquire::AnalysisOptions options;
    options.peaks = true;
    acquire::AnalysisWriter writer(options, 0, {});
    std::mutex mutex;
    std::vector<std::string> told;
    DiskFull disk;
    {
        exporting::Saver::Settings settings;
        settings.folder = folder;
        settings.formats = exporting::Formats::Of({"csv", "series"});
        settings.companion = &writer;
        int spectra = 0;
        settings.beforeEachWrite = [&] {
            if (++spectra == 3) disk.fill();
        };
        exporting::Saver saver(std::move(settings), [&](const std::string& message) {
            std::lock_guard lock(mutex);
            told.push_back(message);
        });
        constexpr int kLength = 20;
        spectrum::SeriesInfo info;
        info.seriesLength = kLength;
        info.serialNumber = "SPX204817";
        info.axis = exporttest::sampleAxis();
        info.startedMs = 1797455112345;
        saver.seriesStarted(info);
        for (int index = 1; index <= kLength; ++index) {
            saver.spectrumReceived(
                exporttest::sampleRecord(spectrum::Kind::SingleExposure, index, "SPX204817"));
        }
        saver.seriesEnded({kLength, kLength, 0, spectrum::SeriesEnd::Completed});
        saver.finish();
        const auto counters = saver.counters();
        EXPECT_EQ(counters.spectraWritten, 2);
        EXPECT_EQ(counters.notSaved, kLength - 2);
        // Each spectrum from the third: its file, its series row, its peaks
        // file and its rows of the series' peaks.
        EXPECT_GE(counters.errors, 4 * (kLength - 2));
    }
    std::lock_guard lock(mutex);
    ASSERT_EQ(told.size(), 3u) << testing::PrintToString(told);
    const char* starts[] = {"Cannot save spectrum 3: ", "Cannot save the peaks of spectrum 3: ",
                            "Cannot save the peaks of spectrum 3 in the series' peaks file: "};
    for (std::size_t i = 0; i < told.size(); ++i) {
        EXPECT_TRUE(told[i].starts_with(starts[i])) << told[i];
        EXPECT_NE(told[i].find("File too large"), std::string::npos) << told[i];
    }
    EXPECT_TRUE(fs::exists(folder / "20261216-210512_SPX204817_0002-peaks.csv"));
    EXPECT_FALSE(fs::exists(folder / "20261216-210512_SPX204817_0003-peaks.csv"));
}

TEST(AcquireAnalysisRun, TrendOutsideTheCalibrationAcquiresNothing) {
    QTemporaryDir dir;
    acquire::Options options;
    options.simulate = true;
    options.quiet = true;
    options.outDir = dir.path();
    options.analysis.trend = analysis::ParseTrendSpec("1500").value();
    EXPECT_EQ(run(options), acquire::kExitUsage);
    EXPECT_TRUE(fs::is_empty(dir.path().toStdString()));
}

}  // namespace
