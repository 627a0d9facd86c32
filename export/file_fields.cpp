/*
 * Turns the text of a saved spectrum file back into Metadata and cuts CSV lines into fields.
 * readCsvMetadata takes lines from Lines and hands each key and value to MetadataReader::add,
 * which upper-cases the key and passes both to applyField; the reader's check() later runs
 * missingField over the keys it has seen. The splitters and readCsvMetadata return views into the
 * text they were given, so that text must outlive them.
 */
#include "export/file_fields.hpp"

#include <type_traits>
#include <utility>

namespace exporting::detail {

namespace {

// The input comes into being at its first field, whichever that is, so the fields may stand in any
// order. It is created before the value is parsed and therefore stays set even when false is
// returned.
bool readInput(std::optional<ProcessingInput>& input, std::string_view field, std::string_view v) {
    ProcessingInput& in = input ? *input : input.emplace();
    if (field == "HOST TIME") {
        const auto t = ParseIsoTime(v);
        if (!t) return false;
        in.hostTimeMs = *t;
    } else if (field == "INTEGRATION TIME (MS)") {
        const auto f = ParseNumber<float>(v);
        if (!f) return false;
        in.integrationTimeMs = *f;
    } else if (field == "AVERAGES") {
        const auto n = ParseNumber<std::uint32_t>(v);
        if (!n) return false;
        in.averages = *n;
    }
    return true;
}

}  // namespace

bool applyField(Metadata& md, const std::string& key, std::string_view value) {
    // The number type is taken from the field itself, and a failed parse leaves the field as it
    // was.
    auto setNumber = [&](auto& field) {
        const auto parsed = ParseNumber<std::remove_reference_t<decltype(field)>>(value);
        if (parsed) field = *parsed;
        return parsed.has_value();
    };
    if (key == "SOFTWARE") {
        md.software = UnescapeText(value);
    } else if (key == "KIND") {
        // These spellings must stay the same as those of kindName, case included.
        if (value == "Averaged") {
            md.kind = spectrum::Kind::Averaged;
        } else if (value == "Single Exposure") {
            md.kind = spectrum::Kind::SingleExposure;
        } else {
            return false;
        }
    } else if (key == "SERIAL NUMBER") {
        md.serialNumber = UnescapeText(value);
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
        // "COEFFICIENT " is 12 characters long, so key[12] is the digit: "COEFFICIENT 3" sets
        // coefficients[3]. "COEFFICIENT 5" fails the test above and passes as an unknown key.
        return setNumber(md.coefficients[static_cast<std::size_t>(key[12] - '0')]);
    } else if (key == "PIXEL COUNT") {
        return setNumber(md.pixelCount);
    } else if (key == "SATURATED PIXELS") {
        return setNumber(md.saturatedCount);
    } else if (key == "MODE") {
        md.mode = spectrum::ModeFromFileName(value);
        return md.mode.has_value();
    } else if (key == "MEAN OF SPECTRA") {
        // Any other text, "no" included, makes the field unreadable.
        if (value != "yes") return false;
        md.mean = true;
    } else if (key == "BOXCAR HALF-WIDTH") {
        return setNumber(md.boxcarHalfWidth);
    } else if (key.starts_with("DARK ")) {
        // The prefix is cut off, so "DARK HOST TIME" reaches readInput as "HOST TIME".
        return readInput(md.dark, std::string_view(key).substr(5), value);
    } else if (key.starts_with("REFERENCE ")) {
        return readInput(md.reference, std::string_view(key).substr(10), value);
    }
    return true;
}

std::string missingField(const std::vector<std::string>& seen) {
    // Each pair holds the upper-case key to look for and the name to show in the refusal.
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

std::string notOurs(std::string_view why) {
    return "This is not a spectrum file saved by specscan: " + std::string(why) + ".";
}

// An empty line gives one empty field, and "1," gives two, the second empty.
bool splitFields(std::string_view line, std::size_t expected, std::vector<std::string_view>& out) {
    out.clear();
    while (true) {
        // Tested before each push, so a line with too many commas is given up early: "1,2,3" with
        // 2 expected fails once "1" and "2" are stored.
        if (out.size() == expected) return false;
        const std::size_t comma = line.find(',');
        out.push_back(line.substr(0, comma));
        if (comma == std::string_view::npos) break;
        line.remove_prefix(comma + 1);
    }
    return out.size() == expected;
}

// A result longer than limit tells the caller there were too many fields. With limit 2, "a,b,c,d"
// gives a, b and c, and the rest is dropped.
std::vector<std::string_view> splitAll(std::string_view line, std::size_t limit) {
    std::vector<std::string_view> out;
    while (out.size() <= limit) {
        const std::size_t comma = line.find(',');
        out.push_back(line.substr(0, comma));
        if (comma == std::string_view::npos) break;
        line.remove_prefix(comma + 1);
    }
    return out;
}

outcome::Result<std::optional<std::string_view>, LoadError> readCsvMetadata(
    Lines& lines, MetadataReader& reader) {
    while (!lines.atEnd()) {
        const std::string_view line = lines.next();
        if (Trimmed(line).empty()) continue;
        // This line is already taken from lines, so the caller must use the returned view; the
        // next call to next() gives the line after it.
        if (!line.starts_with('#')) return line;
        std::string_view body = line.substr(1);
        if (body.starts_with(' ')) body.remove_prefix(1);
        // The first colon followed by a space ends the key, so a value may itself contain ": ". A
        // line without one is skipped as a plain remark.
        const std::size_t colon = body.find(": ");
        if (colon == std::string_view::npos) continue;
        if (auto added = reader.add(body.substr(0, colon), body.substr(colon + 2)); !added) {
            return outcome::Fail(std::move(added).error());
        }
    }
    // A success holding no line, which is distinct from a refusal.
    return std::optional<std::string_view>();
}

LoadError brokenRow(long long line) {
    return refusal(LoadFailure::CutShort, "The file is cut short or damaged: line " +
                                              NumberText(line) + " is not a whole row.");
}

// Gives the same reason as brokenRow, so only the sentence tells the two apart.
LoadError fewRows(std::size_t rows) {
    return refusal(LoadFailure::CutShort, "The file is cut short: it has " + NumberText(rows) +
                                              " of " + NumberText(spectrum::PixelCount) + " rows.");
}

}  // namespace exporting::detail
