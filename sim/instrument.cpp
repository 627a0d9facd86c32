#include "sim/instrument.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "sim/frame_assembler.hpp"
#include "sim/responder.hpp"

namespace sim {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The longest the loop sleeps with nothing to do; stop() wakes it sooner.
constexpr auto kIdlePoll = 200ms;
// While no host has the slave open the master reports a hang-up at once, so
// the loop looks again at this interval instead of spinning.
constexpr auto kAbsentPoll = 10ms;
// A paced line is written in batches of about a millisecond of line time.
constexpr std::size_t kPacedBatch = 12;

// Line time of the first k bytes of a transmission.
Clock::duration lineTime(std::size_t k) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds{
        static_cast<std::int64_t>(k) * kBitsPerByte * 1'000'000'000 / kBaudRate});
}

std::string errnoText(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

struct Outgoing {
    Transmission transmission;
    Clock::time_point notBefore;
    bool started = false;
    Clock::time_point startedAt;
    std::size_t sent = 0;
    // Writes made so far, and when the next may go.
    std::uint64_t pieces = 0;
    Clock::time_point nextPieceAt;
};

}  // namespace

std::chrono::nanoseconds pieceDue(const Faults& faults, std::uint64_t piece) {
    if (faults.pieceGap) return static_cast<std::int64_t>(piece) * *faults.pieceGap;
    return lineTime(piece * faults.pieceSize);
}

struct Instrument::Impl {
    explicit Impl(Options o) : options(std::move(o)), responder(options) {}

    void run();
    void handleInput(Clock::time_point now);
    void hostGone();
    // Puts the faults of the latest setFaults() call and the shutter of the
    // latest setShutterClosed() call in force.
    void applyPendingFaults();
    // Ends the thread when its wait failed: the line is closed as in a
    // hang-up, the instrument no longer counts as running, and it says why.
    void fail(const std::string& reason);
    // What the front transmission may write now (0: nothing yet), and when to look again.
    std::size_t writable(Clock::time_point now, Clock::time_point& wakeAt);
    void writeFront(std::size_t count);
    void wake() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
    }
    std::uint32_t clockMs(Clock::time_point now) const {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - startedAt);
        return options.clockStartMs + static_cast<std::uint32_t>(ms.count());
    }

    const Options options;
    Responder responder;
    FrameAssembler assembler;
    std::deque<Outgoing> queue;
    Clock::time_point lineIdleAt;
    std::optional<Clock::time_point> hangUpAt;
    bool hostAbsent = false;

    int master = -1;
    int wakeFd = -1;
    std::string slave;
    Clock::time_point startedAt;
    std::thread thread;
    std::atomic<bool> stopping{false};
    std::atomic<bool> active{false};
    // stop() ended a run: the instrument is not started again.
    bool stopped = false;

    // Guards stats and pendingFaults, and wakeFd against setFaults() while
    // start() opens it or stop() closes it.
    mutable std::mutex mutex;
    Statistics stats;
    std::optional<Faults> pendingFaults;
    std::optional<bool> pendingShutter;
    PollFunction poll = ::ppoll;
};

Instrument::Instrument(Options options) : m_impl(std::make_unique<Impl>(std::move(options))) {}

Instrument::~Instrument() {
    stop();
}

outcome::Result<void> Instrument::start() {
    Impl& d = *m_impl;
    if (d.thread.joinable() || d.master >= 0) {
        // Started before: the running instrument is left as it is.
        return outcome::Fail("the instrument was already started");
    }
    if (d.stopped) {
        // Its queue, series and hang-up belong to the run that stop() ended.
        return outcome::Fail("the instrument cannot be started again");
    }
    auto fail = [&](std::string reason) {
        if (d.master >= 0) ::close(d.master);
        d.master = -1;
        std::lock_guard lock(d.mutex);
        if (d.wakeFd >= 0) ::close(d.wakeFd);
        d.wakeFd = -1;
        d.slave.clear();
        return outcome::Fail(std::move(reason));
    };
    d.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (d.master < 0) return fail(errnoText("posix_openpt"));
    if (::grantpt(d.master) != 0) return fail(errnoText("grantpt"));
    if (::unlockpt(d.master) != 0) return fail(errnoText("unlockpt"));
    char name[128];
    if (::ptsname_r(d.master, name, sizeof name) != 0) return fail(errnoText("ptsname_r"));
    // Set through the master, the line settings are the slave's: raw 115200 8N1
    // before any host opens it. Opening the slave here instead would leave the
    // master reporting a hang-up until the host comes.
    termios tio{};
    if (::tcgetattr(d.master, &tio) != 0) return fail(errnoText("tcgetattr"));
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B115200);
    ::cfsetospeed(&tio, B115200);
    tio.c_cflag |= CLOCAL | CREAD;
    if (::tcsetattr(d.master, TCSANOW, &tio) != 0) return fail(errnoText("tcsetattr"));
    {
        std::lock_guard lock(d.mutex);
        d.wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    }
    if (d.wakeFd < 0) return fail(errnoText("eventfd"));

    d.slave = name;
    d.startedAt = Clock::now();
    d.lineIdleAt = d.startedAt;
    d.stopping = false;
    d.active = true;
    try {
        d.thread = std::thread([&d] { d.run(); });
    } catch (const std::system_error& e) {
        d.active = false;
        return fail(std::string("thread: ") + e.what());
    }
    return {};
}

std::string Instrument::slavePath() const {
    return m_impl->slave;
}

void Instrument::stop() {
    Impl& d = *m_impl;
    if (d.thread.joinable()) {
        d.stopping = true;
        d.wake();
        d.thread.join();
        d.stopped = true;
    }
    d.active = false;
    if (d.master >= 0) ::close(d.master);
    d.master = -1;
    std::lock_guard lock(d.mutex);
    if (d.wakeFd >= 0) ::close(d.wakeFd);
    d.wakeFd = -1;
}

bool Instrument::running() const {
    return m_impl->active;
}

protocol::WavelengthCoefficients Instrument::coefficients() const {
    return m_impl->responder.coefficients();
}

Statistics Instrument::statistics() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->stats;
}

void Instrument::setFaults(const Faults& faults) {
    // The thread takes the faults before it answers the next frame; the wake-up
    // lets a write in progress change its pieces at once. The lock keeps stop()
    // from closing wakeFd under the write.
    std::lock_guard lock(m_impl->mutex);
    m_impl->pendingFaults = faults;
    if (m_impl->wakeFd >= 0) m_impl->wake();
}

void Instrument::setShutterClosed(bool closed) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->pendingShutter = closed;
}

const Options& Instrument::options() const {
    return m_impl->options;
}

void Instrument::setPollFunction(PollFunction poll) {
    if (!m_impl->thread.joinable()) m_impl->poll = poll;
}

void Instrument::Impl::applyPendingFaults() {
    std::lock_guard lock(mutex);
    if (pendingFaults) {
        responder.setFaults(*pendingFaults);
        pendingFaults.reset();
    }
    if (pendingShutter) {
        responder.setShutterClosed(*pendingShutter);
        pendingShutter.reset();
    }
}

void Instrument::Impl::fail(const std::string& reason) {
    queue.clear();
    ::close(master);
    master = -1;
    active = false;
    std::fprintf(stderr, "simulated instrument: stopped, its wait on the line failed: %s\n",
                 reason.c_str());
    std::lock_guard lock(mutex);
    stats.failure = reason;
}

void Instrument::Impl::run() {
    while (!stopping) {
        applyPendingFaults();
        Clock::time_point now = Clock::now();

        if (master < 0) {
            // Hung up: nothing left to do but wait for stop().
            pollfd p{wakeFd, POLLIN, 0};
            ::poll(&p, 1, -1);
            std::uint64_t drained;
            [[maybe_unused]] const ssize_t n = ::read(wakeFd, &drained, sizeof drained);
            continue;
        }
        if (hangUpAt && now >= *hangUpAt) {
            ::close(master);
            master = -1;
            active = false;
            std::lock_guard lock(mutex);
            stats.hungUp = true;
            continue;
        }

        if (hostAbsent) {
            pollfd p{master, POLLIN, 0};
            ::poll(&p, 1, 0);
            if (p.revents & POLLHUP) {
                pollfd w{wakeFd, POLLIN, 0};
                if (::poll(&w, 1, static_cast<int>(kAbsentPoll.count())) > 0) {
                    std::uint64_t drained;
                    [[maybe_unused]] const ssize_t n = ::read(wakeFd, &drained, sizeof drained);
                }
                continue;
            }
            hostAbsent = false;  // a host has the slave open again
        }

        Clock::time_point wakeAt = now + kIdlePoll;
        if (hangUpAt) wakeAt = std::min(wakeAt, *hangUpAt);
        const std::size_t toWrite = writable(now, wakeAt);

        pollfd fds[2] = {{master, static_cast<short>(POLLIN | (toWrite ? POLLOUT : 0)), 0},
                         {wakeFd, POLLIN, 0}};
        const auto wait =
            toWrite ? Clock::duration{kIdlePoll} : std::max(wakeAt - now, Clock::duration{0});
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
        const timespec timeout{static_cast<time_t>(ns / 1'000'000'000),
                               static_cast<long>(ns % 1'000'000'000)};
        if (poll(fds, 2, &timeout, nullptr) < 0) {
            if (errno == EINTR) continue;
            fail(errnoText("ppoll"));
            break;
        }
        if (fds[1].revents & POLLIN) {
            std::uint64_t drained;
            [[maybe_unused]] const ssize_t n = ::read(wakeFd, &drained, sizeof drained);
        }
        now = Clock::now();
        if (fds[0].revents & POLLIN) {
            handleInput(now);
        } else if (fds[0].revents & (POLLHUP | POLLERR)) {
            hostGone();
            continue;
        }
        if (master >= 0 && !hostAbsent && toWrite && (fds[0].revents & POLLOUT)) {
            writeFront(toWrite);
        }
    }
}

void Instrument::Impl::handleInput(Clock::time_point now) {
    std::uint8_t buffer[4096];
    for (int round = 0; round < 16; ++round) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;
        if (n <= 0) {
            // EIO: the last host closed the slave side.
            hostGone();
            return;
        }
        for (ssize_t i = 0; i < n; ++i) {
            if (!assembler.push(buffer[i])) continue;
            const auto& frame = assembler.frame();
            // Faults set while these bytes were on their way hold for them
            // already: the host may have sent them right after setFaults().
            applyPendingFaults();
            Answer answer = responder.answer(frame, clockMs(now));
            {
                std::lock_guard lock(mutex);
                if (answer.understood) {
                    const std::uint8_t code = frame[protocol::CodeOffset];
                    ++stats.framesByCode[code];
                    if (code == protocol::CodeMeasurementAck) {
                        stats.ackTimes.push_back(now);
                        while (stats.ackTimes.size() > options.ackTimesKept) {
                            stats.ackTimes.pop_front();
                        }
                    }
                } else {
                    ++stats.framesIgnored;
                }
            }
            for (Transmission& t : answer.transmissions) {
                const auto delay = std::chrono::duration_cast<Clock::duration>(t.delay);
                Outgoing& o = queue.emplace_back();
                o.transmission = std::move(t);
                o.notBefore = now + delay;
            }
        }
        {
            std::lock_guard lock(mutex);
            stats.framesAbandoned = assembler.abandoned();
        }
        if (static_cast<std::size_t>(n) < sizeof buffer) return;
    }
}

void Instrument::Impl::hostGone() {
    // What was still to go is for a host that is no longer there, and what it
    // did not read would greet the next one. The slave's input is flushed
    // through the slave itself: a flush through the master misses bytes the
    // kernel still holds for a closed slave.
    queue.clear();
    assembler.reset();
    responder.hostClosed();
    const int slaveFd = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slaveFd >= 0) {
        ::tcflush(slaveFd, TCIFLUSH);
        ::close(slaveFd);
    }
    hostAbsent = true;
    // A hang-up promised after a spectrum that was still to go is due now:
    // that spectrum went with the queue, and the responder answers nothing
    // more, so waiting for it would leave a line that never answers again.
    if (hangUpAt || responder.hangingUp()) hangUpAt = Clock::now();
    std::lock_guard lock(mutex);
    ++stats.hostClosures;
}

std::size_t Instrument::Impl::writable(Clock::time_point now, Clock::time_point& wakeAt) {
    while (!queue.empty()) {
        Outgoing& o = queue.front();
        if (!o.started) {
            const Clock::time_point begin =
                std::max(o.notBefore, options.realtime ? lineIdleAt : o.notBefore);
            if (now < begin) {
                wakeAt = std::min(wakeAt, begin);
                return 0;
            }
            o.started = true;
            o.startedAt = now;
            o.nextPieceAt = now;
        }
        const std::size_t size = o.transmission.bytes.size();
        if (o.sent >= size) {
            // Finished (or empty): move on.
            if (o.transmission.hangUpAfter) {
                hangUpAt = now + responder.faults().hangUpLinger;
                wakeAt = std::min(wakeAt, *hangUpAt);
                queue.clear();
                return 0;
            }
            queue.pop_front();
            continue;
        }
        const std::size_t piece = responder.faults().pieceSize;
        std::size_t allowed = size - o.sent;
        if (options.realtime) {
            // Byte k may leave once k byte times have passed since the first.
            const auto elapsed = now - o.startedAt;
            const auto due = static_cast<std::size_t>(elapsed / lineTime(1)) + 1;
            const std::size_t dueNow = std::min(size, due);
            if (dueNow <= o.sent) {
                const std::size_t batchEnd = std::min(size, o.sent + kPacedBatch);
                wakeAt = std::min(wakeAt, o.startedAt + lineTime(batchEnd - 1));
                return 0;
            }
            allowed = dueNow - o.sent;
        } else if (piece > 0 && now < o.nextPieceAt) {
            wakeAt = std::min(wakeAt, o.nextPieceAt);
            return 0;
        }
        if (piece > 0) allowed = std::min(allowed, piece);
        return allowed;
    }
    return 0;
}

void Instrument::Impl::writeFront(std::size_t count) {
    Outgoing& o = queue.front();
    ssize_t n = 0;
    int writeError = 0;
    {
        // The lock spans the write, so whoever has read these bytes already
        // sees them counted.
        std::lock_guard lock(mutex);
        n = ::write(master, o.transmission.bytes.data() + o.sent, count);
        writeError = errno;
        if (n >= 0) {
            stats.bytesWritten += static_cast<std::uint64_t>(n);
            ++stats.writes;
            stats.largestWrite = std::max(stats.largestWrite, static_cast<std::size_t>(n));
            if (o.transmission.spectrum &&
                o.sent + static_cast<std::size_t>(n) == o.transmission.bytes.size()) {
                ++stats.spectraSent;
            }
        }
    }
    if (n < 0) {
        if (writeError == EIO) hostGone();
        return;  // EAGAIN: the host is not reading; try again when it does
    }
    o.sent += static_cast<std::size_t>(n);
    o.nextPieceAt = o.startedAt + pieceDue(responder.faults(), ++o.pieces);
    if (o.sent == o.transmission.bytes.size() && options.realtime) {
        lineIdleAt = o.startedAt + lineTime(o.sent);
    }
}

}  // namespace sim
