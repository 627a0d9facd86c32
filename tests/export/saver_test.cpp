// The Saver: every spectrum of a series lands in its files off the caller's
// thread, and a folder that cannot be written or a full disk is told once.
#include "export/saver.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <QTemporaryDir>
#include <fstream>
#include <mutex>
#include <set>

#include "tests/export/sample.hpp"

namespace {

namespace fs = std::filesystem;

using exporttest::contentOf;
using exporttest::namesIn;

// The messages the Saver reports, from whichever thread.
struct Messages {
    std::mutex mutex;
    std::vector<std::string> texts;
    exporting::Saver::ErrorCallback callback() {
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
        setenv("TZ", "UTC0", 1);
        tzset();
        m_folder = m_dir.path().toStdString();
    }
    void TearDown() override {
        unsetenv("TZ");
        tzset();
    }
    QTemporaryDir m_dir;
    fs::path m_folder;
};

TEST_F(SaverTest, WritesEveryFileOfASeriesUnderItsTemplateName) {
    Messages messages;
    exporting::Saver saver(settingsFor(m_folder, {true, true, true}), messages.callback());
    runSeries(saver, 3);
    saver.finish();

    const std::string stem = "20261216-210512_SPX_204817";
    EXPECT_EQ(namesIn(m_folder),
              (std::set<std::string>{stem + "_0001.csv", stem + "_0002.csv", stem + "_0003.csv",
                                     stem + "_0001.jdx", stem + "_0002.jdx", stem + "_0003.jdx",
                                     stem + "-series.csv"}));
    const auto counters = saver.counters();
    EXPECT_EQ(counters.spectraWritten, 3);
    EXPECT_EQ(counters.filesWritten, 7);
    EXPECT_EQ(counters.errors, 0);
    EXPECT_TRUE(messages.texts.empty());

    const auto series = exporting::ReadSeriesCsv(contentOf(m_folder / (stem + "-series.csv")));
    ASSERT_TRUE(series) << series.error.message;
    ASSERT_EQ(series.value->rows.size(), 3u);
    EXPECT_EQ(series.value->rows[2].index, 3);
    const auto second = exporting::ReadSpectrumCsv(contentOf(m_folder / (stem + "_0002.csv")));
    ASSERT_TRUE(second) << second.error.message;
    EXPECT_EQ(second.value->record.counts,
              exporttest::sampleRecord(spectrum::Kind::SingleExposure, 2)->counts);
}

TEST_F(SaverTest, ASecondSeriesInTheSameSecondGetsAStemOfItsOwnThatSortsAfterTheFirst) {
    exporting::Saver saver(settingsFor(m_folder, {true, false, true}));
    runSeries(saver, 2);
    runSeries(saver, 2);
    runSeries(saver, 1);
    saver.finish();
    const std::string stem = "20261216-210512_SPX_204817";
    const std::vector<std::string> inOrder = {
        stem + "-series.csv",   stem + "_0001.csv",         stem + "_0002.csv",
        stem + "_b-series.csv", stem + "_b_0001.csv",       stem + "_b_0002.csv",
        stem + "_c-series.csv", stem + "_c_0001.csv"};
    const auto names = namesIn(m_folder);  // a std::set: sorted byte by byte
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.end()), inOrder);
}

TEST_F(SaverTest, SavesWhatTheProcessingHookComputes) {
    int calls = 0;
    exporting::Saver::ProcessingHook hook = [&calls](const spectrum::Record& record) {
        ++calls;
        return std::optional(exporttest::sampleProcessing(record));
    };
    exporting::Saver saver(settingsFor(m_folder, {true, false, false}, hook));
    runSeries(saver, 2);
    saver.finish();
    EXPECT_EQ(calls, 2);
    const auto file =
        exporting::ReadSpectrumCsv(contentOf(m_folder / "20261216-210512_SPX_204817_0001.csv"));
    ASSERT_TRUE(file) << file.error.message;
    ASSERT_TRUE(file.value->processed.has_value());
    EXPECT_EQ(file.value->processed->mode, spectrum::DisplayMode::Absorbance);
}

TEST_F(SaverTest, AnUnwritableFolderIsToldOncePerSeriesAndTheScanGoesOn) {
    std::ofstream(m_folder / "file") << "x";
    Messages messages;
    exporting::Saver saver(settingsFor(m_folder / "file" / "sub", {true, true, true}),
                           messages.callback());
    runSeries(saver, 4);
    saver.finish();
    {
        std::lock_guard lock(messages.mutex);
        ASSERT_EQ(messages.texts.size(), 1u);
        EXPECT_NE(messages.texts[0].find("Cannot save spectrum 1"), std::string::npos)
            << messages.texts[0];
        EXPECT_NE(messages.texts[0].find("Not a directory"), std::string::npos);
    }
    const auto counters = saver.counters();
    EXPECT_EQ(counters.spectraWritten, 0);
    EXPECT_EQ(counters.errors, 9);  // 4 CSV, 4 JCAMP-DX, the series file once

    runSeries(saver, 1);  // the next series is told again
    saver.finish();
    EXPECT_EQ(messages.texts.size(), 2u);
}

TEST_F(SaverTest, AFullDiskIsToldOnceAndTheRowsWrittenStayWhole) {
    auto record = exporttest::sampleRecord(spectrum::Kind::SingleExposure, 1, "SPX/204817");
    const std::size_t header = exporting::WriteSeriesHeader({record, std::nullopt}).size();
    const std::size_t row = exporting::WriteSeriesRow({record, std::nullopt}).size();

    Messages messages;
    rlimit previous{};
    getrlimit(RLIMIT_FSIZE, &previous);
    const auto handler = signal(SIGXFSZ, SIG_IGN);
    {
        exporting::Saver saver(settingsFor(m_folder, {false, false, true}), messages.callback());
        rlimit limit = previous;
        limit.rlim_cur = header + row * 5 / 2;
        setrlimit(RLIMIT_FSIZE, &limit);
        runSeries(saver, 6);
        saver.finish();
        setrlimit(RLIMIT_FSIZE, &previous);
        const auto counters = saver.counters();
        EXPECT_EQ(counters.spectraWritten, 2);
        EXPECT_EQ(counters.errors, 4);
    }
    signal(SIGXFSZ, handler);

    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_NE(messages.texts[0].find("spectrum 3 in the series file"), std::string::npos)
        << messages.texts[0];
    EXPECT_NE(messages.texts[0].find("File too large"), std::string::npos) << messages.texts[0];
    const auto series =
        exporting::ReadSeriesCsv(contentOf(m_folder / "20261216-210512_SPX_204817-series.csv"));
    ASSERT_TRUE(series) << series.error.message;
    EXPECT_EQ(series.value->rows.size(), 2u);
    EXPECT_FALSE(series.value->lastLineCut);
}

TEST_F(SaverTest, SavesAStoredSpectrumAndWaitsForItInTheDestructor) {
    {
        exporting::Saver saver(settingsFor(m_folder, {false, true, false}));
        saver.save({exporttest::sampleRecord(spectrum::Kind::Averaged, 5), std::nullopt});
    }
    const auto names = namesIn(m_folder);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names.begin()->ends_with("_SPX204817_0005.jdx")) << *names.begin();
    EXPECT_TRUE(exporting::ReadJcamp(contentOf(m_folder / *names.begin())));
}

}  // namespace
