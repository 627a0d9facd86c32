// Whole-program figures of a dying instrument: the real main window (offscreen)
// with the real event pump and serial port, and specscan-sim as a process of
// its own behind a --link path, killed with SIGKILL in the middle of a series.
//
//   hangup_cpu_fraction   CPU seconds per second of the program in the 10 s
//                         after the simulator was killed mid-series
//   hangup_fd_growth      open file descriptors after 100 kill and restart
//                         cycles minus after the first
//   hangup_rss_growth_mb  resident memory after 100 cycles minus after the first
//
// usage: measure_hangup [SPECSCAN_SIM] [CYCLES]  (an empty SPECSCAN_SIM: the one built here)

#include <dirent.h>

#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>

#include "bench/figures.hpp"
#include "bench/process.hpp"
#include "link/serial_device.hpp"
#include "measurement/measurement.hpp"
#include "platform/event_pump.hpp"
#include "platform/messages.hpp"
#include "spectrum/consumer.hpp"
#include "ui/form1.hpp"

namespace {

int openFds() {
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.') ++count;
        }
        ::closedir(dir);
    }
    return count - 1;  // the directory's own descriptor
}

[[noreturn]] void fail(const QString& what, const platform::RecordingMessageSink& boxes) {
    std::fprintf(stderr, "measure_hangup: %s\n", qPrintable(what));
    for (const QString& text : boxes.shown) std::fprintf(stderr, "  box: %s\n", qPrintable(text));
    std::exit(1);
}

/// Kills the simulator with SIGKILL when the given spectrum of a series arrives.
class Killer final : public spectrum::SpectrumConsumer {
  public:
    void spectrumReceived(const std::shared_ptr<const spectrum::Record>& record) override {
        if (process && record->index == atSpectrum) process->kill();
    }
    QProcess* process = nullptr;
    int atSpectrum = 3;
};

/// Runs the event loop for the given time.
void runFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    platform::preferLeanEventDispatcher();
    QApplication app(argc, argv);
    const QString simPath = argc > 1 && argv[1][0] != '\0' ? QString::fromLocal8Bit(argv[1])
                                                           : QStringLiteral(SPECSCAN_SIM_PROGRAM);
    const int cycles = argc > 2 ? std::atoi(argv[2]) : 100;

    platform::RecordingMessageSink boxes;
    platform::setMessageSink(&boxes);
    QTemporaryDir dir;
    if (!dir.isValid()) fail(QStringLiteral("no temporary folder"), boxes);
    const QString link = dir.filePath(QStringLiteral("line"));
    comlink::setDevicePath(link);
    const QString lostMessage = measurement::LineLostMessage(link);

    ui::TForm1 form;
    Killer killer;
    form.measurement().addConsumer(&killer);

    // One cycle: a new simulator on the same path, Open Communication, a long
    // series, and the simulator killed at its third spectrum.
    const auto cycle = [&] {
        QProcess sim;
        sim.setProgram(simPath);
        sim.setArguments({QStringLiteral("--link"), link});
        sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        sim.start();
        if (!sim.waitForStarted(10000) || !sim.waitForReadyRead(10000)) {
            fail(QStringLiteral("%1 did not start").arg(simPath), boxes);
        }
        killer.process = &sim;
        form.Edit2->clear();
        form.open_comm_btnClick(nullptr);
        if (form.Edit2->text().isEmpty() || !boxes.shown.isEmpty()) {
            fail(QStringLiteral("Open Communication failed"), boxes);
        }
        form.EdtNrms->setText(QStringLiteral("1000"));
        form.SingleScanBtnClick(nullptr);
        if (boxes.shown != QStringList{lostMessage}) {
            fail(QStringLiteral("the series did not end with the lost line's message"), boxes);
        }
        boxes.shown.clear();
        boxes.messages.clear();
        killer.process = nullptr;
        if (sim.state() != QProcess::NotRunning && !sim.waitForFinished(10000))
            fail(QStringLiteral("the simulator outlived SIGKILL"), boxes);
    };

    cycle();
    const double cpu0 = bench::cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    runFor(10000);
    const double cpuFraction = (bench::cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0) / 10.0;
    const int fds = openFds();
    const double rss = bench::statusMb("VmRSS:");
    for (int i = 1; i < cycles; ++i) cycle();
    runFor(500);  // what the last cycle left to the event loop
    const int fdGrowth = openFds() - fds;
    const double rssGrowth = bench::statusMb("VmRSS:") - rss;

    bench::reportFigure("hangup_cpu_fraction", cpuFraction);
    bench::reportFigure("hangup_fd_growth", fdGrowth);
    bench::reportFigure("hangup_rss_growth_mb", rssGrowth);
    form.measurement().removeConsumer(&killer);
    platform::setMessageSink(nullptr);
    return 0;
}
