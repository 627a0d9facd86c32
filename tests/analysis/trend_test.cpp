// Trend lists as typed, their refusals, and trend values against the series
// file written from the same spectra.

#include "analysis/trend.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "export/formats.hpp"
#include "sim/spectrum.hpp"

namespace {

// One typed list and what the parser makes of it. An empty items list stands for a refusal, so a
// case cannot expect a list that parses to nothing.
struct SpecCase {
    const char* name;
    const char* text;
    std::vector<analysis::TrendItem> items;  // empty: refused
    const char* error;                       // the start of the refusal
};

class TrendList : public testing::TestWithParam<SpecCase> {};

TEST_P(TrendList, ReadsOrRefusesWithTheReason) {
    const SpecCase& c = GetParam();
    const auto list = analysis::ParseTrendSpec(c.text);
    // A refusal becomes an empty vector here, so the size check below serves accepted and refused
    // cases alike and prints the parser's reason when an accepted case fails.
    const std::vector<analysis::TrendItem> items =
        list ? *list : std::vector<analysis::TrendItem>();
    const std::string error = list ? std::string() : list.error().message;
    // This has to stop the test on a mismatch, because the loop indexes items by the expected
    // size.
    ASSERT_EQ(items.size(), c.items.size()) << error;
    for (std::size_t i = 0; i < c.items.size(); ++i) {
        // Exact equality is intended: "404.66" as typed must give the same double as the literal
        // 404.66 in the table.
        EXPECT_EQ(items[i].wavelength, c.items[i].wavelength);
        EXPECT_EQ(items[i].bandWidth, c.items[i].bandWidth);
    }
    // For an accepted case the expected start is "", which any string starts with. The has_value()
    // check below is what tells success from refusal there.
    EXPECT_TRUE(error.starts_with(c.error)) << error;
    EXPECT_EQ(list.has_value(), c.items.size() > 0);
}

// A band width of 0 in the results means that no band was typed. A typed "550:0" is refused, so
// the two cannot be confused. A semicolon does not separate items, so "450;5" is quoted whole in
// its refusal.
INSTANTIATE_TEST_SUITE_P(
    Trend, TrendList,
    testing::Values(
        SpecCase{"one", "450", {{450, 0}}, ""},
        SpecCase{"band", "450,550:10", {{450, 0}, {550, 10}}, ""},
        SpecCase{"spaces_fraction", " 404.66 , 546.07:2.5 ", {{404.66, 0}, {546.07, 2.5}}, ""},
        SpecCase{"four", "400,500,600,700:1", {{400, 0}, {500, 0}, {600, 0}, {700, 1}}, ""},
        SpecCase{"five", "400,500,600,700,800", {}, "The trend follows at most 4"},
        SpecCase{"empty", "", {}, "The trend needs one to 4"},
        SpecCase{"empty_item", "450,,550", {}, "\"\" is not a wavelength"},
        SpecCase{"word", "green", {}, "\"green\" is not a wavelength"},
        SpecCase{"decimal_comma_item", "450;5", {}, "\"450;5\" is not a wavelength"},
        SpecCase{"zero_band", "550:0", {}, "The band width in \"550:0\""},
        SpecCase{"negative_band", "550:-3", {}, "The band width in \"550:-3\""},
        SpecCase{"band_missing", "550:", {}, "The band width in \"550:\""},
        SpecCase{"infinite", "inf", {}, "\"inf\" is not a wavelength"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each call builds a new axis from the same coefficients, so separate calls agree on the
// wavelengths. It is a shared pointer to const because the series test hands the same axis to its
// records.
std::shared_ptr<const spectrum::WavelengthAxis> simAxis() {
    return std::make_shared<const spectrum::WavelengthAxis>(sim::defaultCoefficients());
}

struct ResolveCase {
    const char* name;
    const char* text;
    const char* error;  // the start of the refusal; empty when resolved
};

class Resolve : public testing::TestWithParam<ResolveCase> {};

TEST_P(Resolve, RefusesWhatTheCalibrationDoesNotCover) {
    const ResolveCase& c = GetParam();
    const auto axis = simAxis();
    // The text of each case must parse, since value() is taken without a check and the refusal
    // under test is that of ResolveTrend.
    const auto columns =
        analysis::ResolveTrend(analysis::ParseTrendSpec(c.text).value(), axis->values());
    const std::string error = columns ? std::string() : columns.error().message;
    EXPECT_TRUE(error.starts_with(c.error)) << error;
    // An expected text whose first character is the terminator is empty, which marks a case that
    // resolves.
    EXPECT_EQ(columns.has_value(), *c.error == '\0');
    if (columns) EXPECT_FALSE(columns->empty());
}

// A band is centred on its wavelength: "205:20" reaches from 205 - 10 = 195 to 205 + 10 = 215 nm,
// so it is refused although 205 nm itself lies inside. The 2000 nm band would pass both ends as
// well, but the refusal names its width.
INSTANTIATE_TEST_SUITE_P(
    Trend, Resolve,
    testing::Values(
        ResolveCase{"inside", "450,550:10", ""}, ResolveCase{"first_pixel", "200.12", ""},
        ResolveCase{"below", "150", "The wavelength 150 nm is outside the calibration"},
        ResolveCase{"above", "450,1200", "The wavelength 1200 nm is outside"},
        ResolveCase{"wider", "600:2000", "The band of 2000 nm is wider than the spectrum"},
        ResolveCase{"past_end", "205:20", "The band 195 to 215 nm reaches past the ends"}),
    [](const auto& info) { return std::string(info.param.name); });

// Default coefficients must be refused even when the item asks for 0 nm. That there is a message
// is checked, not its wording.
TEST(Trend, AxisWithoutOneWavelengthPerPixelIsRefused) {
    const spectrum::WavelengthAxis flat(protocol::WavelengthCoefficients{});
    const auto columns = analysis::ResolveTrend({{{0, 0}}}, flat.values());
    ASSERT_FALSE(columns);
    EXPECT_FALSE(columns.error().message.empty());
}

TEST(Trend, WavelengthTakesTheNearestPixelAndBandTheMeanOfItsPixels) {
    const auto axis = simAxis();
    const auto& nm = axis->values();
    std::vector<double> values(nm.size());
    // The value differs at each pixel, so a column that took a neighbouring pixel would show a
    // different number.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = double(i) * 1.5;
    // The missing value lies inside the band tested below, on its last pixel.
    values[1002] = NAN;
    // Just below the middle between pixels 1000 and 1001, and a band whose
    // edges fall between pixels.
    const double between = (nm[1000] + nm[1001]) / 2;
    // The first two items lie a thousandth of a nanometre on either side of the midpoint, so they
    // must go to different pixels. The band is a hair narrower than the distance from pixel 999 to
    // pixel 1003; centred on pixel 1001 it therefore takes in 1000 to 1002.
    const analysis::TrendItem items[] = {
        {between - 1e-3, 0}, {between + 1e-3, 0}, {nm[1001], nm[1003] - nm[999] - 1e-3}};
    const auto resolved = analysis::ResolveTrend(items, nm);
    ASSERT_TRUE(resolved) << resolved.error().message;
    const std::vector<analysis::TrendColumn>& columns = *resolved;
    ASSERT_EQ(columns.size(), 3u);
    EXPECT_EQ(columns[0].firstPixel, 1000);
    EXPECT_EQ(columns[1].firstPixel, 1001);
    EXPECT_EQ(columns[2].firstPixel, 1000);
    EXPECT_EQ(columns[2].lastPixel, 1002);
    const auto v = analysis::TrendValues(values, columns);
    EXPECT_EQ(v[0], values[1000]);
    EXPECT_EQ(v[1], values[1001]);
    // The mean divides by the pixels that have a value: (1500 + 1501.5) / 2 = 1500.75. Counting
    // pixel 1002 in the divisor would give about 1000.
    EXPECT_EQ(v[2], (values[1000] + values[1001]) / 2);  // pixel 1002 has no value
}

// The trend of a series is what its series file holds at those pixels.
TEST(Trend, ValuesAreThoseOfTheSeriesFile) {
    const auto axis = simAxis();
    sim::SpectrumModel model(21, sim::defaultCoefficients());
    const auto list = analysis::ParseTrendSpec("435.83,546.07:3,700");
    ASSERT_TRUE(list) << list.error().message;
    const auto resolved = analysis::ResolveTrend(*list, axis->values());
    ASSERT_TRUE(resolved) << resolved.error().message;
    const std::vector<analysis::TrendColumn>& columns = *resolved;
    ASSERT_EQ(columns.size(), 3u);

    std::string file;
    std::vector<std::vector<double>> trend;
    // Milliseconds since the epoch. Row r is taken 7 ms times r + 1 after this, so the third row
    // (r = 2) comes 21 ms later and SecondsSince must give 0.021.
    const std::int64_t start = 1'765'000'000'000;
    for (int index = 1; index <= 4; ++index) {
        const auto counts = model.exposure(5.0f);
        auto record = std::make_shared<spectrum::Record>(
            spectrum::FromMeasurementData({std::uint32_t(index * 5), counts},
                                          {1, 5.0f, index, 4, start + index * 7, "SIM", axis}));
        const exporting::SavedSpectrum saved{record, std::nullopt};
        // The header is written once, from the first record, and must come before the first row
        // for the text to read back as one series.
        if (index == 1) file += exporting::WriteSeriesHeader(saved);
        file += exporting::WriteSeriesRow(saved);
        // Taken from the record in memory, before the file is read, so the comparison below sets
        // two separate paths side by side.
        trend.push_back(analysis::TrendValues(record->values, columns));
    }
    const auto series = exporting::ReadSeriesCsv(file);
    ASSERT_TRUE(series) << series.error().message;
    ASSERT_EQ(series->rows.size(), trend.size());
    for (std::size_t r = 0; r < trend.size(); ++r) {
        // The vectors are compared exactly, so a digit lost in writing or reading a value at these
        // pixels would fail here.
        EXPECT_EQ(analysis::TrendValues(series->rows[r].values, columns), trend[r]);
        EXPECT_DOUBLE_EQ(analysis::SecondsSince(start, series->rows[r].hostTimeMs),
                         0.007 * double(r + 1));
    }
}

TEST(Trend, LabelsAndSpecReadBack) {
    EXPECT_EQ(analysis::TrendLabel({450, 0}), "450 nm");
    EXPECT_EQ(analysis::TrendLabel({550, 10}), "550 nm band 10 nm");
    const auto list = analysis::ParseTrendSpec("450.5,550:2.5");
    ASSERT_TRUE(list) << list.error().message;
    // The item without a band is written without ":0", which the parser would refuse, so the
    // formatted text can be parsed again.
    EXPECT_EQ(analysis::FormatTrendSpec(*list), "450.5,550:2.5");
}

}  // namespace
