// The wavelength axis computed once per calibration, saturation, and the
// record as files keep it.

#include "spectrum/record.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "spectrum/text_codec.hpp"

namespace {

using protocol::WavelengthCoefficients;

class Axis : public testing::TestWithParam<WavelengthCoefficients> {};

// Bit for bit what evaluating the polynomial for every point gives.
TEST_P(Axis, MatchesThePolynomialBitForBit) {
    const spectrum::WavelengthAxis axis(GetParam());
    for (int i = 0; i < spectrum::PixelCount; ++i) {
        const double expected = double(protocol::PixelToWavelength(i, GetParam()));
        ASSERT_EQ(std::bit_cast<std::uint64_t>(axis[static_cast<std::size_t>(i)]),
                  std::bit_cast<std::uint64_t>(expected))
            << i;
    }
}

// The texts the files write: an empty one where there is no value.
TEST_P(Axis, TextsAreWhatFilesWriteForEachPixel) {
    const spectrum::WavelengthAxis axis(GetParam());
    for (std::size_t i = 0; i < spectrum::PixelCount; ++i) {
        ASSERT_EQ(axis.text(i), spectrum::codec::FormatNumber(axis[i])) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Spectrum, Axis,
    testing::Values(WavelengthCoefficients{200.1f, 0.4391f, -1.2e-6f, 3.1e-11f, -2.0e-15f},
                    WavelengthCoefficients{1.0f, 1.0f / 16777216.0f, 0, 0, 0},
                    WavelengthCoefficients{0, 0, 0, 0, 0},
                    WavelengthCoefficients{std::numeric_limits<float>::quiet_NaN(), 1, 0, 0, 0},
                    WavelengthCoefficients{3e38f, 3e38f, 0, 0, 0}));

TEST(AxisCache, ComputesAgainOnlyWhenTheCalibrationChanges) {
    spectrum::AxisCache cache;
    const WavelengthCoefficients a{300, 0.25f, 0, 0, 0};
    const WavelengthCoefficients nan{std::numeric_limits<float>::quiet_NaN(), 0, 0, 0, 0};
    const auto first = cache.axisFor(a);
    EXPECT_EQ(cache.axisFor(a), first);
    EXPECT_EQ((*first)[4], 301.0);
    const auto other = cache.axisFor(WavelengthCoefficients{300, 0.5f, 0, 0, 0});
    EXPECT_NE(other, first);
    EXPECT_EQ((*other)[4], 302.0);
    // A NaN calibration is still the same calibration the next time.
    const auto n = cache.axisFor(nan);
    EXPECT_EQ(cache.axisFor(nan), n);
    EXPECT_TRUE(cache.axisFor(WavelengthCoefficients{})->uncalibrated());
    EXPECT_FALSE(first->uncalibrated());
}

struct SumCase {
    std::uint32_t averages;
    std::uint32_t level;
};

class SaturationOfSums : public testing::TestWithParam<SumCase> {};

TEST_P(SaturationOfSums, IsEveryExposureAtFullScale) {
    const SumCase c = GetParam();
    EXPECT_EQ(spectrum::SaturationLevelOfSum(c.averages), c.level);

    protocol::AveragedData message;
    message.sums.fill(c.level - 1);
    message.sums[7] = c.level;
    spectrum::Context context;
    context.averagesRequested = c.averages;
    context.axis = std::make_shared<const spectrum::WavelengthAxis>(WavelengthCoefficients{});
    const auto record = spectrum::FromAveragedData(message, context);
    EXPECT_EQ(record.saturatedCount, 1);
    EXPECT_EQ(record.saturated[7], 1);
    EXPECT_EQ(record.saturated[6], 0);
    EXPECT_EQ(record.values[7], protocol::AveragedValue(c.level, c.averages));
}

INSTANTIATE_TEST_SUITE_P(Spectrum, SaturationOfSums,
                         testing::Values(SumCase{0, 65535}, SumCase{1, 65535}, SumCase{2, 131070},
                                         SumCase{65537, 4294967295u}, SumCase{65538, 4294967295u},
                                         SumCase{4294967295u, 4294967295u}));

TEST(Saturation, ASingleExposureSaturatesAtFullScale) {
    protocol::MeasurementData message;
    message.counts.fill(65534);
    message.counts[0] = 65535;
    message.counts[2047] = 65535;
    spectrum::Context context;
    context.axis = std::make_shared<const spectrum::WavelengthAxis>(WavelengthCoefficients{});
    const auto record = spectrum::FromMeasurementData(message, context);
    EXPECT_EQ(record.saturatedCount, 2);
    EXPECT_EQ(record.values[1], 65534.0);
    EXPECT_TRUE(record.sums.empty());
}

// An averaged record as the scan makes it: sums of 4 exposures of 1000 each.
std::shared_ptr<const spectrum::Record> averaged(std::uint16_t echo, bool calibrationRead) {
    protocol::AveragedData message;
    message.sums.fill(4000);
    message.averagesEcho = echo;
    spectrum::Context context;
    context.averagesRequested = 4;
    context.axis = std::make_shared<const spectrum::WavelengthAxis>(
        WavelengthCoefficients{350.0f, 0.25f, 0.0f, 0.0f, 0.0f});
    context.calibrationRead = calibrationRead;
    return std::make_shared<const spectrum::Record>(spectrum::FromAveragedData(message, context));
}

TEST(ForFiles, KeepsARecordThatClaimsOnlyWhatTheInstrumentConfirmed) {
    const auto record = averaged(4, true);
    EXPECT_EQ(spectrum::ForFiles(record), record);
}

TEST(ForFiles, AveragesOverTheEchoedNumberAndDropsACalibrationNotRead) {
    const auto record = averaged(8, false);
    const auto kept = spectrum::ForFiles(record);
    EXPECT_EQ(record->values[0], 1000.0);  // what the chart shows: over the 4 requested
    EXPECT_EQ(kept->values[0], 500.0);     // what the instrument summed: over the 8 echoed
    EXPECT_EQ(kept->sums, record->sums);
    ASSERT_TRUE(kept->axis);
    EXPECT_TRUE(kept->axis->uncalibrated());
    EXPECT_FALSE(record->axis->uncalibrated());
}

// The dark taken from a series is the mean of what the instrument averaged:
// the echo decides, and the calibration the dark was taken with stays.
TEST(WithEchoedAverages, AveragesOverTheEchoAndKeepsTheAxis) {
    const auto matching = averaged(4, false);
    EXPECT_EQ(spectrum::WithEchoedAverages(matching), matching);
    const auto record = averaged(8, false);
    const auto kept = spectrum::WithEchoedAverages(record);
    EXPECT_EQ(kept->values[0], 500.0);
    EXPECT_EQ(kept->axis, record->axis);
}

}  // namespace
