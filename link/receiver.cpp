#include "link/receiver.hpp"

#include <QString>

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

// The byte is in the buffer before the count includes it; the 16-bit index
// cannot leave the 65,536-byte buffer.
void store(std::uint8_t byte) {
    RxData[RxCount] = byte;
    RxCount = static_cast<std::uint16_t>(RxCount + 1);
}

void destuff(std::uint8_t byte) {
    if (!RxDlePending) {
        if (byte == DLE) {
            RxDlePending = true;
        } else {
            store(byte);
        }
        return;
    }
    RxDlePending = false;
    if (byte == STX || byte == ETX) {
        store(DLE);
        store(byte);
    } else if (byte == DLE) {
        store(DLE);
    }
    // A DLE followed by any other byte stands for nothing; both are dropped.
}

}  // namespace

std::int32_t UnreadCount() {
    return static_cast<std::int32_t>(RxCount) - static_cast<std::int32_t>(RxOffset);
}

void ClearReceiver() {
    RxData.fill(0);
    RxOffset = 0;
    RxCount = 0;
    RxDlePending = false;
}

std::int32_t OnPortEvent(std::int32_t, std::int32_t eventCode) {
    if (eventCode != 1) return 0;
    const std::uint32_t n = ComBufCount(PortIndex, 0);
    // One attempt more than reported: bytes that arrived since the count was
    // taken are picked up, and a failed attempt is simply spent.
    for (std::uint64_t attempt = 0; attempt <= n; ++attempt) {
        std::uint8_t byte = 0;
        if (ComRead(PortIndex, &byte)) destuff(byte);
    }
    return 0;
}

bool SendPacedFrame(std::span<const std::uint8_t> frame) {
    const std::size_t length = frame.size();
    bool ok = true;
    for (std::size_t i = 0; i < length; ++i) {
        if (WaitsAborted()) return false;
        if (ok) ok = ComWrite(PortIndex, frame[i]);
        PumpDelay(1);
        // The markers at 0-1 and L-2..L-1 go out as they are; every DLE between
        // them is sent twice.
        if (i >= 2 && i + 3 <= length && frame[i] == DLE) {
            if (ok) ok = ComWrite(PortIndex, DLE);
            PumpDelay(1);
        }
    }
    if (WaitsAborted()) return false;
    if (!ok) platform::ShowMessage(QString::asprintf("Error %d in _ComWrite", 0));
    return true;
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
