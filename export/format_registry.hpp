#pragma once

// Every file format we write, described once: the word that chooses it on the
// command line, its extensions, its filter in a file dialog, its writer and
// its readers. The command line, the file dialogs, the Saver and the Python
// module all read this table, and a choice of formats is a set of its
// entries, so a new format is its own file and one line here.

#include <any>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/load_result.hpp"
#include "export/saved_spectrum.hpp"
#include "export/spectrum_csv.hpp"

namespace exporting {

/// One file format.
struct FileFormat {
    /// The word of --format ("jcamp").
    std::string_view word;
    /// The extension its files are written with, dot included (".jdx").
    std::string_view extension;
    /// The extensions a name may end in to ask for it, without the dot, in
    /// lower case ("jdx", "dx", "jcamp").
    std::vector<std::string_view> nameExtensions;
    /// Its filter in a file dialog; empty when it holds a whole series, not
    /// one spectrum.
    std::string_view dialogFilter;
    /// Whether it is chosen when no --format is given.
    bool chosenByDefault;
    /// True when one file holds a series: writeHeader starts it and write
    /// gives one row; else write gives the whole file of one spectrum.
    bool perSeries;
    std::string (*write)(const SavedSpectrum&);
    std::string (*writeHeader)(const SavedSpectrum&);
    /// Reads a file back as the format's own reader does (its file type in
    /// the std::any).
    outcome::Result<std::any, LoadError> (*read)(std::string_view bytes);
    /// Reads a file back as one whole spectrum, raw values, saturation and
    /// calibration included, as a stored dark or reference needs it; null when
    /// its files do not hold all of that.
    outcome::Result<SpectrumFile, LoadError> (*readSpectrum)(std::string_view bytes);
};

/// The registry: every format, in the order of the menus and the help.
const std::vector<FileFormat>& FileFormats();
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
/// The dialog filters of the formats of one spectrum, ";;" between them, for
/// Save Spectrum As.
std::string SaveFilters();
/// The dialog filters of the formats whose files read back as one whole
/// spectrum, ";;" between them, for loading a dark or a reference.
std::string LoadSpectrumFilters();
/// The extensions a spectrum file may be saved under, for a message:
/// ".csv or .jdx (also .dx, .jcamp)".
std::string SpectrumExtensionsText();

/// Which formats are written: a set of entries of the registry.
class Formats {
  public:
    /// The formats chosen by default (FileFormat::chosenByDefault).
    Formats();
    /// No format at all.
    static Formats None();
    /// The formats with these --format words; a word of none is left out.
    static Formats Of(std::initializer_list<std::string_view> words);

    /// Whether format, an entry of the registry, is chosen.
    bool has(const FileFormat& format) const;
    void add(const FileFormat& format);
    /// The formats chosen, in the order of the registry.
    std::vector<const FileFormat*> chosen() const;
    bool operator==(const Formats&) const = default;

  private:
    std::vector<bool> m_chosen;  ///< by position in the registry
};

/// Reads a comma-separated list of format words (e.g. "csv,series");
/// nullopt for an unknown word or an empty list.
std::optional<Formats> ParseFormats(std::string_view text);

}  // namespace exporting
