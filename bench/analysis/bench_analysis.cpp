// Finding the peaks of one spectrum with 30 lines under the simulated
// instrument's noise, the simulated lamp's spectrum (also at 20 ms, where it
// saturates), and a trend's values. The headline figure is the peaks of the 30
// lines as a ratio to its floor: one pass that marks every point above both its
// neighbours.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "analysis/peaks.hpp"
#include "analysis/trend.hpp"
#include "bench/figures.hpp"
#include "bench/floor.hpp"
#include "sim/spectrum.hpp"
#include "spectrum/record.hpp"

namespace {

const protocol::WavelengthCoefficients kCoef = sim::defaultCoefficients();

// Thirty Gaussian lines 2 to 6 pixels wide over the dark level, with shot and
// read noise as the simulated detector has them.
std::vector<double> thirtyLines() {
    sim::Rng rng(7);
    std::vector<double> v(spectrum::PixelCount);
    for (int i = 0; i < spectrum::PixelCount; ++i) {
        double signal = 0;
        for (int k = 0; k < 30; ++k) {
            const double centre = 60.0 + k * 65.0 + std::fmod(k * 0.618034, 1.0);
            const double sigma = (2.0 + (k % 5)) / (2 * std::sqrt(2 * std::numbers::ln2));
            const double d = (i - centre) / sigma;
            if (std::abs(d) < 10) signal += (6000.0 + 1000.0 * k) * std::exp(-0.5 * d * d);
        }
        v[std::size_t(i)] =
            std::round(1500.0 + rng.poisson(signal * 3.0) / 3.0 + 6.0 * rng.gaussian());
    }
    return v;
}

std::vector<double> lamp() {
    sim::SpectrumModel model(1, kCoef);
    const auto counts = model.exposure(5.0f);
    return {counts.begin(), counts.end()};
}

/// The least a peak finder does: look at every point beside its neighbours.
std::size_t localMaxima(const std::vector<double>& v) {
    std::size_t n = 0;
    for (std::size_t i = 1; i + 1 < v.size(); ++i) n += v[i] > v[i - 1] && v[i] >= v[i + 1];
    return n;
}

void BM_FindPeaksThirtyLines(benchmark::State& state) {
    const auto v = thirtyLines();
    for (auto _ : state) benchmark::DoNotOptimize(analysis::FindPeaks(v, kCoef));
}
BENCHMARK(BM_FindPeaksThirtyLines);

void BM_FindPeaksFloor(benchmark::State& state) {
    const auto v = thirtyLines();
    for (auto _ : state) benchmark::DoNotOptimize(localMaxima(v));
}
BENCHMARK(BM_FindPeaksFloor);

void BM_FindPeaksLamp(benchmark::State& state) {
    const auto v = lamp();
    for (auto _ : state) benchmark::DoNotOptimize(analysis::FindPeaks(v, kCoef));
}
BENCHMARK(BM_FindPeaksLamp);

// Five clipped lines and a plateau 500 pixels long.
void BM_FindPeaksSaturatedLamp(benchmark::State& state) {
    sim::SpectrumModel model(1, kCoef);
    const auto counts = model.exposure(20.0f);
    const std::vector<double> v(counts.begin(), counts.end());
    std::vector<std::uint8_t> saturated(counts.size());
    for (std::size_t i = 0; i < counts.size(); ++i) {
        saturated[i] = counts[i] == spectrum::kFullScaleCount;
    }
    for (auto _ : state) benchmark::DoNotOptimize(analysis::FindPeaks(v, kCoef, {}, saturated));
}
BENCHMARK(BM_FindPeaksSaturatedLamp);

void BM_TrendValuesFourBands(benchmark::State& state) {
    const auto v = lamp();
    const spectrum::WavelengthAxis axis(kCoef);
    const auto columns =
        analysis::ResolveTrend(analysis::ParseTrendSpec("435.83,546.07:10,700:50,811.53").value(),
                               axis.values())
            .value();
    for (auto _ : state) benchmark::DoNotOptimize(analysis::TrendValues(v, columns));
}
BENCHMARK(BM_TrendValuesFourBands);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();

    const auto v = thirtyLines();
    const bench::FloorRatio peaks = bench::againstFloor(
        2001, [&] { benchmark::DoNotOptimize(analysis::FindPeaks(v, kCoef)); },
        [&] { benchmark::DoNotOptimize(localMaxima(v)); });
    bench::printFloorRatio("find_peaks", peaks);
    bench::reportFigure("find_peaks_floor_ratio", peaks.ratio);
    return 0;
}
