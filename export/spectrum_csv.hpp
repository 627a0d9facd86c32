#pragma once

// A file format as pure functions: a spectrum in, the bytes of a file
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

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/load_result.hpp"
#include "export/saved_spectrum.hpp"

namespace exporting {

/// The spectrum CSV file of one spectrum.
std::string WriteSpectrumCsv(const SavedSpectrum& saved);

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
outcome::Result<SpectrumFile, LoadError> ReadSpectrumCsv(std::string_view bytes);

/// Refuses a file whose coefficients or wavelengths differ, bit for bit, from
/// the calibration in use; done when they match.
outcome::Result<void, LoadError> CheckCalibration(const SpectrumFile& file,
                                                  const spectrum::WavelengthAxis& axis);

}  // namespace exporting
