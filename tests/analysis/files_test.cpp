// The analysis files, byte for byte, and their names beside the spectrum files.

#include "analysis/files.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Peaks that differ only in position and saturation, so that any other difference between two rows
// comes from the writer.
analysis::Peak peak(double nm, double pixel, bool saturated = false) {
    analysis::Peak p;
    p.wavelength = nm;
    p.pixel = pixel;
    p.height = 36500.5;
    p.fwhm = 1.2;
    p.fwhmPixels = 2.5;
    p.prominence = 35000;
    p.saturated = saturated;
    return p;
}

// Each pair becomes one "# key: value" line at the head of a file, in this order.
const analysis::MetadataLines kMetadata{{"Software", "specscan 0.1.0"},
                                        {"Serial Number", "SPX204817"}};

// The default options give the threshold as a multiple of the noise. The settings follow the
// metadata, and the saturation flag is written as 0 or 1.
TEST(Files, PeaksFileCarriesMetadataSettingsAndOneRowPerPeak) {
    analysis::PeakOptions options;
    EXPECT_EQ(analysis::WritePeaksCsv(kMetadata, options,
                                      {peak(435.83, 511.25), peak(546.07, 771.5, true)}),
              "# Software: specscan 0.1.0\n"
              "# Serial Number: SPX204817\n"
              "# Peak Prominence Threshold: 10 x local noise\n"
              "# Peak Minimum Distance (pixels): 3\n"
              "# Peak Base Window (pixels): 100\n"
              "Wavelength,Pixel,Height,FWHM,FWHM Pixels,Prominence,Saturated\n"
              "435.83,511.25,36500.5,1.2,2.5,35000,0\n"
              "546.07,771.5,36500.5,1.2,2.5,35000,1\n");
    // A prominence set by the caller replaces the noise multiple in the threshold line. Without
    // metadata the settings open the file.
    options.minProminence = 0.125;
    EXPECT_TRUE(analysis::WritePeaksCsv({}, options, {})
                    .starts_with("# Peak Prominence Threshold: 0.125\n"));
}

// Header and rows are written by separate calls, so their columns must be kept in step. Each
// peak's row repeats the index, time and seconds of its spectrum.
TEST(Files, SeriesPeaksGiveEverySpectrumARow) {
    EXPECT_EQ(analysis::WriteSeriesPeaksHeader(kMetadata, {}),
              "# Software: specscan 0.1.0\n"
              "# Serial Number: SPX204817\n"
              "# Peak Prominence Threshold: 10 x local noise\n"
              "# Peak Minimum Distance (pixels): 3\n"
              "# Peak Base Window (pixels): 100\n"
              "Index,Host Time,Seconds,Wavelength,Pixel,Height,FWHM,FWHM Pixels,Prominence,"
              "Saturated\n");
    EXPECT_EQ(analysis::WriteSeriesPeaksRows(2, "2026-12-16T21:05:12.345+01:00", 0.25,
                                             {peak(435.83, 511.25, true), peak(546.07, 771.5)}),
              "2,2026-12-16T21:05:12.345+01:00,0.25,435.83,511.25,36500.5,1.2,2.5,35000,1\n"
              "2,2026-12-16T21:05:12.345+01:00,0.25,546.07,771.5,36500.5,1.2,2.5,35000,0\n");
    // A spectrum without peaks still gets a row: three filled fields and seven empty ones,
    // matching the ten columns of the header.
    EXPECT_EQ(analysis::WriteSeriesPeaksRows(3, "T", 0.5, {}), "3,T,0.5,,,,,,,\n");
}

TEST(Files, TrendFileHasAColumnPerItemAndEmptyFieldsForNoValue) {
    // The second number is the width of the band: 0 gives the plain "450 nm" column, 10 gives
    // "550:10" in the settings line and "550 nm band 10 nm" as the column name.
    const analysis::TrendItem items[] = {{450, 0}, {550, 10}};
    EXPECT_EQ(analysis::WriteTrendHeader(kMetadata, items),
              "# Software: specscan 0.1.0\n"
              "# Serial Number: SPX204817\n"
              "# Trend: 450,550:10\n"
              "Index,Host Time,Seconds,450 nm,550 nm band 10 nm\n");
    // NaN stands for no value. Its field stays empty but its comma is kept, so the row has as many
    // columns as the header.
    const double values[] = {1234.5, std::nan("")};
    EXPECT_EQ(analysis::WriteTrendRow(1, "T", 0, values), "1,T,0,1234.5,\n");
}

// A spectrum file's name, the suffix to put on it and the name that must result.
struct NameCase {
    const char* name;
    const char* suffix;
    const char* expected;
};

class Name : public testing::TestWithParam<NameCase> {};

TEST_P(Name, SitsBesideTheSpectrumFile) {
    EXPECT_EQ(analysis::NameBeside(GetParam().name, GetParam().suffix), GetParam().expected);
}

// The extension goes, whether csv or jdx, and the suffix takes its place. A trailing "-series"
// goes as well, or the third case would end in "-series-series-peaks.csv"; the "-2" of the second
// case stays, which keeps its name apart from the first.
INSTANTIATE_TEST_SUITE_P(Files, Name,
                         testing::Values(NameCase{"20261216-210512_SPX_0001.csv", "-peaks.csv",
                                                  "20261216-210512_SPX_0001-peaks.csv"},
                                         NameCase{"20261216-210512_SPX_0001-2.csv", "-peaks.csv",
                                                  "20261216-210512_SPX_0001-2-peaks.csv"},
                                         NameCase{"20261216-210512_SPX-series.csv",
                                                  "-series-peaks.csv",
                                                  "20261216-210512_SPX-series-peaks.csv"},
                                         NameCase{"20261216-210512_SPX-series.csv", "-trend.csv",
                                                  "20261216-210512_SPX-trend.csv"},
                                         NameCase{"a_0001.jdx", "-peaks.csv", "a_0001-peaks.csv"}));

}  // namespace
