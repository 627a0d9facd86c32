/*
 * Turns a spectrum into the header a file carries, and that header back into a record. On the way
 * out, MetadataOf gathers the settings from the record and its processing, and MetadataFields
 * renders them as ordered text pairs. On the way back, RecordOf builds a record from parsed
 * metadata, to which the reader adds the values. One test, ProcessingInEffect, decides both which
 * values are plotted and whether the header names a mode, so the two agree. The functions share no
 * state and need no order of calls.
 */
#include "export/saved_spectrum.hpp"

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

std::string SoftwareName() {
    return std::string("specscan ") + SPECSCAN_VERSION;
}

bool Metadata::operator==(const Metadata& o) const {
    // The integration time and the coefficients are compared bit by bit: a NaN equals the same
    // NaN, while 0.0 and -0.0 differ. The mean, mode and input fields use ordinary equality.
    return software == o.software && kind == o.kind && serialNumber == o.serialNumber &&
           hostTimeMs == o.hostTimeMs && instrumentTimestamp == o.instrumentTimestamp &&
           std::bit_cast<std::uint32_t>(integrationTimeMs) ==
               std::bit_cast<std::uint32_t>(o.integrationTimeMs) &&
           averagesRequested == o.averagesRequested && averagesEcho == o.averagesEcho &&
           index == o.index && seriesLength == o.seriesLength &&
           std::memcmp(coefficients.data(), o.coefficients.data(), sizeof coefficients) == 0 &&
           pixelCount == o.pixelCount && saturatedCount == o.saturatedCount && mean == o.mean &&
           mode == o.mode && boxcarHalfWidth == o.boxcarHalfWidth && dark == o.dark &&
           reference == o.reference;
}

// Processing that is present but in Counts mode, with boxcar 0 and no dark or reference, counts as
// none, and its values are then ignored. The record isn't touched, so it may be null here.
bool ProcessingInEffect(const SavedSpectrum& saved) {
    const auto& p = saved.processed;
    return p && (p->dark || p->reference || p->mode != spectrum::DisplayMode::Counts ||
                 p->boxcarHalfWidth > 0);
}

// The reference points into saved or its record, so it lasts no longer than they do.
const std::vector<double>& PlottedValues(const SavedSpectrum& saved) {
    return ProcessingInEffect(saved) ? saved.processed->values : saved.record->values;
}

// The record must not be null. Without an axis the coefficients stay zero.
Metadata MetadataOf(const SavedSpectrum& saved) {
    const spectrum::Record& r = *saved.record;
    Metadata md;
    md.software = SoftwareName();
    md.kind = r.kind;
    md.serialNumber = r.serialNumber;
    md.hostTimeMs = r.hostTimeMs;
    md.instrumentTimestamp = r.instrumentTimestamp;
    md.integrationTimeMs = r.integrationTimeMs;
    md.averagesRequested = r.averagesRequested;
    md.averagesEcho = r.averagesEcho;
    md.index = r.index;
    md.seriesLength = r.seriesLength;
    if (r.axis) md.coefficients = r.axis->coefficients();
    md.saturatedCount = r.saturatedCount;
    if (r.kind == spectrum::Kind::SingleExposure) {
        // Counts of another length than the values settle it at once; otherwise the first value
        // that differs from its count does. A value of 100.4 beside a count of 100 gives true;
        // 100.0 beside 100 goes on to the next pixel.
        md.mean = r.counts.size() != r.values.size();
        for (std::size_t i = 0; i < r.counts.size() && i < r.values.size() && !md.mean; ++i) {
            md.mean = r.values[i] != double(r.counts[i]);
        }
    }
    // The mode is set only here, so its presence tells a reader that the file holds processed
    // values beside the record's own.
    if (ProcessingInEffect(saved)) {
        const spectrum::ProcessedSpectrum& p = *saved.processed;
        md.mode = p.mode;
        md.boxcarHalfWidth = p.boxcarHalfWidth;
        auto inputOf = [](const spectrum::Record& in) {
            return ProcessingInput{in.hostTimeMs, in.integrationTimeMs, in.averagesRequested};
        };
        if (p.dark) md.dark = inputOf(*p.dark);
        if (p.reference) md.reference = inputOf(*p.reference);
    }
    return md;
}

// Without perSpectrum the timestamp, echoed averages, index and saturated pixels are left out;
// host time and integration time stay.
std::vector<std::pair<std::string, std::string>> MetadataFields(const Metadata& md,
                                                                bool perSpectrum) {
    std::vector<std::pair<std::string, std::string>> f;
    f.emplace_back("Software", EscapeText(md.software));
    f.emplace_back("Kind", kindName(md.kind));
    f.emplace_back("Serial Number", EscapeText(md.serialNumber));
    f.emplace_back("Host Time", IsoTime(md.hostTimeMs));
    if (perSpectrum) f.emplace_back("Instrument Timestamp", NumberText(md.instrumentTimestamp));
    f.emplace_back("Integration Time (ms)", NumberText(md.integrationTimeMs));
    f.emplace_back("Averages Requested", NumberText(md.averagesRequested));
    if (perSpectrum) {
        f.emplace_back("Averages Echoed", NumberText(md.averagesEcho));
        f.emplace_back("Index", NumberText(md.index));
    }
    f.emplace_back("Series Length", NumberText(md.seriesLength));
    for (std::size_t i = 0; i < md.coefficients.size(); ++i) {
        f.emplace_back("Coefficient " + NumberText(i), NumberText(md.coefficients[i]));
    }
    f.emplace_back("Pixel Count", NumberText(md.pixelCount));
    f.emplace_back("Wavelength Unit", "nm");
    f.emplace_back("Intensity Unit", std::string(modeInfo(md.mode).csvUnits));
    if (perSpectrum) f.emplace_back("Saturated Pixels", NumberText(md.saturatedCount));
    // Written only when true, so a missing field stands for false.
    if (md.mean) f.emplace_back("Mean Of Spectra", "yes");
    if (md.mode) {
        f.emplace_back("Mode", std::string(modeInfo(md.mode).fileName));
        f.emplace_back("Boxcar Half-Width", NumberText(md.boxcarHalfWidth));
        auto input = [&f](const char* who, const ProcessingInput& in) {
            const std::string w(who);
            f.emplace_back(w + " Host Time", IsoTime(in.hostTimeMs));
            f.emplace_back(w + " Integration Time (ms)", NumberText(in.integrationTimeMs));
            f.emplace_back(w + " Averages", NumberText(in.averages));
        };
        if (md.dark) input("Dark", *md.dark);
        if (md.reference) input("Reference", *md.reference);
    }
    return f;
}

// Values, counts and sums stay empty for the caller to fill, and the saturated count is taken as
// stated, not recounted. The processing isn't carried over.
spectrum::Record RecordOf(const Metadata& md) {
    spectrum::Record r;
    r.kind = md.kind;
    r.averagesRequested = md.averagesRequested;
    r.averagesEcho = md.averagesEcho;
    r.instrumentTimestamp = md.instrumentTimestamp;
    r.hostTimeMs = md.hostTimeMs;
    r.index = md.index;
    r.seriesLength = md.seriesLength;
    r.integrationTimeMs = md.integrationTimeMs;
    r.serialNumber = md.serialNumber;
    // Set even when the coefficients are all zero, so callers can dereference the axis unchecked.
    // Copies of the record share it.
    r.axis = std::make_shared<const spectrum::WavelengthAxis>(md.coefficients);
    r.saturatedCount = md.saturatedCount;
    return r;
}

}  // namespace exporting
