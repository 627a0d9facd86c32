/*
 * Turns saved spectra into the text of a series CSV and reads such text back. Writing is split in
 * two, one header made from the first spectrum and then one row per spectrum, so that rows can be
 * appended as they arrive. Both halves choose their columns by whether processing is in effect,
 * and they agree only while that stays the same for the whole series. Reading goes from the
 * metadata lines to the header to the rows; the header fixes how many fields a row must have and
 * where the raw values begin.
 */
#include "export/series_csv.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "export/file_fields.hpp"

namespace exporting {

using namespace detail;

namespace {

// The reader compares this text exactly with the start of the header, so a changed name or order
// makes files already saved unreadable. kSeriesFixed must equal the number of names here.
constexpr std::string_view kSeriesColumns =
    "Index,Host Time,Timestamp,Integration Time,Averages,Saturated";
constexpr std::size_t kSeriesFixed = 6;
constexpr std::string_view kEchoColumn = "Averages Echoed";
constexpr std::string_view kRawPrefix = "Raw ";

}  // namespace

std::string WriteSeriesHeader(const SavedSpectrum& first) {
    const spectrum::Record& r = *first.record;
    std::string out;
    for (const auto& [key, value] : MetadataFields(MetadataOf(first), false)) {
        out += "# " + key + ": " + value + "\n";
    }
    out += kSeriesColumns;
    out += ',';
    out += kEchoColumn;
    for (std::size_t i = 0; i < kPixels; ++i) {
        out += ',';
        // Without an axis the name stays empty but its comma is still written, so the number of
        // columns does not change.
        if (r.axis) out += r.axis->text(i);
    }
    if (ProcessingInEffect(first)) {
        for (std::size_t i = 0; i < kPixels; ++i) {
            out += ',';
            out += kRawPrefix;
            if (r.axis) out += r.axis->text(i);
        }
    }
    out += '\n';
    return out;
}

// Expects a non-null record, in the units of the header already written. With 2048 pixels a plain
// row has 7 + 2048 = 2055 fields and a processed one 4103; a row of the other kind makes
// ReadSeriesCsv refuse the file.
std::string WriteSeriesRow(const SavedSpectrum& saved) {
    const spectrum::Record& r = *saved.record;
    const bool processing = ProcessingInEffect(saved);
    const std::vector<double>& values = PlottedValues(saved);
    std::string out;
    out.reserve(kPixels * (processing ? 40 : 20) + 128);
    AppendNumber(out, r.index);
    out += ',';
    out += IsoTime(r.hostTimeMs);
    out += ',';
    AppendNumber(out, r.instrumentTimestamp);
    out += ',';
    AppendNumber(out, r.integrationTimeMs);
    out += ',';
    AppendNumber(out, r.averagesRequested);
    out += ',';
    AppendNumber(out, r.saturatedCount);
    out += ',';
    AppendNumber(out, r.averagesEcho);
    for (std::size_t i = 0; i < kPixels; ++i) {
        out += ',';
        AppendValue(out, valueAt(values, i));
    }
    if (processing) {
        for (std::size_t i = 0; i < kPixels; ++i) {
            out += ',';
            AppendValue(out, valueAt(r.values, i));
        }
    }
    out += '\n';
    return out;
}

bool IsSeriesHeader(std::string_view row) {
    return row.starts_with(kSeriesColumns);
}

// The first line that is neither blank nor a # line decides; without one the answer is false. The
// metadata is not validated.
bool IsSeriesCsv(std::string_view bytes) {
    Lines lines(bytes);
    while (!lines.atEnd()) {
        const std::string_view line = lines.next();
        if (line.starts_with('#') || Trimmed(line).empty()) continue;
        return IsSeriesHeader(line);
    }
    return false;
}

LoadError SeriesFileRefusal() {
    return {LoadFailure::NotOurs,
            "This is a series file saved by specscan, one row per spectrum, not the file of one "
            "spectrum: choose one of the spectrum files saved with the series (ending in "
            "_0001.csv and on), or the series' -dark.csv or -reference.csv."};
}

outcome::Result<SeriesFile, LoadError> ReadSeriesCsv(std::string_view bytes) {
    Lines lines(bytes);
    MetadataReader meta;
    const auto read = readCsvMetadata(lines, meta);
    if (!read) return outcome::Fail(read.error());
    const std::optional<std::string_view> header = *read;
    if (auto checked = meta.check(); !checked) return outcome::Fail(std::move(checked).error());
    if (!header || lines.lastCut()) {
        return refused(LoadFailure::CutShort, "The file is cut short: it ends before its data.");
    }
    if (!header->starts_with(kSeriesColumns)) {
        return refused(LoadFailure::NotOurs,
                       notOurs("its columns do not start with " + std::string(kSeriesColumns)));
    }
    // Files of earlier versions have neither the echo nor the raw columns.
    const auto names = splitAll(*header, kSeriesFixed + 1 + 2 * kPixels);
    // The name of the seventh column decides: with the echo the wavelengths start at field 7,
    // without it at field 6.
    const bool echo = names.size() > kSeriesFixed && names[kSeriesFixed] == kEchoColumn;
    const std::size_t fixed = kSeriesFixed + (echo ? 1 : 0);
    const bool raw = names.size() == fixed + 2 * kPixels;
    if (names.size() != fixed + kPixels && !raw) {
        return outcome::Fail(MetadataReader::pixelCount(static_cast<long long>(names.size()) -
                                                        static_cast<long long>(fixed)));
    }
    // Raw columns and a processing mode in the metadata must come together, or the file would
    // contradict itself on whether its values are processed.
    if (raw != meta.metadata().mode.has_value()) {
        return refused(LoadFailure::NotOurs,
                       notOurs("its raw columns do not match its processing"));
    }
    SeriesFile file;
    file.metadata = meta.metadata();
    for (std::size_t i = fixed; i < fixed + kPixels; ++i) {
        const auto nm = ParseValue(names[i]);
        if (!nm) return outcome::Fail(brokenRow(lines.number()));
        file.wavelengths.push_back(*nm);
    }
    for (std::size_t i = fixed + kPixels; i < names.size(); ++i) {
        if (!names[i].starts_with(kRawPrefix)) {
            return refused(LoadFailure::NotOurs, notOurs("its column \"" + std::string(names[i]) +
                                                         "\" is not one specscan writes"));
        }
    }
    std::vector<std::string_view> fields;
    while (!lines.atEnd()) {
        const std::string_view line = lines.next();
        // A number that lost its last digits still parses, 1234 as 12 for instance, so a row
        // without its line end is dropped even when its fields look complete. The rows before it
        // are kept. An empty remainder does not count as a cut row.
        if (lines.lastCut()) {
            file.lastLineCut = !line.empty();
            break;
        }
        if (Trimmed(line).empty()) continue;
        if (!splitFields(line, names.size(), fields))
            return outcome::Fail(brokenRow(lines.number()));
        SeriesRow row;
        const auto index = ParseNumber<int>(fields[0]);
        const auto time = ParseIsoTime(fields[1]);
        const auto stamp = ParseNumber<std::uint32_t>(fields[2]);
        const auto integration = ParseNumber<float>(fields[3]);
        const auto averages = ParseNumber<std::uint32_t>(fields[4]);
        const auto saturated = ParseNumber<int>(fields[5]);
        if (!index || !time || !stamp || !integration || !averages || !saturated) {
            return outcome::Fail(brokenRow(lines.number()));
        }
        // Filled by position: the order here must follow the members of SeriesRow.
        row = {*index, *time, *stamp, *integration, *averages, *saturated, std::nullopt, {}, {}};
        if (echo) {
            row.averagesEcho = ParseNumber<std::uint16_t>(fields[kSeriesFixed]);
            // A failed parse leaves nullopt, which would pass for a file without the echo column,
            // so it is refused here.
            if (!row.averagesEcho) return outcome::Fail(brokenRow(lines.number()));
        }
        row.values.reserve(kPixels);
        // With the echo, fields 7 to 2054 go to values and, when there are raw columns, 2055 to
        // 4102 go to raw.
        for (std::size_t i = fixed; i < fields.size(); ++i) {
            const auto v = ParseValue(fields[i]);
            if (!v) return outcome::Fail(brokenRow(lines.number()));
            (i < fixed + kPixels ? row.values : row.raw).push_back(*v);
        }
        file.rows.push_back(std::move(row));
    }
    return file;
}

}  // namespace exporting
