#include "export/format_registry.hpp"

#include <algorithm>

namespace exporting {

namespace {

template <typename File, outcome::Result<File, LoadError> (*reader)(std::string_view)>
outcome::Result<AnyFile, LoadError> readAs(std::string_view bytes) {
    outcome::Result<File, LoadError> loaded = reader(bytes);
    if (!loaded) return outcome::Fail(std::move(loaded).error());
    return AnyFile(*std::move(loaded));
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == y; });
}

}  // namespace

const std::vector<FileFormat>& FileFormats() {
    static const std::vector<FileFormat> formats = {
        {FormatId::Csv,
         "csv",
         ".csv",
         {"csv"},
         "Spectrum CSV (*.csv)",
         &Formats::csv,
         false,
         WriteSpectrumCsv,
         nullptr,
         readAs<SpectrumFile, ReadSpectrumCsv>},
        {FormatId::Jcamp,
         "jcamp",
         ".jdx",
         {"jdx", "dx", "jcamp"},
         "JCAMP-DX (*.jdx *.dx)",
         &Formats::jcamp,
         false,
         WriteJcamp,
         nullptr,
         readAs<JcampFile, ReadJcamp>},
        {FormatId::Series,
         "series",
         "-series.csv",
         {},
         "",
         &Formats::series,
         true,
         WriteSeriesRow,
         WriteSeriesHeader,
         readAs<SeriesFile, ReadSeriesCsv>},
    };
    return formats;
}

const FileFormat& FormatOf(FormatId id) {
    for (const FileFormat& format : FileFormats()) {
        if (format.id == id) return format;
    }
    return FileFormats().front();
}

const FileFormat* FormatOfWord(std::string_view word) {
    for (const FileFormat& format : FileFormats()) {
        if (format.word == word) return &format;
    }
    return nullptr;
}

const FileFormat* FormatOfExtension(std::string_view extension) {
    for (const FileFormat& format : FileFormats()) {
        for (std::string_view known : format.nameExtensions) {
            if (sameIgnoringCase(extension, known)) return &format;
        }
    }
    return nullptr;
}

const FileFormat* FormatOfDialogFilter(std::string_view filter) {
    for (const FileFormat& format : FileFormats()) {
        if (!format.dialogFilter.empty() && format.dialogFilter == filter) return &format;
    }
    return nullptr;
}

std::string FormatWords(std::string_view between, std::string_view beforeLast) {
    std::string out;
    const auto& formats = FileFormats();
    for (std::size_t i = 0; i < formats.size(); ++i) {
        if (i > 0) out += i + 1 == formats.size() ? beforeLast : between;
        out += formats[i].word;
    }
    return out;
}

std::optional<Formats> ParseFormats(std::string_view text) {
    Formats formats{false, false, false};
    while (true) {
        const std::size_t comma = text.find(',');
        const FileFormat* format = FormatOfWord(text.substr(0, comma));
        if (!format) return std::nullopt;
        formats.*(format->chosen) = true;
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return formats;
}

}  // namespace exporting
