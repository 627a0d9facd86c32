/*
 * Turns recorded spectra into the values to show, and refuses with a readable reason when the
 * inputs do not fit together. Process checks the settings first, then applies one formula per
 * pixel and smooths last. A point without value travels as NaN from ratio through the formulas
 * into Boxcar, which steps over it. Frozen binds Process to one copy of the settings, and Describe
 * gives the matching labels without values. MeanOf works on raw records instead and averages them
 * into a new one.
 */
#include "processing/processing.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>

namespace processing {

namespace {

using spectrum::DisplayMode;
using spectrum::Record;

// NaN compares unequal even to itself, so a test for it must use std::isnan and never ==.
constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();

// The ratio (S - D) / (R - D), or NaN where R - D <= 0 (no light in the
// reference: the ratio has no meaning).
inline double ratio(double s, double d, double r) {
    // With s = 30, d = 10 and r = 50 this is 20 / 40 = 0.5. The comparison is also false when span
    // is NaN, so a NaN in the dark or the reference ends up as no value too.
    const double span = r - d;
    return span > 0.0 ? (s - d) / span : kNoValue;
}

// The shortest text that reads back as the same float, e.g. "5" or "2.25".
std::string floatText(float value) {
    // The shortest form of a float takes at most 15 characters, so the buffer cannot run out.
    // to_chars writes no terminating zero, which is why the string is built from the end pointer.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// A record's averages as a count of exposures: 0 asked for is one.
std::uint32_t exposures(const Record& record) {
    return std::max<std::uint32_t>(record.averagesRequested, 1);
}

// An integration time of 5 with 0 averages asked for reads "5 ms and 1 average"; with 4 it reads
// "5 ms and 4 averages".
std::string settingsText(const Record& record) {
    const std::uint32_t n = exposures(record);
    return floatText(record.integrationTimeMs) + " ms and " + std::to_string(n) +
           (n == 1 ? " average" : " averages");
}

// The times are compared exactly, without a tolerance. Going through exposures makes a record with
// 0 averages equal to one with 1.
bool sameSettings(const Record& a, const Record& b) {
    return a.integrationTimeMs == b.integrationTimeMs && exposures(a) == exposures(b);
}

bool sameCalibration(const Record& a, const Record& b) {
    // Two records without an axis count as equal, one with and one without do not. Past this line
    // both pointers are set, so the next one can dereference them.
    if (!a.axis || !b.axis) return !a.axis && !b.axis;
    return a.axis->matches(b.axis->coefficients());
}

}  // namespace

// Differences below zero are kept: a sample of 90 over a dark of 100 gives -10. Spans of unequal
// length are cut to the shorter one.
std::vector<double> SubtractDark(std::span<const double> sample, std::span<const double> dark) {
    const std::size_t n = std::min(sample.size(), dark.size());
    std::vector<double> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = sample[i] - dark[i];
    return out;
}

std::vector<double> Transmission(std::span<const double> sample, std::span<const double> dark,
                                 std::span<const double> reference) {
    const std::size_t n = std::min({sample.size(), dark.size(), reference.size()});
    std::vector<double> out(n);
    // NaN times 100 stays NaN, so a pixel without a ratio needs no branch of its own here.
    for (std::size_t i = 0; i < n; ++i) out[i] = 100.0 * ratio(sample[i], dark[i], reference[i]);
    return out;
}

std::vector<double> Absorbance(std::span<const double> sample, std::span<const double> dark,
                               std::span<const double> reference) {
    const std::size_t n = std::min({sample.size(), dark.size(), reference.size()});
    std::vector<double> out(n);
    // -log10(x) as -ln(x) / ln(10): the natural logarithm is several times
    // faster here and differs by an ulp at most.
    constexpr double kInvLn10 = 1.0 / std::numbers::ln10;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = ratio(sample[i], dark[i], reference[i]);
        // The test turns away zero, whose logarithm is infinite, negative ratios and NaN alike. A
        // ratio of 0.1 gives 2.302585 x 0.434294 = 1. A pixel with ratio 0 therefore has a
        // transmission of 0 percent but no absorbance.
        out[i] = t > 0.0 ? -std::log(t) * kInvLn10 : kNoValue;
    }
    return out;
}

std::vector<double> Boxcar(std::span<const double> values, int halfWidth) {
    // The result starts as a copy, so a pixel the loop below skips keeps its NaN.
    std::vector<double> out(values.begin(), values.end());
    if (halfWidth <= 0 || values.empty()) return out;
    const auto n = static_cast<std::ptrdiff_t>(values.size());
    // Signed, so that i - h - 1 can go below zero and be tested.
    const std::ptrdiff_t h = halfWidth;
    // A running sum and count of the points with a value inside the window
    // [i - h, i + h], cut at both ends of the spectrum.
    double sum = 0.0;
    std::ptrdiff_t count = 0;
    // Adds a point to the window (+1) or takes it out (-1). NaN has to be skipped both ways: once
    // in the sum it could not be subtracted out again and would spoil every later mean, and the
    // count must fall by exactly what it rose.
    auto add = [&](std::ptrdiff_t j, int sign) {
        const double v = values[static_cast<std::size_t>(j)];
        if (std::isnan(v)) return;
        sum += sign * v;
        count += sign;
    };
    // Loads points 0 to h - 1 only, because the main loop adds point i + h itself. The limit n
    // covers a spectrum shorter than the half-width.
    for (std::ptrdiff_t j = 0; j < std::min(h, n); ++j) add(j, +1);
    // With h = 1 and the values 1, 2, 6 the sum starts at 1. Pixel 0 adds 2 and gives 3 / 2 = 1.5,
    // pixel 1 adds 6 and gives 9 / 3 = 3, pixel 2 drops 1 and gives 8 / 2 = 4. The window reads
    // values, never out, so smoothed points do not feed into later ones.
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        if (i + h < n) add(i + h, +1);
        if (i - h - 1 >= 0) add(i - h - 1, -1);
        const auto k = static_cast<std::size_t>(i);
        // A pixel without value keeps none: smoothing does not invent one.
        if (!std::isnan(values[k]) && count > 0) out[k] = sum / static_cast<double>(count);
    }
    return out;
}

bool NeedsDark(DisplayMode mode) {
    return spectrum::InfoOf(mode).needsDark;
}

bool NeedsReference(DisplayMode mode) {
    return spectrum::InfoOf(mode).needsReference;
}

bool ModeAvailable(DisplayMode mode, bool haveDark, bool haveReference) {
    return (haveDark || !NeedsDark(mode)) && (haveReference || !NeedsReference(mode));
}

outcome::Result<void> CheckModeAvailable(DisplayMode mode, bool haveDark, bool haveReference) {
    if (ModeAvailable(mode, haveDark, haveReference)) return {};
    // At least one needed record is missing from here on, so when the dark is there it must be the
    // reference. The wording takes it that a mode needing a reference needs a dark as well.
    const bool needReference = NeedsReference(mode);
    const bool noReference = needReference && !haveReference;
    return outcome::Fail(std::string(spectrum::InfoOf(mode).menuText) + " needs " +
                         (needReference ? "a dark and a reference" : "a dark") + "; " +
                         (!haveDark && noReference ? "neither is stored."
                          : !haveDark              ? "no dark is stored."
                                                   : "no reference is stored."));
}

// Both limits are allowed: 0 and 50 pass, -1 and 51 are refused.
outcome::Result<void> CheckBoxcarHalfWidth(int halfWidth) {
    if (halfWidth >= kMinBoxcarHalfWidth && halfWidth <= kMaxBoxcarHalfWidth) return {};
    return outcome::Fail("The boxcar half-width must be from " +
                         std::to_string(kMinBoxcarHalfWidth) + " to " +
                         std::to_string(kMaxBoxcarHalfWidth) + "; " + std::to_string(halfWidth) +
                         " is out of range.");
}

outcome::Result<spectrum::ProcessedSpectrum> Process(const Record& sample,
                                                     const Settings& settings) {
    if (auto checked = CheckBoxcarHalfWidth(settings.boxcarHalfWidth); !checked) {
        return outcome::Fail(std::move(checked).error());
    }
    const DisplayMode mode = settings.mode;
    const bool needDark = NeedsDark(mode);
    const bool needReference = NeedsReference(mode);
    // Must come before the formulas: the switch below dereferences the dark and the reference
    // without testing them again.
    if (auto available =
            CheckModeAvailable(mode, settings.dark != nullptr, settings.reference != nullptr);
        !available) {
        return outcome::Fail(std::move(available).error());
    }
    // A record the mode does not need is replaced by null and skipped, so a stored dark of another
    // size does not block Counts mode.
    for (const auto& [other, what] :
         {std::pair{needDark ? settings.dark.get() : nullptr, "dark"},
          std::pair{needReference ? settings.reference.get() : nullptr, "reference"}}) {
        // Without this refusal the formulas would quietly cut the result to the shortest input,
        // and it would no longer have one value per pixel of the sample.
        if (other && other->values.size() != sample.values.size()) {
            return outcome::Fail(std::string("The ") + what + " has " +
                                 std::to_string(other->values.size()) + " pixels, the spectrum " +
                                 std::to_string(sample.values.size()) + ".");
        }
    }

    std::vector<double> values;
    // A new mode needs its own case here; without one, values would stay empty.
    switch (mode) {
        case DisplayMode::Counts:
            values = sample.values;
            break;
        case DisplayMode::DarkSubtracted:
            values = SubtractDark(sample.values, settings.dark->values);
            break;
        case DisplayMode::Transmission:
            values = Transmission(sample.values, settings.dark->values, settings.reference->values);
            break;
        case DisplayMode::Absorbance:
            values = Absorbance(sample.values, settings.dark->values, settings.reference->values);
            break;
    }
    // Smoothing comes after the formula and so averages the displayed unit. Two neighbours with
    // absorbances 1 and 3 average to 2, whereas averaging their transmissions of 10 and 0.1
    // percent first would give about 1.3.
    if (settings.boxcarHalfWidth > 0) values = Boxcar(values, settings.boxcarHalfWidth);

    spectrum::ProcessedSpectrum result;
    result.mode = mode;
    result.boxcarHalfWidth = settings.boxcarHalfWidth;
    // Describe follows the same rule for naming the dark and the reference; change both together.
    result.dark = needDark ? settings.dark : nullptr;
    result.reference = needReference ? settings.reference : nullptr;
    result.values = std::move(values);
    return result;
}

std::string SettingsMismatch(const Record& sample, const Record* dark, const Record* reference) {
    // A null record counts as matching, and the test for it comes first so that it is never
    // dereferenced.
    const bool darkDiffers = dark && !sameSettings(*dark, sample);
    const bool referenceDiffers = reference && !sameSettings(*reference, sample);
    if (!darkDiffers && !referenceDiffers) return {};
    std::string text = "The ";
    // Each part ends in ", the " so that the next noun can follow directly, whichever parts are
    // present.
    if (darkDiffers) text += "dark was taken with " + settingsText(*dark) + ", the ";
    if (referenceDiffers) text += "reference with " + settingsText(*reference) + ", the ";
    text += "spectrum with " + settingsText(sample) + ": used all the same.";
    return text;
}

outcome::Result<Record> MeanOf(std::span<const std::shared_ptr<const Record>> records) {
    if (records.empty() || !records.front()) {
        return outcome::Fail("No spectrum to take the mean of.");
    }
    const Record& first = *records.front();
    // Record 0 is the yardstick and is not compared with itself. Messages count from 1, so k = 1
    // is reported as "Spectrum 2".
    for (std::size_t k = 1; k < records.size(); ++k) {
        const Record* r = records[k].get();
        const std::string which = "Spectrum " + std::to_string(k + 1);
        if (!r) return outcome::Fail(which + " is missing.");
        // These equal sizes keep the summing loops below in range, since they index every record
        // by the sizes of the last one.
        if (r->kind != first.kind || r->values.size() != first.values.size() ||
            r->counts.size() != first.counts.size() || r->sums.size() != first.sums.size() ||
            r->saturated.size() != first.saturated.size()) {
            return outcome::Fail(which + " is of another kind or pixel count than the first.");
        }
        if (!sameSettings(*r, first)) {
            return outcome::Fail(which + " was taken with " + settingsText(*r) +
                                 ", the first with " + settingsText(first) + ".");
        }
        if (!sameCalibration(*r, first)) {
            return outcome::Fail(which + " has another calibration than the first.");
        }
    }

    // The copy brings along the last record's settings and times. Its values and saturation flags
    // must be cleared before summing, or that record would count twice.
    Record out = *records.back();
    const auto n = static_cast<double>(records.size());
    std::fill(out.values.begin(), out.values.end(), 0.0);
    // Sums are kept in double because the stored types are too narrow: two counts of 40000 already
    // make 80000, more than 16 bits hold.
    std::vector<double> counts(out.counts.size());
    std::vector<double> sums(out.sums.size());
    std::fill(out.saturated.begin(), out.saturated.end(), std::uint8_t{0});
    for (const auto& r : records) {
        for (std::size_t i = 0; i < out.values.size(); ++i) out.values[i] += r->values[i];
        for (std::size_t i = 0; i < counts.size(); ++i) counts[i] += r->counts[i];
        for (std::size_t i = 0; i < sums.size(); ++i) sums[i] += r->sums[i];
        for (std::size_t i = 0; i < out.saturated.size(); ++i) out.saturated[i] |= r->saturated[i];
    }
    for (double& v : out.values) v /= n;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        // Halves round away from zero, so counts of 50 and 51 give 51. A mean cannot exceed its
        // largest input and fits the type again.
        out.counts[i] = static_cast<std::uint16_t>(std::lround(counts[i] / n));
    }
    for (std::size_t i = 0; i < sums.size(); ++i) {
        // llround, because long has only 32 bits on some platforms and a 32-bit unsigned mean can
        // exceed its range.
        out.sums[i] = static_cast<std::uint32_t>(std::llround(sums[i] / n));
    }
    // Counted anew, since the copy still carries the last record's number while the flags now
    // combine all records.
    out.saturatedCount = static_cast<int>(std::count_if(out.saturated.begin(), out.saturated.end(),
                                                        [](std::uint8_t s) { return s != 0; }));
    return out;
}

spectrum::ProcessedSpectrum Describe(const Settings& settings) {
    spectrum::ProcessedSpectrum described;
    described.mode = settings.mode;
    described.boxcarHalfWidth = settings.boxcarHalfWidth;
    if (NeedsDark(settings.mode)) described.dark = settings.dark;
    if (NeedsReference(settings.mode)) described.reference = settings.reference;
    return described;
}

// The closure owns its settings, and their shared pointers keep the dark and the reference alive
// as long as the hook exists. The reason for a refusal is dropped here; a caller who wants to show
// it has to call Process.
Hook Frozen(Settings settings) {
    return [settings = std::move(settings)](
               const spectrum::Record& record) -> std::optional<spectrum::ProcessedSpectrum> {
        auto processed = Process(record, settings);
        if (!processed) return std::nullopt;  // refused: the record's own values are kept
        return *std::move(processed);
    };
}

}  // namespace processing
