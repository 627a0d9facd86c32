// Files read back as the spectra they were written from: every format gives
// each spectrum what it said of itself, its counts or sums and saturated
// pixels, and the processed values, dark and reference the file holds.
#include "export/read_back.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "tests/export/same_values.hpp"
#include "tests/export/sample.hpp"

namespace {

using exporting::SavedSpectrum;
using spectrum::Kind;

using exporttest::expectSameValues;
using exporttest::sameBits;

struct Case {
    const char* name;
    Kind kind;
    bool processed;
    std::uint16_t echo;  ///< of an averaged spectrum; 7 were asked for
};

// A spectrum as the Saver writes it: through ForFiles, so an echo other than
// the 7 asked for divides the sums.
SavedSpectrum written(const Case& c, int index = 3) {
    auto record = exporttest::sampleRecord(c.kind, index);
    if (c.kind == Kind::Averaged) record->averagesEcho = c.echo;
    SavedSpectrum saved{spectrum::ForFiles(record), std::nullopt};
    if (c.processed) saved.processed = exporttest::sampleProcessing(*saved.record);
    return saved;
}

// What every format keeps of the record and its processing.
void expectSameSpectrum(const SavedSpectrum& read, const SavedSpectrum& saved, bool withInputs) {
    const spectrum::Record& r = *read.record;
    const spectrum::Record& w = *saved.record;
    EXPECT_EQ(r.kind, w.kind);
    EXPECT_EQ(r.index, w.index);
    EXPECT_EQ(r.seriesLength, w.seriesLength);
    EXPECT_EQ(r.hostTimeMs, w.hostTimeMs);
    EXPECT_EQ(r.instrumentTimestamp, w.instrumentTimestamp);
    EXPECT_EQ(r.integrationTimeMs, w.integrationTimeMs);
    EXPECT_EQ(r.averagesRequested, w.averagesRequested);
    EXPECT_EQ(r.averagesEcho, w.averagesEcho);
    EXPECT_EQ(r.serialNumber, w.serialNumber);
    EXPECT_EQ(r.coefficients(), w.coefficients());
    expectSameValues(r.values, w.values);
    EXPECT_EQ(r.counts, w.counts);
    EXPECT_EQ(r.sums, w.sums);
    EXPECT_EQ(r.saturated, w.saturated);
    EXPECT_EQ(r.saturatedCount, w.saturatedCount);
    EXPECT_GT(r.saturatedCount, 0);
    ASSERT_EQ(read.processed.has_value(), saved.processed.has_value());
    if (!saved.processed) return;
    EXPECT_EQ(read.processed->mode, saved.processed->mode);
    EXPECT_EQ(read.processed->boxcarHalfWidth, saved.processed->boxcarHalfWidth);
    expectSameValues(read.processed->values, saved.processed->values);
    if (!withInputs) return;
    ASSERT_TRUE(read.processed->dark && read.processed->reference);
    expectSameValues(read.processed->dark->values, saved.processed->dark->values);
    expectSameValues(read.processed->reference->values, saved.processed->reference->values);
}

class ReadBack : public testing::TestWithParam<Case> {};

TEST_P(ReadBack, SpectrumCsvGivesTheSpectrumWritten) {
    const SavedSpectrum saved = written(GetParam());
    const auto file = exporting::ReadSpectrumCsv(exporting::WriteSpectrumCsv(saved));
    ASSERT_TRUE(file) << file.error().message;
    expectSameSpectrum(exporting::SpectrumOf(*file), saved, true);
}

TEST_P(ReadBack, JcampGivesTheSpectrumWritten) {
    const SavedSpectrum saved = written(GetParam());
    const auto file = exporting::ReadJcamp(exporting::WriteJcamp(saved));
    ASSERT_TRUE(file) << file.error().message;
    const auto read = exporting::SpectrumOf(*file);
    ASSERT_TRUE(read) << read.error().message;
    expectSameSpectrum(*read, saved, false);
}

TEST_P(ReadBack, SeriesCsvGivesEveryRowItsOwnSpectrum) {
    const std::vector<SavedSpectrum> saved = {written(GetParam(), 1), written(GetParam(), 2)};
    std::string bytes = exporting::WriteSeriesHeader(saved[0]);
    for (const auto& s : saved) bytes += exporting::WriteSeriesRow(s);
    const auto file = exporting::ReadSeriesCsv(bytes);
    ASSERT_TRUE(file) << file.error().message;
    const auto read = exporting::SpectraOf(*file);
    ASSERT_EQ(read.size(), 2u);
    for (std::size_t k = 0; k < read.size(); ++k) {
        SCOPED_TRACE(k);
        expectSameSpectrum(read[k], saved[k], false);
    }
}

INSTANTIATE_TEST_SUITE_P(Export, ReadBack,
                         testing::Values(Case{"single", Kind::SingleExposure, false, 0},
                                         Case{"averaged", Kind::Averaged, false, 7},
                                         Case{"averaged_echo_differs", Kind::Averaged, false, 5},
                                         Case{"averaged_processed", Kind::Averaged, true, 7},
                                         Case{"single_processed", Kind::SingleExposure, true, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A series file of an earlier version has no echo: its averaged spectra were
// divided by the averages asked for, which the read-back says were used.
TEST(ReadBack, ASeriesRowWithoutItsEchoWasAveragedOverTheNumberAskedFor) {
    const SavedSpectrum saved = written({"", Kind::Averaged, false, 7});
    std::string bytes = exporting::WriteSeriesHeader(saved) + exporting::WriteSeriesRow(saved);
    auto file = exporting::ReadSeriesCsv(bytes);
    ASSERT_TRUE(file) << file.error().message;
    file->rows[0].averagesEcho.reset();
    const auto read = exporting::SpectraOf(*file);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].record->averagesEcho, 7u);
    EXPECT_EQ(read[0].record->sums, saved.record->sums);
}

// A value that no count gives (a file edited by hand): the values and the
// saturation stand, the counts are left out rather than made up.
TEST(ReadBack, ValuesNoCountGivesLeaveTheCountsOut) {
    const SavedSpectrum saved = written({"", Kind::SingleExposure, false, 0});
    auto file = exporting::ReadJcamp(exporting::WriteJcamp(saved));
    ASSERT_TRUE(file) << file.error().message;
    file->y[5] = 0.5;
    const auto read = exporting::SpectrumOf(*file);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_TRUE(read->record->counts.empty());
    EXPECT_EQ(read->record->values[5], 0.5);
    EXPECT_EQ(read->record->saturated, saved.record->saturated);

    file->x[7] = 1e6;  // a wavelength the calibration does not give
    const auto refused = exporting::SpectrumOf(*file);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("calibration does not give"), std::string::npos);
}

}  // namespace
