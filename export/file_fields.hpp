#pragma once

// What the three formats share when they read and write a file: the metadata
// fields, lines and comma-separated fields, and the refusals with their
// sentences. For the format files only.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/load_result.hpp"
#include "export/saved_spectrum.hpp"
#include "spectrum/text_codec.hpp"

namespace exporting::detail {

using namespace spectrum::codec;

inline constexpr std::size_t kPixels = spectrum::PixelCount;

/// The value at i; none past the end.
inline double valueAt(const std::vector<double>& values, std::size_t i) {
    return i < values.size() ? values[i] : kNoValue;
}

inline const char* kindName(spectrum::Kind kind) {
    return kind == spectrum::Kind::Averaged ? "Averaged" : "Single Exposure";
}

// The mode of a file without a Mode field is Counts.
inline const spectrum::DisplayModeInfo& modeInfo(std::optional<spectrum::DisplayMode> mode) {
    return spectrum::InfoOf(mode.value_or(spectrum::DisplayMode::Counts));
}

/// Sets the field named key (upper case) from its text. False when the text is
/// not a value of that field; unknown keys are passed over.
bool applyField(Metadata& md, const std::string& key, std::string_view value);
/// The fields every reader needs; the name of the first one missing, or empty.
std::string missingField(const std::vector<std::string>& seen);
LoadError refusal(LoadFailure reason, std::string message);
std::string notOurs(std::string_view why);

inline outcome::Unexpected<LoadError> refused(LoadFailure reason, std::string message) {
    return outcome::Fail(refusal(reason, std::move(message)));
}

// Collects metadata fields, then checks what every file needs.
class MetadataReader {
  public:
    // Refuses a field whose value cannot be read (and check() then refuses too).
    outcome::Result<void, LoadError> add(std::string_view key, std::string_view value) {
        const std::string k = Upper(Trimmed(key));
        m_seen.push_back(k);
        if (!applyField(m_md, k, value)) {
            m_error = refusal(LoadFailure::NotOurs,
                              notOurs("its " + std::string(Trimmed(key)) + " is not readable"));
            return outcome::Fail(*m_error);
        }
        return {};
    }

    // Refusal when the metadata is not ours or names another pixel count.
    outcome::Result<void, LoadError> check() {
        if (m_error) return outcome::Fail(*m_error);
        if (std::find(m_seen.begin(), m_seen.end(), "SOFTWARE") != m_seen.end() &&
            !m_md.software.starts_with("specscan")) {
            return refused(LoadFailure::NotOurs, notOurs("it was written by " + m_md.software));
        }
        if (const std::string missing = missingField(m_seen); !missing.empty()) {
            return refused(LoadFailure::NotOurs, notOurs("it has no " + missing + " field"));
        }
        if (m_md.pixelCount != spectrum::PixelCount)
            return outcome::Fail(pixelCount(m_md.pixelCount));
        return {};
    }
    Metadata& metadata() { return m_md; }

    static LoadError pixelCount(long long count) {
        return refusal(LoadFailure::PixelCount, "The file holds a spectrum of " +
                                                    NumberText(count) +
                                                    " pixels; this instrument has " +
                                                    NumberText(spectrum::PixelCount) + ".");
    }

  private:
    Metadata m_md;
    std::vector<std::string> m_seen;
    std::optional<LoadError> m_error;
};

class Lines {
  public:
    explicit Lines(std::string_view bytes) : m_rest(bytes) {
        if (m_rest.starts_with("\xEF\xBB\xBF")) m_rest.remove_prefix(3);
    }
    bool atEnd() const { return m_rest.empty(); }
    // The next line without its line end; lastCut tells whether it had none.
    std::string_view next() {
        const std::size_t end = m_rest.find('\n');
        std::string_view line = m_rest.substr(0, end);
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

/// Splits a CSV line at its commas; false when it has another number of
/// fields than expected.
bool splitFields(std::string_view line, std::size_t expected, std::vector<std::string_view>& out);
/// Splits a CSV line at its commas into at most limit + 1 fields.
std::vector<std::string_view> splitAll(std::string_view line, std::size_t limit);
/// Reads "# Key: Value" lines (and blank lines) up to the first other line,
/// which it returns; nullopt at the end of the bytes. Refuses a field the
/// reader refuses.
outcome::Result<std::optional<std::string_view>, LoadError> readCsvMetadata(Lines& lines,
                                                                            MetadataReader& reader);
LoadError brokenRow(long long line);
LoadError fewRows(std::size_t rows);

}  // namespace exporting::detail
