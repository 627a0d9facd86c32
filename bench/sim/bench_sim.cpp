// What the simulated instrument costs, and how it behaves on the line:
//   sim_realtime_ratio         time of one 4148-byte Measurement_Data on the
//                              line with --realtime, over its ideal 8N1 time
//                              at 115200 baud (wire bytes x 10 / 115200 s)
//   sim_unpaced_spectra_per_s  spectra per second served unpaced to a host
//                              that acknowledges each one at once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <span>
#include <vector>

#include "bench/figures.hpp"
#include "protocol/protocol.hpp"
#include "sim/frame_assembler.hpp"
#include "sim/instrument.hpp"
#include "sim/responder.hpp"
#include "sim/spectrum.hpp"

namespace {

using Clock = std::chrono::steady_clock;

void BM_Exposure(benchmark::State& state) {
    sim::SpectrumModel model(1, sim::defaultCoefficients());
    for (auto _ : state) benchmark::DoNotOptimize(model.exposure(5.0f));
}
BENCHMARK(BM_Exposure);

void BM_SumOfTheMostExposures(benchmark::State& state) {
    sim::SpectrumModel model(1, sim::defaultCoefficients());
    for (auto _ : state) benchmark::DoNotOptimize(model.sumOfExposures(5.0f, 4294967295u));
}
BENCHMARK(BM_SumOfTheMostExposures);

// One acknowledged spectrum as the instrument's thread makes it: decode the
// Measurement_Ack, draw the spectrum, lay it out and stuff it.
void BM_AnswerAnAck(benchmark::State& state) {
    sim::Options options;
    sim::Responder responder(options);
    const auto start = protocol::StartMeasurement(32767);
    const auto ack = protocol::MeasurementAck();
    responder.answer(protocol::PrepareMeasurement(5.0f, static_cast<std::uint32_t>(state.range(0))),
                     0);
    responder.answer(start, 0);
    for (auto _ : state) {
        if (responder.remainingInSeries() == 0) responder.answer(start, 0);
        benchmark::DoNotOptimize(responder.answer(ack, 0));
    }
}
BENCHMARK(BM_AnswerAnAck)->Arg(1)->Arg(100);

void BM_ReassembleAPrepareFrame(benchmark::State& state) {
    const auto wire = protocol::Stuff(protocol::PrepareMeasurement(2.25f, 16));
    sim::FrameAssembler assembler;
    for (auto _ : state) {
        for (std::uint8_t b : wire) benchmark::DoNotOptimize(assembler.push(b));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * wire.size()));
}
BENCHMARK(BM_ReassembleAPrepareFrame);

// The host's side for the figures: the slave opened raw, frames written
// stuffed, and frame ends counted as the bytes come.
class Host {
  public:
    explicit Host(const std::string& path)
        : m_fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
        termios tio{};
        ::tcgetattr(m_fd, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(m_fd, TCSANOW, &tio);
    }
    ~Host() { ::close(m_fd); }
    bool ok() const { return m_fd >= 0; }

    void send(std::span<const std::uint8_t> frame) {
        const auto wire = protocol::Stuff(frame);
        std::size_t done = 0;
        while (done < wire.size()) {
            const ssize_t n = ::write(m_fd, wire.data() + done, wire.size() - done);
            if (n > 0) done += static_cast<std::size_t>(n);
        }
    }

    // Reads until `frames` more frames have ended. For the last of them it
    // records when its first byte came, when its last byte came, and its wire
    // size. false on a timeout.
    bool readFrames(int frames, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const auto deadline = Clock::now() + timeout;
        while (frames > 0) {
            pollfd p{m_fd, POLLIN, 0};
            if (Clock::now() > deadline) return false;
            if (::poll(&p, 1, 100) <= 0) continue;
            std::uint8_t buffer[8192];
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0) continue;
            const auto now = Clock::now();
            for (ssize_t i = 0; i < n && frames > 0; ++i) {
                if (m_frameBytes == 0) m_firstByte = now;
                ++m_frameBytes;
                const std::uint8_t b = buffer[i];
                if (m_dle) {
                    m_dle = false;
                    if (b == protocol::ETX) {
                        lastByte = now;
                        firstByte = m_firstByte;
                        wireBytes = m_frameBytes;
                        m_frameBytes = 0;
                        --frames;
                    }
                } else if (b == protocol::DLE) {
                    m_dle = true;
                }
            }
        }
        return true;
    }

    Clock::time_point firstByte;
    Clock::time_point lastByte;
    std::size_t wireBytes = 0;

  private:
    int m_fd;
    bool m_dle = false;
    std::size_t m_frameBytes = 0;
    Clock::time_point m_firstByte;
};

double realtimeRatio() {
    sim::Options options;
    options.realtime = true;
    sim::Instrument instrument(options);
    if (!instrument.start()) return 0.0;
    Host host(instrument.slavePath());
    if (!host.ok()) return 0.0;
    host.send(protocol::PrepareMeasurement(0.0f, 1));
    if (!host.readFrames(1)) return 0.0;
    std::vector<double> ratios;
    for (int i = 0; i < 5; ++i) {
        host.send(protocol::StartMeasurement(1));
        if (!host.readFrames(2)) return 0.0;  // the reply, then the spectrum
        const double measured =
            std::chrono::duration<double>(host.lastByte - host.firstByte).count();
        const double ideal =
            static_cast<double>(host.wireBytes) * sim::kBitsPerByte / sim::kBaudRate;
        ratios.push_back(measured / ideal);
    }
    std::sort(ratios.begin(), ratios.end());
    return ratios[ratios.size() / 2];
}

double unpacedSpectraPerSecond() {
    sim::Instrument instrument;
    if (!instrument.start()) return 0.0;
    Host host(instrument.slavePath());
    if (!host.ok()) return 0.0;
    host.send(protocol::PrepareMeasurement(5.0f, 1));
    if (!host.readFrames(1)) return 0.0;
    const int spectra = 2000;
    const auto begin = Clock::now();
    host.send(protocol::StartMeasurement(spectra));
    if (!host.readFrames(2)) return 0.0;
    for (int i = 1; i < spectra; ++i) {
        host.send(protocol::MeasurementAck());
        if (!host.readFrames(1)) return 0.0;
    }
    return spectra / std::chrono::duration<double>(Clock::now() - begin).count();
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const double ratio = realtimeRatio();
    const double rate = unpacedSpectraPerSecond();
    bench::reportFigure("sim_realtime_ratio", ratio);
    bench::reportFigure("sim_unpaced_spectra_per_s", rate);
    return ratio > 0.0 && rate > 0.0 ? 0 : 1;
}
