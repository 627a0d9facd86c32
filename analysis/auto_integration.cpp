#include "analysis/auto_integration.hpp"

#include <algorithm>
#include <cmath>

#include "spectrum/text_codec.hpp"

namespace analysis {

using spectrum::codec::FormatNumber;

namespace {

std::string percent(double fraction) {
    return std::to_string(std::lround(fraction * 100)) + " %";
}

std::string milliseconds(double ms) {
    return FormatNumber(float(ms)) + " ms";
}

// A time the search may ask for: within the instrument's range, on the grid of
// the resolution.
double settle(double ms, const AutoIntegrationOptions& o) {
    if (!(ms > 0)) ms = o.shortestMs;
    ms = std::clamp(ms, o.shortestMs, o.longestMs);
    if (o.resolutionMs > 0) ms = std::round(ms / o.resolutionMs) * o.resolutionMs;
    return std::clamp(ms, o.shortestMs, o.longestMs);
}

struct Point {
    double ms;
    double peak;
};

}  // namespace

outcome::Result<void> CheckTarget(double target) {
    if (target >= kMinTarget && target <= kMaxTarget) return {};
    return outcome::Fail(
        "The target of the automatic integration time is a fraction of full scale from " +
        FormatNumber(kMinTarget) + " to " + FormatNumber(kMaxTarget) + " (e.g. 0.8).");
}

AutoIntegrationResult FindIntegrationTime(float startMs, const TakeSpectrum& take,
                                          const AutoIntegrationOptions& o) {
    AutoIntegrationResult result;
    const double goal = o.target * o.fullScale;
    std::vector<Point> clear;           // unsaturated spectra
    double lowestSaturated = INFINITY;  // shortest time seen saturated
    double dark = 0;                    // the values' level without light
    double ms = settle(startMs, o);

    // The time at which the line through the unsaturated spectra reaches the
    // goal: two spectra give the dark level and the slope; one gives the slope
    // above the darkest pixel. Too little signal for a slope: ten times longer.
    auto predict = [&]() {
        const Point& p = clear.back();
        double slope = 0, offset = 0;
        if (clear.size() >= 2) {
            const Point& a = clear[clear.size() - 2];
            if (a.ms != p.ms) {
                slope = (p.peak - a.peak) / (p.ms - a.ms);
                offset = p.peak - slope * p.ms;
            }
        }
        if (!(slope > 0)) {
            offset = std::clamp(dark, 0.0, p.peak);
            slope = (p.peak - offset) / p.ms;
        }
        return slope * p.ms > 0.01 * o.fullScale ? (goal - offset) / slope : p.ms * 10;
    };
    auto finish = [&](AutoIntegrationOutcome outcome, std::string message) {
        result.outcome = outcome;
        result.message = std::move(message);
        return result;
    };
    auto choose = [&](const Point& p) {
        result.integrationTimeMs = float(p.ms);
        result.peakFraction = p.peak / o.fullScale;
    };

    for (int k = 0; k < std::max(o.maxSpectra, 1); ++k) {
        const outcome::Result<Exposure> taken = take(float(ms));
        if (!taken) {
            return finish(AutoIntegrationOutcome::Failed,
                          "No integration time was found: " + taken.error().message);
        }
        const Exposure& e = *taken;
        double peak = -INFINITY, low = INFINITY;
        for (double x : e.values) {
            if (!std::isfinite(x)) continue;
            peak = std::max(peak, x);
            low = std::min(low, x);
        }
        if (!std::isfinite(peak)) {
            return finish(AutoIntegrationOutcome::Failed,
                          "No integration time was found: the spectrum has no values.");
        }
        const bool saturated = e.saturatedCount > 0 || peak >= o.fullScale;
        result.steps.push_back({float(ms), peak, e.saturatedCount});
        // The darkest pixel seen stands for the level without light.
        dark = k == 0 ? low : std::min(dark, low);

        double next = ms;
        if (saturated) {
            lowestSaturated = std::min(lowestSaturated, ms);
            if (ms <= o.shortestMs) {
                return finish(AutoIntegrationOutcome::TooStrong,
                              "Too much light: the detector saturates even at the shortest "
                              "integration time, " +
                                  milliseconds(o.shortestMs) + ".");
            }
            // With an unsaturated spectrum known, its line predicts; without one,
            // the excess over full scale is unknown: halfway to the shortest
            // time on a logarithmic scale, and at least a factor 2.5 down.
            next = clear.empty() ? std::min(std::sqrt(o.shortestMs * ms), ms * 0.4) : predict();
        } else {
            const Point p{ms, peak};
            clear.push_back(p);
            if (std::abs(peak - goal) <= o.tolerance * o.fullScale) {
                choose(p);
                return finish(AutoIntegrationOutcome::Converged,
                              "Integration time " + milliseconds(ms) +
                                  ": the highest point is at " + percent(peak / o.fullScale) +
                                  " of full scale.");
            }
            if (peak < goal && ms >= o.longestMs) {
                return finish(AutoIntegrationOutcome::TooWeak,
                              "Too little light: at the longest integration time, " +
                                  milliseconds(o.longestMs) + ", the highest point is at " +
                                  percent(peak / o.fullScale) + " of full scale, below the " +
                                  "target of " + percent(o.target) + ".");
            }
            next = predict();
        }
        // Stay below every time that saturated, and above any that fell short.
        if (next >= lowestSaturated) {
            double below = o.shortestMs;
            for (const Point& p : clear) {
                if (p.ms < lowestSaturated) below = std::max(below, p.ms);
            }
            next = (below + lowestSaturated) / 2;
        }
        next = settle(next, o);
        if (next == ms) break;  // the grid allows no closer time
        ms = next;
    }

    // Out of spectra, or no closer time to try: the best unsaturated one.
    const Point* best = nullptr;
    for (const Point& p : clear) {
        if (!best || std::abs(p.peak - goal) < std::abs(best->peak - goal)) best = &p;
    }
    if (!best) {
        return finish(AutoIntegrationOutcome::TooStrong,
                      "Too much light: every spectrum saturated, down to " +
                          milliseconds(result.steps.back().integrationTimeMs) + ".");
    }
    choose(*best);
    return finish(AutoIntegrationOutcome::Closest,
                  "Integration time " + milliseconds(best->ms) + ": the highest point is at " +
                      percent(best->peak / o.fullScale) + " of full scale, the closest to " +
                      percent(o.target) + " of " + std::to_string(result.steps.size()) +
                      " spectra.");
}

}  // namespace analysis
