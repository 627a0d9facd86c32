// Whole-program figures: the real main window with the real event pump and
// serial port, driving the simulated instrument over a real pseudo-terminal,
// as specscan --simulate does. The window is offscreen unless QT_QPA_PLATFORM
// names another platform; on a real X server (script/bench runs it under
// Xvfb with a window manager) every figure's name starts with "x11_", as
// painting then goes through the server.
//
//   --window             only the figures of the window's time per spectrum
//                        (unpaced_*, window_cpu_ms, chart_update_ms,
//                        realtime_wire_ratio)
//
//   unpaced_overhead_ms  median time between two Measurement_Ack minus 13 median
//                        PumpDelay(1): the program's own time per spectrum
//   unpaced_absorbance_overhead_ms  the same with a dark and a reference stored,
//                        absorbance shown and a boxcar of half-width 5
//   window_cpu_ms        CPU time of the window's thread per spectrum of the
//                        unpaced scan: its own work, whatever else runs on
//                        the machine
//   peak_rss_mb          peak resident memory up to the end of a 100-spectrum scan
//   wait_cpu_fraction    CPU seconds per second of a reply wait that times out
//                        (median of three waits)
//   chart_update_ms      median time to hand 2048 points to the chart and draw them
//   realtime_wire_ratio  spectra per second on a paced 115200-baud line, divided
//                        by what the line, the exposure and the pacing allow

#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/figures.hpp"
#include "bench/median.hpp"
#include "bench/process.hpp"
#include "link/receiver.hpp"
#include "link/serial_device.hpp"
#include "platform/event_pump.hpp"
#include "platform/messages.hpp"
#include "protocol/protocol.hpp"
#include "sim/instrument.hpp"
#include "ui/form1.hpp"
#include "ui/lab_controls.hpp"
#include "ui/spectrum_view.hpp"

namespace {

using Clock = std::chrono::steady_clock;

using bench::median;
using bench::ms;

// Durations of PumpDelay(1) on the real pump, in ms.
std::vector<double> pumpDelays(int count) {
    std::vector<double> out;
    out.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const auto t0 = Clock::now();
        comlink::PumpDelay(1);
        out.push_back(ms(Clock::now() - t0));
    }
    return out;
}

[[noreturn]] void fail(const char* what, const platform::RecordingMessageSink& boxes) {
    std::fprintf(stderr, "measure_app: %s\n", what);
    for (const QString& text : boxes.shown) std::fprintf(stderr, "  box: %s\n", qPrintable(text));
    std::exit(1);
}

// Counts the paints of a widget.
class PaintCounter final : public QObject {
  public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int count = 0;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++count;
        return QObject::eventFilter(watched, event);
    }
};

struct ScanRun {
    std::vector<double> ackIntervalsMs;
    double stuffedBytesPerSpectrum = 0;
    double threadCpuMs = 0;  ///< the calling thread's, for the whole scan
    std::uint64_t spectra = 0;
};

// Opens COM1 on the instrument, then runs one scan of n spectra through the
// window's own handlers.
ScanRun scan(ui::TForm1& form, sim::Instrument& instrument, int n,
             platform::RecordingMessageSink& boxes) {
    comlink::setDevicePath(QString::fromStdString(instrument.slavePath()));
    form.open_comm_btnClick(nullptr);
    if (form.Edit2->text().isEmpty() || !boxes.shown.isEmpty())
        fail("Open Communication failed", boxes);

    form.EdtNrms->setText(QString::number(n));
    const sim::Statistics before = instrument.statistics();
    const double cpu0 = bench::cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    form.SingleScanBtnClick(nullptr);
    // The last spectrum drawn, as the window would in its next turns.
    form.Chart1->flush();
    QCoreApplication::processEvents();
    const sim::Statistics after = instrument.statistics();
    if (!boxes.shown.isEmpty()) fail("the scan showed a message", boxes);

    ScanRun run;
    run.threadCpuMs = (bench::cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu0) * 1000.0;
    run.spectra = after.spectraSent - before.spectraSent;
    if (run.spectra != std::uint64_t(n)) fail("the scan did not receive every spectrum", boxes);
    // The statistics keep the latest arrival times only: this scan's are the last ones.
    auto acksOf = [](const sim::Statistics& stats) -> std::uint64_t {
        const auto it = stats.framesByCode.find(protocol::CodeMeasurementAck);
        return it == stats.framesByCode.end() ? 0 : it->second;
    };
    const auto& acks = after.ackTimes;
    const std::size_t first =
        acks.size() - std::min<std::size_t>(acks.size(), acksOf(after) - acksOf(before));
    for (std::size_t i = first + 1; i < acks.size(); ++i) {
        run.ackIntervalsMs.push_back(ms(acks[i] - acks[i - 1]));
    }
    // Everything written during the scan but the two 12-byte replies, per spectrum.
    const auto written = after.bytesWritten - before.bytesWritten;
    run.stuffedBytesPerSpectrum =
        double(written - 2 * protocol::PrepareReplySize) / double(run.spectra);
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    platform::preferLeanEventDispatcher();
    QApplication app(argc, argv);
    const bool windowOnly = argc > 1 && std::string_view(argv[1]) == "--window";
    const std::string prefix =
        QGuiApplication::platformName() == QLatin1String("xcb") ? "x11_" : "";
    const auto report = [&](const char* name, double value) {
        bench::reportFigure((prefix + name).c_str(), value);
    };
    platform::RecordingMessageSink boxes;
    platform::setMessageSink(&boxes);

    ui::TForm1 form;
    form.show();
    QCoreApplication::processEvents();

    // The unpaced line: what the program itself costs per spectrum.
    sim::Instrument unpaced;
    if (const auto started = unpaced.start(); !started)
        fail(started.error().message.c_str(), boxes);
    std::vector<double> delays = pumpDelays(300);
    const ScanRun fast = scan(form, unpaced, 100, boxes);
    const double peakMb = bench::statusMb("VmHWM:");
    const std::vector<double> after = pumpDelays(300);
    delays.insert(delays.end(), after.begin(), after.end());
    const double pumpMs = median(delays);
    const double ackMs = median(fast.ackIntervalsMs);
    const double windowCpuMs = fast.threadCpuMs / double(fast.spectra);
    std::printf(
        "unpaced: %zu intervals, median %.3f ms; PumpDelay(1) median %.3f ms; "
        "window thread CPU %.3f ms per spectrum\n",
        fast.ackIntervalsMs.size(), ackMs, pumpMs, windowCpuMs);

    // The same with the lab's processing on every spectrum: a dark taken with
    // the shutter closed, a reference with it open, absorbance and a boxcar.
    double absorbanceMs = 0;
    {
        QTemporaryDir settingsDir;
        ui::LabControls lab(form, settingsDir.filePath(QStringLiteral("lab.ini")));
        unpaced.setShutterClosed(true);
        scan(form, unpaced, 1, boxes);
        form.Chart1->flush();
        if (!lab.storeDark().isEmpty()) fail("Store Dark failed", boxes);
        unpaced.setShutterClosed(false);
        scan(form, unpaced, 1, boxes);
        form.Chart1->flush();
        if (!lab.storeReference().isEmpty()) fail("Store Reference failed", boxes);
        if (!lab.setMode(spectrum::DisplayMode::Absorbance).isEmpty() ||
            !lab.setBoxcar(5).isEmpty())
            fail("absorbance with a boxcar could not be set", boxes);
        const ScanRun processed = scan(form, unpaced, 100, boxes);
        absorbanceMs = median(processed.ackIntervalsMs);
    }
    std::printf("unpaced with absorbance and a boxcar: median %.3f ms\n", absorbanceMs);

    // Reply waits that run to their timeout: the instrument is asked nothing.
    // The median of three, as other load on the machine makes single runs vary.
    std::vector<double> waitFractions;
    for (int i = 0; i < (windowOnly ? 0 : 3); ++i) {
        comlink::ClearReceiver();
        comlink::ClearWaitAbort();
        const double cpu0 = bench::cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const double thread0 = bench::cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        const auto wall0 = Clock::now();
        comlink::WaitForReply(12);
        const double waitSeconds = ms(Clock::now() - wall0) / 1000.0;
        waitFractions.push_back((bench::cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0) / waitSeconds);
        std::printf("wait: %.2f s, %.4f CPU s per s (window thread %.4f)\n", waitSeconds,
                    waitFractions.back(),
                    (bench::cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - thread0) / waitSeconds);
    }
    const double cpuFraction = windowOnly ? 0.0 : median(waitFractions);

    // The chart alone: hand over a spectrum and draw it as the window does,
    // from the event loop, without coalescing.
    QList<QPointF> spectra[2];
    const auto coef = unpaced.coefficients();
    for (int i = 0; i < protocol::PixelCount; ++i) {
        const double x = protocol::PixelToWavelength(i, coef);
        // Two spectra of one series: other counts, the same axes.
        spectra[0].append({x, 1000.0 + (i * 37) % 20000});
        spectra[1].append({x, 1200.0 + (i * 53) % 19000});
    }
    form.Chart1->setFrameInterval(0);
    PaintCounter painted(form.Chart1->viewport());
    int which = 0;
    const double chartMs = bench::medianMicros(300,
                                               [&] {
                                                   const int before = painted.count;
                                                   form.Chart1->showSpectrum(spectra[which ^= 1]);
                                                   form.Chart1->flush();
                                                   for (int turn = 0; turn < 100; ++turn) {
                                                       QCoreApplication::processEvents();
                                                       if (painted.count != before) break;
                                                   }
                                               }) /
                           1000.0;
    if (painted.count == 0) fail("the chart was never painted", boxes);
    form.Chart1->setFrameInterval(ui::SpectrumView::kFrameIntervalMs);

    // The paced line: 115,200 baud, and the exposure before each spectrum.
    sim::Options paced;
    paced.realtime = true;
    sim::Instrument realtime(paced);
    if (const auto started = realtime.start(); !started)
        fail(started.error().message.c_str(), boxes);
    const ScanRun slow = scan(form, realtime, 20, boxes);
    const double pumpPacedMs = median(pumpDelays(300));
    const double meanMs = [&] {
        double sum = 0;
        for (double v : slow.ackIntervalsMs) sum += v;
        return sum / double(slow.ackIntervalsMs.size());
    }();
    const double exposureMs =
        double(form.measurement().fields().IntegrationTime) *
        double(std::max<std::uint32_t>(1, form.measurement().fields().NumAverages));
    const double wireMs =
        slow.stuffedBytesPerSpectrum * sim::kBitsPerByte * 1000.0 / sim::kBaudRate;
    const double boundMs = wireMs + exposureMs + 13 * pumpPacedMs;
    std::printf(
        "realtime: %.1f bytes per spectrum on the wire (%.2f ms), exposure %.1f ms, "
        "PumpDelay(1) %.3f ms; bound %.2f ms, measured %.2f ms\n",
        slow.stuffedBytesPerSpectrum, wireMs, exposureMs, pumpPacedMs, boundMs, meanMs);

    platform::setMessageSink(nullptr);
    report("realtime_wire_ratio", boundMs / meanMs);
    report("unpaced_overhead_ms", ackMs - 13 * pumpMs);
    report("unpaced_absorbance_overhead_ms", absorbanceMs - 13 * pumpMs);
    report("window_cpu_ms", windowCpuMs);
    report("chart_update_ms", chartMs);
    if (!windowOnly) {
        report("wait_cpu_fraction", cpuFraction);
        report("peak_rss_mb", peakMb);
    }
    return 0;
}
