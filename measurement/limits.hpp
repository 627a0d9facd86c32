#pragma once

// The settings a script or a command line may ask one spectrum for: the Python
// module and specscan-acquire refuse the same values with the same sentences.
// The window's boxes keep their own rules (they send what they parse).

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "link/receiver.hpp"
#include "outcome/result.hpp"

namespace measurement::limits {

/// The shortest exposure taken: far below any detector's, far above the
/// float32 denormals that would reach the instrument as 0.
constexpr double kMinIntegrationTimeMs = 0.001;
/// Integration time x averages: what one spectrum may take, leaving the rest
/// of the reply wait for the transfer of the longest message at 115200 baud.
constexpr double kMaxExposureMs = 9000.0;
static_assert(kMaxExposureMs + 1000.0 <= comlink::ReplyTimeoutMs);
/// The instrument echoes the number of averages in 16 bits.
constexpr std::int64_t kMinAverages = 1;
constexpr std::int64_t kMaxAverages = 65535;
/// The number of spectra of a series is a signed 16-bit number.
constexpr std::int64_t kMinSpectra = 1;
constexpr std::int64_t kMaxSpectra = 32767;

/// How the caller names the three settings ("averages", "--averages").
struct Names {
    std::string_view integrationTime;
    std::string_view averages;
    std::string_view spectra;
};

/// A number as the sentences show it: the shortest text that reads back as
/// it, without an exponent unless that would take many digits.
inline std::string numberText(double value) {
    char text[400];
    auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed).ptr;
    if (end - text > 12) end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

/// "NAME must be from LOW to HIGH": the start of the refusal of a whole number.
inline std::string wholeRangeText(std::string_view name, std::int64_t low, std::int64_t high) {
    return std::string(name) + " must be from " + std::to_string(low) + " to " +
           std::to_string(high);
}

inline std::string averagesRangeText(std::string_view name) {
    return wholeRangeText(name, kMinAverages, kMaxAverages);
}

inline std::string spectraRangeText(std::string_view name) {
    return wholeRangeText(name, kMinSpectra, kMaxSpectra);
}

/// Refuses settings out of range, naming the setting and what it may be.
inline outcome::Result<void> CheckSettings(double integrationTimeMs, std::int64_t averages,
                                           std::int64_t spectra, const Names& names) {
    if (!(integrationTimeMs >= kMinIntegrationTimeMs)) {
        return outcome::Fail(std::string(names.integrationTime) + " must be at least " +
                             numberText(kMinIntegrationTimeMs) + " ms, not " +
                             numberText(integrationTimeMs));
    }
    if (averages < kMinAverages || averages > kMaxAverages) {
        return outcome::Fail(averagesRangeText(names.averages) + ", not " +
                             std::to_string(averages));
    }
    if (spectra < kMinSpectra || spectra > kMaxSpectra) {
        return outcome::Fail(spectraRangeText(names.spectra) + ", not " + std::to_string(spectra));
    }
    const double exposure = integrationTimeMs * static_cast<double>(averages);
    if (!(exposure <= kMaxExposureMs)) {
        return outcome::Fail(std::string(names.integrationTime) + " x " +
                             std::string(names.averages) + " must be at most " +
                             numberText(kMaxExposureMs) +
                             " ms, so that each spectrum comes within "
                             "the " +
                             std::to_string(comlink::ReplyTimeoutMs / 1000) + " s reply wait; " +
                             numberText(integrationTimeMs) + " x " + std::to_string(averages) +
                             " is " + numberText(exposure) + " ms");
    }
    return {};
}

}  // namespace measurement::limits
