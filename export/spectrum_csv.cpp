/*
 * Writes one spectrum as a CSV with a row per pixel, reads it back into a record, and compares a
 * file's calibration with an instrument's. Reading runs in stages that each rely on the one
 * before: metadata, header, rows collected as columns of doubles, then range checks while those
 * doubles are narrowed to integer counts or sums. The metadata and the header must tell the same
 * story about averaging and processing, or the file is refused. CheckCalibration is a separate
 * step on the result, because reading alone does not know which instrument the file is meant for.
 */
#include "export/spectrum_csv.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "export/file_fields.hpp"
#include "export/series_csv.hpp"

namespace exporting {

using namespace detail;

std::string WriteSpectrumCsv(const SavedSpectrum& saved) {
    const spectrum::Record& r = *saved.record;
    const bool averaged = r.kind == spectrum::Kind::Averaged;
    const bool processing = ProcessingInEffect(saved);
    const std::vector<double>& plotted = PlottedValues(saved);
    std::string out;
    // Only an estimate to avoid regrowing the string: for 2048 pixels, 103424 bytes plain and
    // 226304 with processing. Longer text still fits, at the cost of a reallocation.
    out.reserve(kPixels * (processing ? 110 : 50) + 1024);
    for (const auto& [key, value] : MetadataFields(MetadataOf(saved))) {
        out += "# " + key + ": " + value + "\n";
    }
    out += "Pixel,Wavelength,Intensity";
    if (averaged) out += ",Sum";
    out += ",Saturated";
    if (processing) out += ",Raw,Dark,Reference,Processed";
    out += '\n';
    // Relies on ProcessingInEffect being true only when saved.processed holds a value.
    const spectrum::ProcessedSpectrum* p = processing ? &*saved.processed : nullptr;
    for (std::size_t i = 0; i < kPixels; ++i) {
        AppendNumber(out, i);
        out += ',';
        if (r.axis) out += r.axis->text(i);
        out += ',';
        AppendValue(out, valueAt(plotted, i));
        if (averaged) {
            out += ',';
            // A missing sum leaves the field empty but keeps its comma, so the later columns stay
            // in place.
            if (i < r.sums.size()) AppendNumber(out, r.sums[i]);
        }
        out += ',';
        out += i < r.saturated.size() && r.saturated[i] ? '1' : '0';
        if (p) {
            out += ',';
            AppendValue(out, valueAt(r.values, i));
            out += ',';
            // An unset dark or reference gives an empty field, not a missing column: the reader
            // wants all four processing columns or none.
            if (p->dark) AppendValue(out, valueAt(p->dark->values, i));
            out += ',';
            if (p->reference) AppendValue(out, valueAt(p->reference->values, i));
            out += ',';
            AppendValue(out, valueAt(p->values, i));
        }
        out += '\n';
    }
    return out;
}

namespace {

// Indexes kColumnNames as well as the positions and the column data in ReadSpectrumCsv, so names
// and enumerators must stay in the same order, with Count last.
enum Column {
    Pixel,
    Wavelength,
    Intensity,
    Sum,
    Saturated,
    Raw,
    Dark,
    Reference,
    Processed,
    Count
};
constexpr const char* kColumnNames[Count] = {"Pixel", "Wavelength", "Intensity",
                                             "Sum",   "Saturated",  "Raw",
                                             "Dark",  "Reference",  "Processed"};

// Rebuilds a dark or reference as a record of its own. Serial number and axis are borrowed from
// the spectrum it belongs to, and the saturation flags are all 0 because the file has none for
// these inputs.
std::shared_ptr<const spectrum::Record> inputRecord(const spectrum::Record& of,
                                                    const std::optional<ProcessingInput>& in,
                                                    std::vector<double> values) {
    auto record = std::make_shared<spectrum::Record>();
    record->serialNumber = of.serialNumber;
    record->axis = of.axis;
    if (in) {
        record->hostTimeMs = in->hostTimeMs;
        record->integrationTimeMs = in->integrationTimeMs;
        record->averagesRequested = in->averages;
    }
    record->values = std::move(values);
    record->saturated.assign(kPixels, 0);
    return record;
}

}  // namespace

outcome::Result<SpectrumFile, LoadError> ReadSpectrumCsv(std::string_view bytes) {
    Lines lines(bytes);
    MetadataReader meta;
    const auto read = readCsvMetadata(lines, meta);
    if (!read) return outcome::Fail(read.error());
    const std::optional<std::string_view> header = *read;
    // Ours, but a whole series: say so, and what to choose instead.
    if (header && IsSeriesHeader(*header)) return outcome::Fail(SeriesFileRefusal());
    if (auto checked = meta.check(); !checked) {
        // A file that is ours up to where it ends was cut short, not foreign.
        if (!header && checked.error().reason == LoadFailure::NotOurs &&
            meta.metadata().software.size()) {
            return refused(LoadFailure::CutShort,
                           "The file is cut short: it ends before its data.");
        }
        return outcome::Fail(std::move(checked).error());
    }
    if (!header) {
        return refused(LoadFailure::CutShort, "The file is cut short: it ends before its data.");
    }
    if (lines.lastCut()) return outcome::Fail(brokenRow(lines.number()));

    // The header names the columns; each known name at most once.
    std::array<int, Count> at;
    // -1 marks a column the file does not have. For Pixel,Wavelength,Intensity,Saturated,
    // at[Saturated] becomes 3 and at[Sum] stays -1.
    at.fill(-1);
    const auto names = splitAll(*header, Count);
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto known = std::find_if(std::begin(kColumnNames), std::end(kColumnNames),
                                        [&](const char* n) { return Trimmed(names[i]) == n; });
        if (known == std::end(kColumnNames) || at[std::size_t(known - kColumnNames)] >= 0) {
            return refused(LoadFailure::NotOurs, notOurs("its column \"" + std::string(names[i]) +
                                                         "\" is not one specscan writes"));
        }
        at[std::size_t(known - kColumnNames)] = int(i);
    }
    // Only these three have a fixed place. The others are looked up through at, so they may follow
    // in any order, and Saturated may be absent.
    if (at[Pixel] != 0 || at[Wavelength] != 1 || at[Intensity] != 2) {
        return refused(LoadFailure::NotOurs,
                       notOurs("its columns do not start with Pixel,Wavelength,Intensity"));
    }
    Metadata& md = meta.metadata();
    const bool averaged = md.kind == spectrum::Kind::Averaged;
    if (averaged != (at[Sum] >= 0)) {
        return refused(LoadFailure::NotOurs,
                       notOurs(averaged ? "an averaged spectrum without its Sum column"
                                        : "a single exposure with a Sum column"));
    }
    // Raw stands for the group: the other three columns and the mode in the metadata must be
    // present or absent along with it.
    const bool processing = at[Raw] >= 0;
    if (processing != (at[Processed] >= 0) || processing != (at[Dark] >= 0) ||
        processing != (at[Reference] >= 0) || processing != md.mode.has_value()) {
        return refused(LoadFailure::NotOurs, notOurs("its processing columns are incomplete"));
    }

    std::array<std::vector<double>, Count> columns;
    for (int c = 0; c < Count; ++c) {
        if (at[std::size_t(c)] >= 0) columns[std::size_t(c)].reserve(kPixels);
    }
    std::vector<std::string_view> fields;
    std::size_t rows = 0;
    while (!lines.atEnd()) {
        const std::string_view line = lines.next();
        if (Trimmed(line).empty()) continue;
        // Stops at the first row too many, so the count reported is kPixels + 1 however many rows
        // follow.
        if (rows == kPixels) return outcome::Fail(MetadataReader::pixelCount(rows + 1));
        // A cut row refuses the file here, whereas ReadSeriesCsv drops it, because a spectrum
        // needs all its pixels. Blank lines were skipped above, so an empty end of file does not
        // count as cut.
        if (lines.lastCut() || !splitFields(line, names.size(), fields)) {
            return outcome::Fail(brokenRow(lines.number()));
        }
        for (int c = 0; c < Count; ++c) {
            if (at[std::size_t(c)] < 0) continue;
            const auto v = ParseValue(fields[std::size_t(at[std::size_t(c)])]);
            if (!v) return outcome::Fail(brokenRow(lines.number()));
            columns[std::size_t(c)].push_back(*v);
        }
        // Pixel numbers must run 0, 1, 2 and on without gaps, which lets the code below use the
        // row position as the pixel.
        if (columns[Pixel].back() != double(rows)) return outcome::Fail(brokenRow(lines.number()));
        if (at[Saturated] >= 0 && columns[Saturated].back() != 0 &&
            columns[Saturated].back() != 1) {
            return outcome::Fail(brokenRow(lines.number()));
        }
        ++rows;
    }
    if (rows < kPixels) return outcome::Fail(fewRows(rows));

    SpectrumFile file;
    file.metadata = md;
    file.record = RecordOf(md);
    spectrum::Record& r = file.record;
    // With processing, Intensity holds the plotted values, so the record's own values come from
    // Raw.
    r.values = processing ? columns[Raw] : columns[Intensity];
    r.saturated.assign(kPixels, 0);
    for (std::size_t i = 0; i < kPixels; ++i) {
        if (at[Saturated] >= 0) r.saturated[i] = columns[Saturated][i] != 0;
        if (averaged) {
            const double sum = columns[Sum][i];
            // Written as a negated condition so that NaN, for which every comparison is false, is
            // refused too. The limit is the largest 32-bit value; converting a double beyond it
            // would be undefined.
            if (!(sum >= 0 && sum <= 4294967295.0 && sum == std::floor(sum))) {
                return refused(LoadFailure::CutShort, "The file is damaged: the sum of pixel " +
                                                          NumberText(i) +
                                                          " is not a 32-bit count.");
            }
            r.sums.push_back(static_cast<std::uint32_t>(sum));
        } else {
            const double count = r.values[i];
            // A mean of several spectra keeps its exact values; its counts are
            // those values rounded.
            if (!(count >= 0 && count <= 65535.0 && (md.mean || count == std::floor(count)))) {
                return refused(LoadFailure::CutShort, "The file is damaged: the count of pixel " +
                                                          NumberText(i) +
                                                          " is not a 16-bit count.");
            }
            // Halves round away from zero: 12.5, accepted only for a mean, is stored as 13. That
            // difference between value and count is what sets metadata.mean below; if all values
            // are whole it ends up false, whatever the file said.
            r.counts.push_back(static_cast<std::uint16_t>(std::lround(count)));
        }
    }
    // A mean is what the values say, as when it is written again.
    file.metadata.mean =
        !averaged && !std::equal(r.values.begin(), r.values.end(), r.counts.begin(), r.counts.end(),
                                 [](double v, std::uint16_t c) { return v == c; });
    if (processing) {
        spectrum::ProcessedSpectrum p;
        p.mode = *md.mode;
        p.boxcarHalfWidth = md.boxcarHalfWidth;
        // The metadata decides whether there was a dark, since its column exists, possibly empty,
        // in each processed file. The same goes for the reference.
        if (md.dark) p.dark = inputRecord(r, md.dark, columns[Dark]);
        if (md.reference) p.reference = inputRecord(r, md.reference, columns[Reference]);
        p.values = columns[Processed];
        file.processed = std::move(p);
    }
    // Moved out last, because the record above may have been copied from the Intensity column.
    file.wavelengths = std::move(columns[Wavelength]);
    file.intensity = std::move(columns[Intensity]);
    return file;
}

// Succeeds only if coefficients and wavelengths both match, and reports the first difference
// found. The coefficients go first, so a mismatch there is named with both values.
outcome::Result<void, LoadError> CheckCalibration(const SpectrumFile& file,
                                                  const spectrum::WavelengthAxis& axis) {
    const auto& here = axis.coefficients();
    for (std::size_t i = 0; i < here.size(); ++i) {
        // Compares bits, not values: there is no tolerance, and 0.0 and -0.0 count as different.
        if (std::bit_cast<std::uint32_t>(file.metadata.coefficients[i]) !=
            std::bit_cast<std::uint32_t>(here[i])) {
            return refused(LoadFailure::Calibration,
                           "The file was taken with another calibration: its coefficient " +
                               NumberText(i) + " is " + NumberText(file.metadata.coefficients[i]) +
                               ", this instrument's is " + NumberText(here[i]) + ".");
        }
    }
    for (std::size_t i = 0; i < kPixels; ++i) {
        const double a = valueAt(file.wavelengths, i);
        const double b = axis[i];
        // Two NaNs match whatever their bits, so a pixel without a wavelength on either side is no
        // difference; a NaN on one side alone is.
        if (!(std::isnan(a) && std::isnan(b)) &&
            std::bit_cast<std::uint64_t>(a) != std::bit_cast<std::uint64_t>(b)) {
            return refused(LoadFailure::Calibration,
                           "The file was taken with another calibration: its wavelength of pixel " +
                               NumberText(i) + " differs from this instrument's.");
        }
    }
    return {};
}

}  // namespace exporting
