// Processing one spectrum as the window and the headless program do: the
// mode's formula with a dark and a reference, then a boxcar. The headline
// figure is absorbance with a boxcar of half-width 5 as a ratio to its floor:
// the formula alone, over the same three spectra into a buffer at hand.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "bench/figures.hpp"
#include "bench/floor.hpp"
#include "processing/processing.hpp"

namespace {

// A record whose values follow a smooth lamp-like curve over a dark level,
// scaled by gain; a few reference pixels sit at the dark so that some points
// have no value, as at the ends of a real detector.
std::shared_ptr<const spectrum::Record> record(double gain) {
    auto r = std::make_shared<spectrum::Record>();
    r->values.resize(spectrum::PixelCount);
    r->integrationTimeMs = 5.0f;
    r->averagesRequested = 1;
    for (int i = 0; i < spectrum::PixelCount; ++i) {
        const double x = (i - 1100.0) / 500.0;
        const double dark = 1500.0 + 12.0 * std::sin(i * 0.37);
        r->values[static_cast<std::size_t>(i)] = dark + gain * 30000.0 * std::exp(-x * x);
    }
    return r;
}

processing::Settings settings(spectrum::DisplayMode mode, int halfWidth) {
    return {mode, halfWidth, record(0.0), record(1.0)};
}

/// The least absorbance takes: -log10((sample - dark) / (reference - dark)) for
/// every pixel, the logarithm taken as the library takes it (-ln / ln 10).
void absorbanceFormula(const spectrum::Record& sample, const processing::Settings& s,
                       std::vector<double>& out) {
    constexpr double kInvLn10 = 1.0 / std::numbers::ln10;
    const auto& dark = s.dark->values;
    const auto& reference = s.reference->values;
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = -std::log((sample.values[i] - dark[i]) / (reference[i] - dark[i])) * kInvLn10;
    }
}

void run(benchmark::State& state, spectrum::DisplayMode mode) {
    const auto sample = record(0.4);
    const processing::Settings s = settings(mode, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const auto result = processing::Process(*sample, s);
        benchmark::DoNotOptimize(result->values.data());
    }
}

void BM_DarkSubtracted(benchmark::State& state) {
    run(state, spectrum::DisplayMode::DarkSubtracted);
}
BENCHMARK(BM_DarkSubtracted)->Arg(0)->Arg(5)->Arg(50);

void BM_Transmission(benchmark::State& state) {
    run(state, spectrum::DisplayMode::Transmission);
}
BENCHMARK(BM_Transmission)->Arg(0)->Arg(5)->Arg(50);

void BM_Absorbance(benchmark::State& state) {
    run(state, spectrum::DisplayMode::Absorbance);
}
BENCHMARK(BM_Absorbance)->Arg(0)->Arg(5)->Arg(50);

void BM_AbsorbanceFloor(benchmark::State& state) {
    const auto sample = record(0.4);
    const processing::Settings s = settings(spectrum::DisplayMode::Absorbance, 0);
    std::vector<double> out(spectrum::PixelCount);
    for (auto _ : state) {
        absorbanceFormula(*sample, s, out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_AbsorbanceFloor);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();

    const auto sample = record(0.4);
    const processing::Settings s = settings(spectrum::DisplayMode::Absorbance, 5);
    std::vector<double> out(spectrum::PixelCount);
    const bench::FloorRatio process = bench::againstFloor(
        2001,
        [&] {
            const auto result = processing::Process(*sample, s);
            benchmark::DoNotOptimize(result->values.data());
        },
        [&] {
            absorbanceFormula(*sample, s, out);
            benchmark::DoNotOptimize(out.data());
        });
    bench::printFloorRatio("process_spectrum", process);
    bench::reportFigure("process_spectrum_floor_ratio", process.ratio);
    return 0;
}
