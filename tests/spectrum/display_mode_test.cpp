// The table of display modes: every word read back names the mode that wrote
// it, and no two modes share a word a file or the command line is read by.
#include "spectrum/display_mode.hpp"

#include <gtest/gtest.h>

#include <set>

namespace {

using spectrum::DisplayMode;
using spectrum::kDisplayModes;

TEST(DisplayModes, EveryWordReadsBackAsItsMode) {
    for (const auto& info : kDisplayModes) {
        EXPECT_EQ(&spectrum::InfoOf(info.mode), &info);
        EXPECT_EQ(spectrum::ModeFromFileName(info.fileName), info.mode) << info.fileName;
        EXPECT_EQ(spectrum::ModeFromCommandWord(info.commandWord), info.mode) << info.commandWord;
        // Modes in the same units share ##YUNITS=; it reads back as the first of them.
        const auto byUnits = spectrum::ModeFromJcampUnits(info.jcampUnits);
        ASSERT_TRUE(byUnits.has_value()) << info.jcampUnits;
        EXPECT_EQ(spectrum::InfoOf(*byUnits).unitsText, info.unitsText);
    }
    EXPECT_EQ(spectrum::ModeFromCommandWord("Counts"), std::nullopt);
    EXPECT_EQ(spectrum::ModeFromFileName("counts"), std::nullopt);
    EXPECT_EQ(spectrum::ModeFromJcampUnits(""), std::nullopt);
}

TEST(DisplayModes, NoTwoModesShareAFileNameOrACommandWord) {
    std::set<std::string_view> fileNames, commandWords, menuTexts;
    for (const auto& info : kDisplayModes) {
        EXPECT_TRUE(fileNames.insert(info.fileName).second) << info.fileName;
        EXPECT_TRUE(commandWords.insert(info.commandWord).second) << info.commandWord;
        EXPECT_TRUE(menuTexts.insert(info.menuText).second) << info.menuText;
    }
}

TEST(DisplayModes, ARatioNeedsAReferenceAndEveryReferenceADark) {
    for (const auto& info : kDisplayModes) {
        if (info.needsReference) EXPECT_TRUE(info.needsDark) << info.commandWord;
    }
    EXPECT_FALSE(spectrum::InfoOf(DisplayMode::Counts).needsDark);
    EXPECT_TRUE(spectrum::InfoOf(DisplayMode::Absorbance).needsReference);
    EXPECT_EQ(spectrum::CommandWordList(), "counts, dark-subtracted, transmission or absorbance");
}

}  // namespace
