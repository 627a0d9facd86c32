#pragma once

// The three file formats as pure functions: a spectrum in, the bytes of a file
// out, and bytes in, a spectrum or a reason out. No disk, no locale: numbers
// are written in their shortest form that reads back exactly, with a full stop
// as the decimal separator.
//
// Spectrum CSV (UTF-8, no byte-order mark, "\n" line ends):
//   # Key: Value            metadata lines (MetadataFields)
//   Pixel,Wavelength,Intensity[,Sum],Saturated[,Raw,Dark,Reference,Processed]
//   0,<nm>,<plotted>[,<sum>],<0|1>[,<record value>,<dark>,<reference>,<processed>]
//   ... 2048 rows, pixels 0..2047; a point without a value is an empty field
// Sum only for averaged spectra; the last four columns only when processing is
// in effect (ProcessingInEffect).
//
// JCAMP-DX 5.01: ##TITLE= first, the core labels, private ##$SPECSCAN labels
// for the metadata, ##XYPOINTS=(XY..XY) with one "x,y" pair a line (the axis
// is a polynomial, not evenly spaced), ##END=. Points without a value are left
// out and ##NPOINTS= counts what is written. Transmittance is written in
// percent with ##YFACTOR=0.01, so that readers get fractions. With processing,
// the record's own values follow in a private ##$SPECSCAN RAW VALUES=(XY..XY)
// block.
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
#include <utility>
#include <vector>

#include "export/saved_spectrum.hpp"

namespace exporting {

/// The metadata as (key, value) pairs, in the order the files write them.
/// perSpectrum false leaves out what differs between the spectra of a series.
std::vector<std::pair<std::string, std::string>> MetadataFields(const Metadata& metadata,
                                                                bool perSpectrum = true);

/// The spectrum CSV file of one spectrum.
std::string WriteSpectrumCsv(const SavedSpectrum& saved);
/// The JCAMP-DX 5.01 file of one spectrum.
std::string WriteJcamp(const SavedSpectrum& saved);
/// The metadata lines and the header row of a series CSV file.
std::string WriteSeriesHeader(const SavedSpectrum& first);
/// One row of a series CSV file, "\n" included.
std::string WriteSeriesRow(const SavedSpectrum& saved);

/// Time as ISO 8601 in the local time zone, with milliseconds and the offset,
/// e.g. 2026-12-16T21:05:12.345+01:00.
std::string IsoTime(std::int64_t utcMs);
/// Reads an IsoTime text (any offset, or Z) back to ms since 1970-01-01 UTC.
std::optional<std::int64_t> ParseIsoTime(std::string_view text);

/// Why a file was refused.
enum class LoadFailure {
    Unreadable,   ///< the file could not be opened or read
    NotOurs,      ///< not a file as specscan writes it
    CutShort,     ///< fewer rows than pixels, or a broken row
    PixelCount,   ///< a spectrum of another number of pixels
    Calibration,  ///< taken with another calibration
};

/// A refusal: its reason and a sentence for the operator.
struct LoadError {
    LoadFailure reason = LoadFailure::NotOurs;
    std::string message;
};

/// A value or the reason there is none.
template <typename T>
struct Loaded {
    std::optional<T> value;
    LoadError error;  ///< meaningful when value is empty

    explicit operator bool() const { return value.has_value(); }
};

/// A spectrum CSV file read back.
struct SpectrumFile {
    Metadata metadata;
    /// The record: raw counts or sums, values, saturation, an axis built from
    /// the file's coefficients. Dark and reference are records holding their
    /// values and their own metadata.
    spectrum::Record record;
    std::optional<spectrum::ProcessedSpectrum> processed;
    /// The Wavelength column as written.
    std::vector<double> wavelengths;
    /// The Intensity column (the plotted values), NaN where a field is empty.
    std::vector<double> intensity;
};

/// Reads a spectrum CSV file from its bytes.
Loaded<SpectrumFile> ReadSpectrumCsv(std::string_view bytes);

/// Refuses a file whose coefficients or wavelengths differ, bit for bit, from
/// the calibration in use; nullopt when they match.
std::optional<LoadError> CheckCalibration(const SpectrumFile& file,
                                          const spectrum::WavelengthAxis& axis);

/// A JCAMP-DX file read back.
struct JcampFile {
    std::string title;
    std::string yUnits;
    /// ##YFACTOR=: y times it is in yUnits (0.01 for transmittance, whose
    /// points are in percent).
    double yFactor = 1;
    Metadata metadata;
    std::vector<double> x;  ///< nm
    std::vector<double> y;  ///< as written (percent for transmittance)
    /// The record's own values at rawX, kept beside processed values; empty
    /// when the file holds the record's values themselves.
    std::vector<double> rawX;
    std::vector<double> raw;
};

/// Reads a JCAMP-DX file as WriteJcamp writes it.
Loaded<JcampFile> ReadJcamp(std::string_view bytes);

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
Loaded<SeriesFile> ReadSeriesCsv(std::string_view bytes);

}  // namespace exporting
