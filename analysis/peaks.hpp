#pragma once

// Lines in a spectrum: local maxima that stand out from their surroundings by
// a prominence, with their centre to a fraction of a pixel, their height, their
// full width at half maximum and their prominence. Works on the values shown
// in any display mode; a point without a value (NaN) separates the spectrum
// into pieces that are searched on their own. Pixels the detector saturated
// are told apart: a run of them is the clipped top of one peak, whose shape
// above full scale is unknown.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "protocol/protocol.hpp"

namespace analysis {

/// The calibration polynomial at a fractional pixel, in nm: the terms added in
/// the order PixelToWavelength adds them, in extended precision, but not
/// rounded to float32, so that a centre between pixels keeps its precision.
double WavelengthAtPixel(double pixel, const protocol::WavelengthCoefficients& coef);

/// How peaks are picked.
struct PeakOptions {
    /// The prominence a peak needs, in the values' units. Unset: the default,
    /// kNoiseMultiple times the noise estimated around each peak.
    std::optional<double> minProminence;
    /// Of two peaks closer than this many pixels only the higher is kept.
    int minDistancePixels = 3;
    /// The bases of a peak are looked for at most this many pixels on either
    /// side, so that a line on a continuum is measured against the continuum
    /// around it rather than the far ends of the spectrum.
    int baseWindowPixels = 100;
    /// The boxcar half-width the values were smoothed with: the noise is then
    /// estimated from points far enough apart to be independent.
    int boxcarHalfWidth = 0;
};

/// The default threshold in multiples of the local noise: high enough that
/// the simulated instrument's shot and read noise never make a peak.
constexpr double kNoiseMultiple = 10.0;
/// The noise is estimated in blocks of this many pixels, or of 16 times the
/// distance between the points compared after a boxcar.
constexpr int kNoiseBlock = 64;

/// One peak.
struct Peak {
    double pixel = 0;       ///< centre, fractional pixel
    double wavelength = 0;  ///< centre through the calibration polynomial, nm
    double height = 0;      ///< value at the centre (the fit's apex), in the values' units
    double prominence = 0;  ///< height above the higher of the two bases (the
                            ///< lowest points on either side before a higher
                            ///< point, within the base window)
    double fwhmPixels = 0;  ///< width at height - prominence / 2, flanks interpolated
    double fwhm = 0;        ///< the same width in nm
    double leftPixel = 0;   ///< where the left flank crosses half prominence
    double rightPixel = 0;  ///< where the right flank crosses half prominence
    /// Its top is a run of saturated pixels: the centre is the run's middle,
    /// the height the highest value over the run (full scale in counts), and
    /// the width is that of the clipped line.
    bool saturated = false;
};

/// The peaks of values (one per pixel) in order of pixel. The centre is the
/// vertex of a Gaussian fitted (a weighted parabola through the logarithms
/// above the base) to the top three to five points, or of a plain parabola
/// where the logarithm has no meaning; it is mapped to nm through coef. A flat
/// top of three or more equal points has its centre in its middle and its
/// height at its level. saturated holds 1 for each pixel the detector
/// saturated (Record::saturated; empty or shorter: none beyond its end): a run
/// of them, or runs that only noise dips apart, is the top of one peak at
/// most, marked saturated and standing out like any other; they count for no
/// noise.
std::vector<Peak> FindPeaks(std::span<const double> values,
                            const protocol::WavelengthCoefficients& coef,
                            const PeakOptions& options = {},
                            std::span<const std::uint8_t> saturated = {});

/// The noise of values around each pixel (one standard deviation), estimated
/// per block of pixels from the median absolute second difference, so that
/// smooth curves and the few pixels of narrow lines do not count as noise.
/// After a boxcar of half-width h the differences are taken 2h + 1 pixels
/// apart, where the smoothed points share no pixel. A difference that a
/// saturated pixel went into is left out: the clipped values are flat, and
/// would make a block half at full scale look free of noise.
std::vector<double> LocalNoise(std::span<const double> values, int boxcarHalfWidth = 0,
                               std::span<const std::uint8_t> saturated = {});

/// The prominence a peak needs under options where the noise is as given.
double ProminenceThreshold(const PeakOptions& options, double noise);

/// A sentence for the operator when no peak stands out, or empty.
std::string NoPeaksMessage(const std::vector<Peak>& peaks, const PeakOptions& options);

/// The peaks as text for the clipboard: a header and one row per peak, fields
/// separated by tabs, so that a spreadsheet pastes columns.
std::string PeaksTable(const std::vector<Peak>& peaks);

}  // namespace analysis
