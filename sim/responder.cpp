/*
 * Turns each de-stuffed host frame into the byte runs to send back, and keeps the measurement's
 * state between frames. Responder::answer() decodes the request, updates the set-up or the count
 * of spectra still due, and has each message passed through reply() to applyFaults(). The host
 * drives a series: the start request yields the first spectrum and each acknowledgement one more,
 * until m_remaining is zero. Once a hang-up is scheduled, m_hangingUp stays set and later requests
 * yield no bytes. Nothing here takes a lock, so calls on one Responder must not overlap.
 */
#include "sim/responder.hpp"

#include <algorithm>
#include <cmath>

#include "sim/frame_assembler.hpp"

namespace sim {

namespace {

// Line noise draws from its own stream, so that switching it on does not
// change the spectra that follow.
constexpr std::uint64_t kNoiseStream = 0x6e6f697365ULL;

}  // namespace

// The wrong code and the shortening act on the plain message, where field offsets still hold;
// stuffing may shift them. Extra bytes and noise join after stuffing, so they are neither doubled
// nor counted in the length field.
std::vector<std::uint8_t> applyFaults(Reply kind, std::vector<std::uint8_t> message,
                                      const Faults& faults, Rng& rng) {
    if (auto it = faults.wrongCode.find(kind); it != faults.wrongCode.end()) {
        if (message.size() > protocol::CodeOffset) message[protocol::CodeOffset] = it->second;
    }
    if (auto it = faults.shortBy.find(kind); it != faults.shortBy.end() && message.size() >= 4) {
        // The start and end markers stay; the bytes right before the end marker go.
        const std::size_t cut = std::min(it->second, message.size() - 4);
        const auto end = message.end() - 2;
        message.erase(end - static_cast<std::ptrdiff_t>(cut), end);
        // The length field, low byte first, leaves out 10 bytes of framing. A 30-byte message
        // shortened by 4 becomes 26 bytes and states 16. A message cut below 10 bytes keeps
        // whatever stands at those offsets.
        if (message.size() >= 10) {
            const std::size_t length = message.size() - 10;
            message[6] = static_cast<std::uint8_t>(length & 0xFF);
            message[7] = static_cast<std::uint8_t>(length >> 8);
        }
    }
    std::vector<std::uint8_t> wire = protocol::Stuff(message);
    if (auto it = faults.extraBytes.find(kind); it != faults.extraBytes.end()) {
        wire.insert(wire.end(), it->second, kExtraByte);
    }
    if (auto it = faults.noiseBefore.find(kind); it != faults.noiseBefore.end()) {
        // Never a DLE: the host then stores every noise byte as it is, and the
        // reply behind the noise keeps its start marker.
        std::vector<std::uint8_t> noise;
        noise.reserve(it->second + wire.size());
        while (noise.size() < it->second) {
            const auto byte = static_cast<std::uint8_t>(rng.next() & 0xFF);
            if (byte != protocol::DLE) noise.push_back(byte);
        }
        noise.insert(noise.end(), wire.begin(), wire.end());
        wire = std::move(noise);
    }
    return wire;
}

// m_model is built from m_coefficients, so that member must stay declared before it. The options
// are copied, and setFaults() changes only this copy.
Responder::Responder(const Options& options)
    : m_options(options),
      m_coefficients(defaultCoefficients()),
      m_model(options.seed, m_coefficients),
      m_noise(options.seed ^ kNoiseStream) {
    m_model.setLightBlocked(options.shutterClosed);
}

Answer Responder::answer(std::span<const std::uint8_t> frame, std::uint32_t nowMs) {
    Answer answer;
    const std::optional<Request> request = decodeRequest(frame);
    if (!request) return answer;
    answer.understood = true;
    // The frame still counts as understood during a hang-up, but changes no state.
    if (m_hangingUp) return answer;
    const Faults& faults = m_options.faults;
    const bool silent = faults.silentTo.contains(request->code);
    auto& out = answer.transmissions;

    switch (request->code) {
        case protocol::CodeGetIdentification:
            if (!silent) {
                const std::string serial = m_options.serial.substr(0, 9);
                out.push_back(
                    reply(Reply::Identification, protocol::BuildIdentificationReply(serial)));
            }
            break;
        case protocol::CodeGetConfiguration:
            if (!silent) {
                out.push_back(
                    reply(Reply::Configuration, protocol::BuildConfigurationReply(m_coefficients)));
            }
            break;
        case protocol::CodePrepareMeasurement:
            // A new set-up ends any series still running.
            m_integrationTime = request->integrationTime;
            m_numAverages = request->numAverages;
            m_remaining = 0;
            // Silence suppresses only the reply; the new set-up has already taken hold.
            if (!silent) out.push_back(reply(Reply::Prepare, protocol::BuildPrepareReply()));
            break;
        case protocol::CodeStartMeasurement: {
            // Cleared before the silence check, so even a silenced start ends the running series.
            m_remaining = 0;
            if (silent) break;
            // A number of measurements of zero or below starts an empty series.
            m_remaining = std::max<int>(request->numMeasurements, 0);
            Transmission start;
            if (!faults.omitStartReply) start = reply(Reply::Start, protocol::BuildStartReply());
            // An unset optional does not equal 0, so this is taken only when zero was asked for.
            // The transmission is queued even without bytes, because it carries the hang-up flag.
            if (faults.hangUpAfterSpectrum == 0u) {
                start.hangUpAfter = true;
                m_hangingUp = true;
                m_remaining = 0;
                out.push_back(std::move(start));
                break;
            }
            if (!start.bytes.empty()) out.push_back(std::move(start));
            // For 3 measurements the first spectrum goes out here, leaving 2 for the next two
            // acknowledgements; a third gets nothing.
            if (m_remaining > 0) out.push_back(nextSpectrum(nowMs));
            break;
        }
        case protocol::CodeMeasurementAck:
            if (!silent && m_remaining > 0) out.push_back(nextSpectrum(nowMs));
            break;
        default:
            break;
    }
    return answer;
}

// The set-up and the count of spectra produced survive, so a hang-up limit keeps counting across
// hosts.
void Responder::hostClosed() {
    m_remaining = 0;
}

Transmission Responder::reply(Reply kind, std::vector<std::uint8_t> message) {
    Transmission t;
    t.bytes = applyFaults(kind, std::move(message), m_options.faults, m_noise);
    return t;
}

// At 5 ms and 10 averages this gives 50,000 microseconds. The cap is applied before rounding, so a
// huge integration time cannot overflow the integer.
std::chrono::microseconds Responder::exposureWait() const {
    if (!m_options.realtime) return std::chrono::microseconds{0};
    const double exposures = std::max<std::uint32_t>(m_numAverages, 1);
    const double ms = std::min(effectiveIntegrationTime(m_integrationTime) * exposures,
                               static_cast<double>(kLongestExposureWait.count()));
    return std::chrono::microseconds{static_cast<std::int64_t>(std::llround(ms * 1000.0))};
}

// Callers must check that m_remaining is above zero, since it is decremented unconditionally.
Transmission Responder::nextSpectrum(std::uint32_t nowMs) {
    --m_remaining;
    const Faults& faults = m_options.faults;
    const std::chrono::microseconds wait = exposureWait();
    // Whole milliseconds only: a wait of 7.5 ms adds 7. The unsigned sum wraps past 4294967295.
    const auto timestamp = static_cast<std::uint32_t>(
        nowMs + static_cast<std::uint32_t>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()));
    const std::uint32_t averages = m_numAverages;
    const bool averagedDue = averages > 1;
    // The inequality acts as an exclusive or: with the swap on, 8 averages give Measurement_Data
    // and 1 gives Averaged_Data.
    const bool sendAveraged = averagedDue != faults.swapSpectrumKind;
    const std::uint16_t echo = faults.echoAverages.value_or(static_cast<std::uint16_t>(averages));

    std::vector<std::uint8_t> message;
    if (sendAveraged) {
        const auto sums = m_model.sumOfExposures(m_integrationTime, averagedDue ? averages : 1);
        message = protocol::BuildAveragedData(timestamp, echo, sums);
    } else {
        // Also where Averaged_Data is due: one exposure, saturated as one. A
        // mean taken from the sum would inherit the sum's own saturation at
        // 4294967295 and come out near 1 for the most averages.
        const auto counts = m_model.exposure(m_integrationTime);
        message = protocol::BuildMeasurementData(timestamp, counts);
    }

    Transmission t = reply(Reply::Spectrum, std::move(message));
    t.delay = wait;
    t.spectrum = true;
    ++m_spectraProduced;
    // The count runs over all series and is not reset by a start. Comparing with >= also catches a
    // limit set later to a number already passed.
    if (faults.hangUpAfterSpectrum && m_spectraProduced >= *faults.hangUpAfterSpectrum) {
        t.hangUpAfter = true;
        m_hangingUp = true;
        m_remaining = 0;
    }
    return t;
}

}  // namespace sim
