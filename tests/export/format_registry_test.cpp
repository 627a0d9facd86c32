// The format registry: every format is reachable by its word, its extensions
// and its filter, and its reader takes what its writer wrote.
#include "export/format_registry.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <set>

#include "tests/export/sample.hpp"

namespace {

using exporting::FileFormat;
using exporting::FormatId;

TEST(FormatRegistry, NoTwoFormatsShareAWordAnExtensionOrAFilter) {
    std::set<std::string_view> words, extensions, filters;
    for (const FileFormat& format : exporting::FileFormats()) {
        EXPECT_TRUE(words.insert(format.word).second) << format.word;
        EXPECT_EQ(&exporting::FormatOf(format.id), &format);
        EXPECT_EQ(exporting::FormatOfWord(format.word), &format);
        for (std::string_view extension : format.nameExtensions) {
            EXPECT_TRUE(extensions.insert(extension).second) << extension;
            EXPECT_EQ(exporting::FormatOfExtension(extension), &format) << extension;
        }
        if (!format.dialogFilter.empty()) {
            EXPECT_TRUE(filters.insert(format.dialogFilter).second) << format.dialogFilter;
            EXPECT_EQ(exporting::FormatOfDialogFilter(format.dialogFilter), &format);
            // Save Spectrum As adds the extension it writes to a bare name.
            EXPECT_EQ(exporting::FormatOfExtension(format.extension.substr(1)), &format);
        }
    }
    EXPECT_EQ(exporting::FormatOfExtension("JDX"), &exporting::FormatOf(FormatId::Jcamp));
    EXPECT_EQ(exporting::FormatOfExtension("txt"), nullptr);
    EXPECT_EQ(exporting::FormatOfExtension(""), nullptr);
    EXPECT_EQ(exporting::FormatOfWord(""), nullptr);
    EXPECT_EQ(exporting::FormatWords(", ", " and "), "csv, jcamp and series");
}

TEST(FormatRegistry, EachReaderTakesWhatItsWriterWrote) {
    for (const bool processed : {false, true}) {
        auto record = exporttest::sampleRecord(spectrum::Kind::Averaged);
        exporting::SavedSpectrum saved{record, std::nullopt};
        if (processed) saved.processed = exporttest::sampleProcessing(*record);
        for (const FileFormat& format : exporting::FileFormats()) {
            const std::string bytes = format.perSeries
                                          ? format.writeHeader(saved) + format.write(saved)
                                          : format.write(saved);
            const auto loaded = format.read(bytes);
            ASSERT_TRUE(loaded) << format.word << ": " << loaded.error().message;
            EXPECT_EQ(loaded->index(), static_cast<std::size_t>(format.id)) << format.word;
            // Another format's bytes are refused, not misread.
            for (const FileFormat& other : exporting::FileFormats()) {
                if (other.id == format.id || other.perSeries != format.perSeries) continue;
                EXPECT_FALSE(other.read(bytes)) << format.word << " read as " << other.word;
            }
        }
    }
}

}  // namespace
