#pragma once

// A spectrum after the lab's processing: what the operator chose to see and
// the dark and reference it was computed with.

#include <memory>
#include <vector>

#include "spectrum/display_mode.hpp"
#include "spectrum/record.hpp"

namespace spectrum {

/// The result of processing one spectrum. A point without a value (a ratio
/// with no meaning) is a quiet NaN: never drawn, written as an empty field.
struct ProcessedSpectrum {
    DisplayMode mode = DisplayMode::Counts;
    int boxcarHalfWidth = 0;
    std::shared_ptr<const Record> dark;       ///< null when none was used
    std::shared_ptr<const Record> reference;  ///< null when none was used
    std::vector<double> values;
};

}  // namespace spectrum
