#pragma once

// A file format as pure functions: a spectrum in, the bytes of a file
// out, and bytes in, a spectrum or a reason out. No disk, no locale: numbers
// are written in their shortest form that reads back exactly, with a full stop
// as the decimal separator.
//
// Series CSV: the metadata lines of the first spectrum (without the fields of
// one spectrum: index, instrument timestamp, averages echoed, saturated
// pixels), the header Index,Host Time,Timestamp,Integration Time,Averages,
// Saturated,Averages Echoed,<2048 wavelengths>[,Raw <wavelength> x 2048], then
// one row per spectrum with its plotted values and, when processing is in
// effect, the record's own values. Every row is in the units of the header.
// Files of earlier versions, without the echo and raw columns, read as well.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/load_result.hpp"
#include "export/saved_spectrum.hpp"

namespace exporting {

/// The metadata lines and the header row of a series CSV file.
std::string WriteSeriesHeader(const SavedSpectrum& first);
/// One row of a series CSV file, "\n" included.
std::string WriteSeriesRow(const SavedSpectrum& saved);

/// One row of a series CSV file.
struct SeriesRow {
    int index = 0;
    std::int64_t hostTimeMs = 0;
    std::uint32_t instrumentTimestamp = 0;
    float integrationTimeMs = 0;
    std::uint32_t averages = 0;  ///< averages requested
    int saturatedCount = 0;
    /// The averages echo (0 for a single exposure); none in files of earlier
    /// versions.
    std::optional<std::uint16_t> averagesEcho;
    std::vector<double> values;  ///< NaN where a field is empty
    /// The record's own values beside processed ones; empty when the values
    /// are the record's own.
    std::vector<double> raw;
};

/// A series CSV file read back.
struct SeriesFile {
    Metadata metadata;
    std::vector<double> wavelengths;
    std::vector<SeriesRow> rows;
    /// True when the last line had no line end (a row cut by a power cut): it
    /// is left out.
    bool lastLineCut = false;
};

/// Reads a series CSV file from its bytes.
outcome::Result<SeriesFile, LoadError> ReadSeriesCsv(std::string_view bytes);

/// True when a CSV header row is that of a series file (its first columns).
bool IsSeriesHeader(std::string_view row);
/// True when bytes are a series CSV file's as far as its header row, so that
/// a reader of one spectrum can say what the file is instead of refusing it
/// as foreign.
bool IsSeriesCsv(std::string_view bytes);
/// The refusal of a series file where the file of one spectrum is wanted.
LoadError SeriesFileRefusal();

}  // namespace exporting
