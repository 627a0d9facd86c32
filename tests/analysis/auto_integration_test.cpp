// The automatic integration time against the simulated detector: from any
// start it reaches the target in at most eight spectra without ever settling
// on a saturated one, and it says so when the light is too weak or too strong.

#include "analysis/auto_integration.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "sim/spectrum.hpp"

namespace {

using analysis::AutoIntegrationOutcome;

// One search: where it starts, the light it sees and the outcome it must reach. The brightness
// scales the exposure, so 0.01 at 5000 ms gives what the lamp gives in 50 ms, while 0.0001 gives
// only 0.5 ms worth even there.
struct AutoCase {
    const char* name;
    float startMs;
    std::uint32_t averages;  // 0: single exposures
    double brightness;       // light as many times the lamp's
    bool lightBlocked;
    double target;
    AutoIntegrationOutcome outcome;
};

class AutoIntegration : public testing::TestWithParam<AutoCase> {};

TEST_P(AutoIntegration, ReachesTheTargetOrSaysWhyNot) {
    const AutoCase& c = GetParam();
    sim::SpectrumModel model(42, sim::defaultCoefficients());
    model.setLightBlocked(c.lightBlocked);
    // Holds the times as the search asked for them, before the brightness is applied, so they can
    // be compared with the steps and the range limits.
    std::vector<float> asked;
    // A brighter light through the same detector is the lamp seen for longer,
    // with the dark current scaled too (negligible at these times).
    const analysis::TakeSpectrum take = [&](float ms) {
        asked.push_back(ms);
        analysis::Exposure e;
        const float seen = float(ms * c.brightness);
        if (c.averages == 0) {
            const auto counts = model.exposure(seen);
            e.values.assign(counts.begin(), counts.end());
            // Each pixel at full scale adds one, since the comparison yields 0 or 1.
            for (auto n : counts) e.saturatedCount += n >= 65535;
        } else {
            const auto sums = model.sumOfExposures(seen, c.averages);
            for (auto s : sums) {
                // Dividing the sum brings it back to the scale of a single exposure, so one target
                // serves both kinds: a sum of 160000 over 16 exposures becomes 10000.
                e.values.push_back(double(s) / c.averages);
                // The sum reaches this bound, 1048560 for 16 exposures, only when the exposures
                // average full scale. A pixel clipped in some of them and lower in the others is
                // not counted.
                e.saturatedCount += s >= 65535u * c.averages;
            }
        }
        return e;
    };
    analysis::AutoIntegrationOptions options;
    options.target = c.target;
    const auto r = analysis::FindIntegrationTime(c.startMs, take, options);
    EXPECT_EQ(r.outcome, c.outcome) << r.message;
    // The limit of eight holds for the searches that fail too, not only for those that converge.
    EXPECT_LE(asked.size(), 8u);
    // One step per spectrum, in the same number, lets the last step and the last time asked for be
    // read below as the same exposure.
    ASSERT_EQ(r.steps.size(), asked.size());
    for (const auto& step : r.steps) {
        // The case starting at 0 ms relies on this: the start has to be raised to the shortest
        // time before the first spectrum is taken.
        EXPECT_GE(step.integrationTimeMs, analysis::kShortestIntegrationMs);
        EXPECT_LE(step.integrationTimeMs, analysis::kLongestIntegrationMs);
    }
    if (c.outcome == AutoIntegrationOutcome::Converged) {
        ASSERT_TRUE(r.integrationTimeMs.has_value());
        // The answer is the last spectrum taken, unsaturated, at the target.
        EXPECT_EQ(*r.integrationTimeMs, asked.back());
        EXPECT_EQ(r.steps.back().saturatedCount, 0);
        // The reported fraction and the one worked out from the last step must both lie within the
        // tolerance; a target of 0.8 means a peak near 52428 of 65535.
        EXPECT_NEAR(r.peakFraction, c.target, options.tolerance);
        EXPECT_NEAR(r.steps.back().peak / 65535.0, c.target, options.tolerance);
        EXPECT_TRUE(r.message.starts_with("Integration time ")) << r.message;
    } else {
        EXPECT_FALSE(r.integrationTimeMs.has_value());
    }
    // Giving up for lack of light is allowed only after the longest time has been tried. Only the
    // start of the message is fixed here.
    if (c.outcome == AutoIntegrationOutcome::TooWeak) {
        EXPECT_EQ(asked.back(), float(analysis::kLongestIntegrationMs));
        EXPECT_TRUE(
            r.message.starts_with("Too little light: at the longest integration time, "
                                  "5000 ms"))
            << r.message;
    }
    // The mirror image: the shortest time must have been tried and found saturated.
    if (c.outcome == AutoIntegrationOutcome::TooStrong) {
        EXPECT_EQ(asked.back(), float(analysis::kShortestIntegrationMs));
        EXPECT_EQ(r.message,
                  "Too much light: the detector saturates even at the shortest integration "
                  "time, 1 ms.");
    }
}

// The starts lie on both sides of the answer and at the ends of the range. From 400 ms or 5000 ms
// the first spectrum can be clipped, and a clipped peak does not tell how far the time must come
// down.
INSTANTIATE_TEST_SUITE_P(
    Analysis, AutoIntegration,
    testing::Values(
        AutoCase{"from_default", 5.0f, 0, 1, false, 0.8, AutoIntegrationOutcome::Converged},
        AutoCase{"from_shortest", 1.0f, 0, 1, false, 0.8, AutoIntegrationOutcome::Converged},
        AutoCase{"from_deep_saturation", 400.0f, 0, 1, false, 0.8,
                 AutoIntegrationOutcome::Converged},
        AutoCase{"from_longest", 5000.0f, 0, 1, false, 0.8, AutoIntegrationOutcome::Converged},
        AutoCase{"from_zero", 0.0f, 0, 1, false, 0.8, AutoIntegrationOutcome::Converged},
        AutoCase{"averaged", 5.0f, 16, 1, false, 0.8, AutoIntegrationOutcome::Converged},
        AutoCase{"target_half", 5.0f, 0, 1, false, 0.5, AutoIntegrationOutcome::Converged},
        AutoCase{"target_high", 5.0f, 0, 1, false, 0.95, AutoIntegrationOutcome::Converged},
        AutoCase{"dim_light", 5.0f, 0, 0.01, false, 0.8, AutoIntegrationOutcome::Converged},
        AutoCase{"dark", 5.0f, 0, 1, true, 0.8, AutoIntegrationOutcome::TooWeak},
        AutoCase{"too_dim", 5.0f, 0, 0.0001, false, 0.8, AutoIntegrationOutcome::TooWeak},
        AutoCase{"too_bright", 5.0f, 0, 1000, false, 0.8, AutoIntegrationOutcome::TooStrong}),
    [](const auto& info) { return std::string(info.param.name); });

// A failed spectrum is not retried: the first error ends the search, and its text is carried into
// the message.
TEST(AutoIntegration, SpectrumThatCannotBeTakenEndsTheSearch) {
    int calls = 0;
    const auto r =
        analysis::FindIntegrationTime(5.0f, [&](float) -> outcome::Result<analysis::Exposure> {
            ++calls;
            return outcome::Fail("Timeout");
        });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(r.outcome, AutoIntegrationOutcome::Failed);
    EXPECT_EQ(r.message, "No integration time was found: Timeout");
    EXPECT_FALSE(r.integrationTimeMs.has_value());
}

// Both ends, 0.1 and 0.95, belong to the range. A target of 80.0 is refused rather than read as a
// percentage, and NaN needs care because every ordered comparison with it is false.
TEST(AutoIntegration, TargetsOutsideTheRangeAreRefused) {
    EXPECT_TRUE(analysis::CheckTarget(0.8));
    EXPECT_TRUE(analysis::CheckTarget(0.1));
    EXPECT_TRUE(analysis::CheckTarget(0.95));
    for (double t : {0.0, 0.05, 0.96, 1.0, 80.0, -0.5, std::nan("")}) {
        const auto checked = analysis::CheckTarget(t);
        ASSERT_FALSE(checked) << t;
        EXPECT_FALSE(checked.error().message.empty()) << t;
    }
}

}  // namespace
