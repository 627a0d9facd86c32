// The bytes each format writes today, pinned by their digest: any change to a
// writer's output, however small, shows here. The software's name carries the
// version and is replaced wherever it appears; the time zone is fixed to UTC.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <cstdlib>
#include <ctime>
#include <string>

#include "export/formats.hpp"
#include "tests/export/sample.hpp"

namespace {

using exporting::SavedSpectrum;
using spectrum::DisplayMode;
using spectrum::Kind;

// Writes sample spectra through the spectrum CSV, JCAMP and series CSV writers and compares a
// SHA-256 digest of each output with the one stored in its case. A case picks the kind of record
// and, optionally, a display mode; savedOf turns it into a spectrum, the writer under test gives
// the bytes, and digestOf reduces them to hex. The fixture sets the process time zone before each
// test body runs. A mismatch shows only that bytes changed, not which ones.
struct GoldenCase {
    const char* name;
    Kind kind;
    std::optional<DisplayMode> mode;  ///< none: the record's own values
    const char* spectrumCsv;
    const char* jcamp;
    const char* seriesCsv;
};

SavedSpectrum savedOf(const GoldenCase& c, int index) {
    auto record = exporttest::sampleRecord(c.kind, index);
    SavedSpectrum saved{record, std::nullopt};
    // The processing is sampled from the record alone, so the mode has to be set afterwards.
    // Without a mode, processed stays empty.
    if (c.mode) {
        saved.processed = exporttest::sampleProcessing(*record);
        saved.processed->mode = *c.mode;
        // The inputs are trimmed to suit the mode: DarkSubtracted loses its reference, Counts
        // loses both dark and reference, and Transmission and Absorbance keep what the sample
        // gave.
        if (*c.mode == DisplayMode::DarkSubtracted) saved.processed->reference = nullptr;
        if (*c.mode == DisplayMode::Counts) {
            saved.processed->dark = nullptr;
            saved.processed->reference = nullptr;
        }
    }
    return saved;
}

// Takes its own copy of the bytes, since the replacement edits them in place. The result is 64
// lowercase hex digits.
std::string digestOf(std::string bytes) {
    // Each search resumes where the last replacement began, as the string may have changed length
    // and earlier text is already done.
    for (auto at = bytes.find(exporting::SoftwareName()); at != std::string::npos;
         at = bytes.find(exporting::SoftwareName(), at)) {
        bytes.replace(at, exporting::SoftwareName().size(), "SOFTWARE");
    }
    // The view copies nothing and carries an explicit size, so a zero byte would not cut the input
    // short.
    return QCryptographicHash::hash(QByteArrayView(bytes.data(), qsizetype(bytes.size())),
                                    QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

class Golden : public testing::TestWithParam<GoldenCase> {
  protected:
    void SetUp() override {
        // The 1 overwrites a TZ already set. UTC0 is the POSIX form, a name with offset zero,
        // which needs no zone database; tzset makes the C library take it up.
        setenv("TZ", "UTC0", 1);
        tzset();
    }
    void TearDown() override {
        unsetenv("TZ");
        tzset();
    }
};

TEST_P(Golden, SpectrumCsvBytes) {
    EXPECT_EQ(digestOf(exporting::WriteSpectrumCsv(savedOf(GetParam(), 3))),
              GetParam().spectrumCsv);
}

TEST_P(Golden, JcampBytes) {
    EXPECT_EQ(digestOf(exporting::WriteJcamp(savedOf(GetParam(), 3))), GetParam().jcamp);
}

TEST_P(Golden, SeriesCsvBytes) {
    const SavedSpectrum first = savedOf(GetParam(), 0);
    // One header, then rows for index 0 and index 1, so the digest also covers how consecutive
    // rows join.
    std::string bytes = exporting::WriteSeriesHeader(first) + exporting::WriteSeriesRow(first) +
                        exporting::WriteSeriesRow(savedOf(GetParam(), 1));
    EXPECT_EQ(digestOf(std::move(bytes)), GetParam().seriesCsv);
}

// Six cases through three tests give 18 digests, listed in each case as spectrum CSV, JCAMP,
// series CSV. After an intended change of output, the failure message prints the new digest to
// store. Case names become part of the test names, as in Export/Golden.JcampBytes/absorbance, so
// they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Export, Golden,
    testing::Values(GoldenCase{"single_exposure", Kind::SingleExposure, std::nullopt,
                               "b893f87eec80c8dc8d61fe761d28ccf50383a832bdea0d6118b314ba4644e03a",
                               "6b84ec01d2fab18c62e06aec3535024ccb14413251f87632c09474cd660638f9",
                               "a82c0ee142a0a6a414c9ee787d4f25f4db66cdc4cb11ea7e6e65fe005519eb50"},
                    GoldenCase{"averaged", Kind::Averaged, std::nullopt,
                               "4083ea3fe8b1e0cb7ff77d9e849bc43ff771d486683f3d77faf2bb63d9dbbb9a",
                               "b5fc27259e3a1759a431381aa248e8b08013c62d31f5295162a7be1cb539bdf1",
                               "4e0884d29840db8e1c6ac4f4d0051bed49cdfda29a874e684cde6d1bb7861d67"},
                    GoldenCase{"counts_boxcar", Kind::SingleExposure, DisplayMode::Counts,
                               "506c27429da8902c1b5cb72c99304fd5c99e7dbbad1c88b30db6caef80eb89f4",
                               "f1485d2b6a05ed0317b795bd99cde00522401e26bccc2bb6688b573c0ca23fb4",
                               "8e9a838da5dce00d560128ac343931e6e6a9bf3948c1f111e543c6d66951b8cc"},
                    GoldenCase{"dark_subtracted", Kind::SingleExposure, DisplayMode::DarkSubtracted,
                               "d940e7c2518983f03c2fbc01cbcc4518fce4ac8822bf93965989f833c8e21add",
                               "99c4e93ffa8b79d769d6575ef23937f4df3c4c56467db3081c44293b75bde377",
                               "ebbe9afa269278b0f6fc3ce36b1e9fb0e8b5601ce6efbb103882d8eca8c5246e"},
                    GoldenCase{"transmission", Kind::Averaged, DisplayMode::Transmission,
                               "9d278d1c108ae60489a64e4a07e5bfb498ed556c9c21c4dc1aeab35d333e0fdb",
                               "9c2fdc4f979046011f1207b937746b45d53356409eb6138e9ed68f0f6f70fdf5",
                               "f820f6b5845c26088f4e655f7b3998014f0295637084da65ada092a398f8172d"},
                    GoldenCase{"absorbance", Kind::Averaged, DisplayMode::Absorbance,
                               "7c1fd1c97848acd92c15b6051b91d16c802954efb1681e31d5f82f6055b479b5",
                               "1ec76c4540c106ab9fce2008e9e2529a6e173f212a44ece7bbd0c7cc3c957e38",
                               "edf7cc8b414b58a611dddf41dfe71964ab1c16c9d7a012a128de27f7a938e9e6"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
