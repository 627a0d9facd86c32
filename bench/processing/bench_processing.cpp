// Processing one spectrum as the window and the headless program do: the
// mode's formula with a dark and a reference, then a boxcar.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>

#include "bench/figures.hpp"
#include "bench/median.hpp"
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

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();

    const auto sample = record(0.4);
    const processing::Settings s = settings(spectrum::DisplayMode::Absorbance, 5);
    const double us = bench::medianMicros(2001, [&] {
        const auto result = processing::Process(*sample, s);
        benchmark::DoNotOptimize(result->values.data());
    });
    bench::reportFigure("process_spectrum_us", us);
    return 0;
}
