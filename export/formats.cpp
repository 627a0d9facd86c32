/*
 * Turns recorded spectra into text in three layouts (a CSV for one spectrum, JCAMP-DX, and a CSV
 * that grows by one row per spectrum) and reads those layouts back. The writers start from
 * MetadataOf, which gathers the fields, and MetadataFields, which gives them names and text;
 * PlottedValues picks the processed or the recorded values. The readers go the other way: Lines
 * cuts the bytes into lines, MetadataReader collects and checks the fields, and then the points or
 * rows are parsed strictly. Numbers use the shortest text that reads back to the same bits, so a
 * reader can compare values exactly. Failures come back as a LoadError that separates a foreign
 * file, a cut file, another pixel count and another calibration.
 */
#include "export/formats.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>

namespace exporting {

namespace {

// Both directions rely on this one size: the spectrum writer gives this many rows, the series
// writer this many value columns, and the readers refuse a file with another number of them.
constexpr std::size_t kPixels = spectrum::PixelCount;
// NaN stands for "no value" in memory. appendValue writes it as an empty field and parseValue
// turns an empty field back into it, so a gap survives a round trip.
constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();

// ---- numbers: shortest round-trip form, never the locale ----

template <typename T>
void appendNumber(std::string& out, T value) {
    // The shortest form of a double takes at most 24 characters and a 64-bit integer at most 20,
    // so to_chars cannot run out of room here and its error code needs no check.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

template <typename T>
std::string number(T value) {
    std::string out;
    appendNumber(out, value);
    return out;
}

// A value without meaning (NaN, or an infinity no reader takes) is an empty field.
void appendValue(std::string& out, double value) {
    if (std::isfinite(value)) appendNumber(out, value);
}

template <typename T>
std::optional<T> parseNumber(std::string_view text) {
    T value{};
    if (text.empty()) return std::nullopt;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up: "12x" and "12 " are refused, not read as 12. from_chars also
    // takes no leading space or plus sign, so callers that allow blanks trim first. A number too
    // large for T is an error too, not a wrapped value.
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

// An empty field is a point without a value.
std::optional<double> parseValue(std::string_view text) {
    if (text.empty()) return kNoValue;
    return parseNumber<double>(text);
}

// A vector that is too short, or empty, reads as having no value at the missing places. The
// writers can therefore run over kPixels without checking the sizes of the vectors they print.
double valueAt(const std::vector<double>& values, std::size_t i) {
    return i < values.size() ? values[i] : kNoValue;
}

// ---- dates: proleptic Gregorian calendar, days since 1970-01-01 ----

std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the year before and the leap
    // day falls at the end of the year. For 1970-01-01 this gives y = 1969, doy = 306, era = 4,
    // yoe = 369 and doe = 135080; then 4 * 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    // Integer division rounds toward zero, so a negative year is shifted first to round down: y =
    // -1 gives era -1 and yoe 399. Without the shift yoe would be negative and wrap as an unsigned
    // number.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// A calendar date with month 1 to 12 and day 1 to 31, as civilFromDays gives it.
struct Civil {
    std::int64_t year;
    unsigned month, day;
};

// The inverse of daysFromCivil, through the same years that begin in March. For z = 0 it finds era
// 4, doe 135080, yoe 369 and doy 306, then mp 10 and d 1; mp 10 is January, so the year goes up
// from 1969 to 1970.
Civil civilFromDays(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out of the day count before dividing by 365: one per 1460 days, less one
    // per century, plus the one at the end of the 400 years. Dividing doe by 365 directly would
    // reach the next year too early.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {y + (m <= 2), m, d};
}

// Division that rounds down for negative numbers as well, so that moments before 1970 fall in the
// right second and day: floorDiv(-1, 1000) is -1, where plain division gives 0. The remainder left
// over is then not negative.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// The local time zone's offset from UTC at that moment, in seconds.
long localOffsetSeconds(std::int64_t utcMs) {
    const std::time_t seconds = static_cast<std::time_t>(floorDiv(utcMs, 1000));
    std::tm local{};
    // A moment the C library cannot convert gets offset 0, so it is written as UTC with +00:00 and
    // still names the right moment.
    if (!localtime_r(&seconds, &local)) return 0;
    return local.tm_gmtoff;
}

// A moment split into the clock and calendar of the local zone, together with the offset that was
// used, which IsoTime needs to write the zone.
struct LocalTime {
    Civil date;
    int hour, minute, second, millisecond;
    long offsetSeconds;
};

// Adds the zone's offset to the UTC time and then splits the sum as if it were UTC. Since days is
// rounded down, inDay lies between 0 and 86399999: with offset 0, utcMs = -1 gives day -1 and
// 23:59:59.999, the last millisecond of 1969-12-31.
LocalTime localTime(std::int64_t utcMs) {
    const long offset = localOffsetSeconds(utcMs);
    const std::int64_t ms = utcMs + std::int64_t{offset} * 1000;
    const std::int64_t days = floorDiv(ms, 86400000);
    const std::int64_t inDay = ms - days * 86400000;
    return {civilFromDays(days),    int(inDay / 3600000), int(inDay / 60000 % 60),
            int(inDay / 1000 % 60), int(inDay % 1000),    offset};
}

// Pads with zeros to at least width digits; a longer number is not cut. The sign goes before the
// padding and is not counted in the width, so -5 with width 4 becomes "-0005".
void appendDigits(std::string& out, std::int64_t value, int width) {
    std::string digits = number(value < 0 ? -value : value);
    if (value < 0) out += '-';
    for (int i = int(digits.size()); i < width; ++i) out += '0';
    out += digits;
}

// ---- text fields: Latin-1 bytes kept exactly, written as UTF-8 ----

// Escapes what would break a line or a label: control characters, '\', '$'
// (JCAMP-DX comments start with "$$") and a space at either end.
std::string escapeText(std::string_view latin1) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < latin1.size(); ++i) {
        const auto b = static_cast<unsigned char>(latin1[i]);
        const bool edgeSpace = b == ' ' && (i == 0 || i + 1 == latin1.size());
        // A backslash has to be doubled, or a text that happens to contain "\x41" would come back
        // from unescapeText as "A".
        if (b == '\\') {
            out += "\\\\";
        } else if (b < 0x20 || b == 0x7F || (b >= 0x80 && b < 0xA0) || b == '$' || edgeSpace) {
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 15];
        } else if (b >= 0xA0) {
            // Latin-1 bytes from 0xA0 up become the two UTF-8 bytes of the same code point: 0xE9
            // gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9. unescapeText joins exactly such pairs
            // again.
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
        } else {
            out += static_cast<char>(b);
        }
    }
    return out;
}

// The value of a hexadecimal digit in either case, or -1 for another character, which unescapeText
// uses to tell an escape from plain text.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Undoes escapeText byte by byte. The doubled backslash is tested first, so that an escaped
// backslash followed by "x41" stays text. A sequence that is no complete escape or pair is copied
// as it stands; no input is refused here.
std::string unescapeText(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
            out += '\\';
            ++i;
        } else if (b == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
                   hexDigit(text[i + 2]) >= 0 && hexDigit(text[i + 3]) >= 0) {
            out += static_cast<char>(hexDigit(text[i + 2]) * 16 + hexDigit(text[i + 3]));
            i += 3;
        } else if ((b == 0xC2 || b == 0xC3) && i + 1 < text.size() &&
                   (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
            // Joins a two-byte UTF-8 pair into one Latin-1 byte: 0xC3 0xA9 gives 3 << 6 = 0xC0,
            // plus 0x29, which is 0xE9. Only the lead bytes 0xC2 and 0xC3 are joined, because
            // higher ones stand for code points that do not fit in one byte.
            out += static_cast<char>(((b & 0x03) << 6) |
                                     (static_cast<unsigned char>(text[i + 1]) & 0x3F));
            ++i;
        } else {
            out += static_cast<char>(b);
        }
    }
    return out;
}

// ---- metadata fields ----

const char* kindName(spectrum::Kind kind) {
    // applyField compares with these same two texts, case included. Changing one here without
    // changing it there makes new files unreadable and, if both change, the old ones.
    return kind == spectrum::Kind::Averaged ? "Averaged" : "Single Exposure";
}

// The mode of a file without a Mode field is Counts.
const spectrum::DisplayModeInfo& modeInfo(std::optional<spectrum::DisplayMode> mode) {
    return spectrum::InfoOf(mode.value_or(spectrum::DisplayMode::Counts));
}

// Changes ASCII letters only, so the result does not depend on the locale and bytes of other
// characters stay as they are. Keys and labels are compared in this form.
std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

bool readInput(std::optional<ProcessingInput>& input, std::string_view field, std::string_view v) {
    // The first field of a dark or reference creates the input, and the later ones fill in the
    // same object. A field that the file leaves out keeps the default of ProcessingInput, and an
    // unknown field name is passed over.
    ProcessingInput& in = input ? *input : input.emplace();
    if (field == "HOST TIME") {
        const auto t = ParseIsoTime(v);
        if (!t) return false;
        in.hostTimeMs = *t;
    } else if (field == "INTEGRATION TIME (MS)") {
        const auto f = parseNumber<float>(v);
        if (!f) return false;
        in.integrationTimeMs = *f;
    } else if (field == "AVERAGES") {
        const auto n = parseNumber<std::uint32_t>(v);
        if (!n) return false;
        in.averages = *n;
    }
    return true;
}

// Sets the field named key (upper case) from its text. False when the text is
// not a value of that field; unknown keys are passed over.
bool applyField(Metadata& md, const std::string& key, std::string_view value) {
    // Parses with the type of the field itself, so text outside the range of that type is refused.
    // On failure the field keeps the value it had.
    auto setNumber = [&](auto& field) {
        const auto parsed = parseNumber<std::remove_reference_t<decltype(field)>>(value);
        if (parsed) field = *parsed;
        return parsed.has_value();
    };
    if (key == "SOFTWARE") {
        md.software = unescapeText(value);
    } else if (key == "KIND") {
        if (value == "Averaged") {
            md.kind = spectrum::Kind::Averaged;
        } else if (value == "Single Exposure") {
            md.kind = spectrum::Kind::SingleExposure;
        } else {
            return false;
        }
    } else if (key == "SERIAL NUMBER") {
        md.serialNumber = unescapeText(value);
    } else if (key == "HOST TIME") {
        const auto t = ParseIsoTime(value);
        if (!t) return false;
        md.hostTimeMs = *t;
    } else if (key == "INSTRUMENT TIMESTAMP") {
        return setNumber(md.instrumentTimestamp);
    } else if (key == "INTEGRATION TIME (MS)") {
        return setNumber(md.integrationTimeMs);
    } else if (key == "AVERAGES REQUESTED") {
        return setNumber(md.averagesRequested);
    } else if (key == "AVERAGES ECHOED") {
        return setNumber(md.averagesEcho);
    } else if (key == "INDEX") {
        return setNumber(md.index);
    } else if (key == "SERIES LENGTH") {
        return setNumber(md.seriesLength);
    } else if (key.size() == 13 && key.starts_with("COEFFICIENT ") && key[12] >= '0' &&
               key[12] <= '4') {
        // "COEFFICIENT " has 12 characters, so the digit sits at position 12: "COEFFICIENT 3" sets
        // coefficients[3]. The test for a length of 13 keeps a key such as "COEFFICIENT 10" from
        // being taken for coefficient 1.
        return setNumber(md.coefficients[static_cast<std::size_t>(key[12] - '0')]);
    } else if (key == "PIXEL COUNT") {
        return setNumber(md.pixelCount);
    } else if (key == "SATURATED PIXELS") {
        return setNumber(md.saturatedCount);
    } else if (key == "MODE") {
        // A mode is written just for files with processing in effect, so the readers take its
        // presence as the sign that raw or processing columns must follow.
        md.mode = spectrum::ModeFromFileName(value);
        return md.mode.has_value();
    } else if (key == "MEAN OF SPECTRA") {
        // The field is written only when it is true; its absence means false, and there is no text
        // for "no".
        if (value != "yes") return false;
        md.mean = true;
    } else if (key == "BOXCAR HALF-WIDTH") {
        return setNumber(md.boxcarHalfWidth);
    } else if (key.starts_with("DARK ")) {
        // The view is cut from key itself, which outlives the call. Calling substr on the string
        // would make a copy for nothing.
        return readInput(md.dark, std::string_view(key).substr(5), value);
    } else if (key.starts_with("REFERENCE ")) {
        return readInput(md.reference, std::string_view(key).substr(10), value);
    }
    // Keys without a branch end here as accepted. "Wavelength Unit" and "Intensity Unit" are such
    // keys: MetadataFields writes them for people and other programs, and the readers do not need
    // them.
    return true;
}

// The fields every reader needs; the name of the first one missing, or empty.
std::string missingField(const std::vector<std::string>& seen) {
    // Pairs of the upper-case key, as MetadataReader stores it, and the name shown in the message.
    // The order decides which missing field is reported first. Fields not listed here keep the
    // defaults of Metadata when a file lacks them.
    static constexpr std::pair<const char*, const char*> kRequired[] = {
        {"SOFTWARE", "Software"},           {"KIND", "Kind"},
        {"COEFFICIENT 0", "Coefficient 0"}, {"COEFFICIENT 1", "Coefficient 1"},
        {"COEFFICIENT 2", "Coefficient 2"}, {"COEFFICIENT 3", "Coefficient 3"},
        {"COEFFICIENT 4", "Coefficient 4"}};
    for (const auto& [key, name] : kRequired) {
        if (std::find(seen.begin(), seen.end(), key) == seen.end()) return name;
    }
    return {};
}

LoadError refusal(LoadFailure reason, std::string message) {
    return LoadError{reason, std::move(message)};
}

template <typename T>
Loaded<T> refused(LoadFailure reason, std::string message) {
    return Loaded<T>{std::nullopt, refusal(reason, std::move(message))};
}

std::string notOurs(std::string_view why) {
    return "This is not a spectrum file saved by specscan: " + std::string(why) + ".";
}

// Collects metadata fields, then checks what every file needs.
class MetadataReader {
  public:
    // False (and error set) when the field's value cannot be read.
    bool add(std::string_view key, std::string_view value) {
        // The key is noted before its value is parsed, in upper case, so that missingField can
        // tell a field that was absent from one that was given. When a key occurs twice, the later
        // value replaces the earlier one.
        const std::string k = upper(trimmed(key));
        m_seen.push_back(k);
        if (!applyField(m_md, k, value)) {
            m_error = refusal(LoadFailure::NotOurs,
                              notOurs("its " + std::string(trimmed(key)) + " is not readable"));
            return false;
        }
        return true;
    }
    bool failed() const { return m_error.has_value(); }
    // To be called only after failed() has returned true, since it reads the optional without a
    // check.
    LoadError error() const { return *m_error; }

    // Refusal when the metadata is not ours or names another pixel count.
    std::optional<LoadError> check() {
        // The order of the tests sets the message: an unreadable value first, then a foreign
        // program, then a missing field, and last the pixel count. A file of another program is
        // thus named as such, not reported for lacking a coefficient.
        if (m_error) return m_error;
        // The program name is judged only when the field was there. Without it the test below
        // reports that the file has no Software field.
        if (std::find(m_seen.begin(), m_seen.end(), "SOFTWARE") != m_seen.end() &&
            !m_md.software.starts_with("specscan")) {
            return refusal(LoadFailure::NotOurs, notOurs("it was written by " + m_md.software));
        }
        if (const std::string missing = missingField(m_seen); !missing.empty()) {
            return refusal(LoadFailure::NotOurs, notOurs("it has no " + missing + " field"));
        }
        if (m_md.pixelCount != spectrum::PixelCount) return pixelCount(m_md.pixelCount);
        return std::nullopt;
    }
    Metadata& metadata() { return m_md; }

    // Static because the readers also use it for counts they find themselves, in the rows, the
    // points or the column names, and not just for the count in the metadata.
    static LoadError pixelCount(long long count) {
        return refusal(LoadFailure::PixelCount, "The file holds a spectrum of " + number(count) +
                                                    " pixels; this instrument has " +
                                                    number(spectrum::PixelCount) + ".");
    }

  private:
    Metadata m_md;
    std::vector<std::string> m_seen;
    std::optional<LoadError> m_error;
};

// ---- lines and fields ----

class Lines {
  public:
    // Skips a UTF-8 byte order mark, which would otherwise stick to the first character and hide
    // the '#' or "##" of the first line. The lines handed out are views into bytes, so the bytes
    // must outlive them.
    explicit Lines(std::string_view bytes) : m_rest(bytes) {
        if (m_rest.starts_with("\xEF\xBB\xBF")) m_rest.remove_prefix(3);
    }
    bool atEnd() const { return m_rest.empty(); }
    // The next line without its line end; lastCut tells whether it had none.
    std::string_view next() {
        const std::size_t end = m_rest.find('\n');
        std::string_view line = m_rest.substr(0, end);
        // The writers end their lines with '\n', so a line without one is a sign that the file was
        // cut. After a final '\n' nothing is left, atEnd() is true, and no extra empty line
        // appears.
        m_lastCut = end == std::string_view::npos;
        m_rest.remove_prefix(m_lastCut ? m_rest.size() : end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        ++m_number;
        return line;
    }
    bool lastCut() const { return m_lastCut; }
    long long number() const { return m_number; }

  private:
    std::string_view m_rest;
    bool m_lastCut = false;
    long long m_number = 0;
};

// Splits a CSV line at its commas into at most max fields; false when it has
// another number of fields than expected.
bool splitFields(std::string_view line, std::size_t expected, std::vector<std::string_view>& out) {
    out.clear();
    while (true) {
        // Stops as soon as a field too many turns up, so a very long line costs no more than a
        // good one. With expected 3, "a,b" ends with two fields and "a,b,c,d" stops after the
        // third; both give false. An empty field counts as a field.
        if (out.size() == expected) return false;
        const std::size_t comma = line.find(',');
        out.push_back(line.substr(0, comma));
        if (comma == std::string_view::npos) break;
        line.remove_prefix(comma + 1);
    }
    return out.size() == expected;
}

std::vector<std::string_view> splitAll(std::string_view line, std::size_t limit) {
    std::vector<std::string_view> out;
    // Gives at most limit + 1 fields, enough for the caller to see that there are too many without
    // splitting the rest. With limit 2, "a,b,c,d" gives a, b and c.
    while (out.size() <= limit) {
        const std::size_t comma = line.find(',');
        out.push_back(line.substr(0, comma));
        if (comma == std::string_view::npos) break;
        line.remove_prefix(comma + 1);
    }
    return out;
}

// Reads "# Key: Value" lines (and blank lines) up to the first other line,
// which it returns; nullopt at the end of the bytes.
std::optional<std::string_view> readCsvMetadata(Lines& lines, MetadataReader& reader) {
    while (!lines.atEnd()) {
        const std::string_view line = lines.next();
        if (trimmed(line).empty()) continue;
        if (!line.starts_with('#')) return line;
        std::string_view body = line.substr(1);
        if (body.starts_with(' ')) body.remove_prefix(1);
        // Splits at the first ": ", so a value may contain ": " itself. A comment line without it
        // is no field and is passed over.
        const std::size_t colon = body.find(": ");
        if (colon == std::string_view::npos) continue;
        // An unreadable value ends the reading with nullopt, the same result as the end of the
        // bytes. Callers have to ask reader.failed() before they take nullopt to mean a missing
        // header.
        if (!reader.add(body.substr(0, colon), body.substr(colon + 2))) return std::nullopt;
    }
    return std::nullopt;
}

LoadError brokenRow(long long line) {
    return refusal(LoadFailure::CutShort, "The file is cut short or damaged: line " + number(line) +
                                              " is not a whole row.");
}

LoadError fewRows(std::size_t rows) {
    return refusal(LoadFailure::CutShort, "The file is cut short: it has " + number(rows) + " of " +
                                              number(spectrum::PixelCount) + " rows.");
}

}  // namespace

// ---- metadata ----

std::string SoftwareName() {
    // The name must begin with "specscan", because MetadataReader::check refuses files whose
    // Software field begins otherwise.
    return std::string("specscan ") + SPECSCAN_VERSION;
}

// The floating-point fields are compared by their bits, not with ==: a NaN equals the same NaN,
// and 0.0 differs from -0.0. Two objects are thus equal when the stored numbers are identical,
// which is what an exact round trip needs.
bool Metadata::operator==(const Metadata& o) const {
    return software == o.software && kind == o.kind && serialNumber == o.serialNumber &&
           hostTimeMs == o.hostTimeMs && instrumentTimestamp == o.instrumentTimestamp &&
           std::bit_cast<std::uint32_t>(integrationTimeMs) ==
               std::bit_cast<std::uint32_t>(o.integrationTimeMs) &&
           averagesRequested == o.averagesRequested && averagesEcho == o.averagesEcho &&
           index == o.index && seriesLength == o.seriesLength &&
           std::memcmp(coefficients.data(), o.coefficients.data(), sizeof coefficients) == 0 &&
           pixelCount == o.pixelCount && saturatedCount == o.saturatedCount && mean == o.mean &&
           mode == o.mode && boxcarHalfWidth == o.boxcarHalfWidth && dark == o.dark &&
           reference == o.reference;
}

// Processing that changes nothing counts as none: mode Counts with no dark, no reference and a
// boxcar half-width of 0. The writers then give the plain layout even though saved.processed is
// set. They all ask this one function, so metadata, header and rows agree.
bool ProcessingInEffect(const SavedSpectrum& saved) {
    const auto& p = saved.processed;
    return p && (p->dark || p->reference || p->mode != spectrum::DisplayMode::Counts ||
                 p->boxcarHalfWidth > 0);
}

// Returns a reference into saved, so saved and its record must outlive the use. The record must
// not be null.
const std::vector<double>& PlottedValues(const SavedSpectrum& saved) {
    return ProcessingInEffect(saved) ? saved.processed->values : saved.record->values;
}

Metadata MetadataOf(const SavedSpectrum& saved) {
    const spectrum::Record& r = *saved.record;
    Metadata md;
    md.software = SoftwareName();
    md.kind = r.kind;
    md.serialNumber = r.serialNumber;
    md.hostTimeMs = r.hostTimeMs;
    md.instrumentTimestamp = r.instrumentTimestamp;
    md.integrationTimeMs = r.integrationTimeMs;
    md.averagesRequested = r.averagesRequested;
    md.averagesEcho = r.averagesEcho;
    md.index = r.index;
    md.seriesLength = r.seriesLength;
    // Without an axis the coefficients keep the defaults of Metadata; the writers leave the
    // wavelengths empty in that case.
    if (r.axis) md.coefficients = r.axis->coefficients();
    md.saturatedCount = r.saturatedCount;
    if (r.kind == spectrum::Kind::SingleExposure) {
        // A single exposure has values equal to its counts. If the sizes differ, or one value
        // does, such as 100.5 beside a whole count, the record is a mean of several spectra. The
        // loop stops at the first difference.
        md.mean = r.counts.size() != r.values.size();
        for (std::size_t i = 0; i < r.counts.size() && i < r.values.size() && !md.mean; ++i) {
            md.mean = r.values[i] != double(r.counts[i]);
        }
    }
    if (ProcessingInEffect(saved)) {
        const spectrum::ProcessedSpectrum& p = *saved.processed;
        // Set even when the mode is Counts, for example with just a dark subtracted. A mode that
        // is present means processing is in effect, and both MetadataFields and the readers build
        // on that.
        md.mode = p.mode;
        md.boxcarHalfWidth = p.boxcarHalfWidth;
        auto inputOf = [](const spectrum::Record& in) {
            return ProcessingInput{in.hostTimeMs, in.integrationTimeMs, in.averagesRequested};
        };
        if (p.dark) md.dark = inputOf(*p.dark);
        if (p.reference) md.reference = inputOf(*p.reference);
    }
    return md;
}

// Gives the fields in the order they appear in a file. With perSpectrum false, for the header of a
// series, it leaves out the instrument timestamp, the echoed averages, the index and the saturated
// pixels, which differ from row to row and have columns there. Software and serial number are free
// text and so go through escapeText.
std::vector<std::pair<std::string, std::string>> MetadataFields(const Metadata& md,
                                                                bool perSpectrum) {
    std::vector<std::pair<std::string, std::string>> f;
    f.emplace_back("Software", escapeText(md.software));
    f.emplace_back("Kind", kindName(md.kind));
    f.emplace_back("Serial Number", escapeText(md.serialNumber));
    f.emplace_back("Host Time", IsoTime(md.hostTimeMs));
    if (perSpectrum) f.emplace_back("Instrument Timestamp", number(md.instrumentTimestamp));
    f.emplace_back("Integration Time (ms)", number(md.integrationTimeMs));
    f.emplace_back("Averages Requested", number(md.averagesRequested));
    if (perSpectrum) {
        f.emplace_back("Averages Echoed", number(md.averagesEcho));
        f.emplace_back("Index", number(md.index));
    }
    f.emplace_back("Series Length", number(md.seriesLength));
    for (std::size_t i = 0; i < md.coefficients.size(); ++i) {
        f.emplace_back("Coefficient " + number(i), number(md.coefficients[i]));
    }
    f.emplace_back("Pixel Count", number(md.pixelCount));
    f.emplace_back("Wavelength Unit", "nm");
    f.emplace_back("Intensity Unit", std::string(modeInfo(md.mode).csvUnits));
    if (perSpectrum) f.emplace_back("Saturated Pixels", number(md.saturatedCount));
    if (md.mean) f.emplace_back("Mean Of Spectra", "yes");
    if (md.mode) {
        f.emplace_back("Mode", std::string(modeInfo(md.mode).fileName));
        f.emplace_back("Boxcar Half-Width", number(md.boxcarHalfWidth));
        // The prefixes "Dark" and "Reference" become the "DARK " and "REFERENCE " that applyField
        // looks for, and the three names after them are those readInput knows. An input that was
        // not used writes no field, and so reads back as absent.
        auto input = [&f](const char* who, const ProcessingInput& in) {
            const std::string w(who);
            f.emplace_back(w + " Host Time", IsoTime(in.hostTimeMs));
            f.emplace_back(w + " Integration Time (ms)", number(in.integrationTimeMs));
            f.emplace_back(w + " Averages", number(in.averages));
        };
        if (md.dark) input("Dark", *md.dark);
        if (md.reference) input("Reference", *md.reference);
    }
    return f;
}

// ---- time ----

std::string IsoTime(std::int64_t utcMs) {
    // Writes the local clock time with its offset, so a person reads local time and the moment
    // stays exact: utcMs = 0 in a zone two hours east gives "1970-01-01T02:00:00.000+02:00".
    const LocalTime t = localTime(utcMs);
    std::string out;
    appendDigits(out, t.date.year, 4);
    out += '-';
    appendDigits(out, t.date.month, 2);
    out += '-';
    appendDigits(out, t.date.day, 2);
    out += 'T';
    appendDigits(out, t.hour, 2);
    out += ':';
    appendDigits(out, t.minute, 2);
    out += ':';
    appendDigits(out, t.second, 2);
    out += '.';
    appendDigits(out, t.millisecond, 3);
    const long offsetMinutes = t.offsetSeconds / 60;
    // The sign is written once for the whole offset, and hours and minutes come from its absolute
    // value: -12600 seconds are -210 minutes and give "-03:30".
    out += offsetMinutes < 0 ? '-' : '+';
    appendDigits(out, std::abs(offsetMinutes) / 60, 2);
    out += ':';
    appendDigits(out, std::abs(offsetMinutes) % 60, 2);
    return out;
}

std::optional<std::int64_t> ParseIsoTime(std::string_view s) {
    // Reads exactly n digits at a fixed place, and nullopt if the text ends before them or holds
    // another character there. A sign or a space is not accepted, so "+1" is no month.
    auto digits = [&s](std::size_t at, std::size_t n) -> std::optional<int> {
        if (at + n > s.size()) return std::nullopt;
        int v = 0;
        for (std::size_t i = at; i < at + n; ++i) {
            if (s[i] < '0' || s[i] > '9') return std::nullopt;
            v = v * 10 + (s[i] - '0');
        }
        return v;
    };
    auto is = [&s](std::size_t at, char c) { return at < s.size() && s[at] == c; };
    const auto y = digits(0, 4), mo = digits(5, 2), d = digits(8, 2), h = digits(11, 2),
               mi = digits(14, 2), se = digits(17, 2);
    if (!y || !mo || !d || !h || !mi || !se || !is(4, '-') || !is(7, '-') ||
        !(is(10, 'T') || is(10, ' ')) || !is(13, ':') || !is(16, ':')) {
        return std::nullopt;
    }
    // Second 60 is accepted for a leap second. The sum at the end counts it as the first second of
    // the next minute, so 23:59:60 and the 00:00:00 after it give the same moment.
    if (*mo < 1 || *mo > 12 || *d < 1 || *d > 31 || *h > 23 || *mi > 59 || *se > 60) {
        return std::nullopt;
    }
    std::size_t at = 19;
    int ms = 0;
    if (is(at, '.')) {
        std::size_t n = 0;
        // Takes one to nine digits of the fraction but counts only the first three; the rest is
        // dropped without rounding. ".5" becomes 5 and then 500 through the loop below, and
        // ".1239" becomes 123. A tenth digit is left over and fails the test for the zone.
        while (at + 1 + n < s.size() && n < 9 && s[at + 1 + n] >= '0' && s[at + 1 + n] <= '9') {
            if (n < 3) ms = ms * 10 + (s[at + 1 + n] - '0');
            ++n;
        }
        if (n == 0) return std::nullopt;
        for (std::size_t k = n; k < 3; ++k) ms *= 10;
        at += 1 + n;
    }
    long offsetMinutes = 0;
    if (is(at, 'Z')) {
        at += 1;
    } else if (is(at, '+') || is(at, '-')) {
        const auto oh = digits(at + 1, 2), om = digits(at + 4, 2);
        if (!oh || !om || !is(at + 3, ':') || *oh > 23 || *om > 59) return std::nullopt;
        offsetMinutes = (*oh * 60 + *om) * (s[at] == '-' ? -1 : 1);
        at += 6;
    } else {
        // A time without a zone does not name one moment, so it is refused and not taken as local
        // or UTC.
        return std::nullopt;
    }
    if (at != s.size()) return std::nullopt;
    const std::int64_t days =
        daysFromCivil(*y, static_cast<unsigned>(*mo), static_cast<unsigned>(*d));
    // The offset is subtracted because local time is UTC plus the offset.
    // "1970-01-01T02:00:00.000+02:00" gives days 0 and 120 minutes less 120, so 0.
    return ((days * 24 + *h) * 60 + *mi - offsetMinutes) * 60000 + std::int64_t{*se} * 1000 + ms;
}

// ---- spectrum CSV ----

std::string WriteSpectrumCsv(const SavedSpectrum& saved) {
    const spectrum::Record& r = *saved.record;
    const bool averaged = r.kind == spectrum::Kind::Averaged;
    const bool processing = ProcessingInEffect(saved);
    // The Intensity column holds what is plotted. When processing is in effect that is the
    // processed values, and the record's own values go to the Raw column, from which
    // ReadSpectrumCsv restores the record.
    const std::vector<double>& plotted = PlottedValues(saved);
    std::string out;
    out.reserve(kPixels * (processing ? 110 : 50) + 1024);
    for (const auto& [key, value] : MetadataFields(MetadataOf(saved))) {
        out += "# " + key + ": " + value + "\n";
    }
    // The header and the rows below test the same two conditions, averaged and processing, in the
    // same order. A column added in one place has to be added in the other, and in kColumnNames,
    // or the file will not read back.
    out += "Pixel,Wavelength,Intensity";
    if (averaged) out += ",Sum";
    out += ",Saturated";
    if (processing) out += ",Raw,Dark,Reference,Processed";
    out += '\n';
    // Null when the processing has no effect, even if saved.processed is set, so the rows match
    // the header.
    const spectrum::ProcessedSpectrum* p = processing ? &*saved.processed : nullptr;
    for (std::size_t i = 0; i < kPixels; ++i) {
        appendNumber(out, i);
        out += ',';
        if (r.axis) appendValue(out, (*r.axis)[i]);
        out += ',';
        appendValue(out, valueAt(plotted, i));
        if (averaged) {
            out += ',';
            if (i < r.sums.size()) appendNumber(out, r.sums[i]);
        }
        out += ',';
        out += i < r.saturated.size() && r.saturated[i] ? '1' : '0';
        if (p) {
            out += ',';
            appendValue(out, valueAt(r.values, i));
            out += ',';
            // The Dark and Reference columns are there whenever processing is in effect; without
            // the input their fields stay empty. The number of columns then does not depend on
            // which inputs were used.
            if (p->dark) appendValue(out, valueAt(p->dark->values, i));
            out += ',';
            if (p->reference) appendValue(out, valueAt(p->reference->values, i));
            out += ',';
            appendValue(out, valueAt(p->values, i));
        }
        out += '\n';
    }
    return out;
}

namespace {

// The values serve as indexes into kColumnNames, into the positions found in the header and into
// the columns read, so the order here and in kColumnNames must be the same. Count must stay last,
// as it gives the size of those arrays.
enum Column {
    Pixel,
    Wavelength,
    Intensity,
    Sum,
    Saturated,
    Raw,
    Dark,
    Reference,
    Processed,
    Count
};
constexpr const char* kColumnNames[Count] = {"Pixel", "Wavelength", "Intensity",
                                             "Sum",   "Saturated",  "Raw",
                                             "Dark",  "Reference",  "Processed"};

// Rebuilds the record of a dark or reference from what the file holds of it. The serial number and
// axis are taken from the measured spectrum, and the saturation flags are set to zero, because the
// file has no separate ones for the inputs. Counts and sums stay empty.
std::shared_ptr<const spectrum::Record> inputRecord(const spectrum::Record& of,
                                                    const std::optional<ProcessingInput>& in,
                                                    std::vector<double> values) {
    auto record = std::make_shared<spectrum::Record>();
    record->serialNumber = of.serialNumber;
    record->axis = of.axis;
    if (in) {
        record->hostTimeMs = in->hostTimeMs;
        record->integrationTimeMs = in->integrationTimeMs;
        record->averagesRequested = in->averages;
    }
    record->values = std::move(values);
    record->saturated.assign(kPixels, 0);
    return record;
}

}  // namespace

// Goes from metadata to header to rows and builds the result only when all of them have passed, so
// a caller gets either a whole spectrum or an error. Its rules mirror WriteSpectrumCsv, except
// that columns after the first three may come in another order.
Loaded<SpectrumFile> ReadSpectrumCsv(std::string_view bytes) {
    Lines lines(bytes);
    MetadataReader meta;
    const std::optional<std::string_view> header = readCsvMetadata(lines, meta);
    if (meta.failed()) return {std::nullopt, meta.error()};
    if (auto bad = meta.check()) {
        // A file that is ours up to where it ends was cut short, not foreign.
        if (!header && bad->reason == LoadFailure::NotOurs && meta.metadata().software.size()) {
            return refused<SpectrumFile>(LoadFailure::CutShort,
                                         "The file is cut short: it ends before its data.");
        }
        return {std::nullopt, *bad};
    }
    if (!header) {
        return refused<SpectrumFile>(LoadFailure::CutShort,
                                     "The file is cut short: it ends before its data.");
    }
    // A header without its line end may have lost columns and still look valid, such as
    // "Pixel,Wavelength,Intensity" with the rest cut off.
    if (lines.lastCut()) return {std::nullopt, brokenRow(lines.number())};

    // The header names the columns; each known name at most once.
    std::array<int, Count> at;
    // Holds for each known column its position in the file, or -1 when the file does not have it.
    at.fill(-1);
    // Splits off at most one name more than there are known columns. Since a known name may occur
    // only once, that extra name must fail the test below.
    const auto names = splitAll(*header, Count);
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto known = std::find_if(std::begin(kColumnNames), std::end(kColumnNames),
                                        [&](const char* n) { return trimmed(names[i]) == n; });
        if (known == std::end(kColumnNames) || at[std::size_t(known - kColumnNames)] >= 0) {
            return refused<SpectrumFile>(
                LoadFailure::NotOurs,
                notOurs("its column \"" + std::string(names[i]) + "\" is not one specscan writes"));
        }
        at[std::size_t(known - kColumnNames)] = int(i);
    }
    if (at[Pixel] != 0 || at[Wavelength] != 1 || at[Intensity] != 2) {
        return refused<SpectrumFile>(
            LoadFailure::NotOurs,
            notOurs("its columns do not start with Pixel,Wavelength,Intensity"));
    }
    Metadata& md = meta.metadata();
    const bool averaged = md.kind == spectrum::Kind::Averaged;
    if (averaged != (at[Sum] >= 0)) {
        return refused<SpectrumFile>(
            LoadFailure::NotOurs, notOurs(averaged ? "an averaged spectrum without its Sum column"
                                                   : "a single exposure with a Sum column"));
    }
    // The four processing columns come together or not at all, and exactly when the metadata has a
    // mode. Later code can therefore test this one flag before it uses the mode or those columns.
    const bool processing = at[Raw] >= 0;
    if (processing != (at[Processed] >= 0) || processing != (at[Dark] >= 0) ||
        processing != (at[Reference] >= 0) || processing != md.mode.has_value()) {
        return refused<SpectrumFile>(LoadFailure::NotOurs,
                                     notOurs("its processing columns are incomplete"));
    }

    std::array<std::vector<double>, Count> columns;
    for (int c = 0; c < Count; ++c) {
        if (at[std::size_t(c)] >= 0) columns[std::size_t(c)].reserve(kPixels);
    }
    std::vector<std::string_view> fields;
    std::size_t rows = 0;
    while (!lines.atEnd()) {
        const std::string_view line = lines.next();
        if (trimmed(line).empty()) continue;
        // Tested before the row is split, so a file of an instrument with more pixels is reported
        // as such and not as damaged. Reading stops here, so the message gives the first row too
        // many, not the full count.
        if (rows == kPixels) return {std::nullopt, MetadataReader::pixelCount(rows + 1)};
        // A last row without a line end is refused even if it has the right number of fields,
        // because a cut number can still be a number: "1234" cut short reads as 123.
        if (lines.lastCut() || !splitFields(line, names.size(), fields)) {
            return {std::nullopt, brokenRow(lines.number())};
        }
        for (int c = 0; c < Count; ++c) {
            if (at[std::size_t(c)] < 0) continue;
            const auto v = parseValue(fields[std::size_t(at[std::size_t(c)])]);
            if (!v) return {std::nullopt, brokenRow(lines.number())};
            columns[std::size_t(c)].push_back(*v);
        }
        // The pixel numbers must run 0, 1, 2 and so on, which finds lost, doubled or swapped
        // lines. An empty field is NaN, differs from the row number and is refused too.
        if (columns[Pixel].back() != double(rows)) return {std::nullopt, brokenRow(lines.number())};
        if (at[Saturated] >= 0 && columns[Saturated].back() != 0 &&
            columns[Saturated].back() != 1) {
            return {std::nullopt, brokenRow(lines.number())};
        }
        ++rows;
    }
    if (rows < kPixels) return {std::nullopt, fewRows(rows)};

    SpectrumFile file;
    file.metadata = md;
    spectrum::Record& r = file.record;
    r.kind = md.kind;
    r.averagesRequested = md.averagesRequested;
    r.averagesEcho = md.averagesEcho;
    r.instrumentTimestamp = md.instrumentTimestamp;
    r.hostTimeMs = md.hostTimeMs;
    r.index = md.index;
    r.seriesLength = md.seriesLength;
    r.integrationTimeMs = md.integrationTimeMs;
    r.serialNumber = md.serialNumber;
    // The axis is computed again from the coefficients. The wavelengths printed in the file are
    // kept apart in file.wavelengths, so that CheckCalibration can compare both.
    r.axis = std::make_shared<const spectrum::WavelengthAxis>(md.coefficients);
    r.values = processing ? columns[Raw] : columns[Intensity];
    r.saturated.assign(kPixels, 0);
    r.saturatedCount = md.saturatedCount;
    for (std::size_t i = 0; i < kPixels; ++i) {
        if (at[Saturated] >= 0) r.saturated[i] = columns[Saturated][i] != 0;
        if (averaged) {
            const double sum = columns[Sum][i];
            // Written as a negated condition so that NaN, from an empty field, is refused as well.
            // After it the sum is a whole number from 0 to 4294967295, and the conversion below is
            // exact.
            if (!(sum >= 0 && sum <= 4294967295.0 && sum == std::floor(sum))) {
                return refused<SpectrumFile>(LoadFailure::CutShort,
                                             "The file is damaged: the sum of pixel " + number(i) +
                                                 " is not a 32-bit count.");
            }
            r.sums.push_back(static_cast<std::uint32_t>(sum));
        } else {
            const double count = r.values[i];
            // A mean of several spectra keeps its exact values; its counts are
            // those values rounded.
            if (!(count >= 0 && count <= 65535.0 && (md.mean || count == std::floor(count)))) {
                return refused<SpectrumFile>(
                    LoadFailure::CutShort, "The file is damaged: the count of pixel " + number(i) +
                                               " is not a 16-bit count.");
            }
            // For a mean this rounds to the nearest whole number, halves away from zero: 100.5
            // becomes 101. The value was checked to lie between 0 and 65535, so the result fits in
            // 16 bits.
            r.counts.push_back(static_cast<std::uint16_t>(std::lround(count)));
        }
    }
    // A mean is what the values say, as when it is written again.
    file.metadata.mean =
        !averaged && !std::equal(r.values.begin(), r.values.end(), r.counts.begin(), r.counts.end(),
                                 [](double v, std::uint16_t c) { return v == c; });
    if (processing) {
        spectrum::ProcessedSpectrum p;
        p.mode = *md.mode;
        p.boxcarHalfWidth = md.boxcarHalfWidth;
        // The metadata decides whether there was a dark, not the column, which exists but is empty
        // when none was used.
        if (md.dark) p.dark = inputRecord(r, md.dark, columns[Dark]);
        if (md.reference) p.reference = inputRecord(r, md.reference, columns[Reference]);
        p.values = columns[Processed];
        file.processed = std::move(p);
    }
    // Moved only here, after the columns have been copied into the record where needed.
    file.wavelengths = std::move(columns[Wavelength]);
    file.intensity = std::move(columns[Intensity]);
    return {std::move(file), {}};
}

std::optional<LoadError> CheckCalibration(const SpectrumFile& file,
                                          const spectrum::WavelengthAxis& axis) {
    // Coefficients are compared by their bits, with no tolerance. That works because the files
    // hold the shortest text that reads back to the same float. They are tested before the
    // wavelengths because a differing coefficient gives the more useful message.
    const auto& here = axis.coefficients();
    for (std::size_t i = 0; i < here.size(); ++i) {
        if (std::bit_cast<std::uint32_t>(file.metadata.coefficients[i]) !=
            std::bit_cast<std::uint32_t>(here[i])) {
            return refusal(LoadFailure::Calibration,
                           "The file was taken with another calibration: its coefficient " +
                               number(i) + " is " + number(file.metadata.coefficients[i]) +
                               ", this instrument's is " + number(here[i]) + ".");
        }
    }
    for (std::size_t i = 0; i < kPixels; ++i) {
        const double a = valueAt(file.wavelengths, i);
        const double b = axis[i];
        // Two missing wavelengths count as equal whatever the bits of their NaN. Otherwise the
        // bits must match, and a value on one side only is a difference.
        if (!(std::isnan(a) && std::isnan(b)) &&
            std::bit_cast<std::uint64_t>(a) != std::bit_cast<std::uint64_t>(b)) {
            return refusal(LoadFailure::Calibration,
                           "The file was taken with another calibration: its wavelength of pixel " +
                               number(i) + " differs from this instrument's.");
        }
    }
    return std::nullopt;
}

// ---- JCAMP-DX ----

namespace {

// The trailing space is part of the prefix, and what follows it is a key as MetadataReader expects
// it. Labels that begin with '$' are private in JCAMP-DX, so other programs may skip them.
constexpr std::string_view kPrivatePrefix = "$SPECSCAN ";
constexpr std::size_t kMaxJcampLine = 80;

}  // namespace

namespace {

// One "x,y" line per point with a finite x and y; returns the number of points
// and the first and last x written.
struct XyBlock {
    std::string lines;
    std::size_t count = 0;
    double firstX = 0, lastX = 0;
};

XyBlock xyLines(const spectrum::Record& r, const std::vector<double>& y) {
    XyBlock block;
    block.lines.reserve(kPixels * 32);
    // Starts with the ends of the axis, so that the two labels still have numbers when no point is
    // finite. The loop then replaces them with the first and last x really written.
    if (r.axis) block.firstX = (*r.axis)[0], block.lastX = (*r.axis)[kPixels - 1];
    for (std::size_t i = 0; i < kPixels && r.axis; ++i) {
        const double x = (*r.axis)[i], v = valueAt(y, i);
        // A point without a value is left out here, not written as an empty field as in the CSV.
        // The block may thus hold fewer than kPixels points, and count gives the number for
        // NPOINTS.
        if (!std::isfinite(x) || !std::isfinite(v)) continue;
        if (block.count == 0) block.firstX = x;
        block.lastX = x;
        ++block.count;
        appendNumber(block.lines, x);
        block.lines += ',';
        appendNumber(block.lines, v);
        block.lines += '\n';
    }
    return block;
}

// The label of the block that keeps the record's own values in a file of
// processed values, so that they can be computed again.
constexpr std::string_view kRawLabel = "$SPECSCAN RAW VALUES";

}  // namespace

std::string WriteJcamp(const SavedSpectrum& saved) {
    const spectrum::Record& r = *saved.record;
    const Metadata md = MetadataOf(saved);
    const XyBlock points = xyLines(r, PlottedValues(saved));
    std::string out;
    out.reserve(points.lines.size() * (md.mode ? 2 : 1) + 2048);
    // A JCAMP-DX line holds at most 80 characters: the title names the time
    // only where the serial number leaves room for it (the time is in the
    // host time label in any case).
    std::string title = "##TITLE=" + escapeText(md.serialNumber) + " spectrum " + number(md.index) +
                        " of " + number(md.seriesLength);
    if (const std::string withTime = title + ", " + IsoTime(md.hostTimeMs);
        withTime.size() <= kMaxJcampLine) {
        title = withTime;
    }
    out += title + "\n";
    out += "##JCAMP-DX=5.01\n";
    out += "##DATA TYPE=UV/VIS SPECTRUM\n";
    out += "##DATA CLASS=XYPOINTS\n";
    out += "##ORIGIN=" + escapeText(md.software) + ", serial number " +
           escapeText(md.serialNumber) + "\n";
    out += "##OWNER=\n";
    out += "##XUNITS=NANOMETERS\n";
    out += "##YUNITS=" + std::string(modeInfo(md.mode).jcampUnits) + "\n";
    // Transmittance is a fraction: the points hold percent, which the factor
    // turns into fractions for any reader.
    out += "##XFACTOR=1\n##YFACTOR=";
    out += std::string(modeInfo(md.mode).jcampYFactor) + "\n";
    // Counts the points of the XYPOINTS block alone. ReadJcamp compares this number with the
    // points it has read to find a cut block.
    out += "##NPOINTS=" + number(points.count) + "\n";
    out += "##FIRSTX=";
    appendValue(out, points.firstX);
    out += "\n##LASTX=";
    appendValue(out, points.lastX);
    out += "\n";
    // The same fields as in the CSV, under private labels in upper case. ReadJcamp strips the
    // prefix and hands them to the same MetadataReader.
    for (const auto& [key, value] : MetadataFields(md)) {
        out += "##" + std::string(kPrivatePrefix) + upper(key) + "=" + value + "\n";
    }
    out += "##XYPOINTS=(XY..XY)\n";
    out += points.lines;
    if (md.mode) {
        // The record's own values (counts, or the means of the sums), in a
        // private block that other readers pass over.
        out += "##" + std::string(kRawLabel) + "=(XY..XY)\n";
        // Points are dropped here by the record's own values, so a pixel whose processed value is
        // not finite can still appear in this block. The two blocks may therefore differ in length
        // and must be matched by x, not by position.
        out += xyLines(r, r.values).lines;
    }
    out += "##END=\n";
    return out;
}

// Works line by line: a label line sets what the following data lines belong to, and a data line
// goes to the points or to the raw values. The checks on the file as a whole come after the loop,
// since labels between the title and the end may come in another order than WriteJcamp gives them.
Loaded<JcampFile> ReadJcamp(std::string_view bytes) {
    Lines lines(bytes);
    MetadataReader meta;
    JcampFile file;
    std::optional<std::size_t> npoints;
    bool inPoints = false, inRaw = false, ended = false, first = true, versionSeen = false;
    while (!lines.atEnd() && !ended) {
        std::string_view line = lines.next();
        // Cuts off a comment. The free text that WriteJcamp writes cannot be hurt by this, as
        // escapeText has turned its '$' into "\x24".
        if (const std::size_t comment = line.find("$$"); comment != std::string_view::npos) {
            line = line.substr(0, comment);
        }
        if (trimmed(line).empty()) continue;
        if (!line.starts_with("##")) {
            if (!inPoints && !inRaw) {
                return refused<JcampFile>(
                    LoadFailure::NotOurs,
                    notOurs("line " + number(lines.number()) + " is neither a label nor data"));
            }
            std::vector<double>& xs = inRaw ? file.rawX : file.x;
            std::vector<double>& ys = inRaw ? file.raw : file.y;
            // Tested before the line is parsed, so a file with too many points is reported by its
            // pixel count and the vectors cannot grow past kPixels.
            if (xs.size() == kPixels) {
                return {std::nullopt, MetadataReader::pixelCount(xs.size() + 1)};
            }
            std::vector<std::string_view> xy;
            if (lines.lastCut() || !splitFields(line, 2, xy)) {
                return {std::nullopt, brokenRow(lines.number())};
            }
            const auto x = parseNumber<double>(trimmed(xy[0])),
                       v = parseNumber<double>(trimmed(xy[1]));
            if (!x || !v) return {std::nullopt, brokenRow(lines.number())};
            xs.push_back(*x);
            ys.push_back(*v);
            continue;
        }
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            return refused<JcampFile>(LoadFailure::NotOurs,
                                      notOurs("line " + number(lines.number()) + " is no label"));
        }
        const std::string label = upper(trimmed(line.substr(2, eq - 2)));
        const std::string_view value = line.substr(eq + 1);
        if (first && label != "TITLE") {
            return refused<JcampFile>(LoadFailure::NotOurs,
                                      notOurs("it does not begin with ##TITLE="));
        }
        first = false;
        // A new label of whatever kind ends the data block before it. Only XYPOINTS and the raw
        // label open one again below, so numbers after another label are refused.
        inPoints = false;
        inRaw = false;
        if (label == "TITLE") {
            file.title = unescapeText(value);
        } else if (label == "JCAMP-DX") {
            versionSeen = trimmed(value).starts_with("5.01");
        } else if (label == "YUNITS") {
            file.yUnits = std::string(trimmed(value));
        } else if (label == "YFACTOR") {
            const auto factor = parseNumber<double>(trimmed(value));
            if (!factor) {
                return refused<JcampFile>(LoadFailure::NotOurs,
                                          notOurs("its ##YFACTOR= is no number"));
            }
            // The factor is kept beside the points and not applied: file.y holds the numbers as
            // they stand in the file.
            file.yFactor = *factor;
        } else if (label == kRawLabel) {
            // This label begins with the private prefix too, so its branch must come before the
            // one for metadata, which would take it for an unknown field and pass over it. A
            // second block is refused once the first has given points.
            if (trimmed(value) != "(XY..XY)" || !file.raw.empty()) {
                return refused<JcampFile>(LoadFailure::NotOurs,
                                          notOurs("its raw values are not one (XY..XY) block"));
            }
            inRaw = true;
        } else if (label == "NPOINTS") {
            npoints = parseNumber<std::size_t>(trimmed(value));
            if (!npoints)
                return refused<JcampFile>(LoadFailure::NotOurs,
                                          notOurs("its ##NPOINTS= is no number"));
        } else if (label == "XYPOINTS") {
            if (trimmed(value) != "(XY..XY)") {
                return refused<JcampFile>(LoadFailure::NotOurs,
                                          notOurs("its points are not (XY..XY)"));
            }
            inPoints = true;
        } else if (label == "END") {
            // Ends the loop, so text after ##END= is not looked at. The line itself may lack its
            // line end.
            ended = true;
        } else if (label.starts_with(kPrivatePrefix)) {
            if (!meta.add(std::string_view(label).substr(kPrivatePrefix.size()), value)) {
                return {std::nullopt, meta.error()};
            }
        }
    }
    // When first is still true there was no label at all, as in an empty file.
    if (first || !versionSeen) {
        return refused<JcampFile>(LoadFailure::NotOurs, notOurs("it is not JCAMP-DX 5.01"));
    }
    // Comes before the tests for a cut file, so a JCAMP-DX file of another program is reported as
    // foreign even if its end is missing as well.
    if (auto bad = meta.check()) return {std::nullopt, *bad};
    if (!ended) {
        return refused<JcampFile>(LoadFailure::CutShort,
                                  "The file is cut short: it has no ##END=.");
    }
    if (!npoints) return refused<JcampFile>(LoadFailure::NotOurs, notOurs("it has no ##NPOINTS="));
    // More points than pixels means another instrument. Fewer are fine, because points without a
    // finite value are not written.
    if (*npoints > kPixels) return {std::nullopt, MetadataReader::pixelCount(*npoints)};
    if (file.x.size() != *npoints) {
        return refused<JcampFile>(LoadFailure::CutShort,
                                  "The file is cut short or damaged: it has " +
                                      number(file.x.size()) + " of its " + number(*npoints) +
                                      " points.");
    }
    file.metadata = meta.metadata();
    return {std::move(file), {}};
}

// ---- series CSV ----

namespace {

constexpr std::string_view kSeriesColumns =
    "Index,Host Time,Timestamp,Integration Time,Averages,Saturated";
// The number of names in kSeriesColumns; the two must change together, since the readers use it as
// the position of the next column.
constexpr std::size_t kSeriesFixed = 6;
constexpr std::string_view kEchoColumn = "Averages Echoed";
constexpr std::string_view kRawPrefix = "Raw ";

}  // namespace

// Sets the number of columns for the whole file from the first spectrum: seven fixed ones and
// kPixels values, and kPixels more for the raw values when processing is in effect. The
// wavelengths serve as column names, so the rows that follow must share this axis.
std::string WriteSeriesHeader(const SavedSpectrum& first) {
    const spectrum::Record& r = *first.record;
    std::string out;
    for (const auto& [key, value] : MetadataFields(MetadataOf(first), false)) {
        out += "# " + key + ": " + value + "\n";
    }
    out += kSeriesColumns;
    out += ',';
    out += kEchoColumn;
    for (std::size_t i = 0; i < kPixels; ++i) {
        out += ',';
        if (r.axis) appendValue(out, (*r.axis)[i]);
    }
    if (ProcessingInEffect(first)) {
        for (std::size_t i = 0; i < kPixels; ++i) {
            out += ',';
            out += kRawPrefix;
            if (r.axis) appendValue(out, (*r.axis)[i]);
        }
    }
    out += '\n';
    return out;
}

// Decides by its own record whether raw values follow, so a series must keep its processing in
// effect, or not in effect, from the header on. A row that differs has another number of fields,
// and ReadSeriesCsv refuses it. The first seven fields follow the order of the header.
std::string WriteSeriesRow(const SavedSpectrum& saved) {
    const spectrum::Record& r = *saved.record;
    const bool processing = ProcessingInEffect(saved);
    const std::vector<double>& values = PlottedValues(saved);
    std::string out;
    out.reserve(kPixels * (processing ? 40 : 20) + 128);
    appendNumber(out, r.index);
    out += ',';
    out += IsoTime(r.hostTimeMs);
    out += ',';
    appendNumber(out, r.instrumentTimestamp);
    out += ',';
    appendNumber(out, r.integrationTimeMs);
    out += ',';
    appendNumber(out, r.averagesRequested);
    out += ',';
    appendNumber(out, r.saturatedCount);
    out += ',';
    appendNumber(out, r.averagesEcho);
    for (std::size_t i = 0; i < kPixels; ++i) {
        out += ',';
        appendValue(out, valueAt(values, i));
    }
    if (processing) {
        for (std::size_t i = 0; i < kPixels; ++i) {
            out += ',';
            appendValue(out, valueAt(r.values, i));
        }
    }
    out += '\n';
    return out;
}

// Reads a series back and learns its layout from the number and names of the columns. Unlike
// ReadSpectrumCsv it forgives a cut last line, so the whole rows before it are kept. A file with a
// header and no rows is accepted and gives an empty list.
Loaded<SeriesFile> ReadSeriesCsv(std::string_view bytes) {
    Lines lines(bytes);
    MetadataReader meta;
    const std::optional<std::string_view> header = readCsvMetadata(lines, meta);
    if (meta.failed()) return {std::nullopt, meta.error()};
    if (auto bad = meta.check()) return {std::nullopt, *bad};
    if (!header || lines.lastCut()) {
        return refused<SeriesFile>(LoadFailure::CutShort,
                                   "The file is cut short: it ends before its data.");
    }
    if (!header->starts_with(kSeriesColumns)) {
        return refused<SeriesFile>(LoadFailure::NotOurs, notOurs("its columns do not start with " +
                                                                 std::string(kSeriesColumns)));
    }
    // Files of earlier versions have neither the echo nor the raw columns.
    const auto names = splitAll(*header, kSeriesFixed + 1 + 2 * kPixels);
    const bool echo = names.size() > kSeriesFixed && names[kSeriesFixed] == kEchoColumn;
    const std::size_t fixed = kSeriesFixed + (echo ? 1 : 0);
    // With the fixed columns known, the count tells the layout: fixed + kPixels has values alone,
    // fixed + 2 * kPixels has raw values as well. splitAll stops one name past the larger of
    // these, so longer headers match neither.
    const bool raw = names.size() == fixed + 2 * kPixels;
    if (names.size() != fixed + kPixels && !raw) {
        return {std::nullopt, MetadataReader::pixelCount(static_cast<long long>(names.size()) -
                                                         static_cast<long long>(fixed))};
    }
    // Raw columns and a mode in the metadata belong together, as the writer decides both by
    // ProcessingInEffect.
    if (raw != meta.metadata().mode.has_value()) {
        return refused<SeriesFile>(LoadFailure::NotOurs,
                                   notOurs("its raw columns do not match its processing"));
    }
    SeriesFile file;
    file.metadata = meta.metadata();
    for (std::size_t i = fixed; i < fixed + kPixels; ++i) {
        const auto nm = parseValue(names[i]);
        if (!nm) return {std::nullopt, brokenRow(lines.number())};
        file.wavelengths.push_back(*nm);
    }
    // Does nothing without raw columns, since names then ends at fixed + kPixels. Just the prefix
    // is checked; the wavelength after it repeats the one already read.
    for (std::size_t i = fixed + kPixels; i < names.size(); ++i) {
        if (!names[i].starts_with(kRawPrefix)) {
            return refused<SeriesFile>(
                LoadFailure::NotOurs,
                notOurs("its column \"" + std::string(names[i]) + "\" is not one specscan writes"));
        }
    }
    std::vector<std::string_view> fields;
    while (!lines.atEnd()) {
        const std::string_view line = lines.next();
        // The last line without a line end is dropped, not parsed, because its last number may be
        // shortened and still look valid. lastLineCut tells the caller that something was lost.
        if (lines.lastCut()) {
            file.lastLineCut = !line.empty();
            break;
        }
        if (trimmed(line).empty()) continue;
        if (!splitFields(line, names.size(), fields))
            return {std::nullopt, brokenRow(lines.number())};
        SeriesRow row;
        const auto index = parseNumber<int>(fields[0]);
        const auto time = ParseIsoTime(fields[1]);
        const auto stamp = parseNumber<std::uint32_t>(fields[2]);
        const auto integration = parseNumber<float>(fields[3]);
        const auto averages = parseNumber<std::uint32_t>(fields[4]);
        const auto saturated = parseNumber<int>(fields[5]);
        if (!index || !time || !stamp || !integration || !averages || !saturated) {
            return {std::nullopt, brokenRow(lines.number())};
        }
        // The echoed averages start as nullopt and stay so for a file without that column, which
        // keeps "not recorded" apart from a count of 0.
        row = {*index, *time, *stamp, *integration, *averages, *saturated, std::nullopt, {}, {}};
        if (echo) {
            row.averagesEcho = parseNumber<std::uint16_t>(fields[kSeriesFixed]);
            if (!row.averagesEcho) return {std::nullopt, brokenRow(lines.number())};
        }
        row.values.reserve(kPixels);
        // The first kPixels fields after the fixed ones are the values, the rest the raw values.
        // splitFields has already matched the count with the header, so raw is either empty or
        // kPixels long. An empty field becomes NaN.
        for (std::size_t i = fixed; i < fields.size(); ++i) {
            const auto v = parseValue(fields[i]);
            if (!v) return {std::nullopt, brokenRow(lines.number())};
            (i < fixed + kPixels ? row.values : row.raw).push_back(*v);
        }
        file.rows.push_back(std::move(row));
    }
    return {std::move(file), {}};
}

}  // namespace exporting
