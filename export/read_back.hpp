#pragma once

// Files of ours read back as the spectra they were written from, one
// conversion for every reader of them (the Python module among them), so that
// a file says the same wherever it is opened: each spectrum with what its file
// or row says of itself (index, times, settings, averages echoed, saturated
// pixels), and the processed values, dark and reference the file holds beside
// the record's own.

#include <vector>

#include "export/jcamp.hpp"
#include "export/load_result.hpp"
#include "export/saved_spectrum.hpp"
#include "export/series_csv.hpp"
#include "export/spectrum_csv.hpp"
#include "outcome/result.hpp"

namespace exporting {

/// The spectrum of a spectrum CSV file: its record and its processing.
SavedSpectrum SpectrumOf(const SpectrumFile& file);

/// The spectrum of a JCAMP-DX file. Its points go to the pixels whose
/// wavelengths they name (points without a value are left out of the file);
/// the counts or sums and the saturated pixels are rebuilt from the record's
/// values. Refused when a point names a wavelength its calibration does not give.
outcome::Result<SavedSpectrum, LoadError> SpectrumOf(const JcampFile& file);

/// The spectra of a series CSV file, one per row, with the file's metadata
/// and each row's own fields; the counts or sums and the saturated pixels are
/// rebuilt from the record's values. A row of an earlier version, without the
/// echo, says the averages asked for were used.
std::vector<SavedSpectrum> SpectraOf(const SeriesFile& file);

}  // namespace exporting
