#pragma once

// What a test or the command line can set on the simulated instrument: its
// identity, its noise seed, its timing, and the faults it commits on request.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace sim {

/// The replies a fault can be aimed at. Spectrum stands for every
/// Measurement_Data or Averaged_Data message.
enum class Reply { Identification, Configuration, Prepare, Start, Spectrum };

/// The code a reply with a wrong code carries unless another is given: none of
/// the codes the host knows.
constexpr std::uint8_t kDefaultWrongCode = 0x7F;
/// The value of every byte that the extra-bytes fault appends.
constexpr std::uint8_t kExtraByte = 0x55;

/// Misbehaviour on request. Every fault holds for every matching reply until
/// the faults are changed. Several faults on one reply apply in this order:
/// wrong code, shortened, stuffed for the wire, extra bytes appended, noise put
/// in front; the result is then written in pieces and paced.
struct Faults {
    /// Request codes (0x13, 0x01, 0x05, 0x06, 0xC0) that get no answer at all; a
    /// silenced Start_Measurement starts no series, a silenced Measurement_Ack
    /// asks for no further spectrum.
    std::set<std::uint8_t> silentTo;
    /// The code put at offset 8 of a reply instead of its own.
    std::map<Reply, std::uint8_t> wrongCode;
    /// Number of kExtraByte bytes sent right after the reply's end marker.
    std::map<Reply, std::size_t> extraBytes;
    /// Number of random bytes, never a DLE, sent in front of the reply.
    std::map<Reply, std::size_t> noiseBefore;
    /// The reply is sent this many bytes shorter: the bytes right before its end
    /// marker are left out and its length field counts what remains.
    std::map<Reply, std::size_t> shortBy;
    /// Largest write to the line in bytes; 0 writes each reply at once. With 1
    /// a doubled DLE goes out as two separate writes.
    std::size_t pieceSize = 0;
    /// Time from the start of one piece to the start of the next when the line
    /// is not paced; none given, the time the piece takes on a 115200-baud 8N1
    /// line, so that a reply in pieces takes about as long as on that line.
    std::optional<std::chrono::microseconds> pieceGap;
    /// The averages echo of Averaged_Data instead of the number of averages.
    std::optional<std::uint16_t> echoAverages;
    /// Averaged_Data where Measurement_Data is due and the other way round.
    bool swapSpectrumKind = false;
    /// No Start_Measurement reply, but the series of spectra all the same.
    bool omitStartReply = false;
    /// Hangs up (closes the line) once this many spectra have been sent since
    /// the start; 0 hangs up right after the Start_Measurement reply.
    std::optional<std::uint64_t> hangUpAfterSpectrum;
    /// How long the last bytes are left to drain before the hang-up.
    std::chrono::milliseconds hangUpLinger{250};
};

/// Everything a test or the command line can set.
struct Options {
    /// The serial number in the identification reply (at most 9 characters are sent).
    std::string serial = "SPX204817";
    /// Seed of every random choice: the detector's pattern, the noise and line noise.
    std::uint64_t seed = 1;
    /// Pace the bytes like a 115200-baud 8N1 line and take the exposure time.
    bool realtime = false;
    /// Reading of the instrument's millisecond clock when it starts.
    std::uint32_t clockStartMs = 0;
    /// The shutter is closed from the start: the light is blocked and every
    /// spectrum shows the dark level alone, with its fixed pattern and noise.
    bool shutterClosed = false;
    /// How many of the latest Measurement_Ack arrival times the statistics keep.
    std::size_t ackTimesKept = 1000;
    /// Misbehaviour on request.
    Faults faults;
};

}  // namespace sim
