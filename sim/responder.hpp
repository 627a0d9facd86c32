#pragma once

// The instrument's behaviour without its line: what it answers to each request,
// with its faults applied, as bytes ready for the wire and when they may go.

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "protocol/protocol.hpp"
#include "sim/options.hpp"
#include "sim/spectrum.hpp"

namespace sim {

/// Longest wait before a spectrum when the exposure time is taken.
constexpr std::chrono::milliseconds kLongestExposureWait{60000};

/// Bytes to put on the wire as one unit, and when.
struct Transmission {
    /// The bytes as they go on the wire: stuffed, with any noise and extra bytes.
    std::vector<std::uint8_t> bytes;
    /// Time to wait after the request before the first byte (the exposure).
    std::chrono::microseconds delay{0};
    /// The unit carries a spectrum message.
    bool spectrum = false;
    /// Hang up once these bytes are out.
    bool hangUpAfter = false;
};

/// What the instrument made of one frame.
struct Answer {
    /// The frame was one of the five requests.
    bool understood = false;
    std::vector<Transmission> transmissions;
};

/// The instrument's state machine: the measurement set up by
/// Prepare_Measurement, the running series, the spectra sent so far.
class Responder {
  public:
    explicit Responder(const Options& options);

    /// Answers one de-stuffed host frame. nowMs is the instrument's clock at
    /// its arrival; a spectrum's timestamp is the clock at the end of its
    /// exposure.
    Answer answer(std::span<const std::uint8_t> frame, std::uint32_t nowMs);
    /// The host went away: the running series ends.
    void hostClosed();
    /// Replaces the faults from the next answer on.
    void setFaults(const Faults& faults) { m_options.faults = faults; }
    /// The faults in force.
    const Faults& faults() const { return m_options.faults; }
    /// Closes or opens the shutter from the next spectrum on.
    void setShutterClosed(bool closed) { m_model.setLightBlocked(closed); }
    bool shutterClosed() const { return m_model.lightBlocked(); }

    const protocol::WavelengthCoefficients& coefficients() const { return m_coefficients; }
    /// Spectra produced since the start.
    std::uint64_t spectraProduced() const { return m_spectraProduced; }
    /// The hang-up has been scheduled; nothing more is answered.
    bool hangingUp() const { return m_hangingUp; }
    /// Spectra still to come in the running series.
    int remainingInSeries() const { return m_remaining; }

  private:
    Transmission reply(Reply kind, std::vector<std::uint8_t> message);
    Transmission nextSpectrum(std::uint32_t nowMs);
    std::chrono::microseconds exposureWait() const;

    Options m_options;
    protocol::WavelengthCoefficients m_coefficients;
    SpectrumModel m_model;
    Rng m_noise;
    float m_integrationTime = 5.0f;
    std::uint32_t m_numAverages = 1;
    int m_remaining = 0;
    std::uint64_t m_spectraProduced = 0;
    bool m_hangingUp = false;
};

/// The wire form of one reply with the given faults: wrong code, shortened,
/// stuffed, extra bytes, noise in front (noise drawn from rng).
std::vector<std::uint8_t> applyFaults(Reply kind, std::vector<std::uint8_t> message,
                                      const Faults& faults, Rng& rng);

}  // namespace sim
