#include "link/receiver.hpp"

#include <QString>
#include <algorithm>
#include <cstring>

#include "link/serial_library.hpp"
#include "platform/clock.hpp"
#include "platform/event_pump.hpp"
#include "platform/messages.hpp"

namespace comlink {

std::array<std::uint8_t, RxDataSize> RxData{};
std::uint16_t RxCount = 0;
std::uint16_t RxOffset = 0;
bool RxDlePending = false;

namespace {

WaitAbort g_abort = WaitAbort::None;

// RxData holds zeros from here on: the end of what was stored since the last
// ClearReceiver, or the whole buffer once the count wrapped. ClearReceiver
// zeroes only what lies before it.
std::size_t g_storedEnd = 0;

// Stores bytes that stand for themselves at RxCount, wrapping as the 16-bit
// index does, so that nothing is ever written outside the 65,536-byte buffer.
// The bytes are in the buffer before the count includes them.
void store(const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        const std::size_t at = RxCount;
        const std::size_t n = std::min(count, RxDataSize - at);
        std::memcpy(RxData.data() + at, bytes, n);
        g_storedEnd = std::max(g_storedEnd, at + n);
        RxCount = static_cast<std::uint16_t>(at + n);
        bytes += n;
        count -= n;
    }
}

void store(std::uint8_t byte) {
    store(&byte, 1);
}

// DLE DLE stands for one DLE, DLE STX and DLE ETX stay as they are, and a DLE
// before any other byte drops both. Runs of plain bytes are stored at once.
void destuff(std::span<const std::uint8_t> bytes) {
    const std::uint8_t* next = bytes.data();
    const std::uint8_t* const end = next + bytes.size();
    while (next != end) {
        if (RxDlePending) {
            RxDlePending = false;
            const std::uint8_t byte = *next++;
            if (byte == STX || byte == ETX) {
                store(DLE);
                store(byte);
            } else if (byte == DLE) {
                store(DLE);
            }
            // A DLE followed by any other byte stands for nothing; both are dropped.
            continue;
        }
        const auto* dle = static_cast<const std::uint8_t*>(
            std::memchr(next, DLE, static_cast<std::size_t>(end - next)));
        const std::uint8_t* const plainEnd = dle ? dle : end;
        store(next, static_cast<std::size_t>(plainEnd - next));
        next = plainEnd;
        if (next != end) {
            RxDlePending = true;
            ++next;
        }
    }
}

}  // namespace

std::int32_t UnreadCount() {
    return static_cast<std::int32_t>(RxCount) - static_cast<std::int32_t>(RxOffset);
}

void ClearReceiver() {
    std::fill_n(RxData.begin(), g_storedEnd, std::uint8_t{0});
    g_storedEnd = 0;
    RxOffset = 0;
    RxCount = 0;
    RxDlePending = false;
}

std::int32_t OnPortEvent(std::int32_t, std::int32_t eventCode) {
    if (eventCode != 1) return 0;
    const std::uint32_t n = ComBufCount(PortIndex, 0);
    // One attempt more than reported: bytes that arrived since the count was
    // taken are picked up, and a failed attempt is simply spent. The attempts
    // go to the port a block at a time.
    std::array<std::uint8_t, 4096> block;
    for (std::uint64_t left = std::uint64_t{n} + 1; left > 0;) {
        const auto attempts = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
        const std::size_t got = ComReadBlock(PortIndex, std::span(block).first(attempts));
        destuff(std::span(block).first(got));
        left -= attempts;
    }
    return 0;
}

Sent SendFrame(std::span<const std::uint8_t> frame) {
    const std::size_t length = frame.size();
    bool ok = true;
    for (std::size_t i = 0; i < length; ++i) {
        if (WaitsAborted()) return Sent::CutShort;
        if (ok) ok = ComWrite(PortIndex, frame[i]);
        PumpDelay(1);
        // The markers at 0-1 and L-2..L-1 go out as they are; every DLE between
        // them is sent twice.
        if (i >= 2 && i + 3 <= length && frame[i] == DLE) {
            if (ok) ok = ComWrite(PortIndex, DLE);
            PumpDelay(1);
        }
    }
    if (WaitsAborted()) return Sent::CutShort;
    return ok ? Sent::Whole : Sent::WriteFailed;
}

bool SendPacedFrame(std::span<const std::uint8_t> frame) {
    const Sent sent = SendFrame(frame);
    if (sent == Sent::WriteFailed) platform::ShowMessage(QString::fromLatin1(kWriteErrorText));
    return sent != Sent::CutShort;
}

void PumpDelay(std::uint32_t ms) {
    platform::EventPump& pump = platform::eventPump();
    platform::Clock& clock = platform::clock();
    pump.setTimer(ms);
    const std::uint32_t deadline = clock.tickCount() + ms;
    // At least one message is handled, even when the time has passed already.
    do {
        pump.handleOneMessage();
    } while (!platform::terminationRequested() && g_abort == WaitAbort::None &&
             static_cast<std::int32_t>(clock.tickCount() - deadline) < 0);
    pump.killTimer();
}

bool WaitForReply(std::int32_t threshold) {
    const std::uint32_t t0 = ComGetSysTime();
    for (;;) {
        if (WaitsAborted()) return false;
        if (UnreadCount() >= threshold) return true;
        if (ComGetSysTime() - t0 >= ReplyTimeoutMs) return true;
        PumpDelay(1);
    }
}

void AbortWaits() {
    if (g_abort == WaitAbort::None) g_abort = WaitAbort::Quiet;
}

void ReportLineLost() {
    if (g_abort == WaitAbort::None) g_abort = WaitAbort::LineLost;
}

bool WaitsAborted() {
    return g_abort != WaitAbort::None || platform::terminationRequested();
}

WaitAbort WaitAbortReason() {
    return g_abort;
}

void ClearWaitAbort() {
    g_abort = WaitAbort::None;
}

}  // namespace comlink
