// specscan-sim: the simulated spectrometer as a program of its own. It prints
// the slave side's path on its first line, so that a script can read it and
// hand it to specscan --port, and serves until SIGINT or SIGTERM. SIGUSR1
// closes the shutter and SIGUSR2 opens it, so that a script can take a dark.

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "sim/command_line.hpp"
#include "sim/instrument.hpp"

namespace {

constexpr const char* kProgram = "specscan-sim";

// Puts a symbolic link to the slave at path, replacing an older link there
// (as socat does) but never a file that is not a link.
bool makeLink(const std::string& path, const std::string& target) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            std::fprintf(stderr, "%s: %s exists and is not a symbolic link\n", kProgram,
                         path.c_str());
            return false;
        }
        ::unlink(path.c_str());
    }
    if (::symlink(target.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "%s: cannot link %s: %s\n", kProgram, path.c_str(),
                     std::strerror(errno));
        return false;
    }
    return true;
}

// Removes the link if it still points at our slave; someone may have replaced it.
void removeLink(const std::string& path, const std::string& target) {
    std::vector<char> buffer(target.size() + 2);
    const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n == static_cast<ssize_t>(target.size()) && std::string_view(buffer.data(), n) == target) {
        ::unlink(path.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    auto parsed = sim::parseCommandLine(arguments);
    if (!parsed) {
        std::fprintf(stderr, "%s: %s\n%s", kProgram, parsed.error().message.c_str(),
                     sim::usage(kProgram).c_str());
        return 2;
    }
    sim::CommandLine commandLine = *std::move(parsed);
    if (commandLine.help) {
        std::fputs(sim::usage(kProgram).c_str(), stdout);
        return 0;
    }
    if (commandLine.version) {
        std::printf("%s %s\n", kProgram, SPECSCAN_VERSION);
        return 0;
    }

    // The signals are taken by sigtimedwait below, never by a handler, so the
    // instrument's thread (which inherits this mask) is never interrupted.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    sigaddset(&signals, SIGUSR1);
    sigaddset(&signals, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    sim::Instrument instrument(commandLine.options);
    if (const auto started = instrument.start(); !started) {
        std::fprintf(stderr, "%s: cannot open a pseudo-terminal: %s\n", kProgram,
                     started.error().message.c_str());
        return 1;
    }
    const std::string slave = instrument.slavePath();
    const std::string& link = commandLine.linkPath;
    if (!link.empty() && !makeLink(link, slave)) return 1;

    std::printf("%s\n", slave.c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "%s: serial %s, seed %llu%s%s, serving on %s%s%s\n", kProgram,
                 commandLine.options.serial.c_str(),
                 static_cast<unsigned long long>(commandLine.options.seed),
                 commandLine.options.realtime ? ", paced at 115200 baud" : "",
                 commandLine.options.shutterClosed ? ", shutter closed" : "", slave.c_str(),
                 link.empty() ? "" : " as ", link.c_str());

    int exitCode = 0;
    for (;;) {
        const timespec tick{0, 100'000'000};
        const int sig = sigtimedwait(&signals, nullptr, &tick);
        if (sig == SIGUSR1 || sig == SIGUSR2) {
            const bool closed = sig == SIGUSR1;
            instrument.setShutterClosed(closed);
            std::fprintf(stderr, "%s: shutter %s\n", kProgram, closed ? "closed" : "open");
            continue;
        }
        if (sig > 0) break;
        if (sig < 0 && errno != EAGAIN && errno != EINTR) {
            exitCode = 1;
            break;
        }
        if (!instrument.running()) {
            // A failed instrument has said why on standard error already.
            if (!instrument.statistics().failure.empty()) {
                exitCode = 1;
            } else {
                std::fprintf(stderr, "%s: hung up\n", kProgram);
            }
            break;
        }
    }
    instrument.stop();
    if (!link.empty()) removeLink(link, slave);
    return exitCode;
}
