#pragma once

// The trend of a series: for each spectrum, the value at a few chosen
// wavelengths or the mean over bands around them, taken from the values shown
// (any display mode), against the time since the series began.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "outcome/result.hpp"

namespace analysis {

/// At most this many wavelengths or bands are followed at once.
constexpr int kMaxTrendItems = 4;

/// A wavelength followed, or a band around it.
struct TrendItem {
    double wavelength = 0;  ///< nm
    double bandWidth = 0;   ///< nm; 0 for the single pixel nearest the wavelength
};

/// Reads "450,550:10": comma-separated wavelengths in nm, each optionally
/// followed by ':' and a band width in nm; one to kMaxTrendItems of them.
/// Refuses any other text with a sentence.
outcome::Result<std::vector<TrendItem>> ParseTrendSpec(std::string_view text);

/// The list as ParseTrendSpec reads it back ("450,550:10").
std::string FormatTrendSpec(std::span<const TrendItem> items);

/// The column title of an item: "450 nm", or "550 nm band 10 nm".
std::string TrendLabel(const TrendItem& item);

/// An item resolved on one calibration: the pixels whose values it averages.
struct TrendColumn {
    TrendItem item;
    int firstPixel = 0;
    int lastPixel = 0;  ///< inclusive
};

/// The pixels of each item on the wavelength axis (one wavelength per pixel):
/// a wavelength takes the pixel nearest to it; a band takes every pixel whose
/// wavelength lies within half its width of the centre (at least the nearest
/// one). Refuses, with a sentence, a wavelength outside the calibration, a
/// band wider than the spectrum or one that reaches past its ends, and an axis
/// that is not strictly increasing.
outcome::Result<std::vector<TrendColumn>> ResolveTrend(std::span<const TrendItem> items,
                                                       std::span<const double> axis);

/// The value of each column in values (one per pixel): the pixel's value, or
/// the mean of the band's pixels that have a value; NaN when none has.
std::vector<double> TrendValues(std::span<const double> values,
                                std::span<const TrendColumn> columns);

/// Seconds from the series' start to a spectrum, both in ms since 1970.
double SecondsSince(std::int64_t startedMs, std::int64_t hostTimeMs);

}  // namespace analysis
