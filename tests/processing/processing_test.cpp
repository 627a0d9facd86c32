// The processing formulas against values computed by hand, every point
// without a value included, and the entry point's refusals.

#include "processing/processing.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using spectrum::DisplayMode;
using spectrum::Record;

// Marks a point without a value. NaN compares unequal even to itself, so lists that may hold it go
// through expectValues instead of a plain ==.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Equal values, or both without a value.
void expectValues(const std::vector<double>& actual, const std::vector<double>& expected,
                  double tolerance = 0.0) {
    // Stops before the loop, which indexes both lists by the length of actual. An ASSERT returns
    // from this helper only; the calling test carries on.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        // Asked first, because both numeric comparisons below would fail on two NaNs.
        if (std::isnan(expected[i])) {
            EXPECT_TRUE(std::isnan(actual[i])) << "pixel " << i << " is " << actual[i];
        } else if (tolerance == 0.0) {
            // The default tolerance of 0 still allows gtest's 4 units in the last place, so
            // rounding in a mean does not fail the comparison.
            EXPECT_DOUBLE_EQ(actual[i], expected[i]) << "pixel " << i;
        } else {
            EXPECT_NEAR(actual[i], expected[i], tolerance) << "pixel " << i;
        }
    }
}

// One pixel as the formulas see it: s is the sample, d the dark, r the reference. The dark
// subtraction rows leave r at 0, as SubtractDark does not take it.
struct PointCase {
    const char* name;
    DisplayMode mode;
    double s, d, r;
    double expected;  // NaN: the point has no value
};

class Formula : public testing::TestWithParam<PointCase> {};

// Wraps the three numbers into one-pixel spectra and picks the function by mode, so one table
// serves the three formulas.
TEST_P(Formula, GivesTheHandComputedValue) {
    const PointCase& c = GetParam();
    const std::vector<double> s{c.s}, d{c.d}, r{c.r};
    std::vector<double> out;
    switch (c.mode) {
        case DisplayMode::DarkSubtracted:
            out = processing::SubtractDark(s, d);
            break;
        case DisplayMode::Transmission:
            out = processing::Transmission(s, d, r);
            break;
        case DisplayMode::Absorbance:
            out = processing::Absorbance(s, d, r);
            break;
        case DisplayMode::Counts:
            // FAIL returns from the test body, so a Counts row would end here and not reach the
            // comparison with an empty out.
            FAIL() << "no formula";
    }
    // The tolerance is absolute and leaves room for rounding in the logarithm and the division.
    expectValues(out, {c.expected}, 1e-12);
}

// Transmission is 100 * (s - d) / (r - d): 60, 10, 110 gives 100 * 50 / 100 = 50. Absorbance is
// -log10 of the same ratio without the 100: 20, 10, 110 gives -log10(0.1) = 1, and 1010 gives a
// ratio of 10, hence -1. A sample at or below the dark keeps its transmission (0 or -10) but has
// no absorbance. A reference at or below the dark leaves both without a value, even where the
// division itself could be done.
INSTANTIATE_TEST_SUITE_P(
    Processing, Formula,
    testing::Values(
        PointCase{"dark_below", DisplayMode::DarkSubtracted, 100, 10, 0, 90},
        PointCase{"dark_above", DisplayMode::DarkSubtracted, 50, 60, 0, -10},
        PointCase{"dark_equal", DisplayMode::DarkSubtracted, 1500, 1500, 0, 0},
        PointCase{"transmission_half", DisplayMode::Transmission, 60, 10, 110, 50},
        PointCase{"transmission_full", DisplayMode::Transmission, 110, 10, 110, 100},
        PointCase{"transmission_above_reference", DisplayMode::Transmission, 160, 10, 110, 150},
        PointCase{"transmission_at_dark", DisplayMode::Transmission, 10, 10, 110, 0},
        PointCase{"transmission_below_dark", DisplayMode::Transmission, 0, 10, 110, -10},
        PointCase{"transmission_reference_at_dark", DisplayMode::Transmission, 60, 10, 10, NaN},
        PointCase{"transmission_reference_below_dark", DisplayMode::Transmission, 60, 10, 5, NaN},
        PointCase{"absorbance_one", DisplayMode::Absorbance, 20, 10, 110, 1},
        PointCase{"absorbance_two", DisplayMode::Absorbance, 11, 10, 110, 2},
        PointCase{"absorbance_zero", DisplayMode::Absorbance, 110, 10, 110, 0},
        PointCase{"absorbance_negative", DisplayMode::Absorbance, 1010, 10, 110, -1},
        PointCase{"absorbance_ratio_zero", DisplayMode::Absorbance, 10, 10, 110, NaN},
        PointCase{"absorbance_ratio_negative", DisplayMode::Absorbance, 5, 10, 110, NaN},
        PointCase{"absorbance_reference_at_dark", DisplayMode::Absorbance, 60, 10, 10, NaN},
        PointCase{"absorbance_reference_below_dark", DisplayMode::Absorbance, 60, 10, 5, NaN}),
    [](const auto& info) { return std::string(info.param.name); });

// Pixels 2 and 3 show that a missing value depends on the formula: 10 over a dark of 10 is 0 %
// transmission but has no absorbance, and a reference equal to the dark spoils both ratios while
// the dark subtraction still gives 50. A pixel without a value leaves its neighbours untouched. As
// a plain TEST it runs under Formula, apart from the table's Processing/Formula.
TEST(Formula, WorksPixelByPixelOverAWholeSpectrum) {
    const std::vector<double> s{20, 11, 10, 60};
    const std::vector<double> d{10, 10, 10, 10};
    const std::vector<double> r{110, 110, 110, 10};
    expectValues(processing::SubtractDark(s, d), {10, 1, 0, 50});
    expectValues(processing::Transmission(s, d, r), {10, 1, 0, NaN});
    expectValues(processing::Absorbance(s, d, r), {1, 2, NaN, NaN}, 1e-12);
}

// A half-width of n averages up to 2n + 1 points: the pixel itself and n on either side.
struct BoxcarCase {
    const char* name;
    std::vector<double> values;
    int halfWidth;
    std::vector<double> expected;
};

class Boxcar : public testing::TestWithParam<BoxcarCase> {};

// Compares with the default tolerance, so the expected means must be right to within a few units
// in the last place.
TEST_P(Boxcar, AveragesTheWindowCutAtTheEdges) {
    const BoxcarCase& c = GetParam();
    expectValues(processing::Boxcar(c.values, c.halfWidth), c.expected);
}

// At the edges the divisor shrinks with the window: with half-width 2, the first of 1 to 5 is (1 +
// 2 + 3) / 3 = 2 and the second (1 + 2 + 3 + 4) / 4 = 2.5. Points without a value are left out of
// both sum and divisor, and stay without one themselves: in 1, NaN, 3, 5 the second point remains
// NaN although both neighbours have values, and the third is (3 + 5) / 2 = 4.
INSTANTIATE_TEST_SUITE_P(
    Processing, Boxcar,
    testing::Values(BoxcarCase{"half_width_0", {1, 2, 7}, 0, {1, 2, 7}},
                    BoxcarCase{"half_width_1", {1, 2, 3, 4, 5}, 1, {1.5, 2, 3, 4, 4.5}},
                    BoxcarCase{"half_width_2", {1, 2, 3, 4, 5}, 2, {2, 2.5, 3, 3.5, 4}},
                    BoxcarCase{"uneven", {0, 0, 9, 0, 0, 0}, 1, {0, 3, 3, 3, 0, 0}},
                    BoxcarCase{"wider_than_spectrum", {1, 2, 3}, 5, {2, 2, 2}},
                    BoxcarCase{"one_point", {4}, 3, {4}}, BoxcarCase{"empty", {}, 2, {}},
                    BoxcarCase{"no_value_left_out", {1, NaN, 3, 5}, 1, {1, NaN, 4, 4}},
                    BoxcarCase{"no_value_at_edges", {NaN, 2, 4, NaN}, 1, {NaN, 3, 3, NaN}},
                    BoxcarCase{"no_value_anywhere", {NaN, NaN, NaN}, 1, {NaN, NaN, NaN}}),
    [](const auto& info) { return std::string(info.param.name); });

// A record of the given values, as the scan makes it.
std::shared_ptr<const Record> record(std::vector<double> values, float integrationTimeMs = 5.0f,
                                     std::uint32_t averages = 1, float firstCoefficient = 200.0f) {
    auto r = std::make_shared<Record>();
    r->values = std::move(values);
    r->counts.resize(r->values.size());
    for (std::size_t i = 0; i < r->values.size(); ++i) {
        // The cast drops any fraction. Values passed in must fit 0 to 65535 and not be NaN, as
        // converting anything else from double is undefined.
        r->counts[i] = static_cast<std::uint16_t>(r->values[i]);
    }
    // One flag per pixel, all clear; a test that needs a saturated pixel sets it on its own copy.
    r->saturated.assign(r->values.size(), 0);
    r->integrationTimeMs = integrationTimeMs;
    r->averagesRequested = averages;
    // Each record gets an axis object of its own, so two records with equal coefficients still
    // hold different axis pointers.
    r->axis = std::make_shared<const spectrum::WavelengthAxis>(
        protocol::WavelengthCoefficients{firstCoefficient, 0.5f, 0, 0, 0});
    return r;
}

// The order shows at pixel 3, where reference and dark are both 10. Formula first leaves it NaN,
// and the boxcar keeps it so. Smoothing the inputs first would lift the reference there to (110 +
// 10 + 110) / 3, about 76.7, and the pixel would wrongly gain a value.
TEST(Process, RunsTheModesFormulaThenTheBoxcar) {
    const auto sample = record({20, 11, 10, 60, 110});
    const auto dark = record({10, 10, 10, 10, 10});
    const auto reference = record({110, 110, 110, 10, 110});
    processing::Settings settings{DisplayMode::Absorbance, 1, dark, reference};
    const auto processed = processing::Process(*sample, settings);
    ASSERT_TRUE(processed) << processed.error().message;
    const spectrum::ProcessedSpectrum& result = *processed;
    EXPECT_EQ(result.mode, DisplayMode::Absorbance);
    EXPECT_EQ(result.boxcarHalfWidth, 1);
    // Compares shared pointers: the result must refer to the very record passed in, not to an
    // equal copy.
    EXPECT_EQ(result.dark, dark);
    EXPECT_EQ(result.reference, reference);
    // Absorbance 1, 2, -, -, 0; then the mean of the neighbours with a value.
    expectValues(result.values, {1.5, 1.5, NaN, NaN, 0}, 1e-12);
}

// Dark and reference are on offer in each call, so a null pointer in the result means the mode did
// not use that record, not that it was absent. Transmission gives 90 twice: 100 * 90 / 100 and 100
// * 180 / 200.
TEST(Process, NamesOnlyWhatTheModeUsed) {
    const auto sample = record({100, 200});
    const auto dark = record({10, 20});
    const auto reference = record({110, 220});
    auto result = processing::Process(*sample, {DisplayMode::Counts, 0, dark, reference});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->values, sample->values) << "counts are the values as received";
    EXPECT_EQ(result->dark, nullptr);
    EXPECT_EQ(result->reference, nullptr);

    result = processing::Process(*sample, {DisplayMode::DarkSubtracted, 0, dark, reference});
    ASSERT_TRUE(result);
    expectValues(result->values, {90, 180});
    EXPECT_EQ(result->dark, dark);
    EXPECT_EQ(result->reference, nullptr);

    result = processing::Process(*sample, {DisplayMode::Transmission, 0, dark, reference});
    ASSERT_TRUE(result);
    expectValues(result->values, {90, 90});
    EXPECT_EQ(result->dark, dark);
    EXPECT_EQ(result->reference, reference);
}

// The two flags say which records are stored; darkPixels matters only when dark is set, and a
// value other than 2 makes its length differ from the sample's.
struct RefusalCase {
    const char* name;
    DisplayMode mode;
    int halfWidth;
    bool dark, reference;
    std::size_t darkPixels;
    const char* message;  // empty: accepted
};

class Refusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, SaysWhyAndGivesNoResult) {
    const RefusalCase& c = GetParam();
    const auto sample = record({100, 200});
    processing::Settings settings;
    settings.mode = c.mode;
    settings.boxcarHalfWidth = c.halfWidth;
    if (c.dark) settings.dark = record(std::vector<double>(c.darkPixels, 10.0));
    if (c.reference) settings.reference = record({110, 220});
    const auto result = processing::Process(*sample, settings);
    // The word "needs" in the expected message marks the rows refused for a missing record. A bad
    // half-width or a dark of the wrong length must leave the mode available, so rewording those
    // messages can upset this check.
    EXPECT_EQ(processing::ModeAvailable(c.mode, c.dark, c.reference),
              std::string(c.message).find("needs") == std::string::npos);
    // Accepted rows end here, since a successful result has no error to read.
    if (std::string(c.message).empty()) {
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_EQ(result->values.size(), 2u);
        return;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.message);
}

// Both limits, 0 and 50, are accepted, and 50 is fine even for two pixels because the window is
// cut at the edges. The boxcar_51 row uses Counts with both records stored, so only the range can
// be the reason for its refusal.
INSTANTIATE_TEST_SUITE_P(
    Processing, Refusal,
    testing::Values(
        RefusalCase{"boxcar_0", DisplayMode::Counts, 0, false, false, 2, ""},
        RefusalCase{"boxcar_50", DisplayMode::Counts, 50, false, false, 2, ""},
        RefusalCase{"boxcar_minus_1", DisplayMode::Counts, -1, false, false, 2,
                    "The boxcar half-width must be from 0 to 50; -1 is out of range."},
        RefusalCase{"boxcar_51", DisplayMode::Counts, 51, true, true, 2,
                    "The boxcar half-width must be from 0 to 50; 51 is out of range."},
        RefusalCase{"dark_subtracted_without_dark", DisplayMode::DarkSubtracted, 0, false, true, 2,
                    "Dark Subtracted needs a dark; no dark is stored."},
        RefusalCase{"transmission_without_reference", DisplayMode::Transmission, 0, true, false, 2,
                    "Transmission % needs a dark and a reference; no reference is stored."},
        RefusalCase{"transmission_without_dark", DisplayMode::Transmission, 0, false, true, 2,
                    "Transmission % needs a dark and a reference; no dark is stored."},
        RefusalCase{"absorbance_without_either", DisplayMode::Absorbance, 0, false, false, 2,
                    "Absorbance needs a dark and a reference; neither is stored."},
        RefusalCase{"dark_of_other_length", DisplayMode::DarkSubtracted, 0, true, false, 3,
                    "The dark has 3 pixels, the spectrum 2."}),
    [](const auto& info) { return std::string(info.param.name); });

// Only the dark's and the reference's settings vary; the sample stays at 5 ms and 1 average. An
// empty text means there is nothing to report.
struct MismatchCase {
    const char* name;
    float darkTime;
    std::uint32_t darkAverages;
    float referenceTime;
    std::uint32_t referenceAverages;
    const char* text;
};

class Mismatch : public testing::TestWithParam<MismatchCase> {};

TEST_P(Mismatch, IsSaidInWords) {
    const MismatchCase& c = GetParam();
    const auto sample = record({1}, 5.0f, 1);
    const auto dark = record({1}, c.darkTime, c.darkAverages);
    const auto reference = record({1}, c.referenceTime, c.referenceAverages);
    EXPECT_EQ(processing::SettingsMismatch(*sample, dark.get(), reference.get()), c.text);
}

// Only a record whose settings differ from the sample's is named, so reference_averages says
// nothing of its matching dark. An average count of 0 is taken as 1 and causes no mismatch. The
// wording follows the number: "1 average" but "16 averages", and 2.25 ms beside a plain 5 ms.
INSTANTIATE_TEST_SUITE_P(
    Processing, Mismatch,
    testing::Values(
        MismatchCase{"same", 5.0f, 1, 5.0f, 1, ""},
        MismatchCase{"zero_averages_are_one", 5.0f, 0, 5.0f, 1, ""},
        MismatchCase{"dark_time", 10.0f, 1, 5.0f, 1,
                     "The dark was taken with 10 ms and 1 average, the spectrum with 5 ms and 1 "
                     "average: used all the same."},
        MismatchCase{"reference_averages", 5.0f, 1, 5.0f, 4,
                     "The reference with 5 ms and 4 averages, the spectrum with 5 ms and 1 "
                     "average: used all the same."},
        MismatchCase{"both", 2.25f, 1, 5.0f, 16,
                     "The dark was taken with 2.25 ms and 1 average, the reference with 5 ms and "
                     "16 averages, the spectrum with 5 ms and 1 average: used all the same."}),
    [](const auto& info) { return std::string(info.param.name); });

// A null pointer stands for a record that is not stored and is passed over.
TEST(Mismatch, IsEmptyWithoutDarkOrReference) {
    EXPECT_EQ(processing::SettingsMismatch(*record({1}), nullptr, nullptr), "");
}

TEST(MeanOf, AveragesEveryPixelAndKeepsTheLastRecordsDetails) {
    // Copied into non-const records so that the flags and details below can be changed; record()
    // hands out const ones.
    auto a = std::make_shared<Record>(*record({10, 20, 65535}));
    auto b = std::make_shared<Record>(*record({11, 20, 60000}));
    auto c = std::make_shared<Record>(*record({13, 23, 60000}));
    a->saturated = {0, 0, 1};
    c->hostTimeMs = 1234;
    c->index = 3;
    const std::vector<std::shared_ptr<const Record>> records{a, b, c};
    const auto averaged = processing::MeanOf(records);
    ASSERT_TRUE(averaged) << averaged.error().message;
    const Record& mean = *averaged;
    // The last pixel sums to 65535 + 60000 + 60000 = 185535, beyond 16 bits, so the sum must be
    // kept in a wider type. Its mean is exactly 61845, while the first, 34 / 3, keeps its fraction
    // here and appears as 11 in the counts.
    expectValues(mean.values, {34.0 / 3, 21, 185535.0 / 3});
    EXPECT_EQ(mean.counts, (std::vector<std::uint16_t>{11, 21, 61845}));
    // One saturated record out of three is enough to flag the pixel in the mean.
    EXPECT_EQ(mean.saturated, (std::vector<std::uint8_t>{0, 0, 1}));
    // Has to be counted from the merged flags: the test sets a flag on a but leaves its
    // saturatedCount alone.
    EXPECT_EQ(mean.saturatedCount, 1);
    EXPECT_EQ(mean.hostTimeMs, 1234);
    EXPECT_EQ(mean.index, 3);
    // The three axes are separate objects with equal coefficients, so calibrations are matched by
    // content, and the mean then shares the last record's axis.
    EXPECT_EQ(mean.axis, c->axis);
}

// Each case pairs the same base with a record differing in one respect. Messages count spectra
// from 1, so the second entry is "Spectrum 2".
TEST(MeanOf, RefusesWhatCannotBeAveraged) {
    const auto base = record({1, 2});
    struct Case {
        const char* name;
        std::shared_ptr<const Record> other;
        const char* error;
    };
    const Case cases[] = {
        {"other_length", record({1, 2, 3}), "Spectrum 2 is of another kind or pixel count"},
        {"other_time", record({1, 2}, 10.0f), "Spectrum 2 was taken with 10 ms and 1 average"},
        {"other_averages", record({1, 2}, 5.0f, 8), "Spectrum 2 was taken with 5 ms and 8"},
        {"other_calibration", record({1, 2}, 5.0f, 1, 300.0f), "another calibration"},
    };
    for (const Case& c : cases) {
        const std::vector<std::shared_ptr<const Record>> records{base, c.other};
        const auto mean = processing::MeanOf(records);
        ASSERT_FALSE(mean) << c.name;
        // The table holds only a telling part of each message, hence a search instead of an
        // equality.
        EXPECT_NE(mean.error().message.find(c.error), std::string::npos)
            << c.name << ": " << mean.error().message;
    }
    // An empty list is refused with a message of its own, as there is no last record to take
    // details from and no count to divide by.
    const auto none = processing::MeanOf({});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "No spectrum to take the mean of.");
}

}  // namespace
