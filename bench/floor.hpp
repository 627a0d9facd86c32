#pragma once

// A micro figure as a ratio to a floor timed in the same run.
//
// The machine's speed moves from run to run (other programs, the clock
// frequency, what the caches hold): a figure in microseconds moved by half
// between two runs of one build. A floor is the least work the code measured
// cannot avoid on the same data (for a decode: copying the reply and putting
// each count in host order). Timed in turn with the code, sample for sample,
// both see the same machine, and their ratio holds where the microseconds do
// not; it moves when the code itself does more or less work per byte.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "bench/median.hpp"

namespace bench {

struct FloorRatio {
    double us = 0;       ///< median time of one call of the code measured
    double floorUs = 0;  ///< median time of one call of the floor
    double ratio = 0;    ///< median over the pairs of samples of code / floor
};

namespace detail {

// Microseconds per call over `calls` calls in a row.
template <typename Fn>
double perCallMicros(int calls, Fn& fn) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) fn();
    const auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::micro>(t1 - t0).count() / calls;
}

// Calls per sample for about kSampleUs: long enough that reading the clock
// does not count, short enough that most samples run without being preempted.
template <typename Fn>
int callsPerSample(Fn& fn) {
    constexpr double kSampleUs = 40.0;
    fn();  // warms the caches and any allocation the first call makes
    std::vector<double> probes;
    for (int i = 0; i < 9; ++i) probes.push_back(perCallMicros(1, fn));
    const double once = std::max(median(probes), 0.01);
    return static_cast<int>(std::clamp(std::ceil(kSampleUs / once), 1.0, 10000.0));
}

}  // namespace detail

/// Times `code` and `floor` in turn, `pairs` samples of each, taking turns at
/// going first so that neither always finds the caches as the other left them.
template <typename Code, typename Floor>
FloorRatio againstFloor(int pairs, Code&& code, Floor&& floor) {
    const int codeCalls = detail::callsPerSample(code);
    const int floorCalls = detail::callsPerSample(floor);
    std::vector<double> codeUs, floorUs, ratios;
    codeUs.reserve(static_cast<std::size_t>(pairs));
    floorUs.reserve(static_cast<std::size_t>(pairs));
    ratios.reserve(static_cast<std::size_t>(pairs));
    for (int i = 0; i < pairs; ++i) {
        double c = 0, f = 0;
        if (i % 2 == 0) {
            c = detail::perCallMicros(codeCalls, code);
            f = detail::perCallMicros(floorCalls, floor);
        } else {
            f = detail::perCallMicros(floorCalls, floor);
            c = detail::perCallMicros(codeCalls, code);
        }
        codeUs.push_back(c);
        floorUs.push_back(f);
        if (f > 0) ratios.push_back(c / f);
    }
    return {median(codeUs), median(floorUs), median(ratios)};
}

/// Prints the figure's three numbers, for whoever runs the program alone.
inline void printFloorRatio(const char* name, const FloorRatio& r) {
    std::printf("%s: %.3f us, floor %.3f us, %.3f times the floor\n", name, r.us, r.floorUs,
                r.ratio);
}

}  // namespace bench
