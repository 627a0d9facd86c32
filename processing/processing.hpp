#pragma once

// The lab's processing of whole spectra: dark subtraction, transmission (or
// reflectance, with a reflectance standard as the reference), absorbance and a
// boxcar. A point where a formula has no value is a quiet NaN, never a made-up
// number; every function takes and returns one value per pixel.

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "outcome/result.hpp"
#include "spectrum/processed.hpp"
#include "spectrum/record.hpp"

namespace processing {

/// The boxcar half-widths that can be chosen: 0 (no smoothing) to 50.
constexpr int kMinBoxcarHalfWidth = 0;
constexpr int kMaxBoxcarHalfWidth = 50;

/// S - D per pixel.
std::vector<double> SubtractDark(std::span<const double> sample, std::span<const double> dark);
/// 100 x (S - D) / (R - D) per pixel, in percent; NaN where R - D <= 0.
std::vector<double> Transmission(std::span<const double> sample, std::span<const double> dark,
                                 std::span<const double> reference);
/// -log10((S - D) / (R - D)) per pixel; NaN where R - D <= 0 or the ratio <= 0.
std::vector<double> Absorbance(std::span<const double> sample, std::span<const double> dark,
                               std::span<const double> reference);
/// Moving average over pixels i - halfWidth .. i + halfWidth. At the edges the
/// window is cut to the pixels that exist; a pixel without value in the window
/// is left out of the mean; a pixel without value stays without value.
std::vector<double> Boxcar(std::span<const double> values, int halfWidth);

/// What one spectrum is processed with.
struct Settings {
    spectrum::DisplayMode mode = spectrum::DisplayMode::Counts;
    int boxcarHalfWidth = 0;
    std::shared_ptr<const spectrum::Record> dark;       ///< null when none is stored
    std::shared_ptr<const spectrum::Record> reference;  ///< null when none is stored
};

/// Whether a mode needs a dark, and a reference (spectrum::kDisplayModes).
bool NeedsDark(spectrum::DisplayMode mode);
bool NeedsReference(spectrum::DisplayMode mode);
/// True when the mode can be shown with what is stored.
bool ModeAvailable(spectrum::DisplayMode mode, bool haveDark, bool haveReference);
/// Refuses a mode that lacks its dark or reference, saying which.
outcome::Result<void> CheckModeAvailable(spectrum::DisplayMode mode, bool haveDark,
                                         bool haveReference);
/// Refuses a half-width out of range, giving the range.
outcome::Result<void> CheckBoxcarHalfWidth(int halfWidth);

/// Processes one spectrum: the mode's formula on its values, then the boxcar.
/// The result names the dark and reference the formula used (none in Counts
/// mode, no reference in DarkSubtracted mode). Refuses, with the reason, a
/// half-width out of range, a mode without its dark or reference, or a dark or
/// reference with another number of pixels.
outcome::Result<spectrum::ProcessedSpectrum> Process(const spectrum::Record& sample,
                                                     const Settings& settings);

/// Processes a record, or nullopt when it is refused.
using Hook = std::function<std::optional<spectrum::ProcessedSpectrum>(const spectrum::Record&)>;
/// The processing that files of one series name: the mode, the boxcar and the
/// dark and reference the mode uses, without values.
spectrum::ProcessedSpectrum Describe(const Settings& settings);
/// Processes with a copy of settings taken now, whatever becomes of them
/// later: every spectrum of a series saved in the same units.
Hook Frozen(Settings settings);

/// Words for the status line when the dark or the reference was taken with
/// another integration time or number of averages than the sample (they are
/// used all the same); empty when everything matches or nothing is given.
std::string SettingsMismatch(const spectrum::Record& sample, const spectrum::Record* dark,
                             const spectrum::Record* reference);

/// The mean of several spectra, e.g. to keep as a dark: values, counts or sums
/// (rounded) are the means per pixel; a pixel saturated in any record is
/// saturated in the mean; the rest (settings, instrument, axis, times) is the
/// last record's. Refuses, with the reason, no records, records of different
/// kinds, pixel counts, integration times, averages or calibrations.
outcome::Result<spectrum::Record> MeanOf(
    std::span<const std::shared_ptr<const spectrum::Record>> records);

}  // namespace processing
