// The simulated instrument's receive side and its answers under arbitrary wire
// bytes. Every frame the assembler completes must be well formed, and the
// frames it found, stuffed again and sent back to back, must come out of a
// fresh assembler exactly as they are, with nothing abandoned. Each completed
// frame goes to the responder; with no faults set, every transmission must be
// exactly one stuffed reply of the size its code calls for.
//
// Input: byte 0 selects faults (bit 0 wrong code, 1 shortened, 2 extra bytes,
// 3 noise in front, 4 averages echo, 5 spectrum kinds swapped, 6 no
// Start_Measurement reply), byte 1 the reply they aim at (low 3 bits, modulo 5)
// and the requests left unanswered (bits 3-7, one per request code), byte 2 the
// wrong code or echo, byte 3 the fault's byte count, byte 4 the spectra before
// a hang-up (0: none); the rest are the wire bytes.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "fuzz/check.hpp"
#include "protocol/protocol.hpp"
#include "sim/frame_assembler.hpp"
#include "sim/options.hpp"
#include "sim/responder.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kHeader = 5;

sim::Options optionsFrom(const std::array<std::uint8_t, kHeader>& h) {
    sim::Options options;
    sim::Faults& f = options.faults;
    const auto kind = static_cast<sim::Reply>((h[1] & 7) % 5);
    if (h[0] & 0x01) f.wrongCode[kind] = h[2];
    if (h[0] & 0x02) f.shortBy[kind] = h[3];
    if (h[0] & 0x04) f.extraBytes[kind] = h[3];
    if (h[0] & 0x08) f.noiseBefore[kind] = h[3];
    if (h[0] & 0x10) f.echoAverages = h[2];
    f.swapSpectrumKind = (h[0] & 0x20) != 0;
    f.omitStartReply = (h[0] & 0x40) != 0;
    const std::uint8_t codes[] = {protocol::CodeGetIdentification, protocol::CodeGetConfiguration,
                                  protocol::CodePrepareMeasurement, protocol::CodeStartMeasurement,
                                  protocol::CodeMeasurementAck};
    for (int i = 0; i < 5; ++i) {
        if (h[1] & (0x08 << i)) f.silentTo.insert(codes[i]);
    }
    if (h[4] != 0) f.hangUpAfterSpectrum = h[4] - 1u;
    return options;
}

bool noFaults(const sim::Options& options) {
    const sim::Faults& f = options.faults;
    return f.wrongCode.empty() && f.shortBy.empty() && f.extraBytes.empty() &&
           f.noiseBefore.empty() && !f.echoAverages && !f.swapSpectrumKind && !f.omitStartReply &&
           f.silentTo.empty() && !f.hangUpAfterSpectrum;
}

/// The size a reply of the code has, markers included; 0 for no reply code.
std::size_t replySize(std::uint8_t code) {
    switch (code) {
        case protocol::CodeGetIdentification | 0x80:
            return protocol::IdentificationReplySize;
        case protocol::CodeGetConfiguration | 0x80:
            return protocol::ConfigurationReplySize;
        case protocol::CodePrepareReply:
            return protocol::PrepareReplySize;
        case protocol::CodeStartReply:
            return protocol::StartReplySize;
        case protocol::CodeMeasurementData:
            return protocol::MeasurementDataSize;
        case protocol::CodeAveragedData:
            return protocol::AveragedDataSize;
        default:
            return 0;
    }
}

/// The one reply in wire bytes, de-stuffed; nullopt unless the bytes are
/// exactly DLE STX, a body with every DLE doubled, DLE ETX.
std::optional<Bytes> unstuffOneReply(std::span<const std::uint8_t> wire) {
    if (wire.size() < 4 || wire[0] != protocol::DLE || wire[1] != protocol::STX)
        return std::nullopt;
    Bytes reply{protocol::DLE, protocol::STX};
    for (std::size_t i = 2; i < wire.size(); ++i) {
        if (wire[i] != protocol::DLE) {
            reply.push_back(wire[i]);
            continue;
        }
        if (i + 1 >= wire.size()) return std::nullopt;
        const std::uint8_t next = wire[++i];
        if (next == protocol::DLE) {
            reply.push_back(protocol::DLE);
        } else if (next == protocol::ETX && i + 1 == wire.size()) {
            reply.push_back(protocol::DLE);
            reply.push_back(protocol::ETX);
            return reply;
        } else {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

void checkWellFormed(const Bytes& frame) {
    FUZZ_CHECK(frame.size() >= 4 && frame.size() <= sim::FrameAssembler::kMaxFrame + 2);
    FUZZ_CHECK(frame[0] == protocol::DLE && frame[1] == protocol::STX);
    FUZZ_CHECK(frame[frame.size() - 2] == protocol::DLE && frame.back() == protocol::ETX);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::array<std::uint8_t, kHeader> header{};
    const std::size_t headerSize = std::min(size, kHeader);
    std::copy_n(data, headerSize, header.begin());
    const sim::Options options = optionsFrom(header);
    const bool strict = noFaults(options);

    sim::FrameAssembler assembler;
    // Building the detector model takes most of a run: a fresh instrument is
    // copied from one built once, with this input's faults set.
    static const sim::Responder pristine{sim::Options{}};
    sim::Responder responder = pristine;
    responder.setFaults(options.faults);
    std::vector<Bytes> frames;
    std::uint32_t nowMs = 0;
    std::uint64_t abandoned = 0;
    for (std::size_t i = headerSize; i < size; ++i) {
        const bool done = assembler.push(data[i]);
        FUZZ_CHECK(assembler.abandoned() >= abandoned);
        abandoned = assembler.abandoned();
        if (!done) continue;
        const Bytes& frame = assembler.frame();
        checkWellFormed(frame);
        frames.push_back(frame);

        const sim::Answer answer = responder.answer(frame, nowMs);
        nowMs += 7;
        FUZZ_CHECK(answer.understood == sim::decodeRequest(frame).has_value());
        if (!answer.understood) FUZZ_CHECK(answer.transmissions.empty());
        for (const sim::Transmission& t : answer.transmissions) {
            if (!strict) continue;
            const auto reply = unstuffOneReply(t.bytes);
            FUZZ_CHECK(reply.has_value());
            FUZZ_CHECK(reply->size() > protocol::CodeOffset);
            FUZZ_CHECK(reply->size() == replySize((*reply)[protocol::CodeOffset]));
            FUZZ_CHECK(t.spectrum == (reply->size() == protocol::MeasurementDataSize ||
                                      reply->size() == protocol::AveragedDataSize));
        }
    }

    // The frames found, stuffed again back to back, come out the same.
    sim::FrameAssembler again;
    std::vector<Bytes> found;
    for (const Bytes& frame : frames) {
        for (std::uint8_t byte : protocol::Stuff(frame)) {
            if (again.push(byte)) found.push_back(again.frame());
        }
    }
    FUZZ_CHECK(found == frames);
    FUZZ_CHECK(again.abandoned() == 0);
    return 0;
}
