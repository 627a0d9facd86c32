#pragma once

// Why a reader refused a file. A reader gives back
// outcome::Result<File, LoadError>: the file read, or its refusal.

#include <string>

#include "outcome/result.hpp"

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

}  // namespace exporting
