#pragma once

// The instrument's receive side: host frames taken off the wire and the five
// requests recognised in them.
//
// On the wire a frame is DLE STX, the stuffed body, DLE ETX; inside the body
// every DLE is doubled. Outside a frame, anything but DLE STX is line noise.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sim {

/// Reassembles host frames from wire bytes, one byte at a time.
class FrameAssembler {
  public:
    /// Longest frame kept; a longer one is no request of ours and is dropped.
    static constexpr std::size_t kMaxFrame = 256;

    /// Takes one wire byte; true when it completed a frame (see frame()).
    bool push(std::uint8_t byte);
    /// The last completed frame, de-stuffed, start and end marker included.
    const std::vector<std::uint8_t>& frame() const { return m_frame; }
    /// Forgets a partly received frame.
    void reset();
    /// Frames started but abandoned: broken stuffing, a new start marker, or too long.
    std::uint64_t abandoned() const { return m_abandoned; }

  private:
    enum class State { Idle, IdleDle, Body, BodyDle };
    void abandon();

    State m_state = State::Idle;
    std::vector<std::uint8_t> m_frame;
    std::uint64_t m_abandoned = 0;
};

/// A request the instrument understood, with its parameters.
struct Request {
    std::uint8_t code = 0;
    /// Prepare_Measurement: integration time in ms, as sent.
    float integrationTime = 0.0f;
    /// Prepare_Measurement: number of averages.
    std::uint32_t numAverages = 0;
    /// Start_Measurement: number of measurements.
    std::int16_t numMeasurements = 0;
};

/// The request in a de-stuffed frame: a known code at offset 8, the frame's
/// total size that of the code's request, and a length field that counts it.
/// nullopt for anything else.
std::optional<Request> decodeRequest(std::span<const std::uint8_t> frame);

}  // namespace sim
