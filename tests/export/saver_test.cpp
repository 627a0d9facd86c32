// The Saver: every spectrum of a series lands in its files off the caller's
// thread, and a folder that cannot be written or a full disk is told once.
#include "export/saver.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "export/format_registry.hpp"
#include "export/retire.hpp"
#include "tests/export/sample.hpp"

namespace {

namespace fs = std::filesystem;
using spectrum::Kind;

using exporttest::contentOf;
using exporttest::namesIn;

// The messages the Saver reports, from whichever thread.
struct Messages {
    std::mutex mutex;
    std::vector<std::string> texts;
    exporting::Saver::ErrorCallback callback() {
        // The callback holds a pointer to this object, so a Messages must be declared before the
        // Saver that uses it and thus be destroyed after it.
        return [this](const std::string& text) {
            std::lock_guard lock(mutex);
            texts.push_back(text);
        };
    }
};

exporting::Saver::Settings settingsFor(const fs::path& folder, exporting::Formats formats,
                                       exporting::Saver::ProcessingHook process = {}) {
    exporting::Saver::Settings settings;
    settings.folder = folder;
    settings.formats = formats;
    settings.process = std::move(process);
    return settings;
}

// The slash in the serial number cannot stand in a file name, and the files carry SPX_204817
// instead. The start time is 21:05:12.345 UTC, which gives the 210512 in the stems the tests
// expect.
spectrum::SeriesInfo seriesInfo(int length) {
    spectrum::SeriesInfo info;
    info.seriesLength = length;
    info.serialNumber = "SPX/204817";
    info.axis = exporttest::sampleAxis();
    info.startedMs = 1797455112345;
    return info;
}

// Runs a series of n spectra through the consumer interface.
void runSeries(exporting::Saver& saver, int n) {
    // Indices run from 1 to n, as in the file names. The calls only hand work over, so a caller
    // must call finish() before it looks at files, counters or messages.
    saver.seriesStarted(seriesInfo(n));
    for (int index = 1; index <= n; ++index) {
        saver.spectrumReceived(
            exporttest::sampleRecord(spectrum::Kind::SingleExposure, index, "SPX/204817"));
    }
    saver.seriesEnded({n, n, 0, spectrum::SeriesEnd::Completed});
}

class SaverTest : public testing::Test {
  protected:
    void SetUp() override {
        // File names carry the local time, so the zone is pinned to UTC; otherwise the expected
        // stems would depend on the machine. tzset() makes the C library take up the changed
        // variable.
        setenv("TZ", "UTC0", 1);
        tzset();
        m_folder = m_dir.path().toStdString();
    }
    void TearDown() override {
        unsetenv("TZ");
        tzset();
    }
    // The folder and its content go away with the fixture. Savers are locals of the test bodies,
    // so they are destroyed, and their threads finished, before that.
    QTemporaryDir m_dir;
    fs::path m_folder;
};

// The Saver writes whatever the registry holds: each format chosen alone gives
// its own files, named with its extension, that its reader takes back.
TEST_F(SaverTest, EachFormatOfTheRegistryChosenAloneWritesItsOwnFiles) {
    const std::string stem = "20261216-210512_SPX_204817";
    for (const exporting::FileFormat& format : exporting::FileFormats()) {
        // A folder for each format keeps the comparison of names exact: a file written by another
        // format would show up as an extra name.
        const fs::path folder = m_folder / std::string(format.word);
        fs::create_directory(folder);
        Messages messages;
        exporting::Saver saver(settingsFor(folder, exporting::Formats::Of({format.word})),
                               messages.callback());
        runSeries(saver, 2);
        saver.finish();
        const std::string extension(format.extension);
        // A format kept per series gives one file for both spectra; the others give one per
        // spectrum, with the index padded to four digits.
        const std::set<std::string> expected =
            format.perSeries
                ? std::set<std::string>{stem + extension}
                : std::set<std::string>{stem + "_0001" + extension, stem + "_0002" + extension};
        EXPECT_EQ(namesIn(folder), expected) << format.word;
        for (const std::string& name : expected) {
            const auto read = format.read(contentOf(folder / name));
            EXPECT_TRUE(read) << name << ": " << (read ? "" : read.error().message);
        }
        // Counts spectra, not files, so it is 2 for a per-series format as well, although that one
        // wrote a single file.
        EXPECT_EQ(saver.counters().spectraWritten, 2) << format.word;
        EXPECT_TRUE(messages.texts.empty()) << format.word;
    }
}

TEST_F(SaverTest, WritesEveryFileOfASeriesUnderItsTemplateName) {
    Messages messages;
    exporting::Saver saver(
        settingsFor(m_folder, exporting::Formats::Of({"csv", "jcamp", "series"})),
        messages.callback());
    runSeries(saver, 3);
    saver.finish();

    const std::string stem = "20261216-210512_SPX_204817";
    EXPECT_EQ(namesIn(m_folder),
              (std::set<std::string>{stem + "_0001.csv", stem + "_0002.csv", stem + "_0003.csv",
                                     stem + "_0001.jdx", stem + "_0002.jdx", stem + "_0003.jdx",
                                     stem + "-series.csv"}));
    const auto counters = saver.counters();
    EXPECT_EQ(counters.spectraWritten, 3);
    // Three spectra in two per-spectrum formats make 6 files, and the series file is the seventh.
    EXPECT_EQ(counters.filesWritten, 7);
    EXPECT_EQ(counters.errors, 0);
    EXPECT_TRUE(messages.texts.empty());

    const auto series = exporting::ReadSeriesCsv(contentOf(m_folder / (stem + "-series.csv")));
    ASSERT_TRUE(series) << series.error().message;
    ASSERT_EQ(series->rows.size(), 3u);
    EXPECT_EQ(series->rows[2].index, 3);
    const auto second = exporting::ReadSpectrumCsv(contentOf(m_folder / (stem + "_0002.csv")));
    ASSERT_TRUE(second) << second.error().message;
    // The record is rebuilt with the default serial number, which is harmless here because the
    // counts depend only on pixel and index.
    EXPECT_EQ(second->record.counts,
              exporttest::sampleRecord(spectrum::Kind::SingleExposure, 2)->counts);
}

TEST_F(SaverTest, ASecondSeriesInTheSameSecondGetsAStemOfItsOwnThatSortsAfterTheFirst) {
    // The three series share one start time, so the plain stem is free only for the first; the
    // next ones get _b and _c.
    exporting::Saver saver(settingsFor(m_folder, exporting::Formats::Of({"csv", "series"})));
    runSeries(saver, 2);
    runSeries(saver, 2);
    runSeries(saver, 1);
    saver.finish();
    const std::string stem = "20261216-210512_SPX_204817";
    // Byte order does the sorting: '-' comes before '_', which puts a series file ahead of its
    // spectra, and digits come before letters, which puts _0001 of the first series ahead of
    // everything under _b.
    const std::vector<std::string> inOrder = {
        stem + "-series.csv", stem + "_0001.csv",   stem + "_0002.csv",     stem + "_b-series.csv",
        stem + "_b_0001.csv", stem + "_b_0002.csv", stem + "_c-series.csv", stem + "_c_0001.csv"};
    const auto names = namesIn(m_folder);  // a std::set: sorted byte by byte
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.end()), inOrder);
}

TEST_F(SaverTest, SavesWhatTheProcessingHookComputes) {
    int calls = 0;
    // The hook captures a local by reference, so the counter is declared before the Saver and read
    // only after finish(), when no call can still be running.
    exporting::Saver::ProcessingHook hook = [&calls](const spectrum::Record& record) {
        ++calls;
        return std::optional(exporttest::sampleProcessing(record));
    };
    exporting::Saver saver(settingsFor(m_folder, exporting::Formats::Of({"csv"}), hook));
    runSeries(saver, 2);
    saver.finish();
    // One call per spectrum: a hook run once for each file or again at the end would raise this
    // number.
    EXPECT_EQ(calls, 2);
    const auto file =
        exporting::ReadSpectrumCsv(contentOf(m_folder / "20261216-210512_SPX_204817_0001.csv"));
    ASSERT_TRUE(file) << file.error().message;
    ASSERT_TRUE(file->processed.has_value());
    EXPECT_EQ(file->processed->mode, spectrum::DisplayMode::Absorbance);
}

TEST_F(SaverTest, AnUnwritableFolderIsToldOncePerSeriesAndTheScanGoesOn) {
    // A regular file stands where a parent folder is needed, so creating the folder fails for any
    // user, root included, which removing write permission would not ensure.
    std::ofstream(m_folder / "file") << "x";
    Messages messages;
    exporting::Saver saver(
        settingsFor(m_folder / "file" / "sub", exporting::Formats::Of({"csv", "jcamp", "series"})),
        messages.callback());
    runSeries(saver, 4);
    saver.finish();
    {
        // The lock lives in its own block because the second series below reports through the
        // callback, which takes the same mutex; still holding it would leave finish() waiting for
        // a worker that waits for this thread.
        std::lock_guard lock(messages.mutex);
        ASSERT_EQ(messages.texts.size(), 1u);
        EXPECT_NE(messages.texts[0].find("Cannot save spectrum 1"), std::string::npos)
            << messages.texts[0];
        EXPECT_NE(messages.texts[0].find("Not a directory"), std::string::npos);
    }
    const auto counters = saver.counters();
    EXPECT_EQ(counters.spectraWritten, 0);
    // The per-spectrum formats fail anew with each spectrum, while the series file fails once and
    // its later rows add nothing: 4 + 4 + 1 = 9.
    EXPECT_EQ(counters.errors, 9);  // 4 CSV, 4 JCAMP-DX, the series file once

    // Also shows that finish() does not end the Saver's life: it takes another series afterwards,
    // and the limit of one message starts afresh with it.
    runSeries(saver, 1);  // the next series is told again
    saver.finish();
    EXPECT_EQ(messages.texts.size(), 2u);
}

TEST_F(SaverTest, AFullDiskIsToldOnceAndTheRowsWrittenStayWhole) {
    auto record = exporttest::sampleRecord(spectrum::Kind::SingleExposure, 1, "SPX/204817");
    // Header and row are measured with the writer's own functions, so the limit set below follows
    // the format if its columns change.
    const std::size_t header = exporting::WriteSeriesHeader({record, std::nullopt}).size();
    const std::size_t row = exporting::WriteSeriesRow({record, std::nullopt}).size();

    Messages messages;
    rlimit previous{};
    getrlimit(RLIMIT_FSIZE, &previous);
    // By default SIGXFSZ kills a process that writes past its file size limit. Ignored, it lets
    // the write fail with EFBIG, the error whose text is checked below.
    const auto handler = signal(SIGXFSZ, SIG_IGN);
    {
        exporting::Saver saver(settingsFor(m_folder, exporting::Formats::Of({"series"})),
                               messages.callback());
        rlimit limit = previous;
        // Room for the header and two and a half rows: rows 1 and 2 fit, and row 3 breaks off in
        // the middle. Only the soft limit is lowered, so it can be raised again without
        // privileges.
        limit.rlim_cur = header + row * 5 / 2;
        setrlimit(RLIMIT_FSIZE, &limit);
        runSeries(saver, 6);
        saver.finish();
        // The limit holds for the whole process, the test's own output included, so it is lifted
        // as soon as finish() has returned and before anything is checked.
        setrlimit(RLIMIT_FSIZE, &previous);
        const auto counters = saver.counters();
        EXPECT_EQ(counters.spectraWritten, 2);
        // Spectra 3 to 6 each lose their row, 6 - 2 = 4, though only the first of them is told.
        EXPECT_EQ(counters.errors, 4);
    }
    signal(SIGXFSZ, handler);

    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_NE(messages.texts[0].find("spectrum 3 in the series file"), std::string::npos)
        << messages.texts[0];
    EXPECT_NE(messages.texts[0].find("File too large"), std::string::npos) << messages.texts[0];
    const auto series =
        exporting::ReadSeriesCsv(contentOf(m_folder / "20261216-210512_SPX_204817-series.csv"));
    ASSERT_TRUE(series) << series.error().message;
    EXPECT_EQ(series->rows.size(), 2u);
    // The half of row 3 that reached the disk must have been taken off again, otherwise the reader
    // would find a cut last line after the two whole rows.
    EXPECT_FALSE(series->lastLineCut);
}

TEST_F(SaverTest, SavesAStoredSpectrumAndWaitsForItInTheDestructor) {
    {
        exporting::Saver saver(settingsFor(m_folder, exporting::Formats::Of({"jcamp"})));
        // No series is announced and finish() is not called: the end of the block alone must bring
        // the file to disk. Time, serial number and index in the name come from the record itself.
        saver.save({exporttest::sampleRecord(spectrum::Kind::Averaged, 5), std::nullopt});
    }
    const auto names = namesIn(m_folder);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names.begin()->ends_with("_SPX204817_0005.jdx")) << *names.begin();
    EXPECT_TRUE(exporting::ReadJcamp(contentOf(m_folder / *names.begin())));
}

// A gate the worker waits at before writing, opened by the test.
class Gate {
  public:
    // The function returned refers to this gate, so the gate must outlive the worker that calls
    // it. Once opened it stays open: later arrivals are counted but pass straight through.
    std::function<void()> waiter() {
        return [this] {
            std::unique_lock lock(m_mutex);
            ++m_arrived;
            // One condition variable serves both directions, the test waiting for arrivals and the
            // worker waiting for the opening, so each change wakes all waiters; waking just one
            // could pick the wrong one.
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_open; });
        };
    }
    void waitForArrivals(int n) {
        std::unique_lock lock(m_mutex);
        // Compares with >= because more arrivals than asked for may have come by the time this
        // thread wakes.
        m_changed.wait(lock, [&] { return m_arrived >= n; });
    }
    void open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_arrived = 0;
    bool m_open = false;
};

// Carries the serial number of seriesInfo(), so that record and series agree on the instrument.
std::shared_ptr<spectrum::Record> seriesRecord(int index, Kind kind = Kind::SingleExposure) {
    return exporttest::sampleRecord(kind, index, "SPX/204817");
}

// Absorbance with the sample's dark and reference; refuses the indices in refused.
exporting::Saver::SeriesProcessing absorbance(std::shared_ptr<const spectrum::Record> dark,
                                              std::shared_ptr<const spectrum::Record> reference,
                                              std::set<int> refused = {}) {
    exporting::Saver::SeriesProcessing series;
    series.settings.mode = spectrum::DisplayMode::Absorbance;
    // The settings state mode, dark and reference apart from the computation, so they are known
    // even for a spectrum that compute refuses.
    series.settings.dark = dark;
    series.settings.reference = reference;
    // Captures the shared pointers by value, which keeps dark and reference alive as long as the
    // function, even after the test's own pointers are gone.
    series.compute = [dark, reference, refused](
                         const spectrum::Record& r) -> std::optional<spectrum::ProcessedSpectrum> {
        if (refused.count(r.index)) return std::nullopt;
        spectrum::ProcessedSpectrum p;
        p.mode = spectrum::DisplayMode::Absorbance;
        p.dark = dark;
        p.reference = reference;
        for (std::size_t i = 0; i < r.values.size(); ++i) {
            // Absorbance with the dark taken off both sides: a value of 1000 with a dark of 250
            // and a reference of 2000 gives -log10(750 / 1750), about 0.368. A value below the
            // dark makes the ratio negative and the result NaN.
            p.values.push_back(-std::log10((r.values[i] - dark->values[i]) /
                                           (reference->values[i] - dark->values[i])));
        }
        return p;
    };
    return series;
}

bool allMissing(const std::vector<double>& values) {
    // An empty list does not count as missing: std::all_of is true for no elements, so without
    // this test a row that lost its columns would pass for one with no values.
    return !values.empty() &&
           std::all_of(values.begin(), values.end(), [](double v) { return std::isnan(v); });
}

TEST_F(SaverTest, ASeriesKeepsTheProcessingItStartedWithAndARefusalKeepsItsUnits) {
    auto dark = seriesRecord(1);
    auto reference = seriesRecord(2);
    // The dark is scaled down and the reference up, so the reference stays above the dark at each
    // pixel and the ratio is never divided by zero.
    for (double& v : dark->values) v = v / 4;
    for (double& v : reference->values) v = v * 2;
    int asked = 0;
    auto settings = settingsFor(m_folder, exporting::Formats::Of({"csv", "series"}));
    // Asked per series, not per spectrum: the counter must stand at 1 after three spectra.
    // Everything captured by reference is declared before the Saver.
    settings.processSeries = [&](const spectrum::SeriesInfo&) {
        ++asked;
        return std::optional(absorbance(dark, reference, {2}));
    };
    exporting::Saver saver(std::move(settings));
    runSeries(saver, 3);
    saver.finish();
    EXPECT_EQ(asked, 1);

    const std::string stem = "20261216-210512_SPX_204817";
    const auto series = exporting::ReadSeriesCsv(contentOf(m_folder / (stem + "-series.csv")));
    ASSERT_TRUE(series) << series.error().message;
    EXPECT_EQ(series->metadata.mode, spectrum::DisplayMode::Absorbance);
    ASSERT_EQ(series->rows.size(), 3u);
    EXPECT_FALSE(allMissing(series->rows[0].values));
    EXPECT_TRUE(allMissing(series->rows[1].values));  // refused: no values, same units
    // A refusal costs only the processed values; the raw ones are still in the row, so the
    // spectrum can be processed later.
    EXPECT_EQ(series->rows[1].raw, seriesRecord(2)->values);
    const auto refused = exporting::ReadSpectrumCsv(contentOf(m_folder / (stem + "_0002.csv")));
    ASSERT_TRUE(refused) << refused.error().message;
    EXPECT_EQ(refused->metadata.mode, spectrum::DisplayMode::Absorbance);
    EXPECT_TRUE(allMissing(refused->intensity));
    // The refused spectrum counts as written, since its raw data reached both files.
    EXPECT_EQ(saver.counters().spectraWritten, 3);
}

// Saving turned on in the middle of a series: its processing is asked for
// once, at the first spectrum seen, and holds for the rest of the series.
TEST_F(SaverTest, SavingBegunInTheMiddleOfASeriesFreezesItsProcessingOnce) {
    auto dark = seriesRecord(1);
    auto reference = seriesRecord(2);
    for (double& v : dark->values) v = v / 4;
    for (double& v : reference->values) v = v * 2;
    int asked = 0;
    auto settings = settingsFor(m_folder, exporting::Formats::Of({"series"}));
    settings.processSeries = [&](const spectrum::SeriesInfo& info) {
        ++asked;
        // No seriesStarted() came, so this information has to be drawn from the first record, and
        // 10 is the series length sampleRecord() puts there.
        EXPECT_EQ(info.seriesLength, 10);
        return std::optional(absorbance(dark, reference));
    };
    exporting::Saver saver(std::move(settings));
    // The first three spectra of the series are left out, as if saving had been off until then.
    for (int index = 4; index <= 6; ++index) saver.spectrumReceived(seriesRecord(index));
    saver.seriesEnded({10, 10, 0, spectrum::SeriesEnd::Completed});
    saver.finish();
    EXPECT_EQ(asked, 1);
    // Named after the first spectrum seen (spectrum 4, at 21:05:16).
    const std::string stem = "20261216-210516_SPX_204817";
    // The dark and reference are written as CSV files beside the series although only the series
    // format was chosen.
    EXPECT_EQ(namesIn(m_folder), (std::set<std::string>{stem + "-dark.csv", stem + "-reference.csv",
                                                        stem + "-series.csv"}));
    const std::string seriesName = stem + "-series.csv";
    const auto read = exporting::ReadSeriesCsv(contentOf(m_folder / seriesName));
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->metadata.mode, spectrum::DisplayMode::Absorbance);
    // Holds rows only for spectra 4, 5 and 6; the end of the series names 10, but nothing is
    // filled in for those not seen.
    ASSERT_EQ(read->rows.size(), 3u);
    for (const auto& row : read->rows) EXPECT_FALSE(allMissing(row.values)) << row.index;
}

// With the per-spectrum hook, a spectrum processed otherwise than the first
// (the mode changed in the middle of the series) or not at all gets a row in
// the series' units with no values, never one in other units.
TEST_F(SaverTest, RowsStayInTheUnitsOfTheSeriesHeaderWhenTheModeChanges) {
    // One dark and one reference, as a window keeps them.
    const spectrum::ProcessedSpectrum stored = exporttest::sampleProcessing(*seriesRecord(1));
    exporting::Saver::ProcessingHook hook =
        [stored](const spectrum::Record& record) -> std::optional<spectrum::ProcessedSpectrum> {
        if (record.index == 4) return std::nullopt;
        auto p = exporttest::sampleProcessing(record);
        // Each call of sampleProcessing() makes new dark and reference records. Putting the stored
        // pair back leaves the mode as the only thing in which spectrum 2 differs from the first.
        p.dark = stored.dark;
        p.reference = stored.reference;
        if (record.index == 2) p.mode = spectrum::DisplayMode::Transmission;
        return p;
    };
    exporting::Saver saver(settingsFor(m_folder, exporting::Formats::Of({"csv", "series"}), hook));
    runSeries(saver, 4);
    saver.finish();
    const std::string stem = "20261216-210512_SPX_204817";
    const auto series = exporting::ReadSeriesCsv(contentOf(m_folder / (stem + "-series.csv")));
    ASSERT_TRUE(series) << series.error().message;
    EXPECT_EQ(series->metadata.mode, spectrum::DisplayMode::Absorbance);
    const auto& rows = series->rows;
    ASSERT_EQ(rows.size(), 4u);
    // Spectrum 1 fixes the units as absorbance. Spectrum 3 matches them and keeps its values, with
    // gaps at every 100th point; spectrum 2 in transmission and spectrum 4 without processing get
    // empty rows.
    EXPECT_FALSE(allMissing(rows[0].values));
    EXPECT_TRUE(allMissing(rows[1].values));
    EXPECT_FALSE(allMissing(rows[2].values));
    EXPECT_TRUE(allMissing(rows[3].values));
    // Raw values do not depend on the mode, so they are present in all four rows, those without
    // processed values included.
    for (const auto& row : rows) EXPECT_EQ(row.raw, seriesRecord(row.index)->values);
    // The spectrum's own file says what it holds.
    const auto second = exporting::ReadSpectrumCsv(contentOf(m_folder / (stem + "_0002.csv")));
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(second->metadata.mode, spectrum::DisplayMode::Transmission);
}

TEST_F(SaverTest, TheDarkAndReferenceOfASeriesAreSavedOnceBesideItAndLoadAgain) {
    auto dark = seriesRecord(1);
    auto reference = seriesRecord(2);
    for (double& v : dark->values) v = v / 3;  // a mean: values between counts
    auto settings = settingsFor(m_folder, exporting::Formats::Of({"jcamp"}));
    settings.processSeries = [&](const spectrum::SeriesInfo&) {
        return std::optional(absorbance(dark, reference));
    };
    exporting::Saver saver(std::move(settings));
    runSeries(saver, 2);
    // A second series in the same second, with the same dark and reference: it gets copies under
    // its own stem, so each series is complete without the other's files.
    runSeries(saver, 1);
    saver.finish();
    const std::string stem = "20261216-210512_SPX_204817";
    EXPECT_EQ(namesIn(m_folder),
              (std::set<std::string>{stem + "-dark.csv", stem + "-reference.csv",
                                     stem + "_0001.jdx", stem + "_0002.jdx", stem + "_b-dark.csv",
                                     stem + "_b-reference.csv", stem + "_b_0001.jdx"}));
    for (const auto& [name, record] :
         {std::pair{stem + "-dark.csv", dark}, std::pair{stem + "-reference.csv", reference}}) {
        const auto loaded = exporting::LoadSpectrumFile(m_folder / name);
        ASSERT_TRUE(loaded) << loaded.error().message;
        // Compared exactly: the thirds made above have no short decimal form, so a writer that
        // rounded them would fail here.
        EXPECT_EQ(loaded->record.values, record->values) << name;
        EXPECT_TRUE(exporting::CheckCalibration(*loaded, *record->axis)) << name;
    }
    // The JCAMP-DX file keeps the counts too.
    const auto jdx = exporting::ReadJcamp(contentOf(m_folder / (stem + "_0002.jdx")));
    ASSERT_TRUE(jdx) << jdx.error().message;
    EXPECT_EQ(jdx->raw, seriesRecord(2)->values);
    // The copies count as files too: 2 copies and 2 spectra for the first series, 2 copies and 1
    // spectrum for the second.
    EXPECT_EQ(saver.counters().filesWritten, 7);
}

// An Averaged_Data whose echo is not the number asked for: the files hold the
// sums divided by the number the instrument used, and say both numbers.
TEST_F(SaverTest, FilesDivideTheSumsByTheAveragesTheInstrumentUsed) {
    auto record = seriesRecord(1, Kind::Averaged);
    // Changed after sampleRecord() has filled the record with an echo of 7, so the numbers
    // expected below are worked out from the sums and not read from the record's values.
    record->averagesEcho = 5;  // 7 were asked for
    exporting::Saver saver(settingsFor(m_folder, exporting::Formats::Of({"csv", "series"})));
    saver.seriesStarted(seriesInfo(1));
    saver.spectrumReceived(record);
    saver.seriesEnded({1, 1, 0, spectrum::SeriesEnd::Completed});
    saver.finish();
    const std::string stem = "20261216-210512_SPX_204817";
    const auto file = exporting::ReadSpectrumCsv(contentOf(m_folder / (stem + "_0001.csv")));
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_EQ(file->metadata.averagesRequested, 7u);
    EXPECT_EQ(file->metadata.averagesEcho, 5u);
    const auto series = exporting::ReadSeriesCsv(contentOf(m_folder / (stem + "-series.csv")));
    ASSERT_TRUE(series) << series.error().message;
    ASSERT_EQ(series->rows.size(), 1u);
    EXPECT_EQ(series->rows[0].averagesEcho, std::optional<std::uint16_t>(5));
    for (std::size_t i = 0; i < record->sums.size(); ++i) {
        // The divisor is the echo, not the number requested: a sum of 1001 stands for 200.2 with 5
        // exposures, where 7 would give 143.
        const double expected = protocol::AveragedValue(record->sums[i], 5);
        ASSERT_EQ(file->intensity[i], expected) << i;
        ASSERT_EQ(series->rows[0].values[i], expected) << i;
    }
    // A pixel at the full scale of 5 exposures, below that of 7, is saturated.
    EXPECT_EQ(file->record.saturated[8],
              record->sums[8] >= spectrum::SaturationLevelOfSum(5) ? 1 : 0);
    EXPECT_EQ(file->metadata.saturatedCount, file->record.saturatedCount);
}

// Records what a companion (the headless program's peaks and trend writer)
// is handed, and names a file after each stem at once, as that writer does.
class RecordingCompanion final : public exporting::SeriesCompanion {
  public:
    exporting::CompanionFailures seriesStarted(const fs::path& folder, const std::string& stem,
                                               const spectrum::SeriesInfo&) override {
        // These members have no lock of their own. The Saver's thread fills them, and the test
        // reads them only after finish() has returned.
        threads.insert(std::this_thread::get_id());
        stems.push_back(stem);
        std::ofstream(folder / (stem + "-extra.csv")) << "x\n";
        return {};
    }
    exporting::CompanionFailures spectrumSaved(const exporting::SavedSpectrum& saved) override {
        threads.insert(std::this_thread::get_id());
        spectra.push_back(saved);
        // Tells the Saver through dirty() that there is something to flush; sync() clears it
        // again.
        m_dirty = true;
        return {};
    }
    bool dirty() const override { return m_dirty; }
    exporting::CompanionFailures sync() override {
        // Adds 1 only when rows were waiting, so a sync() with nothing to flush leaves the count
        // alone.
        syncs += m_dirty;
        m_dirty = false;
        return {};
    }
    exporting::CompanionFailures seriesEnded() override {
        ++ended;
        return {};
    }

    std::set<std::thread::id> threads;
    std::vector<std::string> stems;
    std::vector<exporting::SavedSpectrum> spectra;
    int syncs = 0;
    int ended = 0;

  private:
    bool m_dirty = false;
};

// A companion works on the Saver's thread, under the stem the Saver reserved
// (a second series in the same second included), from the records and
// processed values the spectrum files hold; its rows are flushed with the
// series file. The dark beside the series claims no calibration that the
// connection did not read, like the spectra.
TEST_F(SaverTest, ACompanionWritesOnTheSaversThreadUnderTheSeriesStem) {
    auto dark = seriesRecord(1);
    // Makes the dark one whose wavelength calibration was not read, to be checked in its saved
    // copy at the end.
    dark->calibrationRead = false;
    auto reference = seriesRecord(2);
    for (double& v : reference->values) v = v * 2;
    RecordingCompanion companion;
    auto settings = settingsFor(m_folder, exporting::Formats::Of({"series"}));
    settings.processSeries = [&](const spectrum::SeriesInfo&) {
        return std::optional(absorbance(dark, reference));
    };
    settings.companion = &companion;
    exporting::Saver saver(std::move(settings));
    auto uncalibrated = seriesRecord(1, Kind::Averaged);
    uncalibrated->calibrationRead = false;
    auto echoed = seriesRecord(2, Kind::Averaged);
    echoed->averagesEcho = 5;  // 7 were asked for
    saver.seriesStarted(seriesInfo(2));
    saver.spectrumReceived(uncalibrated);
    saver.spectrumReceived(echoed);
    // A flush asked for in the middle of the series flushes the companion's rows too.
    saver.finish();
    // At least one and not exactly one, because the test does not fix how often the Saver flushes
    // by itself.
    EXPECT_GE(companion.syncs, 1);
    EXPECT_FALSE(companion.dirty());
    saver.seriesEnded({2, 2, 0, spectrum::SeriesEnd::Completed});
    // Starts in the same second as the first series, so the companion must be handed the stem with
    // _b, the one the Saver's own files use.
    runSeries(saver, 1);
    saver.finish();

    const std::string stem = "20261216-210512_SPX_204817";
    EXPECT_EQ(companion.stems, (std::vector<std::string>{stem, stem + "_b"}));
    EXPECT_EQ(namesIn(m_folder),
              (std::set<std::string>{stem + "-extra.csv", stem + "-series.csv", stem + "-dark.csv",
                                     stem + "-reference.csv", stem + "_b-extra.csv",
                                     stem + "_b-series.csv", stem + "_b-dark.csv",
                                     stem + "_b-reference.csv"}));
    // One thread for all calls of both series, and not the test's: a companion may keep state
    // without locks and does not hold up the caller.
    EXPECT_EQ(companion.threads.size(), 1u);
    EXPECT_EQ(companion.threads.count(std::this_thread::get_id()), 0u);
    EXPECT_EQ(companion.ended, 2);

    ASSERT_EQ(companion.spectra.size(), 3u);
    // Value-initialised, so all coefficients are zero, which is what a record without a read
    // calibration reports.
    const protocol::WavelengthCoefficients none{};
    EXPECT_EQ(companion.spectra[0].record->coefficients(), none);
    for (std::size_t i = 0; i < echoed->sums.size(); ++i) {
        ASSERT_EQ(companion.spectra[1].record->values[i],
                  protocol::AveragedValue(echoed->sums[i], 5))
            << i;
    }
    const auto series = exporting::ReadSeriesCsv(contentOf(m_folder / (stem + "-series.csv")));
    ASSERT_TRUE(series) << series.error().message;
    ASSERT_EQ(series->rows.size(), 2u);
    // Only the first two of the companion's three spectra belong to this file; the third went to
    // the series under _b.
    for (std::size_t k = 0; k < 2; ++k) {
        ASSERT_TRUE(companion.spectra[k].processed);
        const auto& values = companion.spectra[k].processed->values;
        ASSERT_EQ(values.size(), series->rows[k].values.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            // A spectrum below its dark gives NaN, and NaN never compares equal to itself, so
            // these points would fail the comparison even when the file is right.
            if (std::isnan(values[i])) continue;  // written as an empty field
            ASSERT_EQ(values[i], series->rows[k].values[i]) << k << " " << i;
        }
    }
    const auto darkCopy = exporting::LoadSpectrumFile(m_folder / (stem + "-dark.csv"));
    ASSERT_TRUE(darkCopy) << darkCopy.error().message;
    EXPECT_EQ(darkCopy->metadata.coefficients, none);
}

// A companion whose disk fills after two spectra: each spectrum from then on
// fails a file of its own and a row of a file of the series, and closing that
// file fails as well.
class FillingCompanion final : public exporting::SeriesCompanion {
  public:
    exporting::CompanionFailures seriesStarted(const fs::path&, const std::string&,
                                               const spectrum::SeriesInfo&) override {
        return {};
    }
    exporting::CompanionFailures spectrumSaved(const exporting::SavedSpectrum& saved) override {
        const std::string index = std::to_string(saved.record->index);
        if (saved.record->index <= 2) return {};
        // Each failure pairs a kind of file with a message. The kind is what the Saver uses to
        // decide whether the operator has been told already; the text differs with each spectrum
        // and could not serve for that.
        return {{"beside", "no file for spectrum " + index},
                {"rows", "no row for spectrum " + index}};
    }
    // Uses the kind "rows" again, so after a failed row it adds to the error count but brings no
    // new message.
    exporting::CompanionFailures seriesEnded() override { return {{"rows", "cannot close"}}; }
};

// The companion's failures go the way of the Saver's own: every one counted,
// the spectra it failed not saved, and the operator told once per series of
// each kind of file, however many spectra follow.
TEST_F(SaverTest, ACompanionsFailuresAreToldOncePerKindAndCounted) {
    FillingCompanion companion;
    auto settings = settingsFor(m_folder, exporting::Formats::Of({"csv"}));
    settings.companion = &companion;
    Messages messages;
    exporting::Saver saver(std::move(settings), messages.callback());
    runSeries(saver, 6);
    saver.finish();
    {
        std::lock_guard lock(messages.mutex);
        // Spectrum 3 is the first to fail, in both kinds, so its two messages are the only ones;
        // those for 4, 5 and 6 are counted and kept quiet.
        EXPECT_EQ(messages.texts,
                  (std::vector<std::string>{"no file for spectrum 3", "no row for spectrum 3"}));
    }
    const auto counters = saver.counters();
    EXPECT_EQ(counters.spectraWritten, 2);
    // One spectrum failing two files is still one spectrum not saved: 3 to 6 make 4 here, against
    // 8 in the error count.
    EXPECT_EQ(counters.notSaved, 4);
    EXPECT_EQ(counters.errors, 4 * 2 + 1);  // the close's failure too, told with its kind
    EXPECT_EQ(counters.filesWritten, 6);    // the spectrum files themselves were written

    runSeries(saver, 3);  // the next series is told again
    saver.finish();
    std::lock_guard lock(messages.mutex);
    // Spectrum 3 of the second series fails both kinds again, which adds two messages to the first
    // two.
    EXPECT_EQ(messages.texts.size(), 4u);
}

// Two programs saving the same instrument's series into one folder at once:
// each series keeps one stem for all its files.
TEST_F(SaverTest, TwoSaversInOneFolderAtOnceKeepASeriesUnderOneStem) {
    constexpr int kSpectra = 40;
    // The integration time marks who wrote what: one Saver's records carry 10 ms and the other's
    // 20 ms, and both the spectrum files and the series rows keep it.
    auto feed = [&](exporting::Saver& saver, float integrationTimeMs) {
        saver.seriesStarted(seriesInfo(kSpectra));
        for (int index = 1; index <= kSpectra; ++index) {
            auto record = seriesRecord(index);
            record->integrationTimeMs = integrationTimeMs;
            saver.spectrumReceived(record);
        }
        saver.seriesEnded({kSpectra, kSpectra, 0, spectrum::SeriesEnd::Completed});
        saver.finish();
    };
    {
        exporting::Saver a(settingsFor(m_folder, exporting::Formats::Of({"csv", "series"})));
        exporting::Saver b(settingsFor(m_folder, exporting::Formats::Of({"csv", "series"})));
        // std::thread copies its arguments, and std::ref passes the Saver itself instead. Both
        // threads must be joined before the block ends and destroys the Savers.
        std::thread first(feed, std::ref(a), 10.0f);
        std::thread second(feed, std::ref(b), 20.0f);
        first.join();
        second.join();
    }
    const std::string stem = "20261216-210512_SPX_204817";
    std::map<std::string, std::set<float>> timesOfStem;
    std::map<std::string, int> spectraOfStem;
    for (const std::string& name : namesIn(m_folder)) {
        ASSERT_FALSE(
            std::regex_search(name, std::regex("(-[0-9]+-series|_[0-9]{4}-[0-9]+)\\.csv$")))
            << "a name with a suffix: " << name;
        // Cuts the name back to its stem, with two characters more for _b. Which Saver gets the
        // plain stem depends on timing, so the test groups by stem and assumes no order.
        const std::string own =
            name.substr(0, name.starts_with(stem + "_b") ? stem.size() + 2 : stem.size());
        if (name.ends_with("-series.csv")) {
            const auto series = exporting::ReadSeriesCsv(contentOf(m_folder / name));
            ASSERT_TRUE(series) << series.error().message;
            ASSERT_EQ(series->rows.size(), std::size_t(kSpectra)) << name;
            for (const auto& row : series->rows) timesOfStem[own].insert(row.integrationTimeMs);
            continue;
        }
        const auto file = exporting::ReadSpectrumCsv(contentOf(m_folder / name));
        ASSERT_TRUE(file) << name << ": " << file.error().message;
        timesOfStem[own].insert(file->metadata.integrationTimeMs);
        ++spectraOfStem[own];
    }
    // Two stems, each with a single integration time and all 40 spectra: a file that strayed to
    // the other series would add a second time to one stem and leave the other short.
    ASSERT_EQ(timesOfStem.size(), 2u);
    for (const auto& [own, times] : timesOfStem) {
        EXPECT_EQ(times.size(), 1u) << own << " holds spectra of both series";
        EXPECT_EQ(spectraOfStem[own], kSpectra) << own;
    }
}

TEST_F(SaverTest, AFullQueueDropsAndCountsInsteadOfHoldingUpTheScan) {
    Gate gate;
    Messages messages;
    auto settings = settingsFor(m_folder, exporting::Formats::Of({"csv"}));
    // The limit counts what waits in the queue; the spectrum the worker has already taken out is
    // not part of it.
    settings.queueLimit = 2;
    settings.beforeEachWrite = gate.waiter();
    exporting::Saver saver(std::move(settings), messages.callback());
    saver.seriesStarted(seriesInfo(6));
    saver.spectrumReceived(seriesRecord(1));
    // Without this wait spectrum 1 might still be in the queue, take one of the two places, and
    // make the numbers below depend on timing.
    gate.waitForArrivals(1);  // the worker holds spectrum 1 at the disk
    for (int index = 2; index <= 6; ++index) saver.spectrumReceived(seriesRecord(index));
    auto counters = saver.counters();
    EXPECT_EQ(counters.backlog, 3);   // 1 at the disk, 2 queued
    EXPECT_EQ(counters.notSaved, 3);  // 4, 5 and 6 dropped
    // Has to come before finish(), which waits for the worker and would never return with the gate
    // shut.
    gate.open();
    saver.finish();
    counters = saver.counters();
    EXPECT_EQ(counters.spectraWritten, 3);
    EXPECT_EQ(counters.notSaved, 3);
    EXPECT_EQ(counters.backlog, 0);
    std::lock_guard lock(messages.mutex);
    // Three spectra were dropped, but they are told in one message.
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_NE(messages.texts[0].find("dropped because saving cannot keep up"), std::string::npos)
        << messages.texts[0];
}

TEST_F(SaverTest, ARetiredSaverWritesItsQueueOnItsOwnAndCallsNobodyBack) {
    Gate gate;
    Messages messages;
    auto settings = settingsFor(m_folder / "file" / "sub", exporting::Formats::Of({"csv"}));
    std::ofstream(m_folder / "file") << "x";  // every write fails: the callback would be told
    settings.beforeEachWrite = gate.waiter();
    auto saver = std::make_unique<exporting::Saver>(std::move(settings), messages.callback());
    runSeries(*saver, 3);
    // Makes sure the worker is in the middle of its job when the Saver is retired, with spectra
    // still queued behind it.
    gate.waitForArrivals(1);
    exporting::Saver::retire(std::move(saver));  // returns with the worker held at the disk
    gate.open();
    // Waits for the worker to end. Until then it may still use the gate, which is a local of this
    // test, and the failing writes that must stay silent may not have happened yet.
    exporting::WaitForRetired();
    EXPECT_TRUE(messages.texts.empty());

    // And what a retired Saver has queued reaches the disk.
    Gate slow;
    // Needs a gate of its own, since the first one stays open and would hold nothing back.
    auto writing = settingsFor(m_folder, exporting::Formats::Of({"csv"}));
    writing.beforeEachWrite = slow.waiter();
    auto next = std::make_unique<exporting::Saver>(std::move(writing));
    runSeries(*next, 3);
    slow.waitForArrivals(1);
    exporting::Saver::retire(std::move(next));
    // The worker stands before its first write, so a file here would mean that retire() had waited
    // for the queue, or that the hook ran too late.
    EXPECT_FALSE(fs::exists(m_folder / "20261216-210512_SPX_204817_0001.csv"));  // not yet
    slow.open();
    exporting::WaitForRetired();
    const std::string stem = "20261216-210512_SPX_204817";
    // The name "file" is left from the first half of the test; the Saver that failed there added
    // nothing to the folder.
    EXPECT_EQ(namesIn(m_folder), (std::set<std::string>{"file", stem + "_0001.csv",
                                                        stem + "_0002.csv", stem + "_0003.csv"}));
}

TEST_F(SaverTest, SavingIntoAFolderSweepsWhatAKilledRunLeftThere) {
    // Provides a process number that belonged to a real process and is no longer in use: the child
    // ends at once, and waitpid() collects it so that not even a zombie keeps the number.
    const pid_t child = ::fork();
    // _exit() leaves without running exit handlers or flushing buffers copied from the parent, so
    // the child cannot print test output twice or clean up the parent's things.
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    // Built like the name of an unfinished file, with the number of the process that wrote it,
    // which is how a leftover can be told from a file a running program is still writing.
    const std::string leftover = ".specscan-" + std::to_string(child) + "-Qw12Er.x_0001.csv";
    std::ofstream(m_folder / leftover) << "half a file";
    exporting::Saver saver(settingsFor(m_folder, exporting::Formats::Of({"csv"})));
    // No spectrum is handed over: the sweep must happen for the folder alone, and be done by the
    // time finish() returns.
    saver.finish();
    EXPECT_TRUE(namesIn(m_folder).empty());
}

}  // namespace
