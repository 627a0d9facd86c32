// specscan-acquire: the headless program. Reads the command line, lists the
// ports or runs one acquisition, and turns SIGINT and SIGTERM into the same
// quiet end that Close Communication gives.

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstdio>

#include "acquire/acquisition.hpp"
#include "acquire/console.hpp"
#include "acquire/options.hpp"
#include "link/port_list.hpp"
#include "platform/event_pump.hpp"

namespace {

// The write end of the self-pipe: the signal handler only writes a byte there,
// and the event loop does the rest.
int g_signalPipe[2] = {-1, -1};

extern "C" void onSignal(int signal) {
    const int saved = errno;
    const auto byte = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

bool installSignalHandlers() {
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // A second signal of the same kind ends the program at once.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    // A reader of standard error that goes away must not end a series.
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}

int listPorts() {
    const auto ports = comlink::ListPorts();
    for (const auto& entry : ports) std::printf("%s\n", qPrintable(comlink::FormatPortLine(entry)));
    if (ports.empty()) std::fprintf(stderr, "%sno serial devices found\n", acquire::kPrefix);
    return acquire::kExitSaved;
}

}  // namespace

int main(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    const acquire::CommandLine commandLine = acquire::ParseCommandLine(arguments);
    if (commandLine.exitCode) {
        std::fputs(qPrintable(commandLine.out), stdout);
        std::fputs(qPrintable(commandLine.err), stderr);
        return *commandLine.exitCode;
    }
    if (commandLine.options.listPorts) return listPorts();

    platform::preferLeanEventDispatcher();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(SPECSCAN_VERSION));

    acquire::Console console(stderr);
    acquire::Acquisition acquisition(commandLine.options, console, ::isatty(STDERR_FILENO) == 1,
                                     ::isatty(STDIN_FILENO) == 1);

    if (!installSignalHandlers()) {
        console.message(QStringLiteral("cannot watch for signals"));
        return acquire::kExitUsage;
    }
    QSocketNotifier signalNotifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [&acquisition] {
        char byte = 0;
        while (::read(g_signalPipe[0], &byte, 1) == 1) {
        }
        acquisition.interrupt();
    });
    return acquisition.run();
}
