/*
 * Drives a seeded spectrum model and its random generator, and checks the calibration, line
 * positions, dark level, saturation and noise statistics of what they return. Tests that need a
 * model build their own from a fixed seed, so no state passes between them and a failure repeats.
 * Expected values come from the model's own accessors or from the 16-bit and 32-bit ceilings, with
 * tolerances that leave room for noise. Drawing an exposure advances the model's generator, so the
 * order of calls on one model matters.
 */
#include "sim/spectrum.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace {

using sim::SpectrumModel;

double meanOf(std::span<const std::uint16_t> v) {
    return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

TEST(Calibration, MapsThePixelsMonotonicallyOverTwoHundredToElevenHundredNm) {
    const auto coef = sim::defaultCoefficients();
    float previous = protocol::PixelToWavelength(0, coef);
    EXPECT_NEAR(previous, 200.0, 5.0);
    for (int i = 1; i < protocol::PixelCount; ++i) {
        const float w = protocol::PixelToWavelength(i, coef);
        // The strict comparison also fails on two equal neighbours and on NaN. After the loop,
        // previous holds the last pixel's wavelength, which the final check uses.
        ASSERT_GT(w, previous) << "pixel " << i;
        previous = w;
    }
    EXPECT_NEAR(previous, 1100.0, 10.0);
}

TEST(SpectrumModel, EveryLinePeaksWithinOnePixelOfItsCalibratedPixel) {
    SpectrumModel model(1, sim::defaultCoefficients());
    for (const sim::EmissionLine& line : sim::emissionLines()) {
        // The fractional pixel where the calibration crosses the line.
        int below = 0;
        // Stops at the last pixel still short of the line, so the line lies between below and
        // below + 1.
        while (below + 1 < SpectrumModel::kPixels &&
               model.wavelength(below + 1) < line.wavelength) {
            ++below;
        }
        const double w0 = model.wavelength(below);
        const double w1 = model.wavelength(below + 1);
        // Linear interpolation between the two pixels: with w0 = 500.0, w1 = 500.4 and a line at
        // 500.1, the result is below + 0.25.
        const double pixel = below + (line.wavelength - w0) / (w1 - w0);
        int peak = below;
        // The window is not clipped to the sensor, so a line has to lie a few pixels inside both
        // ends of the range.
        for (int i = below - 3; i <= below + 4; ++i) {
            if (model.signalRate(i) > model.signalRate(peak)) peak = i;
        }
        EXPECT_LE(std::abs(peak - pixel), 1.0) << line.wavelength << " nm";
    }
}

TEST(SpectrumModel, CountsAboveTheDarkLevelGrowWithTheIntegrationTime) {
    SpectrumModel model(7, sim::defaultCoefficients());
    double dark = 0.0;
    for (int i = 0; i < SpectrumModel::kPixels; ++i) dark += model.darkLevel(i);
    dark /= SpectrumModel::kPixels;
    // Subtracting the average dark level leaves the signal alone, the only part that should double
    // with the time. A leftover offset shows in the ratio: signals of 2000 and 4000 with 100 too
    // much give 4100 / 2100 = 1.95, outside the tolerance.
    const double at2 = meanOf(model.exposure(2.0f)) - dark;
    const double at4 = meanOf(model.exposure(4.0f)) - dark;
    // Keeps the divisor of the next check well above the noise.
    EXPECT_GT(at2, 1000.0);
    EXPECT_NEAR(at4 / at2, 2.0, 0.02);
}

class NoExposure : public testing::TestWithParam<float> {};

TEST_P(NoExposure, ShowsTheDarkCountsAlone) {
    SpectrumModel model(3, sim::defaultCoefficients());
    const auto counts = model.exposure(GetParam());
    for (int i = 0; i < SpectrumModel::kPixels; ++i) {
        // The tolerance is eight times the read noise because every pixel must pass in every case,
        // and a narrow band would fail on chance outliers.
        ASSERT_NEAR(counts[i], model.darkLevel(i), 8 * SpectrumModel::kReadNoise) << "pixel " << i;
    }
}

// A comparison such as time <= 0 is false for NaN, so the negative cases do not cover it.
INSTANTIATE_TEST_SUITE_P(Sim, NoExposure,
                         testing::Values(0.0f, -0.0f, -5.0f,
                                         -std::numeric_limits<float>::infinity(),
                                         std::numeric_limits<float>::quiet_NaN()));

TEST(SpectrumModel, ASingleExposureSaturatesAtFullScale) {
    SpectrumModel model(3, sim::defaultCoefficients());
    const auto bright = model.exposure(100.0f);
    EXPECT_EQ(*std::max_element(bright.begin(), bright.end()), 65535);
    // Saturation acts on single pixels: at this time the brightest reaches the ceiling while the
    // dimmest stays below it.
    EXPECT_LT(*std::min_element(bright.begin(), bright.end()), 65535);
    const auto blinding = model.exposure(std::numeric_limits<float>::infinity());
    for (std::uint16_t c : blinding) ASSERT_EQ(c, 65535);
}

TEST(SpectrumModel, ASumHasTheMeanOfThatManyExposures) {
    SpectrumModel model(5, sim::defaultCoefficients());
    const std::uint32_t n = 400;
    const auto sums = model.sumOfExposures(5.0f, n);
    double expected = 0.0;
    double got = 0.0;
    for (int i = 0; i < SpectrumModel::kPixels; ++i) {
        double mean = 0.0;
        double variance = 0.0;
        // Fills mean and variance through references; only the mean is compared here.
        model.exposureStatistics(i, 5.0, mean, variance);
        expected += mean;
        got += static_cast<double>(sums[i]) / n;
    }
    // Comparing totals over all pixels averages the noise out, which allows a tolerance of 0.1
    // percent.
    EXPECT_NEAR(got / expected, 1.0, 0.001);
}

TEST(SpectrumModel, SumsSaturatePerExposureAndAtTheTopOfThirtyTwoBits) {
    SpectrumModel model(5, sim::defaultCoefficients());
    const float blinding = std::numeric_limits<float>::infinity();
    // Each exposure is clipped before it is added: 1000 x 65535 = 65535000. With 4294967295
    // exposures the same product no longer fits 32 bits, and the sum stays at the largest value
    // instead of wrapping.
    for (std::uint32_t s : model.sumOfExposures(blinding, 1000)) ASSERT_EQ(s, 65535000u);
    for (std::uint32_t s : model.sumOfExposures(blinding, 4294967295u)) ASSERT_EQ(s, 4294967295u);
    // Dark counts alone, summed over the most averages there are: about 1500 x 4.29e9.
    for (std::uint32_t s : model.sumOfExposures(0.0f, 4294967295u)) ASSERT_EQ(s, 4294967295u);
    for (std::uint32_t s : model.sumOfExposures(0.0f, 1000)) {
        // The tolerance scales with the 1000 exposures because a pixel's own offset from the
        // common dark level repeats in each of them.
        ASSERT_NEAR(s, 1000 * SpectrumModel::kDarkLevel, 1000 * 8 * SpectrumModel::kDarkPattern);
    }
}

// Integration times and averages where some pixels saturate in some exposures
// and not in others: the sum's noise could carry it past what its exposures can hold.
struct PartlySaturatedCase {
    float integrationTime;
    std::uint32_t averages;
};

class PartlySaturatedSum : public testing::TestWithParam<PartlySaturatedCase> {};

TEST_P(PartlySaturatedSum, NeverExceedsFullScaleTimesTheAverages) {
    const PartlySaturatedCase& c = GetParam();
    // Either ceiling can be the lower one: two averages hold at most 2 x 65535 = 131070, while
    // 70000 x 65535 = 4587450000 lies above the 32-bit maximum of 4294967295.
    const double limit =
        std::min(c.averages * SpectrumModel::kFullScale, SpectrumModel::kSumFullScale);
    for (std::uint64_t seed : {1u, 2u, 3u}) {
        SpectrumModel model(seed, sim::defaultCoefficients());
        std::uint32_t highest = 0;
        for (int spectrum = 0; spectrum < 10; ++spectrum) {
            const auto sums = model.sumOfExposures(c.integrationTime, c.averages);
            for (int i = 0; i < SpectrumModel::kPixels; ++i) {
                ASSERT_LE(sums[i], limit) << "seed " << seed << ", pixel " << i;
            }
            highest = std::max(highest, *std::max_element(sums.begin(), sums.end()));
        }
        // Without this lower bound the test would also pass on sums that never get near the limit
        // and so never need clamping.
        EXPECT_GE(highest, 0.99 * limit) << "seed " << seed << ": some pixel comes near the limit";
    }
}

INSTANTIATE_TEST_SUITE_P(Sim, PartlySaturatedSum,
                         testing::Values(PartlySaturatedCase{16.0f, 2},
                                         PartlySaturatedCase{16.0f, 4},
                                         PartlySaturatedCase{30.0f, 2},
                                         PartlySaturatedCase{30.0f, 100},
                                         PartlySaturatedCase{16.0f, 70000}),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // time is cast to a whole number: 16.0f with 2 averages becomes
                             // 16ms_2_averages. Two cases that differ only after the decimal point
                             // would get the same name.
                             return std::to_string(static_cast<int>(info.param.integrationTime)) +
                                    "ms_" + std::to_string(info.param.averages) + "_averages";
                         });

TEST(SpectrumModel, IsReproducibleFromItsSeed) {
    SpectrumModel a(11, sim::defaultCoefficients());
    SpectrumModel b(11, sim::defaultCoefficients());
    SpectrumModel c(12, sim::defaultCoefficients());
    const auto first = a.exposure(5.0f);
    EXPECT_EQ(first, b.exposure(5.0f));
    EXPECT_NE(first, c.exposure(5.0f));
    // Both models have drawn exactly one exposure by now, so their generators are in step; an
    // extra draw on either one before this line would break the equality.
    EXPECT_EQ(a.sumOfExposures(5.0f, 10), b.sumOfExposures(5.0f, 10));
    // Each exposure draws fresh noise.
    EXPECT_NE(a.exposure(5.0f), first);
}

TEST(Rng, PoissonKeepsItsMeanOnBothSidesOfTheNormalApproximation) {
    for (double mean : {0.5, 4.0, 29.0, 31.0, 1000.0}) {
        sim::Rng rng(99);
        double sum = 0.0;
        const int n = 20000;
        for (int i = 0; i < n; ++i) sum += rng.poisson(mean);
        // The variance of a Poisson distribution equals its mean, so the average of n draws has a
        // standard error of sqrt(mean / n). Five of these are allowed: for mean 4 and n = 20000
        // that is about 0.07.
        EXPECT_NEAR(sum / n, mean, 5.0 * std::sqrt(mean / n)) << mean;
    }
}

}  // namespace
