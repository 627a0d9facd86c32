#pragma once

// The simulated spectrometer on a pseudo-terminal. It owns the master side and
// answers, on a thread of its own, whatever a host sends on the slave side, as
// the instrument would over its serial line.
//
//   sim::Instrument instrument;               // or with Options and faults
//   instrument.start();                       // the pty pair and the thread
//   open(instrument.slavePath()) ...          // the host's side

#include <poll.h>
#include <signal.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "outcome/result.hpp"
#include "protocol/protocol.hpp"
#include "sim/options.hpp"

namespace sim {

/// Bit times of one byte on an 8N1 line: start bit, eight data bits, stop bit.
constexpr int kBitsPerByte = 10;
/// The line rate that --realtime paces to.
constexpr int kBaudRate = 115200;
/// The time one byte takes on the paced line.
constexpr std::chrono::nanoseconds kByteTime{std::int64_t{kBitsPerByte} * 1'000'000'000 /
                                             kBaudRate};

/// When piece k (0 the first) of a reply written in pieces is due, counted
/// from the first, on a line that is not paced: k gaps. Each piece keeps to
/// this schedule, so the time one write takes does not add up over a reply.
std::chrono::nanoseconds pieceDue(const Faults& faults, std::uint64_t piece);

/// What the instrument has seen and done so far.
struct Statistics {
    using TimePoint = std::chrono::steady_clock::time_point;
    /// Requests understood, by request code.
    std::map<std::uint8_t, std::uint64_t> framesByCode;
    /// Complete frames that were none of the five requests.
    std::uint64_t framesIgnored = 0;
    /// Frames broken off: bad stuffing, a new start marker, too long.
    std::uint64_t framesAbandoned = 0;
    /// When the latest Measurement_Acks were taken off the line, oldest first:
    /// at most Options::ackTimesKept of them (framesByCode counts them all).
    std::deque<TimePoint> ackTimes;
    /// Spectra whose last byte has been written.
    std::uint64_t spectraSent = 0;
    /// Bytes written to the line, noise and stuffing included.
    std::uint64_t bytesWritten = 0;
    /// Calls that wrote bytes to the line, and the largest of them.
    std::uint64_t writes = 0;
    std::size_t largestWrite = 0;
    /// Times a host closed the slave side.
    std::uint64_t hostClosures = 0;
    /// The instrument has hung up (closed its side for good).
    bool hungUp = false;
    /// Why the instrument's thread ended by itself (its wait on the line
    /// failed); empty while it serves and after a hang-up or stop().
    std::string failure;
};

/// The wait the instrument's thread makes on its line and wake-up, as ppoll.
using PollFunction = int (*)(pollfd* fds, nfds_t count, const timespec* timeout,
                             const sigset_t* mask);

/// The instrument on its pseudo-terminal.
class Instrument {
  public:
    explicit Instrument(Options options = {});
    /// Stops the thread and closes the master side.
    ~Instrument();
    Instrument(const Instrument&) = delete;
    Instrument& operator=(const Instrument&) = delete;

    /// Opens the pty pair (the slave in raw mode at 115200 8N1, so a host gets
    /// no echo or translation before it sets up the line) and starts the
    /// instrument's thread. Fails, with the reason, when it cannot, and when
    /// it was started before, also if it has been stopped since.
    outcome::Result<void> start();
    /// The slave side the host opens, e.g. /dev/pts/5; empty before start().
    std::string slavePath() const;
    /// Stops the thread and closes the master side; the slave path goes away.
    void stop();
    /// True between a successful start() and stop(), a hang-up or a failure.
    bool running() const;

    /// The calibration the configuration reply carries.
    protocol::WavelengthCoefficients coefficients() const;
    /// A copy of the statistics so far (any thread).
    Statistics statistics() const;
    /// Replaces the faults (any thread); they hold from the next request on.
    /// Of calls made before that request is taken, the last one holds.
    void setFaults(const Faults& faults);
    /// Closes or opens the shutter (any thread); it holds from the next request on.
    void setShutterClosed(bool closed);
    /// The options the instrument was made with.
    const Options& options() const;
    /// Replaces the thread's wait (before start()), e.g. with one that fails.
    void setPollFunction(PollFunction poll);

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace sim
