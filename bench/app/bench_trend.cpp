// The trend window's cost per spectrum: the values of four bands taken from
// the spectrum shown and the four lines replaced over a series already a
// thousand spectra long, offscreen; and the window drawn. Headline figures:
// trend_update_ms (per spectrum) and trend_draw_ms (per redraw, at most 10 a second).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cmath>
#include <memory>

#include "bench/figures.hpp"
#include "bench/median.hpp"
#include "spectrum/record.hpp"
#include "ui/trend_window.hpp"

namespace {

const protocol::WavelengthCoefficients kCoef{200.12f, 0.4727f, -1.86e-5f, 1.21e-9f, -3.1e-14f};

struct Trend {
    std::shared_ptr<const spectrum::WavelengthAxis> axis =
        std::make_shared<const spectrum::WavelengthAxis>(kCoef);
    spectrum::Record record;
    std::vector<double> values = std::vector<double>(spectrum::PixelCount);
    ui::TrendWindow window;
    int index = 0;

    Trend() {
        record.axis = axis;
        window.follow(analysis::ParseTrendSpec("435.83,546.07:10,700:50,811.53").value(), *axis);
        spectrum::SeriesInfo info;
        info.startedMs = 1'765'000'000'000;
        window.seriesStarted(info);
        for (int k = 0; k < 1000; ++k) add();
        window.redraw();
    }
    void add() {
        ++index;
        record.index = index;
        record.hostTimeMs = 1'765'000'000'000 + index * 20;
        for (std::size_t i = 0; i < values.size(); ++i) {
            values[i] = 1500.0 + 1000.0 * std::sin(0.01 * double(i) + 0.001 * index);
        }
        window.addSpectrum(record, values);
    }
    // One spectrum's values and the lines replaced: what every spectrum costs.
    void update() {
        add();
        window.redraw();
    }
    // The window drawn as a screen shows it, at most ten times a second.
    void draw() { benchmark::DoNotOptimize(window.grab()); }
};

void BM_TrendUpdate(benchmark::State& state) {
    Trend trend;
    for (auto _ : state) trend.update();
}
BENCHMARK(BM_TrendUpdate)->Unit(benchmark::kMillisecond);

void BM_TrendDraw(benchmark::State& state) {
    Trend trend;
    for (auto _ : state) trend.draw();
}
BENCHMARK(BM_TrendDraw)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    Trend trend;
    const double us = bench::medianMicros(201, [&] { trend.update(); });
    bench::reportFigure("trend_update_ms", us / 1000.0);
    const double drawUs = bench::medianMicros(51, [&] { trend.draw(); });
    bench::reportFigure("trend_draw_ms", drawUs / 1000.0);
    return 0;
}
