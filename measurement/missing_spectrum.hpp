#pragma once

// Why a spectrum of a series did not come, in the words the Python module and
// specscan-acquire both use.

#include <cstdint>
#include <string>

#include "link/receiver.hpp"
#include "protocol/protocol.hpp"

namespace measurement {

/// Whether the missing spectrum index timed out or came as something else,
/// told from what the receive buffer still holds for it: too little is a
/// time-out, enough is a message that was no spectrum. Valid only while the
/// consumers are told of the missing spectrum.
struct MissingSpectrum {
    bool timedOut = true;
    std::string reason;
};

inline MissingSpectrum WhyMissing(int index, bool averaged) {
    const auto size = static_cast<std::int32_t>(averaged ? protocol::AveragedDataSize
                                                         : protocol::MeasurementDataSize);
    const std::string which = "spectrum " + std::to_string(index);
    if (comlink::UnreadCount() < size) {
        return {true, which + " did not come within " +
                          std::to_string(comlink::ReplyTimeoutMs / 1000) + " s"};
    }
    return {false, which + " came as a message that is no spectrum"};
}

}  // namespace measurement
