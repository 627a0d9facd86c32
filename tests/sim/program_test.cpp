// specscan-sim as a user runs it: a child process with its output on pipes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>

#include "protocol/protocol.hpp"
#include "tests/sim/raw_host.hpp"
#include "tests/support/scripted_device.hpp"

// Starts the simulator as a child process and checks what a user would see of it: its first output
// line, its link, its replies, its messages and its exit status. Program owns the child and the
// read ends of its two pipes, and RawHost talks to the pty whose path the child prints first. A
// test therefore reads that line before it opens the line or sends a signal. The exit status is
// collected before standard error is read, because that read lasts until the child has closed its
// end.
extern char** environ;

namespace {

using simtest::Bytes;
using simtest::eventually;
using simtest::RawHost;
using testsupport::toHex;
using namespace std::chrono_literals;

// Owns one child process from spawn to reaping, along with the read ends of its output pipes. A
// child that could not be started leaves m_pid at -1, which started() reports.
class Program {
  public:
    explicit Program(std::vector<std::string> args) {
        // The program's path goes in front as argv[0]. This has to come before the pointers are
        // taken below, since inserting moves the strings.
        args.insert(args.begin(), SPECSCAN_SIM_PROGRAM);
        int out[2];
        int err[2];
        // Close-on-exec keeps all four pipe descriptors out of the child. It gets just the copies
        // made by dup2, which do not inherit the flag. An extra write end left open in the child
        // would otherwise be one more thing holding off end of file.
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        std::vector<char*> argv;
        // argv points into the strings of args, which is a by-value parameter and so outlives the
        // spawn call.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // posix_spawn returns an error number instead of setting errno, and takes argv[0] as a
        // path without searching PATH. On failure the pid is put back to -1 so that the destructor
        // does not signal or wait.
        if (::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        // With the parent's write ends closed above, end of file on these descriptors means that
        // the child's side is closed, which is what ends the loops in firstLine() and errors().
        m_out = out[0];
        m_err = err[0];
    }
    ~Program() {
        // A test that stops at a failed assertion can leave the child running. SIGKILL cannot be
        // caught, so the blocking wait that follows ends, and it leaves no zombie. A child already
        // reaped by exitCode() is skipped, as its pid may belong to another process by now.
        if (m_pid > 0 && !m_exited) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0) ::close(m_out);
        if (m_err >= 0) ::close(m_err);
    }

    bool started() const { return m_pid > 0; }
    void signal(int sig) const { ::kill(m_pid, sig); }

    /// The first line on standard output, without its newline.
    std::string firstLine(std::chrono::milliseconds timeout = 5s) {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        char c = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{m_out, POLLIN, 0};
            // Waits in slices of 50 ms, so the deadline is looked at again even when the child
            // prints nothing.
            if (::poll(&p, 1, 50) <= 0) continue;
            if (::read(m_out, &c, 1) != 1 || c == '\n') break;
            line += c;
        }
        return line;
    }

    /// Everything on standard error up to the exit.
    std::string errors() {
        std::string text;
        char buffer[512];
        ssize_t n;
        while ((n = ::read(m_err, buffer, sizeof buffer)) > 0) text.append(buffer, n);
        return text;
    }

    /// The exit status, or -1 when it did not exit in time (or was killed).
    int exitCode(std::chrono::milliseconds timeout = 5s) {
        int status = 0;
        // waitpid with WNOHANG gives 0 while the child runs and its pid once it has ended. A child
        // can be reaped just once, so m_exited answers later calls from the stored status.
        const bool exited = eventually(
            [&] { return m_exited || ::waitpid(m_pid, &status, WNOHANG) == m_pid; }, timeout);
        if (!exited) return -1;
        if (!m_exited) m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        m_exited = true;
        return m_status;
    }

  private:
    pid_t m_pid = -1;
    int m_out = -1;
    int m_err = -1;
    bool m_exited = false;
    int m_status = -1;
};

// mkdtemp overwrites the six X in place, which is why the pattern is a modifiable string. The
// result is empty if the directory could not be made.
std::string tempDir() {
    std::string pattern = testing::TempDir() + "specscan-sim-XXXXXX";
    const char* dir = ::mkdtemp(pattern.data());
    return dir ? std::string(dir) : std::string();
}

class Stopping : public testing::TestWithParam<int> {};

// Runs once for each stopping signal: the printed path and the link must name the same pty, a
// request through the link must be answered, and the signal must end the program in order.
TEST_P(Stopping, ServesOnItsLinkAndLeavesNothingBehind) {
    const std::string dir = tempDir();
    const std::string link = dir + "/ttySIM";
    Program program({"--serial", "QA0000042", "--link", link});
    ASSERT_TRUE(program.started());
    const std::string slave = program.firstLine();
    ASSERT_TRUE(slave.starts_with("/dev/pts/")) << slave;
    // readlink adds no terminator. The zeroed array, filled to at most 255 bytes, supplies it.
    char target[256] = {};
    ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), slave);

    {
        RawHost host(link);
        ASSERT_TRUE(host.isOpen());
        host.send(protocol::GetIdentification());
        const Bytes expected = protocol::Stuff(protocol::BuildIdentificationReply("QA0000042"));
        // Reads exactly as many bytes as the stuffed reply has, so a correct answer ends the wait
        // without running into the timeout.
        EXPECT_EQ(toHex(host.read(expected.size())), toHex(expected));
    }

    program.signal(GetParam());
    // A status of 0 shows that the program handled the signal: dying from it would give -1 here.
    EXPECT_EQ(program.exitCode(), 0);
    struct stat st {};
    // lstat looks at the link itself. stat would follow it and fail as well when just the pty
    // behind it was gone, hiding a link left behind.
    EXPECT_NE(::lstat(link.c_str(), &st), 0) << "the link is removed";
    ::rmdir(dir.c_str());
}

INSTANTIATE_TEST_SUITE_P(Sim, Stopping, testing::Values(SIGINT, SIGTERM), [](const auto& info) {
    return info.param == SIGINT ? "sigint" : "sigterm";
});

TEST(SimProgram, ReplacesAnOldLinkButNeverAFile) {
    const std::string dir = tempDir();
    const std::string stale = dir + "/stale";
    // The target does not exist, so the old link dangles, as one does after its pty has gone.
    ASSERT_EQ(::symlink("/nonexistent", stale.c_str()), 0);
    {
        Program program({"--link", stale});
        EXPECT_TRUE(program.firstLine().starts_with("/dev/pts/"));
        program.signal(SIGTERM);
        EXPECT_EQ(program.exitCode(), 0);
    }
    const std::string file = dir + "/file";
    // The temporary stream is flushed and closed at the end of this statement, before the program
    // starts.
    std::ofstream(file) << "keep";
    Program program({"--link", file});
    EXPECT_EQ(program.exitCode(), 1);
    EXPECT_NE(program.errors().find("not a symbolic link"), std::string::npos);
    std::ifstream in(file);
    std::string content;
    in >> content;
    EXPECT_EQ(content, "keep");
    ::unlink(file.c_str());
    ::rmdir(dir.c_str());
}

struct ExitCase {
    const char* name;
    std::vector<std::string> args;
    int code;
    const char* onStdout;
    const char* onStderr;
};

class Exits : public testing::TestWithParam<ExitCase> {};

// Reading the first line before waiting is enough for these short runs: the exit closes the pipe
// and ends the read. Standard output is searched in that line alone, standard error in full.
TEST_P(Exits, WithTheirCode) {
    Program program(GetParam().args);
    const std::string line = program.firstLine();
    EXPECT_EQ(program.exitCode(), GetParam().code);
    EXPECT_NE(line.find(GetParam().onStdout), std::string::npos) << line;
    EXPECT_NE(program.errors().find(GetParam().onStderr), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Sim, Exits,
    testing::Values(ExitCase{"help", {"--help"}, 0, "Usage: specscan-sim", ""},
                    ExitCase{"version", {"--version"}, 0, "specscan-sim " SPECSCAN_VERSION, ""},
                    ExitCase{"unknown_option", {"--bogus"}, 2, "", "Usage: specscan-sim"},
                    ExitCase{"bad_value", {"--pieces", "x"}, 2, "", "bad value for --pieces"}),
    [](const auto& info) { return std::string(info.param.name); });

// A hang-up count of 0 cuts the line after the Start_Measurement reply, so none of the three
// spectra asked for arrives. No signal is sent: the program has to end with status 0 on its own.
TEST(SimProgram, EndsByItselfAfterHangingUp) {
    Program program({"--hang-up-after", "0", "--linger-ms", "10"});
    RawHost host(program.firstLine());
    ASSERT_TRUE(host.isOpen());
    host.send(protocol::StartMeasurement(3));
    Bytes received;
    EXPECT_TRUE(host.waitForHangUp(received));
    EXPECT_EQ(toHex(received), toHex(protocol::Stuff(protocol::BuildStartReply())));
    EXPECT_EQ(program.exitCode(), 0);
}

// The largest count of a one-spectrum series taken over the host's line; -1
// when no spectrum came.
double brightest(RawHost& host) {
    // One exposure of 5 ms makes the spectrum a Measurement_Data frame, the kind that
    // ReadMeasurementData below takes.
    host.send(protocol::PrepareMeasurement(5.0f, 1));
    if (host.readFrames(1).size() != 1) return -1;
    host.send(protocol::StartMeasurement(1));
    // The first frame is the reply to the start request, the second the spectrum.
    const std::vector<Bytes> frames = host.readFrames(2);
    if (frames.size() != 2) return -1;
    const auto data = protocol::ReadMeasurementData(frames[1]);
    if (!data) return -1;
    return *std::max_element(data->counts.begin(), data->counts.end());
}

TEST(SimProgram, ItsShutterStartsClosedAndFollowsTheSignals) {
    Program program({"--shutter", "closed"});
    RawHost host(program.firstLine());
    ASSERT_TRUE(host.isOpen());
    const double closed = brightest(host);
    EXPECT_GE(closed, 0);
    EXPECT_LT(closed, 2000) << "the dark level alone";
    program.signal(SIGUSR2);
    // A signal takes effect at some moment after kill() returns, so whole series are measured
    // until one shows the new shutter state.
    EXPECT_TRUE(eventually([&] { return brightest(host) > 20000; })) << "the lamp's lines";
    program.signal(SIGUSR1);
    EXPECT_TRUE(eventually([&] {
        const double b = brightest(host);
        // The lower bound matters: brightest() gives -1 when no spectrum came, which would
        // otherwise pass as dark.
        return b >= 0 && b < 2000;
    }));
    program.signal(SIGTERM);
    EXPECT_EQ(program.exitCode(), 0);
    const std::string said = program.errors();
    EXPECT_NE(said.find(", shutter closed, serving on"), std::string::npos) << said;
    EXPECT_NE(said.find("specscan-sim: shutter open\n"), std::string::npos) << said;
    EXPECT_NE(said.find("specscan-sim: shutter closed\n"), std::string::npos) << said;
}

}  // namespace
