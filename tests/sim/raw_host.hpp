#pragma once

// A host for the instrument's tests that is nothing but a file descriptor: it
// opens the slave side raw, writes frames stuffed, and reads with deadlines.

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace simtest {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

/// The slave side of the instrument's pty, opened raw and non-blocking.
class RawHost {
  public:
    explicit RawHost(const std::string& path);
    ~RawHost();
    RawHost(const RawHost&) = delete;
    RawHost& operator=(const RawHost&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    void close();
    /// Writes a request frame as the host's link does: stuffed, all at once.
    void send(std::span<const std::uint8_t> frame);
    /// Writes bytes as they are, as line noise would come.
    void sendRaw(std::span<const std::uint8_t> bytes);
    /// Reads until count bytes have come or the deadline passes; returns what came.
    Bytes read(std::size_t count, std::chrono::milliseconds timeout = 5s);
    /// Reads until count whole frames have come (or the deadline passes) and
    /// returns the frames, de-stuffed.
    std::vector<Bytes> readFrames(std::size_t count, std::chrono::milliseconds timeout = 5s);
    /// Reads until the line hangs up (end of file) or the deadline passes;
    /// true on the hang-up. What came before it is appended to received.
    bool waitForHangUp(Bytes& received, std::chrono::milliseconds timeout = 5s);
    /// The time the last read() first received a byte and completed.
    std::chrono::steady_clock::time_point firstByteAt() const { return m_firstByteAt; }
    std::chrono::steady_clock::time_point lastByteAt() const { return m_lastByteAt; }

  private:
    int m_fd = -1;
    std::chrono::steady_clock::time_point m_firstByteAt;
    std::chrono::steady_clock::time_point m_lastByteAt;
};

/// The bytes of a frame as they go on the wire.
Bytes wire(std::span<const std::uint8_t> frame);
/// The frames in wire bytes, de-stuffed, markers included; bytes between
/// frames are skipped.
std::vector<Bytes> framesIn(std::span<const std::uint8_t> bytes);

/// Polls a condition until it holds or the deadline passes.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        ::poll(nullptr, 0, 2);  // gives the instrument's thread a moment
    }
    return true;
}

}  // namespace simtest
