// The three file formats: what they write, that every value and every
// metadata field reads back exactly, and which files the readers refuse.
#include "export/formats.hpp"

#include <gtest/gtest.h>

#include <QLocale>
#include <bit>
#include <clocale>
#include <cmath>
#include <locale>
#include <sstream>

#include "tests/export/same_values.hpp"
#include "tests/export/sample.hpp"

namespace {

using exporting::LoadFailure;
using exporting::SavedSpectrum;
using spectrum::Kind;

using exporttest::expectSameValues;
using exporttest::sameBits;

// getline drops each line feed, and a text that ends in one yields no empty element after it. So
// back() is the last written line, but a carriage return before the line feed would stay in the
// string.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// serial is a std::string, not a const char*, so that a case can give its length and carry raw
// bytes. name becomes the suffix of the test's name, so it has to be unique in the suite and made
// of letters, digits and underscores.
struct RoundTripCase {
    const char* name;
    Kind kind;
    bool processed;
    std::string serial;
};

// The index is fixed at 3. SeriesCsvReadsBackEveryRow builds its own records instead, because it
// needs a different index in each row.
SavedSpectrum savedOf(const RoundTripCase& c) {
    auto record = exporttest::sampleRecord(c.kind, 3, c.serial);
    SavedSpectrum saved{record, std::nullopt};
    if (c.processed) saved.processed = exporttest::sampleProcessing(*record);
    return saved;
}

class RoundTrip : public testing::TestWithParam<RoundTripCase> {};

// The record is compared field by field with the one written, once in its own form and once
// through the plotted intensity, so that a value kept in one column and lost in another is
// noticed.
TEST_P(RoundTrip, SpectrumCsvReadsBackEveryValueAndField) {
    const SavedSpectrum saved = savedOf(GetParam());
    const spectrum::Record& r = *saved.record;
    const std::string csv = exporting::WriteSpectrumCsv(saved);
    // The writer puts no byte order mark in front, though the reader takes one, as
    // TakesAByteOrderMarkAndWindowsLineEnds checks.
    ASSERT_FALSE(csv.starts_with("\xEF\xBB\xBF"));

    const auto loaded = exporting::ReadSpectrumCsv(csv);
    ASSERT_TRUE(loaded) << loaded.error().message;
    const exporting::SpectrumFile& file = *loaded;
    EXPECT_EQ(file.metadata, exporting::MetadataOf(saved));
    EXPECT_EQ(file.record.kind, r.kind);
    EXPECT_EQ(file.record.counts, r.counts);
    EXPECT_EQ(file.record.sums, r.sums);
    EXPECT_EQ(file.record.saturated, r.saturated);
    EXPECT_EQ(file.record.saturatedCount, r.saturatedCount);
    EXPECT_EQ(file.record.serialNumber, r.serialNumber);
    EXPECT_EQ(file.record.hostTimeMs, r.hostTimeMs);
    EXPECT_EQ(file.record.instrumentTimestamp, r.instrumentTimestamp);
    EXPECT_EQ(file.record.index, r.index);
    // The axis is rebuilt from the coefficients in the metadata, while file.wavelengths below
    // holds the column as read. Both are checked because CheckCalibration compares both.
    EXPECT_TRUE(file.record.axis->matches(r.coefficients()));
    expectSameValues(file.record.values, r.values);
    expectSameValues(file.wavelengths,
                     std::vector<double>(r.axis->values().begin(), r.axis->values().end()));
    // A processed spectrum has pixels without a value, held as NaN. NaN is unequal to itself, so a
    // plain EXPECT_EQ on the vectors would fail here even after an exact round trip.
    expectSameValues(file.intensity, exporting::PlottedValues(saved));
    EXPECT_TRUE(exporting::CheckCalibration(file, *r.axis).has_value());
    // This has to be an ASSERT: the block below dereferences file.processed whenever
    // saved.processed is set, and must not run if the reader lost it.
    ASSERT_EQ(file.processed.has_value(), saved.processed.has_value());
    if (saved.processed) {
        const auto& p = *file.processed;
        EXPECT_EQ(p.mode, saved.processed->mode);
        EXPECT_EQ(p.boxcarHalfWidth, saved.processed->boxcarHalfWidth);
        expectSameValues(p.values, saved.processed->values);
        // The dark and the reference are optional parts of the processing and are dereferenced
        // below, so a missing one ends the test here.
        ASSERT_TRUE(p.dark && p.reference);
        expectSameValues(p.dark->values, saved.processed->dark->values);
        expectSameValues(p.reference->values, saved.processed->reference->values);
        EXPECT_EQ(p.dark->integrationTimeMs, saved.processed->dark->integrationTimeMs);
        EXPECT_EQ(p.dark->hostTimeMs, saved.processed->dark->hostTimeMs);
        EXPECT_EQ(p.reference->averagesRequested, saved.processed->reference->averagesRequested);
    }
}

// Checks the text itself first, its fixed opening labels, line length and closing label, and then
// what ReadJcamp makes of it. Unlike the spectrum CSV, this format drops pixels without a value,
// so the expected points are built by the same rule.
TEST_P(RoundTrip, JcampReadsBackEveryWrittenPointAndField) {
    const SavedSpectrum saved = savedOf(GetParam());
    const std::string jdx = exporting::WriteJcamp(saved);
    const auto all = lines(jdx);
    ASSERT_TRUE(all.front().starts_with("##TITLE="));
    EXPECT_EQ(all[1], "##JCAMP-DX=5.01");
    EXPECT_EQ(all[2], "##DATA TYPE=UV/VIS SPECTRUM");
    EXPECT_EQ(all[3], "##DATA CLASS=XYPOINTS");
    EXPECT_EQ(all.back(), "##END=");
    // Long fields are the ones at risk here, which is why the odd serial number, with bytes that
    // need escaping, also runs through this test.
    for (const auto& line : all) EXPECT_LE(line.size(), 80u) << line;  // the format's limit
    // A plain serial number leaves room for the time in the title.
    if (std::string_view(GetParam().name) != "odd_serial") {
        EXPECT_TRUE(all.front().ends_with(exporting::IsoTime(saved.record->hostTimeMs)))
            << all.front();
    }

    const auto loaded = exporting::ReadJcamp(jdx);
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(loaded->metadata, exporting::MetadataOf(saved));
    // The processing that sampleProcessing makes is in absorbance mode. JcampUnits covers the
    // units of the other modes.
    EXPECT_EQ(loaded->yUnits, saved.processed ? "ABSORBANCE" : "COUNTS");
    // Points without a value are left out; the others keep x and y exactly.
    std::vector<double> x, y;
    const auto& plotted = exporting::PlottedValues(saved);
    for (std::size_t i = 0; i < plotted.size(); ++i) {
        // x is skipped together with y. Were only y skipped, every point after the first gap would
        // be paired with the wavelength of an earlier pixel.
        if (std::isnan(plotted[i])) continue;
        x.push_back((*saved.record->axis)[i]);
        y.push_back(plotted[i]);
    }
    // The sample processing leaves 21 pixels without a value, so 2048 - 21 = 2027 points are
    // written. An unprocessed record keeps all 2048.
    EXPECT_EQ(loaded->x.size(), saved.processed ? 2048u - 21u : 2048u);
    expectSameValues(loaded->x, x);
    expectSameValues(loaded->y, y);
    // ##NPOINTS= counts the points written and not the pixels: 2027 for the processed cases. The
    // line feed in the search text keeps a longer number from matching.
    EXPECT_NE(jdx.find("##NPOINTS=" + std::to_string(x.size()) + "\n"), std::string::npos);
}

// Builds a file the way a series grows, one header and then a row for each spectrum, and checks
// that what differs between spectra comes back from the rows and what they share from the
// metadata.
TEST_P(RoundTrip, SeriesCsvReadsBackEveryRow) {
    const RoundTripCase& c = GetParam();
    std::vector<SavedSpectrum> series;
    std::string text;
    for (int index = 1; index <= 3; ++index) {
        auto record = exporttest::sampleRecord(c.kind, index, c.serial);
        SavedSpectrum saved{record, std::nullopt};
        if (c.processed) saved.processed = exporttest::sampleProcessing(*record);
        // The header is made once, from the first spectrum, and has to stand before the first row.
        // The later spectra must share its kind, axis and processing, since the header describes
        // them all.
        if (index == 1) text = exporting::WriteSeriesHeader(saved);
        text += exporting::WriteSeriesRow(saved);
        series.push_back(saved);
    }
    const auto loaded = exporting::ReadSeriesCsv(text);
    ASSERT_TRUE(loaded) << loaded.error().message;
    exporting::Metadata expected = exporting::MetadataOf(series[0]);
    // MetadataOf describes one spectrum and fills these four fields. The series reader leaves them
    // at 0, so the expected value has to be cleared before the two can be equal.
    expected.instrumentTimestamp = 0;  // the fields of one spectrum are in its row
    expected.averagesEcho = 0;
    expected.index = 0;
    expected.saturatedCount = 0;
    EXPECT_EQ(loaded->metadata, expected);
    const auto& axis = series[0].record->axis->values();
    expectSameValues(loaded->wavelengths, std::vector<double>(axis.begin(), axis.end()));
    ASSERT_EQ(loaded->rows.size(), 3u);
    EXPECT_FALSE(loaded->lastLineCut);
    for (std::size_t k = 0; k < 3; ++k) {
        const auto& row = loaded->rows[k];
        const spectrum::Record& r = *series[k].record;
        EXPECT_EQ(row.index, r.index);
        EXPECT_EQ(row.hostTimeMs, r.hostTimeMs);
        EXPECT_EQ(row.instrumentTimestamp, r.instrumentTimestamp);
        EXPECT_EQ(row.integrationTimeMs, r.integrationTimeMs);
        EXPECT_EQ(row.averages, r.averagesRequested);
        EXPECT_EQ(row.saturatedCount, r.saturatedCount);
        // The echo is optional in a row because a file may lack that column. Comparing with a
        // filled optional also fails if the value is missing.
        EXPECT_EQ(row.averagesEcho, std::optional<std::uint16_t>(r.averagesEcho));
        expectSameValues(row.values, exporting::PlottedValues(series[k]));
        if (c.processed) {
            expectSameValues(row.raw, r.values);
        } else {
            // Without processing the plotted values are the record's own, so the file has no
            // second set and raw stays empty instead of repeating values.
            EXPECT_TRUE(row.raw.empty());
        }
    }
}

// The odd serial number is 12 bytes long and holds the four characters \x41 as plain text, which
// look like an escape. A reader that decoded them as one would give back "A" and fail the metadata
// check.
INSTANTIATE_TEST_SUITE_P(
    Export, RoundTrip,
    testing::Values(RoundTripCase{"single_exposure", Kind::SingleExposure, false, "SPX204817"},
                    RoundTripCase{"averaged", Kind::Averaged, false, "SPX204817"},
                    RoundTripCase{"averaged_absorbance", Kind::Averaged, true, "SPX204817"},
                    // Latin-1 bytes, a line break, '$$', '\' and edge spaces
                    RoundTripCase{"odd_serial", Kind::SingleExposure, true,
                                  std::string(" A\xE9\n$$\\x41\x01 ", 12)},
                    RoundTripCase{"empty_serial", Kind::SingleExposure, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SpectrumCsv, WritesTheDocumentedLayout) {
    auto record = exporttest::sampleRecord(Kind::Averaged);
    const auto all = lines(exporting::WriteSpectrumCsv({record, std::nullopt}));
    EXPECT_EQ(all[0], "# Software: " + exporting::SoftwareName());
    // rfind with position 0 can match only at the very start, so this tests for a prefix and
    // leaves the rest of the name free to change.
    EXPECT_EQ(exporting::SoftwareName().rfind("specscan ", 0), 0u);
    const auto header =
        std::find_if(all.begin(), all.end(), [](const std::string& l) { return l[0] != '#'; });
    // Ends the test if there is no column line, because header is dereferenced and indexed below.
    ASSERT_NE(header, all.end());
    EXPECT_EQ(*header, "Pixel,Wavelength,Intensity,Sum,Saturated");
    // One line of column names and 2048 pixel rows make 2049.
    EXPECT_EQ(all.end() - header, 2049);
    // The search stops at the column line and returns header when nothing is found. A field
    // written after the data would therefore count as missing.
    EXPECT_NE(std::find(all.begin(), header, "# Kind: Averaged"), header);
    EXPECT_NE(std::find(all.begin(), header, "# Coefficient 0: 199.87654"), header);
    EXPECT_NE(std::find(all.begin(), header, "# Averages Requested: 7"), header);
    EXPECT_NE(std::find(all.begin(), header, "# Saturated Pixels: 5"), header);
    // Pixel 7 is saturated: its mean is 65535 and its flag is 1.
    EXPECT_EQ(header[8].substr(header[8].find(',', 2)), ",65535,458745,1");
}

// Changes the zone of the whole process, so it uses EXPECT throughout: an ASSERT that failed would
// return before TZ is removed at the end.
TEST(IsoTime, WritesTheOffsetAndReadsBackEveryZone) {
    // In POSIX zone strings the sign counts westward: CET-1 is one hour ahead of UTC and NST+3:30
    // is three and a half hours behind. The times below cover both the winter and the summer
    // offset of the CET rule, and time 0 falls in 1969 in the NST zone.
    for (const char* zone : {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "NST+3:30"}) {
        setenv("TZ", zone, 1);
        tzset();
        for (const std::int64_t ms :
             {std::int64_t{0}, std::int64_t{1797455112345}, std::int64_t{1782000000999}}) {
            const std::string text = exporting::IsoTime(ms);
            // Ten characters of date, the T, eight of time, four of milliseconds and six of offset
            // make 29. The offset is written in full even for UTC, as +00:00 and not Z.
            EXPECT_EQ(text.size(), 29u) << text;
            EXPECT_EQ(exporting::ParseIsoTime(text), ms) << zone << " " << text;
        }
    }
    // The text expected below holds an offset, so the zone has to be fixed first. The ParseIsoTime
    // checks don't depend on it, because their texts carry their own.
    setenv("TZ", "UTC0", 1);
    tzset();
    EXPECT_EQ(exporting::IsoTime(1797455112345), "2026-12-16T21:05:12.345+00:00");
    // 22:05 at one hour ahead of UTC is the same instant as 21:05 UTC, so the offset has to be
    // subtracted.
    EXPECT_EQ(exporting::ParseIsoTime("2026-12-16T22:05:12.345+01:00"), 1797455112345);
    EXPECT_EQ(exporting::ParseIsoTime("2026-12-16T21:05:12.345Z"), 1797455112345);
    // In order: nothing at all, no time, month 13, no zone, a point without digits, an offset hour
    // of one digit, and a letter in the year.
    for (const char* bad :
         {"", "2026-12-16", "2026-13-16T20:25:12Z", "2026-12-16T20:25:12", "2026-12-16T20:25:12.Z",
          "2026-12-16T20:25:12+1:00", "x026-12-16T20:25:12Z"}) {
        EXPECT_FALSE(exporting::ParseIsoTime(bad).has_value()) << bad;
    }
    unsetenv("TZ");
    tzset();
}

// A numpunct whose decimal point is a comma, as some locales have.
struct CommaDecimal : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // The grouping string holds the number 3 as a character and not the digit '3': groups of
    // three. A stream using this facet writes 1234567.5 as 1.234.567,5, so whole numbers such as
    // 2048 would be damaged too.
    std::string do_grouping() const override { return "\3"; }
};

// Three locales are switched because numbers can be formatted through any of them: the C++ global
// one, Qt's default and the C library's. Both texts are written while all three are in force.
TEST(SpectrumCsv, NeverWritesADecimalCommaWhateverTheLocale) {
    // The locale takes ownership of the facet and deletes it, so the plain new doesn't leak. A
    // locale with a facet of its own has no name, so this call can't be relied on to change the C
    // library's locale; setlocale below does that.
    const std::locale previous =
        std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
    const QLocale previousQt;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const bool cLocale = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    auto record = exporttest::sampleRecord(Kind::Averaged);
    const SavedSpectrum saved{record, exporttest::sampleProcessing(*record)};
    const std::string csv = exporting::WriteSpectrumCsv(saved);
    const std::string jdx = exporting::WriteJcamp(saved);
    // The locales go back before the first check that can end the test. Otherwise a failed ASSERT
    // would leave the comma in force for the tests that follow.
    std::locale::global(previous);
    QLocale::setDefault(previousQt);
    std::setlocale(LC_NUMERIC, "C");

    EXPECT_EQ(QLocale().decimalPoint(), QLocale::c().decimalPoint());
    // Every data row keeps its 9 fields, and the numbers read back exactly.
    for (const std::string& line : lines(csv)) {
        if (line[0] == '#') continue;
        // Nine fields have eight commas between them. A decimal comma would add one for each
        // number that has a fraction, and so shift the columns.
        EXPECT_EQ(std::count(line.begin(), line.end(), ','), 8) << line;
    }
    EXPECT_NE(csv.find("# Integration Time (ms): 12.345\n"), std::string::npos);
    const auto loaded = exporting::ReadSpectrumCsv(csv);
    ASSERT_TRUE(loaded) << loaded.error().message;
    expectSameValues(loaded->record.values, record->values);
    const auto jcamp = exporting::ReadJcamp(jdx);
    ASSERT_TRUE(jcamp) << jcamp.error().message;
    (void)cLocale;  // the C library's locale may be missing; the C++ and Qt ones are set
}

// ---- refusals ----

std::string goodCsv() {
    // Written once and returned by value, so each refusal case damages its own copy. It is a
    // single exposure without processing, which gives the four columns of kHeaderEnd.
    static const std::string csv =
        exporting::WriteSpectrumCsv({exporttest::sampleRecord(Kind::SingleExposure), std::nullopt});
    return csv;
}

// Only the first match is replaced. If the text isn't found, the good file comes back unchanged; a
// refusal case built on outdated wording then fails because the file loads, and can't pass by
// accident.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The CSV with one field of one pixel's row replaced.
std::string withField(std::string csv, int pixel, int column, const std::string& text) {
    // The line feed in the search ties the number to the start of a row. The pixel has to exist: a
    // failed search gives npos, and adding 1 would wrap it to 0, the start of the file.
    std::size_t at = csv.find("\n" + std::to_string(pixel) + ",") + 1;
    // Columns count from 0, and each pass steps past one comma. In "17,w,i,s", column 2 takes two
    // passes and stops at the start of i.
    for (int c = 0; c < column; ++c) at = csv.find(',', at) + 1;
    const std::size_t end = csv.find_first_of(",\n", at);
    return csv.replace(at, end - at, text);
}

std::string withoutLastRow(const std::string& csv) {
    // Starting the search at size - 2 skips the line feed that ends the file and finds the one
    // before the last row. That one is kept, so the result ends in a whole line and is refused for
    // its number of rows, not for a cut line.
    return csv.substr(0, csv.rfind('\n', csv.size() - 2) + 1);
}

struct RefusalCase {
    const char* name;
    std::string bytes;
    LoadFailure reason;
    const char* words;  ///< what the message must say
};

class SpectrumCsvRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(SpectrumCsvRefusal, SaysWhichCaseItIs) {
    const auto loaded = exporting::ReadSpectrumCsv(GetParam().bytes);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().reason, GetParam().reason) << loaded.error().message;
    EXPECT_NE(loaded.error().message.find(GetParam().words), std::string::npos)
        << loaded.error().message;
}

// The line feed belongs to the constant, so find() plus size() is exactly where the data starts.
const std::string kHeaderEnd = "Pixel,Wavelength,Intensity,Saturated\n";

// Bad metadata or columns mean NotOurs, damaged or missing rows mean CutShort, and a size other
// than the instrument's means PixelCount. So 2047 rows are a cut file, while a 2049th row in
// correct order is another instrument's. Cutting 3 bytes removes the last flag with its comma and
// line feed. Renaming row 17 to 18 leaves every field readable and breaks only the order. 70000 is
// a whole number but above 65535.
INSTANTIATE_TEST_SUITE_P(
    Export, SpectrumCsvRefusal,
    testing::Values(
        RefusalCase{"empty", "", LoadFailure::NotOurs,
                    "saved by specscan: it has no Software field"},
        RefusalCase{"other_csv", "a,b,c\n1,2,3\n", LoadFailure::NotOurs,
                    "not a spectrum file saved by specscan"},
        RefusalCase{"other_software",
                    replaced(goodCsv(), "# Software: specscan", "# Software: other"),
                    LoadFailure::NotOurs, "written by other"},
        RefusalCase{"other_column",
                    replaced(goodCsv(), kHeaderEnd, "Pixel,Wavelength,Intensity,Foo\n"),
                    LoadFailure::NotOurs, "\"Foo\""},
        RefusalCase{"unreadable_field", replaced(goodCsv(), "# Index: 3", "# Index: three"),
                    LoadFailure::NotOurs, "Index"},
        RefusalCase{"rows_2047", withoutLastRow(goodCsv()), LoadFailure::CutShort,
                    "2047 of 2048 rows"},
        RefusalCase{"header_only",
                    goodCsv().substr(0, goodCsv().find(kHeaderEnd) + kHeaderEnd.size()),
                    LoadFailure::CutShort, "0 of 2048 rows"},
        RefusalCase{"ends_in_metadata", goodCsv().substr(0, goodCsv().find("# Index")),
                    LoadFailure::CutShort, "ends before its data"},
        RefusalCase{"ends_in_a_row", goodCsv().substr(0, goodCsv().size() - 3),
                    LoadFailure::CutShort, "cut short"},
        RefusalCase{"broken_row", withField(goodCsv(), 17, 1, "x"), LoadFailure::CutShort, "line"},
        RefusalCase{"extra_field", withField(goodCsv(), 17, 3, "0,"), LoadFailure::CutShort,
                    "not a whole row"},
        RefusalCase{"pixel_out_of_order", replaced(goodCsv(), "\n17,", "\n18,"),
                    LoadFailure::CutShort, "not a whole row"},
        RefusalCase{"count_not_16_bit", withField(goodCsv(), 17, 2, "70000"), LoadFailure::CutShort,
                    "pixel 17 is not a 16-bit count"},
        RefusalCase{"saturated_not_0_or_1", withField(goodCsv(), 17, 3, "2"), LoadFailure::CutShort,
                    "not a whole row"},
        RefusalCase{"rows_2049", goodCsv() + "2048,1,1,0\n", LoadFailure::PixelCount,
                    "2049 pixels; this instrument has 2048"},
        RefusalCase{"series_file",
                    exporting::WriteSeriesHeader(savedOf({"", Kind::Averaged, false, "S"})) +
                        exporting::WriteSeriesRow(savedOf({"", Kind::Averaged, false, "S"})),
                    LoadFailure::NotOurs, "This is a series file saved by specscan"},
        RefusalCase{"pixel_count_3648",
                    replaced(goodCsv(), "# Pixel Count: 2048", "# Pixel Count: 3648"),
                    LoadFailure::PixelCount, "3648 pixels"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SpectrumCsv, AnotherCalibrationIsRefusedAndTheSameOneTaken) {
    const auto loaded = exporting::ReadSpectrumCsv(goodCsv());
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(exporting::CheckCalibration(*loaded, *exporttest::sampleAxis()).has_value());

    auto other = exporttest::kCoefficients;
    // This moves the coefficient by the smallest step a float has. That it is still refused shows
    // that the coefficients are compared exactly, without a tolerance.
    other[2] = std::nextafter(other[2], 0.0f);
    const auto refused = exporting::CheckCalibration(*loaded, spectrum::WavelengthAxis(other));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().reason, LoadFailure::Calibration);
    EXPECT_NE(refused.error().message.find("another calibration: its coefficient 2"),
              std::string::npos)
        << refused.error().message;

    // Same coefficients, a wavelength column edited by hand.
    auto edited = *loaded;
    // The metadata still holds the right coefficients, so only a comparison of the column itself
    // can notice this change, and the message names the pixel.
    edited.wavelengths[1000] += 0.5;
    const auto column = exporting::CheckCalibration(edited, *exporttest::sampleAxis());
    ASSERT_FALSE(column.has_value());
    EXPECT_NE(column.error().message.find("pixel 1000"), std::string::npos)
        << column.error().message;
}

TEST(SpectrumCsv, TakesAByteOrderMarkAndWindowsLineEnds) {
    std::string crlf = "\xEF\xBB\xBF";
    // lines() has removed the line feeds, so every line, the last one included, gets the Windows
    // ending. If the carriage return stayed with a field's text, the metadata comparison below
    // would fail.
    for (const std::string& line : lines(goodCsv())) crlf += line + "\r\n";
    const auto loaded = exporting::ReadSpectrumCsv(crlf);
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(
        loaded->metadata,
        exporting::MetadataOf({exporttest::sampleRecord(Kind::SingleExposure), std::nullopt}));
}

TEST(Jcamp, RefusesWhatItCannotRead) {
    const std::string good =
        exporting::WriteJcamp({exporttest::sampleRecord(Kind::SingleExposure), std::nullopt});
    // The title has to come first, so a line in front of it makes the file NotOurs. The last 7
    // bytes are the ##END= line with its line feed. A claim of 2049 points is more than the
    // instrument has, which gives PixelCount; a claim of 2047 is possible but disagrees with the
    // 2048 points present, which gives CutShort.
    const struct {
        std::string bytes;
        LoadFailure reason;
    } cases[] = {
        {"", LoadFailure::NotOurs},
        {"##JCAMP-DX=5.01\n" + good, LoadFailure::NotOurs},
        {replaced(good, "##JCAMP-DX=5.01", "##JCAMP-DX=4.24"), LoadFailure::NotOurs},
        {good.substr(0, good.size() - 7), LoadFailure::CutShort},
        {replaced(good, "##END=\n", ""), LoadFailure::CutShort},
        {replaced(good, "##NPOINTS=2048", "##NPOINTS=2049"), LoadFailure::PixelCount},
        {replaced(good, "##NPOINTS=2048", "##NPOINTS=2047"), LoadFailure::CutShort},
        {replaced(good, "##$SPECSCAN PIXEL COUNT=2048", "##$SPECSCAN PIXEL COUNT=1024"),
         LoadFailure::PixelCount},
    };
    for (const auto& c : cases) {
        const auto loaded = exporting::ReadJcamp(c.bytes);
        ASSERT_FALSE(loaded) << c.bytes.substr(0, 40);
        EXPECT_EQ(loaded.error().reason, c.reason) << loaded.error().message;
    }
    // A series file of ours read as JCAMP-DX says what it is.
    const SavedSpectrum row{exporttest::sampleRecord(Kind::SingleExposure), std::nullopt};
    const auto series =
        exporting::ReadJcamp(exporting::WriteSeriesHeader(row) + exporting::WriteSeriesRow(row));
    ASSERT_FALSE(series);
    EXPECT_NE(series.error().message.find("This is a series file saved by specscan"),
              std::string::npos)
        << series.error().message;
}

TEST(SeriesCsv, LeavesOutALastRowWithoutItsLineEnd) {
    auto first = exporttest::sampleRecord(Kind::SingleExposure, 1);
    auto second = exporttest::sampleRecord(Kind::SingleExposure, 2);
    const std::string whole = exporting::WriteSeriesHeader({first, std::nullopt}) +
                              exporting::WriteSeriesRow({first, std::nullopt});
    const std::string half = exporting::WriteSeriesRow({second, std::nullopt});
    // The missing line feed marks a row that was still being written. It is dropped and reported
    // through lastLineCut, so the whole rows before it aren't lost.
    const auto loaded = exporting::ReadSeriesCsv(whole + half.substr(0, half.size() / 2));
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(loaded->rows.size(), 1u);
    EXPECT_TRUE(loaded->lastLineCut);

    // The same half row with a line feed counts as finished, so its missing fields mean damage and
    // the whole file is refused.
    const auto broken = exporting::ReadSeriesCsv(whole + half.substr(0, half.size() / 2) + "\n");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().reason, LoadFailure::CutShort);
}

}  // namespace

namespace {

// Only the mode is changed; the values stay those of sampleProcessing and aren't recomputed. That
// is enough to test labels and exact round trips, but the numbers mustn't be taken for real
// results of that mode.
SavedSpectrum processedAs(spectrum::DisplayMode mode, int index = 3) {
    auto record = exporttest::sampleRecord(Kind::Averaged, index);
    SavedSpectrum saved{record, exporttest::sampleProcessing(*record)};
    saved.processed->mode = mode;
    return saved;
}

}  // namespace

// An empty mode stands for a spectrum without processing. yFactor is the text expected in the file
// and factor is the number the reader should make of it, so writing and reading are checked apart.
struct JcampUnitsCase {
    const char* name;
    std::optional<spectrum::DisplayMode> mode;
    const char* yUnits;
    const char* yFactor;
    double factor;
};

class JcampUnits : public testing::TestWithParam<JcampUnitsCase> {};

// Transmittance is a fraction: the percent written is scaled by ##YFACTOR=,
// and our reader still gives back the percent values bit for bit.
TEST_P(JcampUnits, YFactorTurnsTheValuesIntoTheUnits) {
    const JcampUnitsCase& c = GetParam();
    const SavedSpectrum saved =
        c.mode ? processedAs(*c.mode) : SavedSpectrum{exporttest::sampleRecord(Kind::Averaged), {}};
    const std::string jdx = exporting::WriteJcamp(saved);
    // The line feeds on both sides pin the whole line, so a factor of "1" can't be satisfied by
    // one that merely begins with 1.
    EXPECT_NE(jdx.find(std::string("\n##YUNITS=") + c.yUnits + "\n"), std::string::npos);
    EXPECT_NE(jdx.find(std::string("\n##YFACTOR=") + c.yFactor + "\n"), std::string::npos);
    const auto loaded = exporting::ReadJcamp(jdx);
    ASSERT_TRUE(loaded) << loaded.error().message;
    // A plotted value of 50 percent is meant as 50 × 0.01 = 0.5. The reader hands out the factor
    // and leaves y unscaled, because multiplying could round and the values would no longer be bit
    // for bit the same.
    EXPECT_EQ(loaded->yFactor, c.factor);
    std::vector<double> y;
    for (double v : exporting::PlottedValues(saved)) {
        if (std::isfinite(v)) y.push_back(v);
    }
    expectSameValues(loaded->y, y);
}

INSTANTIATE_TEST_SUITE_P(
    Export, JcampUnits,
    testing::Values(JcampUnitsCase{"counts", std::nullopt, "COUNTS", "1", 1.0},
                    JcampUnitsCase{"transmission", spectrum::DisplayMode::Transmission,
                                   "TRANSMITTANCE", "0.01", 0.01},
                    JcampUnitsCase{"absorbance", spectrum::DisplayMode::Absorbance, "ABSORBANCE",
                                   "1", 1.0},
                    JcampUnitsCase{"dark_subtracted", spectrum::DisplayMode::DarkSubtracted,
                                   "COUNTS", "1", 1.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Jcamp, KeepsTheRawValuesBesideProcessedOnes) {
    const SavedSpectrum saved = processedAs(spectrum::DisplayMode::Absorbance);
    const auto loaded = exporting::ReadJcamp(exporting::WriteJcamp(saved));
    ASSERT_TRUE(loaded) << loaded.error().message;
    expectSameValues(loaded->raw, saved.record->values);
    const auto& axis = saved.record->axis->values();
    // The raw values have their own x list. They cover every pixel, while the processed points
    // leave out those without a value, so the two lists can differ in length.
    expectSameValues(loaded->rawX, std::vector<double>(axis.begin(), axis.end()));

    const auto plain = exporting::ReadJcamp(
        exporting::WriteJcamp({exporttest::sampleRecord(Kind::Averaged), std::nullopt}));
    ASSERT_TRUE(plain) << plain.error().message;
    EXPECT_TRUE(plain->raw.empty());
}

// A dark taken as the mean of several spectra has values between counts: its
// file reads back with those values exactly, so that it can be used again.
TEST(SpectrumCsv, AMeanOfSpectraReadsBackExactly) {
    auto mean = exporttest::sampleRecord(Kind::SingleExposure);
    for (std::size_t i = 0; i < mean->values.size(); ++i) {
        // Takes away 0, 1/3 or 2/3 in turn. A count of 100 becomes 99.667 at i = 1 and its count
        // is rounded back to 100; at i = 2 it becomes 99.333 and the count 99. A third has no
        // exact binary form, so digits lost in the text would show.
        mean->values[i] = double(mean->counts[i]) - double(i % 3) / 3.0;
        mean->counts[i] = static_cast<std::uint16_t>(std::lround(mean->values[i]));
    }
    const std::string csv = exporting::WriteSpectrumCsv({mean, std::nullopt});
    // Only values and counts were changed above, so the writer has to find out from them that this
    // is a mean.
    EXPECT_NE(csv.find("\n# Mean Of Spectra: yes\n"), std::string::npos);
    const auto loaded = exporting::ReadSpectrumCsv(csv);
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_TRUE(loaded->metadata.mean);
    expectSameValues(loaded->record.values, mean->values);
    EXPECT_EQ(loaded->record.counts, mean->counts);
    // Without the field, a count between two counts is still a damaged file.
    const auto refused = exporting::ReadSpectrumCsv(replaced(csv, "# Mean Of Spectra: yes\n", ""));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().reason, LoadFailure::CutShort);
}

// The series file keeps the record's own values beside processed ones, with the
// averages echoed; files written before those columns existed read as well.
TEST(SeriesCsv, KeepsRawValuesAndReadsFilesOfEarlierVersions) {
    const SavedSpectrum first = processedAs(spectrum::DisplayMode::Transmission, 1);
    const SavedSpectrum second = processedAs(spectrum::DisplayMode::Transmission, 2);
    const std::string text = exporting::WriteSeriesHeader(first) +
                             exporting::WriteSeriesRow(first) + exporting::WriteSeriesRow(second);
    const auto loaded = exporting::ReadSeriesCsv(text);
    ASSERT_TRUE(loaded) << loaded.error().message;
    ASSERT_EQ(loaded->rows.size(), 2u);
    EXPECT_EQ(loaded->rows[1].averagesEcho, std::optional<std::uint16_t>(7));
    // The second row is checked because the header was made from the first: its raw values have to
    // come from its own record.
    expectSameValues(loaded->rows[1].raw, second.record->values);
    expectSameValues(loaded->rows[1].values, second.processed->values);

    // An earlier version's file: no echo column, no raw columns, no processing.
    const SavedSpectrum plain{exporttest::sampleRecord(Kind::Averaged, 1), std::nullopt};
    std::string old;
    for (const std::string& line :
         lines(exporting::WriteSeriesHeader(plain) + exporting::WriteSeriesRow(plain))) {
        // Metadata lines are copied whole. The line of column names doesn't start with '#', so it
        // loses its seventh field together with the rows, and names and values stay aligned.
        if (line[0] == '#') {
            old += line + "\n";
            continue;
        }
        // Drop the seventh field.
        std::size_t at = 0;
        // After six passes, at is the start of the seventh field. For "a,b,c,d,e,f,g,h" that is
        // position 12, so the part up to "f," is kept and joined to "h".
        for (int c = 0; c < 6; ++c) at = line.find(',', at) + 1;
        old += line.substr(0, at) + line.substr(line.find(',', at) + 1) + "\n";
    }
    const auto earlier = exporting::ReadSeriesCsv(old);
    ASSERT_TRUE(earlier) << earlier.error().message;
    ASSERT_EQ(earlier->rows.size(), 1u);
    // A missing column has to give an empty optional. A 0 would look like an echo the instrument
    // had sent.
    EXPECT_FALSE(earlier->rows[0].averagesEcho.has_value());
    EXPECT_TRUE(earlier->rows[0].raw.empty());
    expectSameValues(earlier->rows[0].values, plain.record->values);
}
