/*
 * Looks up rows of the constexpr mode table, by enum value through a direct index or by one of its
 * text columns through a linear search.
 */
#include "spectrum/display_mode.hpp"

#include <cstddef>

namespace spectrum {

namespace {

// The table is indexed by the enum: a row out of place is a build error.
constexpr bool rowsInEnumOrder() {
    for (std::size_t i = 0; i < kDisplayModes.size(); ++i) {
        if (static_cast<std::size_t>(kDisplayModes[i].mode) != i) return false;
    }
    return true;
}
static_assert(rowsInEnumOrder(), "kDisplayModes must list the modes in the enum's order");

// The member pointer picks the column to compare. The match is exact, case included, and the first
// row wins.
template <typename Field>
std::optional<DisplayMode> find(std::string_view text, Field field) {
    for (const DisplayModeInfo& info : kDisplayModes) {
        if (info.*field == text) return info.mode;
    }
    return std::nullopt;
}

}  // namespace

const DisplayModeInfo& InfoOf(DisplayMode mode) {
    const auto i = static_cast<std::size_t>(mode);
    // A value outside the enum falls back to the Counts row, so the reference returned is valid
    // for any input.
    return i < kDisplayModes.size() ? kDisplayModes[i] : kDisplayModes[0];
}

std::optional<DisplayMode> ModeFromFileName(std::string_view name) {
    return find(name, &DisplayModeInfo::fileName);
}

std::optional<DisplayMode> ModeFromCommandWord(std::string_view word) {
    return find(word, &DisplayModeInfo::commandWord);
}

// Counts and DarkSubtracted share "COUNTS", so that text gives Counts, the earlier row.
std::optional<DisplayMode> ModeFromJcampUnits(std::string_view units) {
    return find(units, &DisplayModeInfo::jcampUnits);
}

std::string CommandWordList() {
    std::string out;
    for (std::size_t i = 0; i < kDisplayModes.size(); ++i) {
        // With four rows, i = 1 and 2 get ", " and i = 3 gets " or ".
        if (i > 0) out += i + 1 == kDisplayModes.size() ? " or " : ", ";
        out += kDisplayModes[i].commandWord;
    }
    return out;
}

}  // namespace spectrum
