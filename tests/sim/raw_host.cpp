/*
 * Implements the test host on a non-blocking descriptor, with poll doing the waiting so that reads
 * can keep their deadlines. Requests go through wire() for stuffing and then sendRaw(); received
 * bytes come from read(), and readFrames() passes them to framesIn() to be cut into frames. A
 * descriptor of -1 means closed and ends the loops in the members that use the line.
 */
#include "tests/sim/raw_host.hpp"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "protocol/protocol.hpp"

namespace simtest {

RawHost::RawHost(const std::string& path) {
    // O_NOCTTY keeps the pty from becoming the test's controlling terminal, and O_NONBLOCK keeps a
    // read or write from outlasting the poll before it.
    m_fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0) return;
    // Raw mode turns off echo, line buffering, newline translation and flow control characters,
    // any of which would alter or hold back binary frames.
    termios tio{};
    ::tcgetattr(m_fd, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(m_fd, TCSANOW, &tio);
}

RawHost::~RawHost() {
    close();
}

// Can be called repeatedly; the destructor calls it too.
void RawHost::close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

void RawHost::send(std::span<const std::uint8_t> frame) {
    sendRaw(wire(frame));
}

// Continues after partial writes until all bytes are out. There is no overall deadline: while the
// line stays full it keeps waiting for room. An error other than EAGAIN or EINTR ends it silently,
// with the earlier bytes already sent.
void RawHost::sendRaw(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (m_fd >= 0 && done < bytes.size()) {
        const ssize_t n = ::write(m_fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{m_fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else if (n < 0 && errno != EINTR) {
            return;
        }
    }
}

Bytes RawHost::read(std::size_t count, std::chrono::milliseconds timeout) {
    Bytes received;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (m_fd >= 0 && received.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{m_fd, POLLIN, 0};
        // The remaining time was rounded down to whole milliseconds, so one is added to keep poll
        // from waking too early.
        if (::poll(&p, 1, static_cast<int>(left.count()) + 1) <= 0) continue;
        std::uint8_t buffer[4096];
        // Never takes more than was asked for, so later bytes stay for the next call. For a count
        // of 5000 the first read takes at most 4096 bytes and, if it gets them, the next at most
        // 904.
        const std::size_t room = std::min(sizeof buffer, count - received.size());
        const ssize_t n = ::read(m_fd, buffer, room);
        if (n <= 0) {
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            break;  // hung up
        }
        const auto now = std::chrono::steady_clock::now();
        // The time marks change just when bytes arrive; a read that times out empty leaves the
        // earlier ones standing.
        if (received.empty()) m_firstByteAt = now;
        m_lastByteAt = now;
        received.insert(received.end(), buffer, buffer + n);
    }
    return received;
}

bool RawHost::waitForHangUp(Bytes& received, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (m_fd >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{m_fd, POLLIN, 0};
        // poll reports a hang-up even though POLLIN alone is requested, so this wakes for it too.
        if (::poll(&p, 1, static_cast<int>(left.count()) + 1) <= 0) continue;
        std::uint8_t buffer[4096];
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n > 0) {
            received.insert(received.end(), buffer, buffer + n);
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            return true;  // end of file (or EIO): the other side is gone
        }
    }
    return false;
}

Bytes wire(std::span<const std::uint8_t> frame) {
    return protocol::Stuff(frame);
}

std::vector<Bytes> RawHost::readFrames(std::size_t count, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    Bytes received;
    std::vector<Bytes> frames;
    // All bytes so far are cut anew in each round, so a frame split between two reads is found
    // once its rest has come. More than count frames may be returned, and a partial frame at the
    // end is dropped.
    while ((frames = framesIn(received)).size() < count &&
           std::chrono::steady_clock::now() < deadline) {
        const Bytes more = read(4096, 20ms);
        received.insert(received.end(), more.begin(), more.end());
    }
    return frames;
}

std::vector<Bytes> framesIn(std::span<const std::uint8_t> bytes) {
    std::vector<Bytes> frames;
    Bytes frame;
    bool inFrame = false;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Looks at bytes in pairs. For example, 10 02 41 10 10 42 10 03 becomes 10 02 41 10 42 10
        // 03. A DLE as the very last byte has no partner yet and cannot close a frame.
        const bool dle = bytes[i] == protocol::DLE && i + 1 < bytes.size();
        const std::uint8_t next = dle ? bytes[i + 1] : 0;
        if (dle && next == protocol::STX) {
            // A start marker inside an unfinished frame discards what was collected and begins
            // again.
            frame = {protocol::DLE, protocol::STX};
            inFrame = true;
            ++i;
        } else if (inFrame && dle && next == protocol::ETX) {
            frame.insert(frame.end(), {protocol::DLE, protocol::ETX});
            frames.push_back(frame);
            inFrame = false;
            ++i;
        } else if (inFrame) {
            frame.push_back(bytes[i]);
            if (dle && next == protocol::DLE) ++i;
        }
    }
    return frames;
}

}  // namespace simtest
