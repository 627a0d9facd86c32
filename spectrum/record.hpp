#pragma once

// One spectrum as the scan received it, with everything needed to plot it, keep
// it in a file or process it: the raw counts or sums, the settings it was taken
// with, the instrument and its calibration, and the wavelength axis.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/protocol.hpp"

namespace spectrum {

constexpr int PixelCount = protocol::PixelCount;
/// The largest count of one exposure: a pixel at it is saturated.
constexpr std::uint32_t kFullScaleCount = 65535;

/// The wavelength of every pixel for one calibration, in nm: PixelToWavelength
/// evaluated once per pixel and widened to double, bit for bit what the scan
/// plotted when it evaluated the polynomial for every point.
class WavelengthAxis {
  public:
    explicit WavelengthAxis(const protocol::WavelengthCoefficients& coef);
    const protocol::WavelengthCoefficients& coefficients() const { return m_coef; }
    double operator[](std::size_t pixel) const { return m_nm[pixel]; }
    const std::array<double, PixelCount>& values() const { return m_nm; }
    /// True when every coefficient is zero: no calibration was read, and every
    /// pixel lies at 0 nm.
    bool uncalibrated() const;
    /// True when these are the coefficients the axis was computed for, bit for bit.
    bool matches(const protocol::WavelengthCoefficients& coef) const;
    /// The wavelength as files write it (codec::AppendValue: the shortest text
    /// that reads back exactly, empty when not finite). Every file of a series
    /// writes the same axis, so its texts are made once, on first use, by
    /// whichever thread asks first.
    std::string_view text(std::size_t pixel) const;

  private:
    protocol::WavelengthCoefficients m_coef;
    std::array<double, PixelCount> m_nm{};
    mutable std::once_flag m_textsMade;
    mutable std::string m_texts;  ///< every text, one after another
    mutable std::array<std::uint32_t, PixelCount + 1> m_textAt{};  ///< where each text starts
};

/// Hands out the axis of the calibration in use, computing it again only when
/// the coefficients change.
class AxisCache {
  public:
    std::shared_ptr<const WavelengthAxis> axisFor(const protocol::WavelengthCoefficients& coef);

  private:
    std::shared_ptr<const WavelengthAxis> m_axis;
};

/// Which message a spectrum came in.
enum class Kind {
    SingleExposure,  ///< Measurement_Data: 16-bit counts of one exposure
    Averaged,        ///< Averaged_Data: 32-bit sums over the averages
};

/// One spectrum. Values are per pixel, in pixel order.
struct Record {
    Kind kind = Kind::SingleExposure;
    /// Counts of a single exposure (empty for an averaged spectrum).
    std::vector<std::uint16_t> counts;
    /// Sums of an averaged spectrum (empty for a single exposure).
    std::vector<std::uint32_t> sums;
    /// The number of averages asked for (NumAverages).
    std::uint32_t averagesRequested = 0;
    /// The averages echo of an averaged spectrum; 0 for a single exposure.
    std::uint16_t averagesEcho = 0;
    /// The instrument's own millisecond timestamp.
    std::uint32_t instrumentTimestamp = 0;
    /// When the host received it: milliseconds since 1970-01-01 UTC.
    std::int64_t hostTimeMs = 0;
    /// 1-based position in its series, and the series' length.
    int index = 0;
    int seriesLength = 0;
    /// Integration time in ms as sent to the instrument (float32).
    float integrationTimeMs = 0;
    /// The instrument's serial number (Latin-1 bytes as read).
    std::string serialNumber;
    /// The calibration's wavelength axis (its coefficients included): the
    /// wavelengths the values are plotted at.
    std::shared_ptr<const WavelengthAxis> axis;
    /// False when the connection the spectrum was taken on read no calibration:
    /// axis then holds what the window plots with (an earlier connection's
    /// coefficients, or all zero), which this instrument never confirmed.
    bool calibrationRead = true;
    /// The value plotted for each pixel: the count, or the mean of the sums.
    std::vector<double> values;
    /// 1 for each pixel at the detector's full scale, else 0.
    std::vector<std::uint8_t> saturated;
    /// The number of saturated pixels.
    int saturatedCount = 0;

    const protocol::WavelengthCoefficients& coefficients() const { return axis->coefficients(); }
};

/// The sum at which an averaged pixel is saturated: every exposure at full
/// scale, 65535 x averages, or the largest 32-bit value when that is smaller.
/// 0 averages count as one exposure.
std::uint32_t SaturationLevelOfSum(std::uint32_t averages);

/// What the scan knows when a spectrum arrives, besides the message itself.
struct Context {
    std::uint32_t averagesRequested = 0;
    float integrationTimeMs = 0;
    int index = 0;
    int seriesLength = 0;
    std::int64_t hostTimeMs = 0;
    std::string serialNumber;
    std::shared_ptr<const WavelengthAxis> axis;
    bool calibrationRead = true;  ///< see Record::calibrationRead
};

/// The record of a Measurement_Data message.
Record FromMeasurementData(const protocol::MeasurementData& message, const Context& context);
/// The record of an Averaged_Data message; values are the sums divided by the
/// averages requested (the sums themselves with 0 averages).
Record FromAveragedData(const protocol::AveragedData& message, const Context& context);

/// True for an averaged record whose averages echo differs from the averages
/// requested: its values (divided by the number requested) are then not the
/// mean of what the instrument summed.
bool EchoDiffersFromRequest(const Record& record);
/// The record as the instrument averaged it: values are the sums divided by the
/// averages echoed (the sums themselves for an echo of 0), and the saturated
/// pixels are those at the full scale of that many exposures. The record itself
/// when the echo matches the request, for a single exposure, or for a record
/// read from a file, which keeps no sums.
Record WithEchoedAverages(const Record& record);
/// The same for a shared record: the record itself when nothing changes.
std::shared_ptr<const Record> WithEchoedAverages(const std::shared_ptr<const Record>& record);
/// The record as a file may keep it: the record itself when its calibration
/// was read, else a copy whose axis is the all-zero one, so that no file claims
/// coefficients that the connection did not read.
std::shared_ptr<const Record> WithReadCalibrationOnly(const std::shared_ptr<const Record>& record);
/// The record as every file keeps it: no calibration that the connection did
/// not read, and values averaged over the number of exposures the instrument
/// echoed. The record itself when both hold already.
std::shared_ptr<const Record> ForFiles(const std::shared_ptr<const Record>& record);

/// Milliseconds since 1970-01-01 UTC now.
std::int64_t NowUtcMs();

}  // namespace spectrum
