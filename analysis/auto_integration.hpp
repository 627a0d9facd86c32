#pragma once

// The integration time that fills the detector without saturating it, found
// by taking a few spectra: the highest point of a spectrum grows in proportion
// to the integration time above the dark level, so each spectrum predicts the
// time that puts it at the target, and the last spectrum taken is the answer.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "outcome/result.hpp"

namespace analysis {

/// The integration times the instrument is driven with, in ms. The detector
/// takes down to 1 ms; above 5 s a spectrum with averages would outlast the
/// 10 s the scan waits for it.
constexpr double kShortestIntegrationMs = 1.0;
constexpr double kLongestIntegrationMs = 5000.0;
/// The fraction of full scale the highest point is brought to by default.
constexpr double kDefaultTarget = 0.8;
/// The targets that can be asked for: enough signal to be worth it, and room
/// above it for the noise.
constexpr double kMinTarget = 0.1;
constexpr double kMaxTarget = 0.95;

/// What one spectrum taken for the search shows.
struct Exposure {
    std::vector<double> values;  ///< per pixel, in counts (the mean of sums when averaged)
    int saturatedCount = 0;      ///< pixels at full scale
};

/// Takes one spectrum at the given integration time in ms, or says why no
/// spectrum could be taken.
using TakeSpectrum = std::function<outcome::Result<Exposure>(float integrationTimeMs)>;

/// How the search runs.
struct AutoIntegrationOptions {
    double target = kDefaultTarget;  ///< fraction of full scale
    double tolerance = 0.03;         ///< accepted distance from the target, fraction of full scale
    double fullScale = 65535.0;      ///< counts at saturation
    double shortestMs = kShortestIntegrationMs;
    double longestMs = kLongestIntegrationMs;
    double resolutionMs = 0.1;  ///< times are rounded to this
    int maxSpectra = 8;
};

/// How the search ended.
enum class AutoIntegrationOutcome {
    Converged,  ///< the highest point is within the tolerance of the target
    Closest,    ///< out of spectra: the unsaturated time closest to the target
    TooWeak,    ///< below the target even at the longest time
    TooStrong,  ///< saturated even at the shortest time
    Failed,     ///< a spectrum could not be taken
};

/// One spectrum taken during the search.
struct AutoIntegrationStep {
    float integrationTimeMs = 0;
    double peak = 0;  ///< the highest value, counts
    int saturatedCount = 0;
};

struct AutoIntegrationResult {
    AutoIntegrationOutcome outcome = AutoIntegrationOutcome::Failed;
    /// The time chosen: never one whose spectrum saturated. Unset when none
    /// qualifies (TooStrong, Failed before an unsaturated spectrum).
    std::optional<float> integrationTimeMs;
    double peakFraction = 0;  ///< the chosen spectrum's highest value / full scale
    std::vector<AutoIntegrationStep> steps;
    std::string message;  ///< a sentence for the operator
};

/// Refuses a target outside kMinTarget .. kMaxTarget with a sentence.
outcome::Result<void> CheckTarget(double target);

/// Searches from startMs (the current setting), taking at most
/// options.maxSpectra spectra through take.
AutoIntegrationResult FindIntegrationTime(float startMs, const TakeSpectrum& take,
                                          const AutoIntegrationOptions& options = {});

}  // namespace analysis
