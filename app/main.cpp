// specscan: reads the command line, chooses the device that COM1 stands for
// (or starts the simulated instrument on a pseudo-terminal), installs the real
// message boxes and runs the main window until it is closed.

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "export/retire.hpp"
#include "link/port_list.hpp"
#include "link/serial_device.hpp"
#include "platform/event_pump.hpp"
#include "platform/messages.hpp"
#include "sim/instrument.hpp"
#include "ui/analysis_controls.hpp"
#include "ui/form1.hpp"
#include "ui/lab_controls.hpp"
#include "ui/message_box.hpp"

namespace {

constexpr const char* kDefaultPort = "/dev/ttyS0";

struct Settings {
    QString port = QString::fromLatin1(kDefaultPort);
    bool simulate = false;
};

// Qt's own GUI options, which QApplication takes off the command line later:
// known here so that they are no unknown options, and kept out of the help.
void addQtGuiOptions(QCommandLineParser& parser) {
    for (const char* name :
         {"platform", "platformpluginpath", "platformtheme", "plugin", "display", "qwindowgeometry",
          "qwindowicon", "qwindowtitle", "style", "stylesheet"}) {
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char* name : {"reverse", "widgetcount"}) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

// Reads the command line without a display, so that --help, --version and a
// wrong option work on any machine. Returns the exit code when the program
// should end here.
std::optional<int> parseCommandLine(int argc, char** argv, Settings& settings) {
    QCoreApplication probe(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(SPECSCAN_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Drives a 2048-pixel array spectrometer over a serial line and plots its spectra."));
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption port(
        QStringLiteral("port"),
        QStringLiteral("The serial device that COM1 stands for (default %1).")
            .arg(QLatin1String(kDefaultPort)),
        QStringLiteral("DEVICE"));
    const QCommandLineOption simulate(
        QStringLiteral("simulate"),
        QStringLiteral("Start the simulated instrument on a pseudo-terminal and use it as COM1."));
    const QCommandLineOption listPorts(
        QStringLiteral("list-ports"),
        QStringLiteral("List the serial devices present, with their stable names, and exit."));
    parser.addOption(port);
    parser.addOption(simulate);
    parser.addOption(listPorts);
    addQtGuiOptions(parser);

    const auto fail = [&parser](const QString& message) {
        std::fprintf(stderr, "specscan: %s\n\n%s", qPrintable(message),
                     qPrintable(parser.helpText()));
        return 2;
    };
    if (!parser.parse(QCoreApplication::arguments())) return fail(parser.errorText());
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        std::printf("specscan %s\n", SPECSCAN_VERSION);
        return 0;
    }
    if (parser.isSet(listPorts)) {
        const auto ports = comlink::ListPorts();
        for (const auto& entry : ports) {
            std::printf("%s\n", qPrintable(comlink::FormatPortLine(entry)));
        }
        if (ports.empty()) std::fputs("specscan: no serial devices found\n", stderr);
        return 0;
    }
    if (!parser.positionalArguments().isEmpty()) {
        return fail(
            QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().first()));
    }
    if (parser.isSet(port) && parser.isSet(simulate)) {
        return fail(QStringLiteral("--port and --simulate cannot be used together."));
    }
    if (parser.isSet(port)) {
        settings.port = parser.value(port);
        if (settings.port.isEmpty()) return fail(QStringLiteral("--port needs a device path."));
    }
    settings.simulate = parser.isSet(simulate);
    return std::nullopt;
}

// SIGTERM and SIGINT close the window as its close button does: the handler
// only writes a byte to a pipe, and the event loop reads it. The first one
// also gives both signals back their default action, so that a second one
// ends the program at once, as in specscan-acquire: a window that does not
// close, or saves stuck on a network folder after it closed, then need no
// SIGKILL.
int g_signalPipe[2] = {-1, -1};

void restoreDefaultTerminationSignals() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

extern "C" void onTerminationSignal(int) {
    // The code this handler interrupted may be about to read errno.
    const int saved = errno;
    restoreDefaultTerminationSignals();
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

bool catchTerminationSignals() {
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // While one handler runs, the other signal waits for it: each finds the
    // dispositions whole.
    sigaddset(&action.sa_mask, SIGTERM);
    sigaddset(&action.sa_mask, SIGINT);
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGTERM, &action, nullptr) == 0 &&
           ::sigaction(SIGINT, &action, nullptr) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    if (const auto exitCode = parseCommandLine(argc, argv, settings)) return *exitCode;

    platform::preferLeanEventDispatcher();
    QApplication app(argc, argv);
    QApplication::setApplicationVersion(QStringLiteral(SPECSCAN_VERSION));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/specscan/specscan.png")));

    // The simulated instrument answers on its own thread, so that its long
    // replies never hold up the window.
    std::unique_ptr<sim::Instrument> instrument;
    if (settings.simulate) {
        instrument = std::make_unique<sim::Instrument>();
        if (const auto started = instrument->start(); !started) {
            std::fprintf(stderr, "specscan: cannot start the simulated instrument: %s\n",
                         started.error().message.c_str());
            return 1;
        }
        settings.port = QString::fromStdString(instrument->slavePath());
        std::fprintf(stderr, "specscan: simulated instrument on %s\n", qPrintable(settings.port));
    }
    comlink::setDevicePath(settings.port);

    // Named after the program file itself, whatever name it was started under.
    ui::MessageBoxSink messageBoxes(
        platform::applicationTitle(QCoreApplication::applicationFilePath()));
    platform::setMessageSink(&messageBoxes);

    int exitCode = 0;
    {
        ui::TForm1 form;
        ui::LabControls lab(form);
        ui::AnalysisControls analysisControls(form, lab);
        std::unique_ptr<QSocketNotifier> terminationSignals;
        if (catchTerminationSignals()) {
            terminationSignals =
                std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
            QObject::connect(terminationSignals.get(), &QSocketNotifier::activated, &form, [&form] {
                char bytes[16];
                while (::read(g_signalPipe[0], bytes, sizeof bytes) > 0) {
                }
                form.close();
            });
        }
        // Closing the window ends the program, whatever other windows (the
        // trend window, a message box) are still open: Qt's quit closes them
        // and leaves every event loop, as it does when the last window closes.
        QApplication::setQuitOnLastWindowClosed(false);
        QObject::connect(&form, &ui::TForm1::closed, &app, &QCoreApplication::quit,
                         Qt::QueuedConnection);
        form.show();
        // Closing the window ends the loop once a running handler has returned;
        // the port is not reset on the way out.
        exitCode = QApplication::exec();
    }
    // There is no window left to close: a signal now ends the wait for the
    // queued saves below, and the program, at once.
    restoreDefaultTerminationSignals();
    // Spectra still queued for saving are written before the program ends.
    exporting::WaitForRetired();
    platform::setMessageSink(nullptr);
    return exitCode;
}
