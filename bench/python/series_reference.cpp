// The time per spectrum of an unpaced series run by the scan sequence alone,
// as specscan-acquire runs it with saving off: the simulated instrument on a
// real pseudo-terminal, the real event pump. Prints one line per run: the
// milliseconds per spectrum of that run.
//
//   python_series_reference SPECTRA RUNS

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "acquire/console.hpp"
#include "link/serial_device.hpp"
#include "measurement/measurement.hpp"
#include "platform/event_pump.hpp"
#include "platform/messages.hpp"
#include "sim/instrument.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: python_series_reference SPECTRA RUNS\n");
        return 2;
    }
    const int spectra = std::atoi(argv[1]);
    const int runs = std::atoi(argv[2]);
    platform::preferLeanEventDispatcher();
    QCoreApplication app(argc, argv);
    platform::RecordingMessageSink boxes;
    platform::setMessageSink(&boxes);

    sim::Instrument instrument;
    if (const auto started = instrument.start(); !started) {
        std::fprintf(stderr, "python_series_reference: %s\n", started.error().message.c_str());
        return 1;
    }
    comlink::setDevicePath(QString::fromStdString(instrument.slavePath()));
    acquire::ConsolePanel panel;
    measurement::Measurement measurement(panel);
    measurement.RunConnectionSequence();
    panel.setParameterText(measurement::Parameter::IntegrationTime, QStringLiteral("1"));
    panel.setParameterText(measurement::Parameter::Averages, QStringLiteral("1"));
    panel.setParameterText(measurement::Parameter::Measurements, QString::number(spectra));
    for (int run = 0; run < runs; ++run) {
        const auto before = instrument.statistics().spectraSent;
        const auto t0 = std::chrono::steady_clock::now();
        measurement.RunScanSequence();
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - t0;
        if (instrument.statistics().spectraSent - before != std::uint64_t(spectra) ||
            !boxes.shown.isEmpty()) {
            std::fprintf(stderr, "python_series_reference: the series failed\n");
            return 1;
        }
        std::printf("%.6f\n", took.count() / spectra);
    }
    measurement.CloseCommunication();
    return 0;
}
