// Writing one spectrum's files to memory (the work the Saver's thread does per
// spectrum before the disk), and reading a spectrum CSV back. The headline
// figures are two writers as ratios to their floor: the same numbers written
// one after another by std::to_chars, with nothing else on the lines.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <memory>
#include <string>

#include "bench/figures.hpp"
#include "bench/floor.hpp"
#include "export/formats.hpp"

namespace {

// Shared by every record built here, so all the benchmarks format the same wavelengths.
const protocol::WavelengthCoefficients kCoef{199.9f, 0.4525f, -1.1e-5f, 2.7e-9f, -2.5e-13f};

// Builds a repeatable spectrum from a ramp instead of device data. Averaged takes the 32-bit sums
// path; every other kind falls through to the 16-bit counts path. Each call makes its own axis and
// record, so callers share nothing but the coefficients.
std::shared_ptr<const spectrum::Record> record(spectrum::Kind kind) {
    spectrum::Context context;
    context.averagesRequested = 100;
    context.integrationTimeMs = 12.5f;
    context.index = 1;
    context.seriesLength = 100;
    context.hostTimeMs = spectrum::NowUtcMs();
    context.serialNumber = "SPX204817";
    context.axis = std::make_shared<const spectrum::WavelengthAxis>(kCoef);
    if (kind == spectrum::Kind::Averaged) {
        protocol::AveragedData data;
        // The ramp makes the numbers differ in length, from one digit at pixel 0 to 3001 at pixel
        // 1 and 30010 at pixel 10, so the writers do not format one constant width.
        for (std::size_t i = 0; i < data.sums.size(); ++i) data.sums[i] = std::uint32_t(i * 3001);
        return std::make_shared<spectrum::Record>(spectrum::FromAveragedData(data, context));
    }
    protocol::MeasurementData data;
    // The product is narrowed to 16 bits: index 2114 gives 65534 and still fits, while 2115 would
    // give 65565 and wrap to 29.
    for (std::size_t i = 0; i < data.counts.size(); ++i) data.counts[i] = std::uint16_t(i * 31);
    return std::make_shared<spectrum::Record>(spectrum::FromMeasurementData(data, context));
}

// Pairs an averaged record with processed values of the same length. The dark and reference are
// equal ramps and the values are not computed from them: only the amount and shape of the output
// matter here.
exporting::SavedSpectrum processed() {
    auto r = record(spectrum::Kind::Averaged);
    spectrum::ProcessedSpectrum p;
    p.mode = spectrum::DisplayMode::Absorbance;
    p.dark = record(spectrum::Kind::Averaged);
    p.reference = record(spectrum::Kind::Averaged);
    p.values.resize(r->values.size());
    // Adding 1 keeps pixel 0 finite, log10(1) = 0. Most results are long fractions, such as
    // 0.3010299956639812 for pixel 1, which makes the text costly to write and read.
    for (std::size_t i = 0; i < p.values.size(); ++i) p.values[i] = std::log10(1.0 + double(i));
    return {r, p};
}

// Without a format argument, to_chars writes a double as the shortest text that reads back to the
// same value. The 32 characters suffice: a double needs at most 24 and a 64-bit index 20. No
// terminator is written, hence the append by range.
void appendChars(std::string& out, auto value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    out.append(text, end);
}

/// The least a spectrum CSV file of one exposure holds: each pixel's number,
/// wavelength text and value on a line.
void pixelLines(const spectrum::Record& r, std::string& out) {
    // Clearing keeps the capacity, so once the string has grown, later passes time formatting and
    // not allocation.
    out.clear();
    for (std::size_t i = 0; i < r.values.size(); ++i) {
        appendChars(out, i);
        out += ',';
        out += r.axis->text(i);
        out += ',';
        appendChars(out, r.values[i]);
        out += '\n';
    }
}

/// The least a series row with processing holds: every processed value, then
/// every raw one.
void rowOfValues(const exporting::SavedSpectrum& saved, std::string& out) {
    out.clear();
    // The optional is dereferenced unchecked, so the caller must pass a spectrum that has
    // processed values.
    for (const double v : saved.processed->values) {
        appendChars(out, v);
        out += ',';
    }
    for (const double v : saved.record->values) {
        appendChars(out, v);
        out += ',';
    }
}

void BM_WriteSpectrumCsv_Single(benchmark::State& state) {
    const exporting::SavedSpectrum saved{record(spectrum::Kind::SingleExposure), std::nullopt};
    // The spectrum is built before the loop, so only the writer is timed; DoNotOptimize keeps its
    // otherwise unused result from being optimized away.
    for (auto _ : state) benchmark::DoNotOptimize(exporting::WriteSpectrumCsv(saved));
}
BENCHMARK(BM_WriteSpectrumCsv_Single);

void BM_WriteSpectrumCsv_Processed(benchmark::State& state) {
    const exporting::SavedSpectrum saved = processed();
    for (auto _ : state) benchmark::DoNotOptimize(exporting::WriteSpectrumCsv(saved));
}
BENCHMARK(BM_WriteSpectrumCsv_Processed);

void BM_WriteJcamp(benchmark::State& state) {
    const exporting::SavedSpectrum saved{record(spectrum::Kind::SingleExposure), std::nullopt};
    for (auto _ : state) benchmark::DoNotOptimize(exporting::WriteJcamp(saved));
}
BENCHMARK(BM_WriteJcamp);

void BM_WriteSeriesRow(benchmark::State& state) {
    const exporting::SavedSpectrum saved{record(spectrum::Kind::SingleExposure), std::nullopt};
    for (auto _ : state) benchmark::DoNotOptimize(exporting::WriteSeriesRow(saved));
}
BENCHMARK(BM_WriteSeriesRow);

void BM_WriteSeriesRow_Processed(benchmark::State& state) {
    // The processed values and the raw values beside them.
    const exporting::SavedSpectrum saved = processed();
    for (auto _ : state) benchmark::DoNotOptimize(exporting::WriteSeriesRow(saved));
}
BENCHMARK(BM_WriteSeriesRow_Processed);

void BM_WriteJcamp_Processed(benchmark::State& state) {
    // The processed points and the block of raw values.
    const exporting::SavedSpectrum saved = processed();
    for (auto _ : state) benchmark::DoNotOptimize(exporting::WriteJcamp(saved));
}
BENCHMARK(BM_WriteJcamp_Processed);

void BM_ReadSpectrumCsv_Processed(benchmark::State& state) {
    // The text is written once, outside the timed loop, and holds processed values, so the reader
    // parses long fractions too.
    const std::string csv = exporting::WriteSpectrumCsv(processed());
    for (auto _ : state) benchmark::DoNotOptimize(exporting::ReadSpectrumCsv(csv));
}
BENCHMARK(BM_ReadSpectrumCsv_Processed);

}  // namespace

int main(int argc, char** argv) {
    // Must run before the benchmarks: it takes the library's own flags out of argc and argv.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();

    // Both floors reuse this buffer. The untimed first call inside againstFloor grows it before
    // any sample counts, whereas the writers return a new result on each call.
    std::string out;
    const exporting::SavedSpectrum saved{record(spectrum::Kind::SingleExposure), std::nullopt};
    // An odd number of pairs gives the median a single middle sample.
    const bench::FloorRatio csv = bench::againstFloor(
        501, [&] { benchmark::DoNotOptimize(exporting::WriteSpectrumCsv(saved)); },
        [&] {
            pixelLines(*saved.record, out);
            benchmark::DoNotOptimize(out.data());
        });
    bench::printFloorRatio("write_spectrum_csv", csv);
    bench::reportFigure("write_spectrum_csv_floor_ratio", csv.ratio);

    // Needed in place of the single exposure above, because the row's floor reads the processed
    // values.
    const exporting::SavedSpectrum withProcessing = processed();
    const bench::FloorRatio row = bench::againstFloor(
        501, [&] { benchmark::DoNotOptimize(exporting::WriteSeriesRow(withProcessing)); },
        [&] {
            rowOfValues(withProcessing, out);
            benchmark::DoNotOptimize(out.data());
        });
    bench::printFloorRatio("write_series_row_processed", row);
    bench::reportFigure("write_series_row_processed_floor_ratio", row.ratio);
    return 0;
}
