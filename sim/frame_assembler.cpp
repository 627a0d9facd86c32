/*
 * Rebuilds host frames from single wire bytes and recognises requests in them. push() is a state
 * machine that undoes the DLE doubling and keeps the partial frame between calls; once it returns
 * true, the frame should be read before more bytes are pushed, because the next start marker
 * overwrites it. decodeRequest() keeps no state and reads a finished frame at fixed offsets.
 */
#include "sim/frame_assembler.hpp"

#include <bit>

#include "protocol/protocol.hpp"

namespace sim {

using protocol::DLE;
using protocol::ETX;
using protocol::STX;

bool FrameAssembler::push(std::uint8_t byte) {
    switch (m_state) {
        case State::Idle:
            if (byte == DLE) m_state = State::IdleDle;
            return false;
        case State::IdleDle:
            if (byte == STX) {
                m_frame.assign({DLE, STX});
                // A further DLE keeps the state, so a noise DLE right before DLE STX does not hide
                // the frame.
                m_state = State::Body;
            } else if (byte != DLE) {
                m_state = State::Idle;
            }
            return false;
        case State::Body:
            if (byte == DLE) {
                m_state = State::BodyDle;
            } else if (m_frame.size() >= kMaxFrame) {
                abandon();
            } else {
                m_frame.push_back(byte);
            }
            return false;
        case State::BodyDle:
            if (byte == DLE) {
                if (m_frame.size() >= kMaxFrame) {
                    abandon();
                } else {
                    // The doubled pair on the wire becomes one byte in the frame.
                    m_frame.push_back(DLE);
                    m_state = State::Body;
                }
                return false;
            }
            if (byte == ETX) {
                m_frame.push_back(DLE);
                m_frame.push_back(ETX);
                m_state = State::Idle;
                return true;
            }
            if (byte == STX) {
                // A new start marker: the frame before it was cut off.
                ++m_abandoned;
                m_frame.assign({DLE, STX});
                m_state = State::Body;
                return false;
            }
            // A single DLE before any other byte breaks the stuffing. That byte is dropped as
            // well.
            abandon();
            return false;
    }
    return false;
}

void FrameAssembler::reset() {
    // The abandoned count survives a reset.
    m_state = State::Idle;
    m_frame.clear();
}

void FrameAssembler::abandon() {
    ++m_abandoned;
    reset();
}

std::optional<Request> decodeRequest(std::span<const std::uint8_t> frame) {
    // Twelve is the shortest request, and it also keeps the code and length reads below in range.
    if (frame.size() < 12) return std::nullopt;
    Request request;
    request.code = frame[protocol::CodeOffset];
    std::size_t size = 0;
    switch (request.code) {
        case protocol::CodeGetIdentification:
        case protocol::CodeGetConfiguration:
        case protocol::CodeMeasurementAck:
            size = 12;
            break;
        case protocol::CodePrepareMeasurement:
            size = 53;
            break;
        case protocol::CodeStartMeasurement:
            size = 14;
            break;
        default:
            return std::nullopt;
    }
    // The length is little-endian, unlike the big-endian parameters, and leaves out ten bytes: a
    // 14-byte start request carries 4.
    const std::size_t length = frame[6] | (std::size_t{frame[7]} << 8);
    if (frame.size() != size || length != size - 10) return std::nullopt;
    if (frame[0] != DLE || frame[1] != STX || frame[size - 2] != DLE || frame[size - 1] != ETX) {
        return std::nullopt;
    }
    if (request.code == protocol::CodePrepareMeasurement) {
        request.integrationTime = std::bit_cast<float>(protocol::ReadU32BE(frame, 14));
        request.numAverages = protocol::ReadU32BE(frame, 22);
    } else if (request.code == protocol::CodeStartMeasurement) {
        // Signed, so 0xFFFF arrives as -1.
        request.numMeasurements = static_cast<std::int16_t>(protocol::ReadU16BE(frame, 10));
    }
    return request;
}

}  // namespace sim
