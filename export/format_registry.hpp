#pragma once

// Every file format we write, described once: the word that chooses it on the
// command line, its extensions, its filter in a save dialog, its writer and
// its reader. The command line, the save dialogs and the Saver all read this
// table, so a new format is its own file and one line here.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "export/jcamp.hpp"
#include "export/series_csv.hpp"
#include "export/spectrum_csv.hpp"

namespace exporting {

/// The formats, in the order of the registry.
enum class FormatId { Csv, Jcamp, Series };

/// Which files are written.
struct Formats {
    bool csv = true;     ///< one spectrum CSV file per spectrum
    bool jcamp = false;  ///< one JCAMP-DX file per spectrum
    bool series = true;  ///< one series CSV file per series

    bool any() const { return csv || jcamp || series; }
    bool operator==(const Formats&) const = default;
};

/// A file read back by a format's reader.
using AnyFile = std::variant<SpectrumFile, JcampFile, SeriesFile>;

/// One file format.
struct FileFormat {
    FormatId id;
    /// The word of --format ("jcamp").
    std::string_view word;
    /// The extension its files are written with, dot included (".jdx").
    std::string_view extension;
    /// The extensions a name may end in to ask for it, without the dot, in
    /// lower case ("jdx", "dx", "jcamp").
    std::vector<std::string_view> nameExtensions;
    /// Its filter in Save Spectrum As; empty when it holds a whole series, not
    /// one spectrum.
    std::string_view dialogFilter;
    /// Whether Formats chooses it.
    bool Formats::*chosen;
    /// True when one file holds a series: writeHeader starts it and write
    /// gives one row; else write gives the whole file of one spectrum.
    bool perSeries;
    std::string (*write)(const SavedSpectrum&);
    std::string (*writeHeader)(const SavedSpectrum&);
    outcome::Result<AnyFile, LoadError> (*read)(std::string_view bytes);
};

/// The registry: every format, in the order of the menus and the help.
const std::vector<FileFormat>& FileFormats();
/// The format with this id.
const FileFormat& FormatOf(FormatId id);
/// The format whose --format word this is; null for none.
const FileFormat* FormatOfWord(std::string_view word);
/// The one-spectrum format a file name asks for by its extension, any case;
/// null for another or no extension.
const FileFormat* FormatOfExtension(std::string_view extension);
/// The one-spectrum format whose dialog filter this is; null for none.
const FileFormat* FormatOfDialogFilter(std::string_view filter);

/// The --format words joined for a message: FormatWords(", ", " and ") gives
/// "csv, jcamp and series".
std::string FormatWords(std::string_view between, std::string_view beforeLast);

/// Reads a comma-separated list of format words (e.g. "csv,series");
/// nullopt for an unknown word or an empty list.
std::optional<Formats> ParseFormats(std::string_view text);

}  // namespace exporting
