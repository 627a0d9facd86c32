#pragma once

// The files of the analysis, in the style of our other CSV files: "# Key:
// Value" metadata lines first (the caller passes those of the spectrum or the
// series, as the spectrum files write them, and the analysis adds its own
// settings), then a header row and one row per peak or spectrum; numbers in
// their shortest exact form with a full stop; a value without meaning is an
// empty field; "\n" line ends.
//
// -peaks.csv         Wavelength,Pixel,Height,FWHM,FWHM Pixels,Prominence,Saturated
// -series-peaks.csv  Index,Host Time,Seconds,Wavelength,Pixel,Height,FWHM,FWHM Pixels,
//                    Prominence,Saturated
//                    one row per peak; a spectrum without peaks gets one row
//                    with the peak's fields empty, so that every spectrum shows
// -trend.csv         Index,Host Time,Seconds,<one column per wavelength or band>

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/peaks.hpp"
#include "analysis/trend.hpp"

namespace analysis {

/// (key, value) pairs written as "# Key: Value" lines, in order.
using MetadataLines = std::vector<std::pair<std::string, std::string>>;

/// The suffixes the files' names end in, put in place of ".csv" or "-series.csv".
constexpr std::string_view kPeaksSuffix = "-peaks.csv";
constexpr std::string_view kSeriesPeaksSuffix = "-series-peaks.csv";
constexpr std::string_view kTrendSuffix = "-trend.csv";

/// The lines that say how peaks were picked.
MetadataLines PeakSettingsFields(const PeakOptions& options);

/// The peaks of one spectrum: its metadata, the peak settings, the rows.
std::string WritePeaksCsv(const MetadataLines& metadata, const PeakOptions& options,
                          const std::vector<Peak>& peaks);

/// The metadata lines and header row of a series' peaks file.
std::string WriteSeriesPeaksHeader(const MetadataLines& metadata, const PeakOptions& options);
/// The rows of one spectrum in a series' peaks file, "\n" included.
std::string WriteSeriesPeaksRows(int index, std::string_view hostTime, double seconds,
                                 const std::vector<Peak>& peaks);

/// The metadata lines and header row of a trend file.
std::string WriteTrendHeader(const MetadataLines& metadata, std::span<const TrendItem> items);
/// One row of a trend file, "\n" included.
std::string WriteTrendRow(int index, std::string_view hostTime, double seconds,
                          std::span<const double> values);

/// The name of a file beside name, with suffix in place of its ".csv"
/// ("..._0001.csv" -> "..._0001-peaks.csv") or its "-series.csv"
/// ("...-series.csv" -> "...-series-peaks.csv" for kSeriesPeaksSuffix, which
/// keeps the stem, or "...-trend.csv").
std::string NameBeside(std::string_view name, std::string_view suffix);

}  // namespace analysis
