#pragma once

// The receive state, the de-stuffer, the paced frame sender and the two
// cooperative waits.

#include <array>
#include <cstdint>
#include <span>

namespace comlink {

constexpr std::uint8_t DLE = 0x10;
constexpr std::uint8_t STX = 0x02;
constexpr std::uint8_t ETX = 0x03;

constexpr std::uint32_t ReplyTimeoutMs = 10000;
constexpr std::size_t RxDataSize = 65536;

/// The received bytes, de-stuffed; DLE STX and DLE ETX stay as two bytes each.
extern std::array<std::uint8_t, RxDataSize> RxData;
/// Bytes stored since the last ClearReceiver, modulo 65,536; the next store's index.
extern std::uint16_t RxCount;
/// Start of the unread bytes.
extern std::uint16_t RxOffset;
/// The last byte taken from the port was a DLE whose meaning depends on the next.
extern bool RxDlePending;

/// RxCount - RxOffset as a signed 32-bit difference (negative after RxCount wrapped).
std::int32_t UnreadCount();

/// Zeroes RxData and resets RxCount, RxOffset and RxDlePending. Only what the
/// de-stuffer stored since the last call needs zeroing (all of RxData once
/// RxCount wrapped): RxData is written by the de-stuffer alone.
void ClearReceiver();

/// The receive event procedure: on code 1 reads ComBufCount + 1 bytes through
/// the de-stuffer into RxData. Always returns 0.
std::int32_t OnPortEvent(std::int32_t unused, std::int32_t eventCode);

/// The message box of a frame that could not be written whole.
inline constexpr const char* kWriteErrorText = "Error 0 in _ComWrite";

/// How a frame went out.
enum class Sent {
    Whole,        ///< every byte was handed to the port
    WriteFailed,  ///< a write failed: the bytes after it were not written
    CutShort,     ///< the waits were cut short meanwhile: nothing more was written
};

/// Sends a frame byte by byte with a PumpDelay(1) after each byte, doubling
/// every DLE at positions 2 to L-3. A failed write stops the writing; the
/// pacing goes on to the frame's end. Shows nothing: the caller says what a
/// failed write means.
Sent SendFrame(std::span<const std::uint8_t> frame);

/// SendFrame that shows kWriteErrorText once after a frame whose write failed.
/// Returns false when the waits were cut short meanwhile (then nothing more is
/// written and nothing is shown).
bool SendPacedFrame(std::span<const std::uint8_t> frame);

/// Delays ms milliseconds while the message loop runs, on the one shared timer.
/// Ends early when termination was requested or the waits were cut short.
void PumpDelay(std::uint32_t ms);

/// Waits until at least threshold bytes are unread or ReplyTimeoutMs have
/// passed. Returns false when the wait was cut short (see AbortWaits).
bool WaitForReply(std::int32_t threshold);

/// Why the waits were cut short.
enum class WaitAbort {
    None,      ///< they run
    Quiet,     ///< the port was closed or the window closes: nothing more to say
    LineLost,  ///< the device reported that its line went away
};

/// Cuts every running and future wait short until ClearWaitAbort: used when the
/// port is closed or the window closes in the middle of a sequence.
void AbortWaits();
/// The device reports that its line went away (a hang-up, a read or write
/// error, the device removed): cuts the waits short like AbortWaits, keeping
/// that reason. A reason given earlier since ClearWaitAbort stays.
void ReportLineLost();
/// True after AbortWaits or ReportLineLost (and while termination is requested).
bool WaitsAborted();
/// Why the waits were cut short since the last ClearWaitAbort.
WaitAbort WaitAbortReason();
/// Lets waits run again; a new sequence calls it first.
void ClearWaitAbort();

}  // namespace comlink
