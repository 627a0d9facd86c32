/*
 * Formats finite numbers through std::to_chars, which ignores the locale, and turns infinities and
 * NaN into an empty string.
 */
#include "analysis/numbers.hpp"

#include <charconv>
#include <cmath>

namespace analysis {

std::string FormatNumber(double value) {
    if (!std::isfinite(value)) return {};
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    // to_chars writes no terminating null, so result.ptr marks the end.
    return std::string(buffer, result.ptr);
}

std::string FormatNumber(float value) {
    if (!std::isfinite(value)) return {};
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

}  // namespace analysis
