// Building and stuffing each request, and decoding one spectrum of each kind
// into its record and its 2048 points, with the wavelength axis computed once
// per calibration as the scan does. The headline figure is the decode of a
// Measurement_Data as a ratio to its floor: copying the same reply and putting
// each count in host order.
#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "bench/figures.hpp"
#include "bench/floor.hpp"
#include "protocol/protocol.hpp"
#include "spectrum/record.hpp"

namespace {

const protocol::WavelengthCoefficients kCoef{199.9f, 0.4525f, -1.1e-5f, 2.7e-9f, -2.5e-13f};

struct Point {
    double x, y;
};

std::vector<std::uint8_t> measurementData() {
    std::vector<std::uint16_t> counts(protocol::PixelCount);
    for (int i = 0; i < protocol::PixelCount; ++i) counts[i] = static_cast<std::uint16_t>(i * 31);
    return protocol::BuildMeasurementData(123456, counts);
}

std::vector<std::uint8_t> averagedData() {
    std::vector<std::uint32_t> sums(protocol::PixelCount);
    for (int i = 0; i < protocol::PixelCount; ++i) sums[i] = static_cast<std::uint32_t>(i * 3001);
    return protocol::BuildAveragedData(123456, 100, sums);
}

spectrum::AxisCache axes;

/// What the scan does with one Measurement_Data: decode it into a record, then
/// one point per pixel from the calibration's axis.
void decodeMeasurement(const std::vector<std::uint8_t>& reply, std::vector<Point>& points) {
    const auto d = protocol::ReadMeasurementData(reply);
    spectrum::Context context;
    context.axis = axes.axisFor(kCoef);
    const auto record = spectrum::FromMeasurementData(*d, context);
    for (std::size_t i = 0; i < protocol::PixelCount; ++i) {
        points[i] = {(*record.axis)[i], record.values[i]};
    }
}

/// The least a decode of Measurement_Data does: the copy of the reply taken
/// out of the receive buffer, and every count in host order.
void copyAndSwap(const std::vector<std::uint8_t>& reply, std::vector<std::uint8_t>& copy,
                 std::array<std::uint16_t, protocol::PixelCount>& counts) {
    copy.assign(reply.begin(), reply.end());
    for (std::size_t i = 0; i < protocol::PixelCount; ++i) {
        counts[i] = static_cast<std::uint16_t>(copy[50 + 2 * i] << 8 | copy[51 + 2 * i]);
    }
}

void decodeAveraged(const std::vector<std::uint8_t>& reply, std::vector<Point>& points) {
    const auto d = protocol::ReadAveragedData(reply);
    spectrum::Context context;
    context.averagesRequested = 100;
    context.axis = axes.axisFor(kCoef);
    const auto record = spectrum::FromAveragedData(*d, context);
    for (std::size_t i = 0; i < protocol::PixelCount; ++i) {
        points[i] = {(*record.axis)[i], record.values[i]};
    }
}

void BM_BuildAndStuff_GetIdentification(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(protocol::Stuff(protocol::GetIdentification()));
}
BENCHMARK(BM_BuildAndStuff_GetIdentification);

void BM_BuildAndStuff_GetConfiguration(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(protocol::Stuff(protocol::GetConfiguration()));
}
BENCHMARK(BM_BuildAndStuff_GetConfiguration);

void BM_BuildAndStuff_PrepareMeasurement(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(protocol::Stuff(protocol::PrepareMeasurement(2.25f, 16)));
    }
}
BENCHMARK(BM_BuildAndStuff_PrepareMeasurement);

void BM_BuildAndStuff_StartMeasurement(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(protocol::Stuff(protocol::StartMeasurement(16)));
}
BENCHMARK(BM_BuildAndStuff_StartMeasurement);

void BM_BuildAndStuff_MeasurementAck(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(protocol::Stuff(protocol::MeasurementAck()));
}
BENCHMARK(BM_BuildAndStuff_MeasurementAck);

void BM_DecodeMeasurementData(benchmark::State& state) {
    const auto reply = measurementData();
    std::vector<Point> points(protocol::PixelCount);
    for (auto _ : state) {
        decodeMeasurement(reply, points);
        benchmark::DoNotOptimize(points.data());
    }
}
BENCHMARK(BM_DecodeMeasurementData);

void BM_DecodeFloor(benchmark::State& state) {
    const auto reply = measurementData();
    std::vector<std::uint8_t> copy;
    std::array<std::uint16_t, protocol::PixelCount> counts{};
    for (auto _ : state) {
        copyAndSwap(reply, copy, counts);
        benchmark::DoNotOptimize(counts.data());
    }
}
BENCHMARK(BM_DecodeFloor);

void BM_DecodeAveragedData(benchmark::State& state) {
    const auto reply = averagedData();
    std::vector<Point> points(protocol::PixelCount);
    for (auto _ : state) {
        decodeAveraged(reply, points);
        benchmark::DoNotOptimize(points.data());
    }
}
BENCHMARK(BM_DecodeAveragedData);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();

    const auto reply = measurementData();
    std::vector<Point> points(protocol::PixelCount);
    std::vector<std::uint8_t> copy;
    std::array<std::uint16_t, protocol::PixelCount> counts{};
    const bench::FloorRatio decode = bench::againstFloor(
        2001,
        [&] {
            decodeMeasurement(reply, points);
            benchmark::DoNotOptimize(points.data());
        },
        [&] {
            copyAndSwap(reply, copy, counts);
            benchmark::DoNotOptimize(counts.data());
        });
    bench::printFloorRatio("decode_spectrum", decode);
    bench::reportFigure("decode_spectrum_floor_ratio", decode.ratio);
    return 0;
}
