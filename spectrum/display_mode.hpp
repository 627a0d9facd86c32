#pragma once

// The display modes and everything that names them: one row per mode. The
// files, the command line, the menu, the chart's y axis and the processing
// all read their words from here, so a new mode is one row and its formula.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace spectrum {

/// What the chart and the files show of a spectrum.
enum class DisplayMode {
    Counts,          ///< the values as received
    DarkSubtracted,  ///< S - D
    Transmission,    ///< 100 x (S - D) / (R - D), in percent
    Absorbance,      ///< -log10((S - D) / (R - D))
};

/// How one mode is named wherever it appears.
struct DisplayModeInfo {
    DisplayMode mode;
    /// The Mode field of spectrum and series CSV files ("Dark Subtracted").
    std::string_view fileName;
    /// The word of --mode, the settings file and the Python module ("dark-subtracted").
    std::string_view commandWord;
    /// The menu item, also the mode's name in messages ("Transmission %").
    std::string_view menuText;
    /// The chart's y-axis title ("Transmission [%]").
    std::string_view axisTitle;
    /// What the values are in, in words, to compare overlays ("transmission in %").
    std::string_view unitsText;
    /// The Intensity Unit field of CSV files ("%").
    std::string_view csvUnits;
    /// ##YUNITS= of JCAMP-DX files, and the ##YFACTOR= that turns the written
    /// points into those units.
    std::string_view jcampUnits;
    std::string_view jcampYFactor;
    bool needsDark;
    bool needsReference;
};

/// Every mode, in the order of the menu and of the enum.
inline constexpr std::array<DisplayModeInfo, 4> kDisplayModes = {{
    {DisplayMode::Counts, "Counts", "counts", "Counts", "Counts", "counts", "counts", "COUNTS", "1",
     false, false},
    {DisplayMode::DarkSubtracted, "Dark Subtracted", "dark-subtracted", "Dark Subtracted", "Counts",
     "counts", "counts", "COUNTS", "1", true, false},
    {DisplayMode::Transmission, "Transmission", "transmission", "Transmission %",
     "Transmission [%]", "transmission in %", "%", "TRANSMITTANCE", "0.01", true, true},
    {DisplayMode::Absorbance, "Absorbance", "absorbance", "Absorbance", "Absorbance", "absorbance",
     "absorbance", "ABSORBANCE", "1", true, true},
}};

/// The row of a mode.
const DisplayModeInfo& InfoOf(DisplayMode mode);
/// The mode whose file name, command word or ##YUNITS= this is; nullopt when none.
std::optional<DisplayMode> ModeFromFileName(std::string_view name);
std::optional<DisplayMode> ModeFromCommandWord(std::string_view word);
std::optional<DisplayMode> ModeFromJcampUnits(std::string_view units);
/// The command words as a list for messages: "counts, dark-subtracted,
/// transmission or absorbance".
std::string CommandWordList();

}  // namespace spectrum
