// The format registry: every format is reachable by its word, its extensions
// and its filter, and its reader takes what its writer wrote.
#include "export/format_registry.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <set>

#include "tests/export/sample.hpp"

namespace {

using exporting::FileFormat;

TEST(FormatRegistry, NoTwoFormatsShareAWordAnExtensionOrAFilter) {
    std::set<std::string_view> words, extensions, filters;
    for (const FileFormat& format : exporting::FileFormats()) {
        EXPECT_TRUE(words.insert(format.word).second) << format.word;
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
    EXPECT_EQ(exporting::FormatOfExtension("JDX"), exporting::FormatOfWord("jcamp"));
    EXPECT_NE(exporting::FormatOfWord("jcamp"), nullptr);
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
            EXPECT_TRUE(loaded->has_value()) << format.word;
            if (format.readSpectrum) {
                // A whole spectrum comes back: the record's own values and its
                // saturation, whatever was plotted.
                const auto whole = format.readSpectrum(bytes);
                ASSERT_TRUE(whole) << format.word << ": " << whole.error().message;
                EXPECT_EQ(whole->record.values, record->values) << format.word;
                EXPECT_EQ(whole->record.saturated, record->saturated) << format.word;
            }
            // Another format's bytes are refused, not misread.
            for (const FileFormat& other : exporting::FileFormats()) {
                if (&other == &format || other.perSeries != format.perSeries) continue;
                EXPECT_FALSE(other.read(bytes)) << format.word << " read as " << other.word;
                if (other.readSpectrum) {
                    EXPECT_FALSE(other.readSpectrum(bytes))
                        << format.word << " read as " << other.word;
                }
            }
        }
    }
}

// What the command line, the file dialogs and the Python module show is made
// from the registry; these are the texts they show today.
TEST(FormatRegistry, TheTextsMadeFromItAreThoseShown) {
    EXPECT_EQ(exporting::FormatWords(",", ","), "csv,jcamp,series");
    EXPECT_EQ(exporting::SaveFilters(), "Spectrum CSV (*.csv);;JCAMP-DX (*.jdx *.dx)");
    EXPECT_EQ(exporting::LoadSpectrumFilters(), "Spectrum CSV (*.csv)");
    EXPECT_EQ(exporting::SpectrumExtensionsText(), ".csv or .jdx (also .dx, .jcamp)");
}

// A choice of formats is a set of the registry's entries: the default is the
// formats marked so, and a word of none chooses nothing.
TEST(FormatRegistry, AChoiceIsASetOfItsEntries) {
    const exporting::Formats defaults;
    exporting::Formats none = exporting::Formats::None();
    for (const FileFormat& format : exporting::FileFormats()) {
        EXPECT_EQ(defaults.has(format), format.chosenByDefault) << format.word;
        EXPECT_FALSE(none.has(format)) << format.word;
        EXPECT_TRUE(exporting::Formats::Of({format.word}).has(format)) << format.word;
        EXPECT_EQ(exporting::Formats::Of({format.word}).chosen(),
                  std::vector<const FileFormat*>{&format});
    }
    EXPECT_EQ(exporting::Formats::Of({"png"}), none);
    const FileFormat stranger = exporting::FileFormats().front();  // a copy, not an entry
    none.add(stranger);
    EXPECT_EQ(none, exporting::Formats::None());
    EXPECT_FALSE(defaults.has(stranger));
}

}  // namespace
