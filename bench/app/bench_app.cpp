// Costs inside the window: the series' ordering, handing a spectrum to the
// chart, and drawing it, offscreen.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QValueAxis>

#include "protocol/protocol.hpp"
#include "ui/fast_line_series.hpp"
#include "ui/spectrum_view.hpp"

namespace {

QList<QPointF> spectrum(int variant, bool descending = false, double scale = 1.0) {
    const protocol::WavelengthCoefficients coef{200.0f, 0.45f, 0.0f, 0.0f, 0.0f};
    QList<QPointF> points;
    points.reserve(protocol::PixelCount);
    for (int i = 0; i < protocol::PixelCount; ++i) {
        const double x =
            protocol::PixelToWavelength(descending ? protocol::PixelCount - 1 - i : i, coef);
        points.append({x, scale * (1000.0 + ((i + variant) * 37) % 20000)});
    }
    return points;
}

void BM_OrderByX(benchmark::State& state) {
    const QList<QPointF> input = spectrum(0, state.range(0) != 0);
    for (auto _ : state) {
        QList<QPointF> points = input;
        points.detach();
        ui::FastLineSeries::orderByX(points);
        benchmark::DoNotOptimize(points.constData());
    }
}
BENCHMARK(BM_OrderByX)->Arg(0)->Arg(1)->ArgNames({"descending"});

struct ShownView {
    ShownView() {
        view.resize(505, 377);
        view.setFrameInterval(0);
        view.show();
        QCoreApplication::processEvents();
    }
    ui::SpectrumView view;
};

// Hands a spectrum to the series and the axes, without drawing.
void BM_ShowSpectrum(benchmark::State& state) {
    ShownView shown;
    const QList<QPointF> spectra[2] = {spectrum(0), spectrum(1)};
    int which = 0;
    for (auto _ : state) {
        shown.view.showSpectrum(spectra[which ^= 1]);
        shown.view.flush();
    }
}
BENCHMARK(BM_ShowSpectrum)->Unit(benchmark::kMicrosecond);

// Draws the chart as it stands.
void BM_Repaint(benchmark::State& state) {
    ShownView shown;
    shown.view.showSpectrum(spectrum(0));
    shown.view.flush();
    for (auto _ : state) shown.view.viewport()->repaint();
}
BENCHMARK(BM_Repaint)->Unit(benchmark::kMicrosecond);

// Shows the two spectra in turn, each handed over and drawn.
void showInTurn(benchmark::State& state, const QList<QPointF>& a, const QList<QPointF>& b) {
    ShownView shown;
    const QList<QPointF>* spectra[2] = {&a, &b};
    int which = 0;
    for (auto _ : state) {
        shown.view.showSpectrum(*spectra[which ^= 1]);
        shown.view.flush();
        shown.view.viewport()->repaint();
    }
}

// Both: what one shown spectrum costs.
void BM_ShowAndRepaint(benchmark::State& state) {
    showInTurn(state, spectrum(0), spectrum(1));
}
BENCHMARK(BM_ShowAndRepaint)->Unit(benchmark::kMicrosecond);

// The same, when every spectrum needs another count axis.
void BM_ShowAndRepaintNewRange(benchmark::State& state) {
    showInTurn(state, spectrum(0), spectrum(1, false, 3.0));
}
BENCHMARK(BM_ShowAndRepaintNewRange)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
