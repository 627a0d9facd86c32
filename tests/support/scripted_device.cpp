/*
 * Plays the far end of a serial line for tests. Queued replies wait in m_pending until a pump
 * moves one piece into the receive queue m_rx and calls the event procedure, after which the link
 * layer can read it byte by byte. Written bytes pass through a DLE/STX/ETX parser that hands each
 * complete frame to onFrame, where a test can queue the reply. LinkHarness installs the device
 * together with a clock, an event pump and a message sink, and each message of its pump delivers
 * one pending piece.
 */
#include "tests/support/scripted_device.hpp"

#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "link/serial_library.hpp"

namespace testsupport {

void ScriptedDevice::deliverInPieces(const Bytes& bytes, std::size_t piece) {
    // A piece size of zero would keep the loop from advancing. Five bytes in pieces of two are
    // queued as 2, 2 and 1.
    if (piece == 0) piece = 1;
    for (std::size_t i = 0; i < bytes.size(); i += piece) {
        const std::size_t end = std::min(bytes.size(), i + piece);
        m_pending.emplace_back(bytes.begin() + static_cast<long>(i),
                               bytes.begin() + static_cast<long>(end));
    }
}

bool ScriptedDevice::pump() {
    if (m_pending.empty()) return false;
    // The piece leaves the queue before it arrives, because the event procedure may itself queue
    // or clear pieces. The result is true even if a closed port then drops it.
    Bytes next = std::move(m_pending.front());
    m_pending.pop_front();
    arriveNow(next);
    return true;
}

void ScriptedDevice::arriveNow(const Bytes& bytes) {
    if (!open) return;  // a closed port receives nothing
    m_rx.insert(m_rx.end(), bytes.begin(), bytes.end());
    // Called once per piece, after all its bytes are readable.
    if (proc) proc(0, 1);
}

void ScriptedDevice::loseLine() {
    open = false;
    m_rx.clear();
    m_pending.clear();
    // Comes last, so that whatever the report sets off finds the device closed and empty.
    comlink::ReportLineLost();
}

bool ScriptedDevice::present() {
    calls.emplace_back("present");
    return isPresent;
}

void ScriptedDevice::init() {
    calls.emplace_back("init");
    open = isPresent && opensOk;
}

bool ScriptedDevice::valid() {
    calls.emplace_back("valid");
    return open;
}

void ScriptedDevice::setState(std::uint32_t b, std::uint8_t d, std::uint8_t s, char p,
                              std::uint8_t h) {
    calls.emplace_back("setState");
    baud = b;
    dataBits = d;
    stopBits = s;
    parity = p;
    handshake = h;
}

void ScriptedDevice::setBufSize(std::uint32_t rx, std::uint32_t tx) {
    calls.emplace_back("setBufSize");
    rxSize = rx;
    txSize = tx;
}

void ScriptedDevice::setEventProc(comlink::ComEventProc p) {
    calls.emplace_back("setEventProc");
    proc = p;
}

void ScriptedDevice::bufClear(int selector) {
    calls.emplace_back("bufClear" + std::to_string(selector));
    // Only selector 0 empties anything here. Pieces still in m_pending have not arrived yet and
    // survive the clear.
    if (selector == 0) m_rx.clear();
}

std::uint32_t ScriptedDevice::bufCount(int) {
    ++bufCountCalls;
    // A reportedCount of zero or more overrides the real queue length, so a test can make the two
    // disagree.
    if (reportedCount >= 0) return static_cast<std::uint32_t>(reportedCount);
    return static_cast<std::uint32_t>(m_rx.size());
}

bool ScriptedDevice::read(std::uint8_t& byte) {
    // Failed and empty reads count too. failReadAt makes one call fail and leaves its byte in the
    // queue, whereas failWriteAt makes that write and all later ones fail.
    const long index = readCalls++;
    if (index == failReadAt) return false;
    if (m_rx.empty()) return false;
    byte = m_rx.front();
    m_rx.pop_front();
    return true;
}

bool ScriptedDevice::write(std::uint8_t byte) {
    const long index = writeCalls++;
    if (writeNeedsOpen && !open) return false;
    if (failWriteAt >= 0 && index >= failWriteAt) return false;
    written.push_back(byte);
    collect(byte);
    return true;
}

void ScriptedDevice::reset() {
    calls.emplace_back("reset");
    open = false;
    m_rx.clear();
    m_pending.clear();
}

// Undoes the byte stuffing across calls, with m_dle remembering a DLE whose meaning depends on the
// next byte. Sent as DLE STX A DLE DLE DLE ETX, a frame is stored as DLE STX A DLE DLE ETX: the
// doubled DLE becomes one data byte and the last pair ends the frame.
void ScriptedDevice::collect(std::uint8_t byte) {
    if (!m_inFrame) {
        if (m_dle && byte == comlink::STX) {
            m_frame = {comlink::DLE, comlink::STX};
            m_inFrame = true;
            m_dle = false;
        } else {
            // A repeated DLE keeps the flag set, so DLE DLE STX outside a frame still starts one.
            m_dle = byte == comlink::DLE;
        }
        return;
    }
    if (m_dle) {
        m_dle = false;
        if (byte == comlink::DLE) {
            m_frame.push_back(comlink::DLE);
        } else if (byte == comlink::ETX) {
            m_frame.push_back(comlink::DLE);
            m_frame.push_back(comlink::ETX);
            m_inFrame = false;
            frames.push_back(m_frame);
            // The frame is already closed and recorded, so the callback finds it in frames.
            if (onFrame) onFrame(m_frame);
        } else {
            m_frame.push_back(comlink::DLE);
            m_frame.push_back(byte);
        }
        return;
    }
    if (byte == comlink::DLE) {
        m_dle = true;
    } else {
        m_frame.push_back(byte);
    }
}

// The previous sink is saved in the initializer list, before the body replaces it. Receiver and
// abort flag are global, so what an earlier test left in them is cleared.
LinkHarness::LinkHarness(std::uint32_t startTime)
    : clock(startTime, startTime), pump(clock), m_previousSink(platform::messageSink()) {
    platform::setClock(&clock);
    platform::setEventPump(&pump);
    platform::setMessageSink(&messages);
    comlink::setDevice(&device);
    comlink::ClearReceiver();
    comlink::ClearWaitAbort();
    pump.onMessage = [this](std::uint64_t n) {
        // Delivers first, so the test's own hook sees the piece that has just arrived.
        device.pump();
        if (onMessage) onMessage(n);
    };
}

// The globals must let go of the clock, pump, sink and device before these members are destroyed,
// or they would keep dangling pointers.
LinkHarness::~LinkHarness() {
    comlink::setDevice(nullptr);
    platform::setMessageSink(m_previousSink);
    platform::setEventPump(nullptr);
    platform::setClock(nullptr);
    comlink::ClearWaitAbort();
    comlink::ClearReceiver();
}

// Takes words separated by white space, such as 10 02 FF. std::stoul throws on a word that does
// not start as a hex number, and the cast keeps only the low byte, so 1FF gives FF.
Bytes hex(const std::string& text) {
    Bytes out;
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        out.push_back(static_cast<std::uint8_t>(std::stoul(word, nullptr, 16)));
    }
    return out;
}

std::string toHex(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Holds exactly a space, two digits and the terminating zero.
    char buf[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", bytes[i]);
        out += buf;
    }
    return out;
}

}  // namespace testsupport
