#pragma once

// Test doubles for the serial path: a scripted serial device, and a fixture
// that installs it together with the fake clock, the fake message pump and a
// message recorder, so that sequences run without a port, a window or a wait.

#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "link/receiver.hpp"
#include "link/serial_device.hpp"
#include "platform/clock.hpp"
#include "platform/event_pump.hpp"
#include "platform/messages.hpp"

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;

/// A serial device whose answers a test scripts. It logs the set-up and reset
/// calls by name, counts the writes, the count queries and the reads, keeps
/// what was written, and reassembles the written bytes into frames (doubled
/// DLEs inside a frame taken as one), handing each finished frame to onFrame.
/// Bytes queued with deliver() reach the event procedure on the next message
/// the pump handles, as bytes from a line would.
class ScriptedDevice : public comlink::SerialDevice {
  public:
    // What the device answers.
    bool isPresent = true;                                            ///< ComPortPresent answers 1
    bool opensOk = true;                                              ///< ComInit opens the port
    comlink::OpenFailure whyNotOpened = comlink::OpenFailure::Other;  ///< when it does not
    long failWriteAt = -1;       ///< the index of the first write that fails (-1: none)
    bool writeNeedsOpen = true;  ///< writes on a closed port fail, as on the real port
    long reportedCount = -1;     ///< what bufCount answers (-1: the bytes really waiting)
    long failReadAt = -1;  ///< the index of one read that fails although bytes wait (-1: none)

    // What happened.
    std::vector<std::string> calls;  ///< "present", "init", "valid", "setState", ...
    Bytes written;                   ///< every byte accepted by write()
    long writeCalls = 0;             ///< write attempts, failed ones included
    long bufCountCalls = 0;          ///< counted, not logged in calls: every event makes them
    long readCalls = 0;              ///< read attempts, failed ones included
    std::vector<Bytes> frames;       ///< frames reassembled from the written bytes
    bool open = false;
    std::uint32_t baud = 0;
    std::uint8_t dataBits = 0, stopBits = 0, handshake = 0xFF;
    char parity = 0;
    std::uint32_t rxSize = 0, txSize = 0;
    comlink::ComEventProc proc = nullptr;

    /// Called with every finished frame (unstuffed, markers included).
    std::function<void(const Bytes& frame)> onFrame;

    /// Queues bytes to arrive with the next handled message.
    void deliver(const Bytes& bytes) { m_pending.push_back(bytes); }
    /// Queues bytes to arrive in pieces of the given size, one piece per message.
    void deliverInPieces(const Bytes& bytes, std::size_t piece);
    /// Hands queued bytes to the receive side and calls the event procedure;
    /// the fixture calls it after each message. Returns true when bytes came.
    bool pump();
    /// Puts bytes straight into the receive side and raises the event now.
    void arriveNow(const Bytes& bytes);
    /// The line goes away, as the real device finds it: the port takes and
    /// brings nothing more, and the link is told that the line was lost.
    void loseLine();

    std::size_t pendingDeliveries() const { return m_pending.size(); }
    std::deque<std::uint8_t>& rxQueue() { return m_rx; }

    bool present() override;
    void init() override;
    bool valid() override;
    comlink::OpenFailure openFailure() const override { return whyNotOpened; }
    void setState(std::uint32_t baud, std::uint8_t dataBits, std::uint8_t stopBits, char parity,
                  std::uint8_t handshake) override;
    void setBufSize(std::uint32_t rxSize, std::uint32_t txSize) override;
    void setEventProc(comlink::ComEventProc proc) override;
    void bufClear(int selector) override;
    std::uint32_t bufCount(int selector) override;
    bool read(std::uint8_t& byte) override;
    bool write(std::uint8_t byte) override;
    void reset() override;

  private:
    void collect(std::uint8_t byte);

    std::deque<std::uint8_t> m_rx;
    std::deque<Bytes> m_pending;
    Bytes m_frame;
    bool m_inFrame = false;
    bool m_dle = false;
};

/// Installs a FakeClock, a FakeEventPump (1 ms per message), a recording
/// message sink and a ScriptedDevice, with a clean receive state; restores the
/// real ones afterwards. The pump delivers the device's queued bytes after
/// every message, then runs the test's own onMessage hook.
class LinkHarness {
  public:
    explicit LinkHarness(std::uint32_t startTime = 1000);
    ~LinkHarness();
    LinkHarness(const LinkHarness&) = delete;
    LinkHarness& operator=(const LinkHarness&) = delete;

    platform::TerminationFlag termination;
    platform::FakeClock clock;
    platform::FakeEventPump pump;
    platform::RecordingMessageSink messages;
    ScriptedDevice device;
    /// Runs after every handled message, after the device's deliveries.
    std::function<void(std::uint64_t message)> onMessage;

  private:
    platform::MessageSink* m_previousSink;
};

/// Unstuffed reply/request bytes written as hex, e.g. "10 02 20".
Bytes hex(const std::string& text);
/// Bytes as "10 02 20" for readable failure messages.
std::string toHex(std::span<const std::uint8_t> bytes);

}  // namespace testsupport
