#pragma once

// How our files write numbers, text and time, and read them back: the
// shortest form of a number that reads back exactly with a full stop whatever
// the locale, Latin-1 text kept byte for byte in UTF-8 lines, and local time
// as ISO 8601 with its offset. The spectrum files and the analysis files share
// them, so both write the same number the same way.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace spectrum::codec {

/// A point without a value.
inline constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();

namespace detail {
/// Appends what std::to_chars writes for value when value is a whole number
/// below 2^53 in magnitude or a multiple of 1/16 below 2^43, and returns true;
/// appends nothing and returns false for any other value.
bool AppendSimpleNumber(std::string& out, double value);
}  // namespace detail

/// Appends the shortest text that reads back to value exactly.
template <typename T>
void AppendNumber(std::string& out, T value) {
    // Counts, sums and means over a few exposures are written without the
    // general shortest-digits search, byte for byte as it would write them.
    if constexpr (std::is_same_v<T, double>) {
        if (detail::AppendSimpleNumber(out, value)) return;
    }
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

/// The shortest text that reads back to value exactly.
template <typename T>
std::string NumberText(T value) {
    std::string out;
    AppendNumber(out, value);
    return out;
}

/// A value without meaning (NaN, or an infinity no reader takes) is an empty
/// field: appends nothing.
void AppendValue(std::string& out, double value);

/// The shortest text that reads back to value exactly; empty when it is not
/// finite. The float form writes a float32 as itself: 5.8, not 5.800000190734863.
std::string FormatNumber(double value);
std::string FormatNumber(float value);

/// The number a whole text is; nullopt for anything else, an empty text included.
template <typename T>
std::optional<T> ParseNumber(std::string_view text) {
    T value{};
    if (text.empty()) return std::nullopt;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

/// A field's value: an empty field is a point without a value (NaN).
std::optional<double> ParseValue(std::string_view text);

/// Latin-1 bytes as UTF-8, with what would break a line or a label escaped:
/// control characters, '\', '$' (JCAMP-DX comments start with "$$") and a
/// space at either end. UnescapeText gives the bytes back.
std::string EscapeText(std::string_view latin1);
std::string UnescapeText(std::string_view text);

/// The text without spaces and tabs at either end (nor a '\r' at its end).
std::string_view Trimmed(std::string_view text);
/// The text with ASCII letters in upper case.
std::string Upper(std::string_view text);

/// Time as ISO 8601 in the local time zone, with milliseconds and the offset,
/// e.g. 2026-12-16T21:05:12.345+01:00.
std::string IsoTime(std::int64_t utcMs);
/// Reads an IsoTime text (any offset, or Z) back to ms since 1970-01-01 UTC.
std::optional<std::int64_t> ParseIsoTime(std::string_view text);
/// Local date and time for a file name, e.g. 20261216-210512.
std::string FileStamp(std::int64_t utcMs);

}  // namespace spectrum::codec
