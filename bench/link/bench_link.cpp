// De-stuffing throughput: bytes per second through OnPortEvent from a device
// that already holds them. The headline figure is the de-stuffing of the
// largest reply as a ratio to its floor: copying the same bytes into a buffer
// of the receive buffer's size and finding every DLE in them.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

#include "bench/figures.hpp"
#include "bench/floor.hpp"
#include "link/receiver.hpp"
#include "link/serial_device.hpp"

namespace {

/// A device whose receive side is a prepared buffer, read as fast as it can be.
class HeldBytes final : public comlink::SerialDevice {
  public:
    void load(const std::vector<std::uint8_t>& bytes) {
        m_bytes = &bytes;
        m_next = 0;
    }
    bool present() override { return true; }
    void init() override {}
    bool valid() override { return true; }
    void setState(std::uint32_t, std::uint8_t, std::uint8_t, char, std::uint8_t) override {}
    void setBufSize(std::uint32_t, std::uint32_t) override {}
    void setEventProc(comlink::ComEventProc) override {}
    void bufClear(int) override {}
    std::uint32_t bufCount(int) override {
        return static_cast<std::uint32_t>(m_bytes->size() - m_next);
    }
    bool read(std::uint8_t& b) override {
        if (m_next >= m_bytes->size()) return false;
        b = (*m_bytes)[m_next++];
        return true;
    }
    bool write(std::uint8_t) override { return true; }
    void reset() override {}

  private:
    const std::vector<std::uint8_t>* m_bytes = nullptr;
    std::size_t m_next = 0;
};

/// A stuffed stream like the largest reply: mostly plain bytes, one DLE in 64 doubled.
std::vector<std::uint8_t> wireBytes(std::size_t n) {
    std::vector<std::uint8_t> v;
    v.reserve(n);
    for (std::size_t i = 0; v.size() < n; ++i) {
        if (i % 64 == 0) {
            v.push_back(0x10);
            v.push_back(0x10);
        } else {
            v.push_back(static_cast<std::uint8_t>(0x20 + i % 90));
        }
    }
    v.resize(n);
    return v;
}

HeldBytes g_device;

/// The least the de-stuffer does with the bytes: store them and find each DLE.
std::size_t copyAndFindDle(const std::vector<std::uint8_t>& bytes, std::vector<std::uint8_t>& to) {
    std::memcpy(to.data(), bytes.data(), bytes.size());
    return static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), comlink::DLE));
}

void BM_Destuff(benchmark::State& state) {
    const auto bytes = wireBytes(static_cast<std::size_t>(state.range(0)));
    comlink::setDevice(&g_device);
    for (auto _ : state) {
        comlink::ClearReceiver();
        g_device.load(bytes);
        comlink::OnPortEvent(0, 1);
        benchmark::DoNotOptimize(comlink::RxCount);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Destuff)->Arg(4148)->Arg(63496);

void BM_DestuffFloor(benchmark::State& state) {
    const auto bytes = wireBytes(static_cast<std::size_t>(state.range(0)));
    std::vector<std::uint8_t> to(comlink::RxDataSize);
    for (auto _ : state) benchmark::DoNotOptimize(copyAndFindDle(bytes, to));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DestuffFloor)->Arg(4148)->Arg(63496);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();

    // Headline: passes of the largest reply against the floor. Only the count
    // is reset between passes: clearing the receive state would be timed too.
    const auto bytes = wireBytes(63496);
    std::vector<std::uint8_t> to(comlink::RxDataSize);
    comlink::setDevice(&g_device);
    const bench::FloorRatio destuff = bench::againstFloor(
        301,
        [&] {
            g_device.load(bytes);
            comlink::RxCount = 0;
            comlink::OnPortEvent(0, 1);
        },
        [&] { benchmark::DoNotOptimize(copyAndFindDle(bytes, to)); });
    bench::printFloorRatio("destuff", destuff);
    std::printf("destuff: %.1f MB/s\n", static_cast<double>(bytes.size()) / destuff.us);
    bench::reportFigure("destuff_floor_ratio", destuff.ratio);
    comlink::setDevice(nullptr);
    return 0;
}
