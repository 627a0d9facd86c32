#include "export/read_back.hpp"

#include <cmath>
#include <limits>
#include <memory>

#include "export/file_fields.hpp"

namespace exporting {

using namespace detail;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The counts or sums and the saturated pixels of a record whose file keeps
// only its values: a count is its value, a sum its value times the averages
// the instrument echoed (what the files divide by). The counts or sums are
// left out when a value is not one that a count or sum gives.
void rebuildRaw(spectrum::Record& r) {
    const std::size_t n = r.values.size();
    const bool averaged = r.kind == spectrum::Kind::Averaged;
    const std::uint32_t divisor = r.averagesEcho;
    const double full = averaged ? double(spectrum::SaturationLevelOfSum(divisor))
                                 : double(spectrum::kFullScaleCount);
    const double largest = averaged ? 4294967295.0 : 65535.0;
    r.saturated.assign(n, 0);
    r.counts.clear();
    r.sums.clear();
    bool whole = true;
    for (std::size_t i = 0; i < n; ++i) {
        const double v = r.values[i];
        const double raw = averaged && divisor > 0 ? std::round(v * divisor) : v;
        if (!(raw >= 0 && raw <= largest)) {
            whole = false;
            continue;
        }
        r.saturated[i] = raw >= full;
        if (!whole) continue;
        if (averaged) {
            const auto sum = static_cast<std::uint32_t>(raw);
            whole = protocol::AveragedValue(sum, divisor) == v;
            r.sums.push_back(sum);
        } else {
            whole = raw == std::floor(raw);
            r.counts.push_back(static_cast<std::uint16_t>(raw));
        }
    }
    if (!whole) {
        r.counts.clear();
        r.sums.clear();
    }
}

// The processing a file's metadata names, with values and no dark or
// reference records (the file keeps theirs beside it, if anywhere).
std::optional<spectrum::ProcessedSpectrum> processingOf(const Metadata& md,
                                                        std::vector<double> values) {
    if (!md.mode) return std::nullopt;
    spectrum::ProcessedSpectrum p;
    p.mode = *md.mode;
    p.boxcarHalfWidth = md.boxcarHalfWidth;
    p.values = std::move(values);
    return p;
}

// The points of a JCAMP-DX block at the pixels whose wavelengths they name;
// NaN where no point is. False when a point names no pixel left.
bool atPixels(const spectrum::WavelengthAxis& axis, const std::vector<double>& xs,
              const std::vector<double>& ys, std::vector<double>& out) {
    out.assign(kPixels, kNaN);
    std::size_t pixel = 0;
    for (std::size_t i = 0; i < xs.size(); ++i) {
        while (pixel < kPixels && axis[pixel] != xs[i]) ++pixel;
        if (pixel == kPixels) return false;
        out[pixel++] = ys[i];
    }
    return true;
}

}  // namespace

SavedSpectrum SpectrumOf(const SpectrumFile& file) {
    return {std::make_shared<const spectrum::Record>(file.record), file.processed};
}

outcome::Result<SavedSpectrum, LoadError> SpectrumOf(const JcampFile& file) {
    spectrum::Record r = RecordOf(file.metadata);
    std::vector<double> plotted;
    const bool processed = file.metadata.mode.has_value();
    if (!atPixels(*r.axis, file.x, file.y, plotted) ||
        (processed && !atPixels(*r.axis, file.rawX, file.raw, r.values))) {
        return refused(LoadFailure::Calibration,
                       notOurs("a point names a wavelength its calibration does not give"));
    }
    if (!processed) r.values = plotted;
    rebuildRaw(r);
    SavedSpectrum saved{nullptr, processingOf(file.metadata, std::move(plotted))};
    saved.record = std::make_shared<const spectrum::Record>(std::move(r));
    return saved;
}

std::vector<SavedSpectrum> SpectraOf(const SeriesFile& file) {
    const spectrum::Record common = RecordOf(file.metadata);
    const bool processed = file.metadata.mode.has_value();
    std::vector<SavedSpectrum> spectra;
    spectra.reserve(file.rows.size());
    for (const SeriesRow& row : file.rows) {
        spectrum::Record r = common;
        r.index = row.index;
        r.hostTimeMs = row.hostTimeMs;
        r.instrumentTimestamp = row.instrumentTimestamp;
        r.integrationTimeMs = row.integrationTimeMs;
        r.averagesRequested = row.averages;
        r.averagesEcho = row.averagesEcho.value_or(
            r.kind == spectrum::Kind::Averaged ? static_cast<std::uint16_t>(row.averages) : 0);
        r.saturatedCount = row.saturatedCount;
        r.values = processed ? row.raw : row.values;
        rebuildRaw(r);
        SavedSpectrum saved{nullptr,
                            processed ? processingOf(file.metadata, row.values) : std::nullopt};
        saved.record = std::make_shared<const spectrum::Record>(std::move(r));
        spectra.push_back(std::move(saved));
    }
    return spectra;
}

}  // namespace exporting
