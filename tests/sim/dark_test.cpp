// A dark taken with the simulator's shutter closed and subtracted from a lamp
// spectrum, over the real pseudo-terminal, in counts: the lines stay at their
// calibrated wavelengths and the dark level is gone.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "processing/processing.hpp"
#include "protocol/protocol.hpp"
#include "sim/instrument.hpp"
#include "sim/spectrum.hpp"
#include "spectrum/record.hpp"
#include "tests/sim/raw_host.hpp"

namespace {

using simtest::Bytes;
using simtest::RawHost;
using spectrum::Record;

constexpr float kIntegrationMs = 5.0f;

double median(std::vector<double> values) {
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// The host's side: the calibration it reads, and one spectrum per series.
class Host {
  public:
    explicit Host(const std::string& path) : m_host(path) {}

    bool readCalibration() {
        m_host.send(protocol::GetConfiguration());
        const std::vector<Bytes> frames = m_host.readFrames(1);
        if (frames.size() != 1) return false;
        const auto coef = protocol::ReadWavelengthCoefficients(frames[0]);
        if (!coef) return false;
        m_axis = std::make_shared<const spectrum::WavelengthAxis>(*coef);
        return true;
    }

    std::shared_ptr<const spectrum::WavelengthAxis> axis() const { return m_axis; }

    // Prepares and starts a series of one spectrum and makes its record.
    std::shared_ptr<const Record> takeSpectrum(std::uint32_t averages) {
        m_host.send(protocol::PrepareMeasurement(kIntegrationMs, averages));
        if (m_host.readFrames(1).size() != 1) return nullptr;
        m_host.send(protocol::StartMeasurement(1));
        const std::vector<Bytes> frames = m_host.readFrames(2);
        if (frames.size() != 2) return nullptr;
        spectrum::Context context;
        context.averagesRequested = averages;
        context.integrationTimeMs = kIntegrationMs;
        context.index = 1;
        context.seriesLength = 1;
        context.axis = m_axis;
        if (averages > 1) {
            const auto data = protocol::ReadAveragedData(frames[1]);
            if (!data) return nullptr;
            return std::make_shared<const Record>(spectrum::FromAveragedData(*data, context));
        }
        const auto data = protocol::ReadMeasurementData(frames[1]);
        if (!data) return nullptr;
        return std::make_shared<const Record>(spectrum::FromMeasurementData(*data, context));
    }

  private:
    RawHost m_host;
    std::shared_ptr<const spectrum::WavelengthAxis> m_axis;
};

class DarkSubtraction : public testing::TestWithParam<std::uint32_t> {};

TEST_P(DarkSubtraction, LeavesTheLinesAtTheirWavelengthsAndTakesTheDarkLevelAway) {
    const std::uint32_t averages = GetParam();
    sim::Instrument instrument;
    ASSERT_TRUE(instrument.start());
    Host host(instrument.slavePath());
    ASSERT_TRUE(host.readCalibration());
    const spectrum::WavelengthAxis& axis = *host.axis();

    instrument.setShutterClosed(true);
    const auto dark = host.takeSpectrum(averages);
    instrument.setShutterClosed(false);
    const auto lamp = host.takeSpectrum(averages);
    ASSERT_TRUE(dark && lamp);

    // With the light blocked the detector shows its dark level and nothing else.
    const double darkLevel = sim::SpectrumModel::kDarkLevel;
    EXPECT_NEAR(median(dark->values), darkLevel, 5.0);
    EXPECT_LT(*std::max_element(dark->values.begin(), dark->values.end()), darkLevel + 100.0);

    const auto processed =
        processing::Process(*lamp, {spectrum::DisplayMode::DarkSubtracted, 0, dark, nullptr});
    ASSERT_TRUE(processed) << processed.error().message;
    const spectrum::ProcessedSpectrum& result = *processed;
    ASSERT_EQ(result.values.size(), std::size_t{spectrum::PixelCount});

    // Below the first line (253.65 nm) the lamp gives next to no light: the
    // lamp spectrum sits at the dark level there, and the difference at zero
    // within the read noise of two spectra.
    std::vector<double> rawFree, subtractedFree;
    for (int i = 0; i < spectrum::PixelCount; ++i) {
        if (axis[static_cast<std::size_t>(i)] >= 240.0) break;
        rawFree.push_back(lamp->values[static_cast<std::size_t>(i)]);
        subtractedFree.push_back(result.values[static_cast<std::size_t>(i)]);
    }
    ASSERT_GT(subtractedFree.size(), 50u);
    EXPECT_NEAR(median(rawFree), darkLevel, 20.0);
    EXPECT_NEAR(median(subtractedFree), 0.0, 5.0);

    for (const double line : {435.83, 546.07, 763.51}) {
        // The brightest pixel within 3 nm of the line.
        int peak = -1;
        for (int i = 0; i < spectrum::PixelCount; ++i) {
            const auto k = static_cast<std::size_t>(i);
            if (std::abs(axis[k] - line) > 3.0) continue;
            if (peak < 0 || result.values[k] > result.values[static_cast<std::size_t>(peak)]) {
                peak = i;
            }
        }
        ASSERT_GE(peak, 1) << line;
        const auto p = static_cast<std::size_t>(peak);
        const double pixelWidth = axis[p + 1] - axis[p - 1];
        EXPECT_LE(std::abs(axis[p] - line), pixelWidth / 2 + 1e-9)
            << line << " nm peaks at " << axis[p] << " nm";
        EXPECT_GT(result.values[p], 10000.0) << line << " nm: a line, not noise";
        EXPECT_LT(result.values[p], lamp->values[p]) << line << " nm: its dark is taken away";
    }
}

INSTANTIATE_TEST_SUITE_P(Sim, DarkSubtraction, testing::Values(1u, 4u), [](const auto& info) {
    return info.param > 1 ? "averaged_data" : "measurement_data";
});

}  // namespace
