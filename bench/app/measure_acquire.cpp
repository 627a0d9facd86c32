// Whole-program figures of specscan-acquire: the headless acquisition with the
// real event pump and serial port, driving the simulated instrument over a
// real pseudo-terminal, unpaced.
//
//   acquire_pacing_ratio  spectra per second of a whole acquisition (saving
//                         on, as by default) divided by what its own pacing
//                         allows: 1 / (13 median PumpDelay(1) + the time the
//                         spectrum's bytes take through a pseudo-terminal)
//   save_overhead_ms      median time between two Measurement_Ack with saving
//                         on (CSV and series) minus the same without saving,
//                         runs of each taken in turn

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "acquire/acquisition.hpp"
#include "acquire/console.hpp"
#include "bench/figures.hpp"
#include "bench/median.hpp"
#include "export/saver.hpp"
#include "link/receiver.hpp"
#include "link/serial_device.hpp"
#include "measurement/measurement.hpp"
#include "platform/event_pump.hpp"
#include "platform/messages.hpp"
#include "protocol/protocol.hpp"
#include "sim/instrument.hpp"

namespace {

using Clock = std::chrono::steady_clock;

using bench::median;
using bench::ms;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "measure_acquire: %s\n", what.c_str());
    std::exit(1);
}

// Durations of PumpDelay(1) on the real pump, in ms.
std::vector<double> pumpDelays(int count) {
    std::vector<double> out;
    for (int i = 0; i < count; ++i) {
        const auto t0 = Clock::now();
        comlink::PumpDelay(1);
        out.push_back(ms(Clock::now() - t0));
    }
    return out;
}

// The time a burst of bytes takes from the master side of a pseudo-terminal to
// a reader of its raw slave side, as the instrument's reply takes it: median
// of runs, in ms.
double ptyTransferMs(std::size_t bytes, int runs) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) fail("no pty");
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) fail("no pty slave");
    termios tio{};
    ::tcgetattr(slave, &tio);
    ::cfmakeraw(&tio);
    ::cfsetspeed(&tio, B115200);
    ::tcsetattr(slave, TCSANOW, &tio);

    const std::vector<char> burst(bytes, 0x41);
    std::vector<char> sink(bytes);
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        const auto t0 = Clock::now();
        std::thread writer([&] {
            std::size_t done = 0;
            while (done < bytes) {
                const ssize_t n = ::write(master, burst.data() + done, bytes - done);
                if (n <= 0) return;
                done += static_cast<std::size_t>(n);
            }
        });
        std::size_t got = 0;
        while (got < bytes) {
            pollfd p{slave, POLLIN, 0};
            ::poll(&p, 1, 1000);
            const ssize_t n = ::read(slave, sink.data() + got, bytes - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        times.push_back(ms(Clock::now() - t0));
        writer.join();
    }
    ::close(slave);
    ::close(master);
    return median(times);
}

std::vector<double> intervalsSince(const sim::Statistics& before, const sim::Statistics& after) {
    std::vector<double> out;
    for (std::size_t i = before.ackTimes.size() + 1; i < after.ackTimes.size(); ++i) {
        out.push_back(ms(after.ackTimes[i] - after.ackTimes[i - 1]));
    }
    return out;
}

// The scan sequence on an open connection, with or without a saver among its
// consumers: the Measurement_Ack intervals of one series of n spectra.
std::vector<double> scanIntervals(measurement::Measurement& measurement,
                                  acquire::ConsolePanel& panel, sim::Instrument& instrument, int n,
                                  exporting::Saver* saver) {
    panel.setParameterText(measurement::Parameter::Measurements, QString::number(n));
    if (saver) measurement.addConsumer(saver);
    const sim::Statistics before = instrument.statistics();
    measurement.RunScanSequence();
    const sim::Statistics after = instrument.statistics();
    if (saver) {
        measurement.removeConsumer(saver);
        saver->finish();
    }
    if (after.spectraSent - before.spectraSent != std::uint64_t(n)) fail("spectra were lost");
    return intervalsSince(before, after);
}

}  // namespace

int main(int argc, char** argv) {
    platform::preferLeanEventDispatcher();
    QCoreApplication app(argc, argv);
    platform::RecordingMessageSink boxes;
    platform::setMessageSink(&boxes);
    QTemporaryDir folder;
    if (!folder.isValid()) fail("no temporary folder");

    sim::Instrument instrument;
    if (const auto started = instrument.start(); !started) fail(started.error().message);
    const QString port = QString::fromStdString(instrument.slavePath());

    // Saving on and off, on one connection, runs of each in turn.
    std::vector<double> on;
    std::vector<double> off;
    std::vector<double> delays = pumpDelays(300);
    {
        acquire::ConsolePanel panel;
        panel.setParameterText(measurement::Parameter::IntegrationTime, QStringLiteral("5.0"));
        panel.setParameterText(measurement::Parameter::Averages, QStringLiteral("1"));
        measurement::Measurement measurement(panel);
        comlink::setDevicePath(port);
        measurement.RunConnectionSequence();
        if (!boxes.shown.isEmpty() || !panel.startScanEnabled()) fail("no connection");
        exporting::Saver::Settings settings;
        settings.folder = QFile::encodeName(folder.filePath(QStringLiteral("on"))).toStdString();
        settings.formats = exporting::Formats::Of({"csv", "series"});
        if (auto prepared = exporting::PrepareFolder(settings.folder); !prepared)
            fail(prepared.error().message);
        exporting::Saver saver(settings, [](const std::string& message) { fail(message); });
        for (int round = 0; round < 4; ++round) {
            const auto a = scanIntervals(measurement, panel, instrument, 100, nullptr);
            const auto b = scanIntervals(measurement, panel, instrument, 100, &saver);
            off.insert(off.end(), a.begin(), a.end());
            on.insert(on.end(), b.begin(), b.end());
        }
        if (!boxes.shown.isEmpty()) fail(boxes.shown.first().toStdString());
        measurement.CloseCommunication();
    }
    const double onMs = median(on);
    const double offMs = median(off);
    std::printf("saving on: median %.3f ms between acks (%zu); off: %.3f ms (%zu)\n", onMs,
                on.size(), offMs, off.size());

    // A whole acquisition as specscan-acquire runs it, saving as by default.
    const int spectra = 300;
    acquire::Options options;
    options.port = port;
    options.measurements = QString::number(spectra);
    options.outDir = folder.filePath(QStringLiteral("acquired"));
    options.quiet = true;
    acquire::Console console(stderr);
    const sim::Statistics before = instrument.statistics();
    {
        acquire::Acquisition acquisition(options, console, false, false);
        if (acquisition.run() != acquire::kExitSaved)
            fail("the acquisition did not save every spectrum");
    }
    const sim::Statistics after = instrument.statistics();
    const std::vector<double> intervals = intervalsSince(before, after);
    const double meanMs =
        std::accumulate(intervals.begin(), intervals.end(), 0.0) / double(intervals.size());

    const std::vector<double> later = pumpDelays(300);
    delays.insert(delays.end(), later.begin(), later.end());
    const double pumpMs = median(delays);
    // What the instrument wrote per spectrum (stuffing included), through a pty.
    const auto written = after.bytesWritten - before.bytesWritten - 2 * protocol::PrepareReplySize;
    const double bytesPerSpectrum = double(written) / double(spectra);
    const double wireMs = ptyTransferMs(static_cast<std::size_t>(bytesPerSpectrum), 200);
    const double boundMs = 13 * pumpMs + wireMs;
    std::printf(
        "acquisition: %d spectra, mean %.3f ms between acks (median %.3f); PumpDelay(1) median "
        "%.3f ms, %.0f bytes through the pty in %.3f ms; bound %.3f ms\n",
        spectra, meanMs, median(intervals), pumpMs, bytesPerSpectrum, wireMs, boundMs);

    platform::setMessageSink(nullptr);
    bench::reportFigure("acquire_pacing_ratio", boundMs / meanMs);
    bench::reportFigure("save_overhead_ms", onMs - offMs);
    return 0;
}
