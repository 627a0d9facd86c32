#pragma once

// A file format as pure functions: a spectrum in, the bytes of a file
// out, and bytes in, a spectrum or a reason out. No disk, no locale: numbers
// are written in their shortest form that reads back exactly, with a full stop
// as the decimal separator.
//
// JCAMP-DX 5.01: ##TITLE= first, the core labels, private ##$SPECSCAN labels
// for the metadata, ##XYPOINTS=(XY..XY) with one "x,y" pair a line (the axis
// is a polynomial, not evenly spaced), ##END=. Points without a value are left
// out and ##NPOINTS= counts what is written. Transmittance is written in
// percent with ##YFACTOR=0.01, so that readers get fractions. With processing,
// the record's own values follow in a private ##$SPECSCAN RAW VALUES=(XY..XY)
// block.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/load_result.hpp"
#include "export/saved_spectrum.hpp"

namespace exporting {

/// The JCAMP-DX 5.01 file of one spectrum.
std::string WriteJcamp(const SavedSpectrum& saved);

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
outcome::Result<JcampFile, LoadError> ReadJcamp(std::string_view bytes);

}  // namespace exporting
