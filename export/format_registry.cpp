/*
 * Keeps one fixed table of file formats and answers from it how a format is found, named in text
 * and chosen. Lookups by word, extension or dialog filter walk the table in order and hand out
 * pointers to its rows, or null when nothing matches. The text builders collect pieces from the
 * same rows and join them, so a new row shows up in them by itself. A Formats set holds one flag
 * per row, tied to the table by position, so it works only with references to the table's own
 * rows.
 */
#include "export/format_registry.hpp"

#include <algorithm>

#include "export/jcamp.hpp"
#include "export/series_csv.hpp"
#include "export/spectrum_csv.hpp"

namespace exporting {

namespace {

// Gives readers of different result types one signature, so that they fit one table column. The
// reader is a template argument, which makes each instantiation a plain function; whoever unpacks
// the any must ask for exactly File. An error passes through unchanged.
template <typename File, outcome::Result<File, LoadError> (*reader)(std::string_view)>
outcome::Result<std::any, LoadError> readAs(std::string_view bytes) {
    outcome::Result<File, LoadError> loaded = reader(bytes);
    if (!loaded) return outcome::Fail(std::move(loaded).error());
    return std::any(*std::move(loaded));
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only a is lowered, so b must already be lower case: "JDX" matches "jdx", but a table entry "JDX"
// would match nothing.
bool sameIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == y; });
}

// The words joined: "a", "a and b", "a, b and c".
std::string joined(const std::vector<std::string_view>& words, std::string_view between,
                   std::string_view beforeLast) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out += i + 1 == words.size() ? beforeLast : between;
        out += words[i];
    }
    return out;
}

std::string filtersWhere(bool (*wanted)(const FileFormat&)) {
    std::vector<std::string_view> filters;
    for (const FileFormat& format : FileFormats()) {
        if (!format.dialogFilter.empty() && wanted(format)) filters.push_back(format.dialogFilter);
    }
    return joined(filters, ";;", ";;");
}

// Compares addresses, not contents: a copy of a row gives formats.size(), which has() reports as
// not chosen and add() ignores.
std::size_t positionOf(const FileFormat& format) {
    const auto& formats = FileFormats();
    std::size_t position = 0;
    while (position < formats.size() && &formats[position] != &format) ++position;
    return position;
}

}  // namespace

// Built on the first call and constant from then on, so pointers to its rows stay valid while the
// program runs.
const std::vector<FileFormat>& FileFormats() {
    // One entry per format: word, extension written, extensions asked by,
    // dialog filter, chosen by default, one file per series, writer, header
    // writer, reader, whole-spectrum reader.
    static const std::vector<FileFormat> formats = {
        {"csv",
         ".csv",
         {"csv"},
         "Spectrum CSV (*.csv)",
         true,
         false,
         WriteSpectrumCsv,
         nullptr,
         readAs<SpectrumFile, ReadSpectrumCsv>,
         ReadSpectrumCsv},
        {"jcamp",
         ".jdx",
         {"jdx", "dx", "jcamp"},
         "JCAMP-DX (*.jdx *.dx)",
         false,
         false,
         WriteJcamp,
         nullptr,
         readAs<JcampFile, ReadJcamp>,
         nullptr},
        {"series",
         "-series.csv",
         {},
         "",
         true,
         true,
         WriteSeriesRow,
         WriteSeriesHeader,
         readAs<SeriesFile, ReadSeriesCsv>,
         nullptr},
    };
    return formats;
}

const FileFormat* FormatOfWord(std::string_view word) {
    for (const FileFormat& format : FileFormats()) {
        if (format.word == word) return &format;
    }
    return nullptr;
}

// Takes the extension without its dot, in either case: "DX" finds the jcamp row, ".dx" finds
// nothing.
const FileFormat* FormatOfExtension(std::string_view extension) {
    for (const FileFormat& format : FileFormats()) {
        if (format.perSeries) continue;
        for (std::string_view known : format.nameExtensions) {
            if (sameIgnoringCase(extension, known)) return &format;
        }
    }
    return nullptr;
}

const FileFormat* FormatOfDialogFilter(std::string_view filter) {
    for (const FileFormat& format : FileFormats()) {
        // Without the check for empty, an empty filter would match the series row, which has no
        // dialog filter.
        if (!format.dialogFilter.empty() && format.dialogFilter == filter) return &format;
    }
    return nullptr;
}

std::string FormatWords(std::string_view between, std::string_view beforeLast) {
    std::vector<std::string_view> words;
    for (const FileFormat& format : FileFormats()) words.push_back(format.word);
    return joined(words, between, beforeLast);
}

std::string SaveFilters() {
    return filtersWhere([](const FileFormat& format) { return !format.perSeries; });
}

std::string LoadSpectrumFilters() {
    return filtersWhere([](const FileFormat& format) { return format.readSpectrum != nullptr; });
}

std::string SpectrumExtensionsText() {
    std::vector<std::string_view> written;
    std::vector<std::string> also;
    for (const FileFormat& format : FileFormats()) {
        if (format.perSeries) continue;
        written.push_back(format.extension);
        for (std::string_view extension : format.nameExtensions) {
            // substr(1) drops the dot, so the extension must not be empty. For ".jdx" the entry
            // "jdx" is left out while "dx" and "jcamp" are kept, giving ".csv or .jdx (also .dx,
            // .jcamp)".
            if (format.extension.substr(1) != extension)
                also.push_back("." + std::string(extension));
        }
    }
    std::string text = joined(written, ", ", " or ");
    if (!also.empty()) {
        text += " (also ";
        text += joined(std::vector<std::string_view>(also.begin(), also.end()), ", ", ", ");
        text += ')';
    }
    return text;
}

// The flags are sized first because add() sets only positions that exist. By default csv and
// series are chosen, jcamp is not.
Formats::Formats() : m_chosen(FileFormats().size(), false) {
    for (const FileFormat& format : FileFormats()) {
        if (format.chosenByDefault) add(format);
    }
}

Formats Formats::None() {
    Formats none;
    none.m_chosen.assign(FileFormats().size(), false);
    return none;
}

Formats Formats::Of(std::initializer_list<std::string_view> words) {
    Formats formats = None();
    for (std::string_view word : words) {
        // An unknown word is skipped silently here, whereas ParseFormats rejects the whole text.
        if (const FileFormat* format = FormatOfWord(word)) formats.add(*format);
    }
    return formats;
}

bool Formats::has(const FileFormat& format) const {
    const std::size_t position = positionOf(format);
    return position < m_chosen.size() && m_chosen[position];
}

void Formats::add(const FileFormat& format) {
    const std::size_t position = positionOf(format);
    if (position < m_chosen.size()) m_chosen[position] = true;
}

// Gives the formats in table order, whatever order they were added in.
std::vector<const FileFormat*> Formats::chosen() const {
    std::vector<const FileFormat*> out;
    for (const FileFormat& format : FileFormats()) {
        if (has(format)) out.push_back(&format);
    }
    return out;
}

// For "csv,jcamp" the comma is at 3: "csv" is added, four characters are removed, and "jcamp",
// with no comma left, ends the loop. Words must match exactly, so an empty text, a trailing comma
// or a space after a comma gives nullopt; a repeated word does no harm.
std::optional<Formats> ParseFormats(std::string_view text) {
    Formats formats = Formats::None();
    while (true) {
        const std::size_t comma = text.find(',');
        const FileFormat* format = FormatOfWord(text.substr(0, comma));
        if (!format) return std::nullopt;
        formats.add(*format);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return formats;
}

}  // namespace exporting
