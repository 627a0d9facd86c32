#pragma once

// The light the simulated instrument sees and how its detector reports it: a
// tungsten-halogen continuum near 2900 K through a silicon detector's response,
// mercury-argon emission lines, a dark offset with a fixed pattern, dark
// current, shot noise and read noise, 16-bit saturation per exposure, and sums
// of many exposures computed from their statistics.

#include <array>
#include <cstdint>
#include <random>
#include <span>

#include "protocol/protocol.hpp"

namespace sim {

/// The instrument's own calibration: pixels 0..2047 onto about 200..1100 nm,
/// strictly increasing.
protocol::WavelengthCoefficients defaultCoefficients();

/// One emission line: wavelength in nm and peak rate in counts per ms.
struct EmissionLine {
    double wavelength;
    double peakRate;
};
/// The mercury-argon lines the lamp shows, at their true wavelengths.
std::span<const EmissionLine> emissionLines();

/// Random numbers that come out the same on every run for a seed: the standard
/// engine, with the uniform, Gaussian and Poisson draws made here rather than
/// by the library's distributions, whose algorithms are unspecified.
class Rng {
  public:
    explicit Rng(std::uint64_t seed) : m_engine(seed) {}
    /// Uniform in [0, 1).
    double uniform();
    /// Standard normal.
    double gaussian();
    /// Poisson with the given mean: exact for small means, normal beyond.
    double poisson(double mean);
    /// Uniform 64-bit word.
    std::uint64_t next() { return m_engine(); }

  private:
    std::mt19937_64 m_engine;
    double m_spare = 0.0;
    bool m_hasSpare = false;
};

/// The detector and the lamp in front of it.
class SpectrumModel {
  public:
    static constexpr int kPixels = protocol::PixelCount;
    static constexpr double kFullScale = 65535.0;
    static constexpr double kSumFullScale = 4294967295.0;
    /// Mean dark level in counts; each pixel deviates by a fixed pattern.
    static constexpr double kDarkLevel = 1500.0;
    static constexpr double kDarkPattern = 12.0;
    /// Dark current in counts per ms.
    static constexpr double kDarkCurrent = 0.05;
    /// Read noise, one standard deviation in counts.
    static constexpr double kReadNoise = 6.0;
    /// Photoelectrons per count: shot noise in counts has variance signal / gain.
    static constexpr double kElectronsPerCount = 3.0;
    /// Continuum rate at its brightest pixel, counts per ms.
    static constexpr double kContinuumPeakRate = 4000.0;
    /// Colour temperature of the lamp in K.
    static constexpr double kLampTemperature = 2900.0;
    /// Full width at half maximum of an emission line in nm.
    static constexpr double kLineWidth = 1.2;

    SpectrumModel(std::uint64_t seed, const protocol::WavelengthCoefficients& coefficients);

    /// One exposure of the given integration time in ms. A time that is zero,
    /// negative or not a number shows the dark counts alone.
    std::array<std::uint16_t, kPixels> exposure(float integrationTime);
    /// The sum of `count` independent exposures (count >= 1), drawn from the
    /// sum's mean and variance rather than exposure by exposure, so that any
    /// count takes the same time. Saturates at count x 65535, at most 4294967295.
    std::array<std::uint32_t, kPixels> sumOfExposures(float integrationTime, std::uint32_t count);

    /// Blocks the light (a closed shutter) or lets it through: with the light
    /// blocked, exposures show the dark level, dark current and noise alone.
    void setLightBlocked(bool blocked) { m_lightBlocked = blocked; }
    bool lightBlocked() const { return m_lightBlocked; }

    /// Noise-free signal rate of a pixel in counts per ms from the light that
    /// reaches it, the dark counts excluded.
    double signalRate(int pixel) const { return m_lightBlocked ? 0.0 : m_rate[pixel]; }
    /// Noise-free dark level of a pixel in counts, for an exposure of no time.
    double darkLevel(int pixel) const { return m_dark[pixel]; }
    /// The wavelength of a pixel as the host computes it from the calibration.
    double wavelength(int pixel) const { return m_wavelength[pixel]; }
    /// Mean and variance of one exposure of a pixel, before saturation.
    void exposureStatistics(int pixel, double integrationTime, double& mean,
                            double& variance) const;

  private:
    std::array<double, kPixels> m_wavelength{};
    std::array<double, kPixels> m_rate{};
    std::array<double, kPixels> m_dark{};
    Rng m_rng;
    bool m_lightBlocked = false;
};

/// An integration time in ms as the detector takes it: not a number and
/// anything not above zero is no exposure; infinity is the longest finite time.
double effectiveIntegrationTime(float integrationTime);

}  // namespace sim
