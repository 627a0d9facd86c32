/*
 * Builds the text of the peak and trend files as strings and leaves storing them to the caller.
 * The peaks of a single spectrum come out as one complete text, while the series and trend files
 * are split into a header, meant to come once at the top, and rows made spectrum by spectrum. Both
 * peak formats share the column list, the settings lines and the row formatter, so a change to one
 * of these reaches both.
 */
#include "analysis/files.hpp"

#include "spectrum/text_codec.hpp"

namespace analysis {

using spectrum::codec::FormatNumber;

namespace {

void appendMetadata(std::string& out, const MetadataLines& metadata) {
    for (const auto& [key, value] : metadata) out += "# " + key + ": " + value + "\n";
}

// Appends the seven fields in the order of kPeakColumns, without a line end, so that a caller can
// put its own columns in front.
void appendPeak(std::string& out, const Peak& p) {
    out += FormatNumber(p.wavelength) + ',' + FormatNumber(p.pixel) + ',' + FormatNumber(p.height) +
           ',' + FormatNumber(p.fwhm) + ',' + FormatNumber(p.fwhmPixels) + ',' +
           FormatNumber(p.prominence) + ',' + (p.saturated ? '1' : '0');
}

// Saturated is 1 or 0, as in the spectrum files.
constexpr const char* kPeakColumns =
    "Wavelength,Pixel,Height,FWHM,FWHM Pixels,Prominence,Saturated";

}  // namespace

MetadataLines PeakSettingsFields(const PeakOptions& options) {
    MetadataLines f;
    f.emplace_back("Peak Prominence Threshold",
                   options.minProminence ? FormatNumber(*options.minProminence)
                                         : FormatNumber(kNoiseMultiple) + " x local noise");
    f.emplace_back("Peak Minimum Distance (pixels)",
                   FormatNumber(double(options.minDistancePixels)));
    f.emplace_back("Peak Base Window (pixels)", FormatNumber(double(options.baseWindowPixels)));
    return f;
}

std::string WritePeaksCsv(const MetadataLines& metadata, const PeakOptions& options,
                          const std::vector<Peak>& peaks) {
    std::string out;
    appendMetadata(out, metadata);
    appendMetadata(out, PeakSettingsFields(options));
    out += kPeakColumns;
    out += '\n';
    for (const Peak& p : peaks) {
        appendPeak(out, p);
        out += '\n';
    }
    return out;
}

std::string WriteSeriesPeaksHeader(const MetadataLines& metadata, const PeakOptions& options) {
    std::string out;
    appendMetadata(out, metadata);
    appendMetadata(out, PeakSettingsFields(options));
    out += "Index,Host Time,Seconds,";
    out += kPeakColumns;
    out += '\n';
    return out;
}

std::string WriteSeriesPeaksRows(int index, std::string_view hostTime, double seconds,
                                 const std::vector<Peak>& peaks) {
    const std::string lead =
        std::to_string(index) + ',' + std::string(hostTime) + ',' + FormatNumber(seconds) + ',';
    // lead already ends in a comma, so six more delimit seven empty peak fields: ten columns in
    // all, as in the header.
    if (peaks.empty()) return lead + ",,,,,,\n";
    std::string out;
    for (const Peak& p : peaks) {
        out += lead;
        appendPeak(out, p);
        out += '\n';
    }
    return out;
}

std::string WriteTrendHeader(const MetadataLines& metadata, std::span<const TrendItem> items) {
    std::string out;
    appendMetadata(out, metadata);
    out += "# Trend: " + FormatTrendSpec(items) + "\n";
    out += "Index,Host Time,Seconds";
    for (const TrendItem& item : items) out += ',' + TrendLabel(item);
    out += '\n';
    return out;
}

// The columns line up only when values has one entry per item given to WriteTrendHeader, in the
// same order.
std::string WriteTrendRow(int index, std::string_view hostTime, double seconds,
                          std::span<const double> values) {
    std::string out =
        std::to_string(index) + ',' + std::string(hostTime) + ',' + FormatNumber(seconds);
    for (double v : values) out += ',' + FormatNumber(v);
    out += '\n';
    return out;
}

std::string NameBeside(std::string_view name, std::string_view suffix) {
    constexpr std::string_view kSeries = "-series.csv";
    // Tested before ".csv", which such a name also ends in: "a-series.csv" with "-trend.csv" gives
    // "a-trend.csv", not "a-series-trend.csv". A name with none of these endings is kept whole and
    // suffix is appended.
    if (name.ends_with(kSeries)) {
        name.remove_suffix(kSeries.size());
    } else if (name.ends_with(".csv") || name.ends_with(".jdx")) {
        name.remove_suffix(4);
    }
    return std::string(name) + std::string(suffix);
}

}  // namespace analysis
