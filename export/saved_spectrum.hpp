#pragma once

// What a file holds of one spectrum: the record as the scan received it, the
// processing the operator chose (if any), and the header fields every format
// writes and reads back.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "spectrum/processed.hpp"
#include "spectrum/record.hpp"

namespace exporting {

/// One spectrum to keep: the record and, when the operator processes spectra,
/// what was plotted instead of the record's own values.
struct SavedSpectrum {
    std::shared_ptr<const spectrum::Record> record;
    std::optional<spectrum::ProcessedSpectrum> processed;
};

/// What a file says about the dark or the reference a spectrum was processed with.
struct ProcessingInput {
    std::int64_t hostTimeMs = 0;  ///< ms since 1970-01-01 UTC
    float integrationTimeMs = 0;
    std::uint32_t averages = 0;  ///< averages requested

    bool operator==(const ProcessingInput&) const = default;
};

/// The header of every file: the settings, the instrument and its calibration.
struct Metadata {
    std::string software;  ///< "specscan <version>"
    spectrum::Kind kind = spectrum::Kind::SingleExposure;
    std::string serialNumber;  ///< Latin-1 bytes, as the instrument sent them
    std::int64_t hostTimeMs = 0;
    std::uint32_t instrumentTimestamp = 0;
    float integrationTimeMs = 0;
    std::uint32_t averagesRequested = 0;
    std::uint16_t averagesEcho = 0;
    int index = 0;
    int seriesLength = 0;
    protocol::WavelengthCoefficients coefficients{};
    int pixelCount = spectrum::PixelCount;
    int saturatedCount = 0;
    /// A single exposure whose values are the means of several spectra (e.g. a
    /// dark taken from them) rather than its counts: the counts are the means
    /// rounded.
    bool mean = false;
    /// Present when processing changed what was plotted.
    std::optional<spectrum::DisplayMode> mode;
    int boxcarHalfWidth = 0;
    std::optional<ProcessingInput> dark;
    std::optional<ProcessingInput> reference;

    bool operator==(const Metadata& other) const;
};

/// "specscan <version>", the Software field of every file written.
std::string SoftwareName();

/// The record a file's metadata describes (settings, times, serial number,
/// axis, saturated count), without its values or saturated pixels yet.
spectrum::Record RecordOf(const Metadata& md);

/// True when the processed values differ from the record's own (a dark, a
/// reference, a mode other than Counts or a boxcar): the files then carry both.
bool ProcessingInEffect(const SavedSpectrum& saved);

/// The metadata a file written now holds of this spectrum.
Metadata MetadataOf(const SavedSpectrum& saved);

/// The metadata as (key, value) pairs, in the order the files write them.
/// perSpectrum false leaves out what differs between the spectra of a series.
std::vector<std::pair<std::string, std::string>> MetadataFields(const Metadata& metadata,
                                                                bool perSpectrum = true);

/// The value plotted at each pixel: the processed value when processing is in
/// effect, else the record's own value.
const std::vector<double>& PlottedValues(const SavedSpectrum& saved);

}  // namespace exporting
