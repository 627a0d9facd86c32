#pragma once

// What a reader gives back: the file read, or why it was refused.

#include <optional>
#include <string>

namespace exporting {

/// Why a file was refused.
enum class LoadFailure {
    Unreadable,   ///< the file could not be opened or read
    NotOurs,      ///< not a file as specscan writes it
    CutShort,     ///< fewer rows than pixels, or a broken row
    PixelCount,   ///< a spectrum of another number of pixels
    Calibration,  ///< taken with another calibration
};

/// A refusal: its reason and a sentence for the operator.
struct LoadError {
    LoadFailure reason = LoadFailure::NotOurs;
    std::string message;
};

/// A value or the reason there is none.
template <typename T>
struct Loaded {
    std::optional<T> value;
    LoadError error;  ///< meaningful when value is empty

    explicit operator bool() const { return value.has_value(); }
};

}  // namespace exporting
