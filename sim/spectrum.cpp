#include "sim/spectrum.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace sim {

namespace {

// Peak rates are what the detector reports at the line's centre, so the
// detector's response is already in them. At the default 5 ms every line stays
// below full scale together with the continuum under it; at 10 ms the
// strongest ones saturate, as on a real bench.
constexpr EmissionLine kLines[] = {
    {253.65, 1500.0},  // Hg
    {296.73, 400.0},   // Hg
    {313.16, 700.0},   // Hg
    {334.15, 200.0},   // Hg
    {365.02, 1800.0},  // Hg
    {404.66, 2500.0},  // Hg
    {435.83, 6000.0},  // Hg
    {546.07, 7000.0},  // Hg
    {576.96, 1500.0},  // Hg
    {579.07, 1600.0},  // Hg
    {696.54, 2200.0},  // Ar
    {706.72, 1500.0},  // Ar
    {738.40, 1400.0},  // Ar
    {750.39, 3000.0},  // Ar
    {763.51, 5000.0},  // Ar
    {772.38, 1800.0},  // Ar
    {794.82, 1200.0},  // Ar
    {811.53, 3500.0},  // Ar
    {842.46, 2000.0},  // Ar
    {912.30, 2500.0},  // Ar
};

// Planck's law up to a constant factor, wavelength in nm.
double planck(double wavelengthNm, double temperature) {
    constexpr double kSecondRadiation = 1.438777e7;  // hc/k in nm K
    const double x = wavelengthNm;
    return 1.0 / (x * x * x * x * x * std::expm1(kSecondRadiation / (x * temperature)));
}

// A silicon detector behind a grating: weak in the ultraviolet, best in the
// red, falling to nothing at the band gap near 1100 nm.
double detectorResponse(double wavelengthNm) {
    const double body = std::exp(-0.5 * std::pow((wavelengthNm - 650.0) / 230.0, 2));
    const double bandGap = 1.0 / (1.0 + std::exp((wavelengthNm - 1040.0) / 22.0));
    return body * bandGap;
}

// Mean and variance of min(X, ceiling) for X normal with the given moments.
void clippedMoments(double mean, double variance, double ceiling, double& clippedMean,
                    double& clippedVariance) {
    const double sigma = std::sqrt(variance);
    const double a = sigma > 0.0 ? (ceiling - mean) / sigma
                                 : (mean < ceiling ? std::numeric_limits<double>::infinity()
                                                   : -std::numeric_limits<double>::infinity());
    if (a > 12.0) {
        clippedMean = mean;
        clippedVariance = variance;
        return;
    }
    if (a < -12.0) {
        clippedMean = ceiling;
        clippedVariance = 0.0;
        return;
    }
    const double below = 0.5 * std::erfc(-a / std::numbers::sqrt2);
    const double density = std::exp(-0.5 * a * a) / std::sqrt(2.0 * std::numbers::pi);
    const double above = 1.0 - below;
    clippedMean = mean * below - sigma * density + ceiling * above;
    const double secondMoment = (mean * mean + variance) * below -
                                sigma * (mean + ceiling) * density + ceiling * ceiling * above;
    clippedVariance = std::max(0.0, secondMoment - clippedMean * clippedMean);
}

}  // namespace

protocol::WavelengthCoefficients defaultCoefficients() {
    return {200.12f, 0.4727f, -1.86e-5f, 1.21e-9f, -3.1e-14f};
}

std::span<const EmissionLine> emissionLines() {
    return kLines;
}

double Rng::uniform() {
    return static_cast<double>(m_engine() >> 11) * 0x1.0p-53;
}

double Rng::gaussian() {
    if (m_hasSpare) {
        m_hasSpare = false;
        return m_spare;
    }
    const double u1 = 1.0 - uniform();  // (0, 1]: the logarithm stays finite
    const double u2 = uniform();
    const double radius = std::sqrt(-2.0 * std::log(u1));
    const double angle = 2.0 * std::numbers::pi * u2;
    m_spare = radius * std::sin(angle);
    m_hasSpare = true;
    return radius * std::cos(angle);
}

double Rng::poisson(double mean) {
    if (!(mean > 0.0)) return 0.0;
    if (mean < 30.0) {
        const double limit = std::exp(-mean);
        double product = uniform();
        int k = 0;
        while (product > limit) {
            ++k;
            product *= uniform();
        }
        return k;
    }
    return std::max(0.0, mean + std::sqrt(mean) * gaussian());
}

double effectiveIntegrationTime(float integrationTime) {
    if (!(integrationTime > 0.0f)) return 0.0;
    if (std::isinf(integrationTime)) return std::numeric_limits<float>::max();
    return integrationTime;
}

SpectrumModel::SpectrumModel(std::uint64_t seed,
                             const protocol::WavelengthCoefficients& coefficients)
    : m_rng(seed) {
    std::array<double, kPixels> continuum{};
    double brightest = 0.0;
    for (int i = 0; i < kPixels; ++i) {
        m_wavelength[i] = protocol::PixelToWavelength(i, coefficients);
        continuum[i] =
            planck(m_wavelength[i], kLampTemperature) * detectorResponse(m_wavelength[i]);
        brightest = std::max(brightest, continuum[i]);
    }
    const double sigma = kLineWidth / (2.0 * std::sqrt(2.0 * std::numbers::ln2));
    for (int i = 0; i < kPixels; ++i) {
        double rate = brightest > 0.0 ? kContinuumPeakRate * continuum[i] / brightest : 0.0;
        for (const EmissionLine& line : kLines) {
            const double d = (m_wavelength[i] - line.wavelength) / sigma;
            if (std::abs(d) < 10.0) rate += line.peakRate * std::exp(-0.5 * d * d);
        }
        m_rate[i] = rate;
    }
    // The fixed pattern belongs to this detector: drawn once from the seed.
    for (int i = 0; i < kPixels; ++i) m_dark[i] = kDarkLevel + kDarkPattern * m_rng.gaussian();
}

void SpectrumModel::exposureStatistics(int pixel, double integrationTime, double& mean,
                                       double& variance) const {
    const double signal = (signalRate(pixel) + kDarkCurrent) * integrationTime;
    mean = m_dark[pixel] + signal;
    variance = kReadNoise * kReadNoise + signal / kElectronsPerCount;
}

std::array<std::uint16_t, SpectrumModel::kPixels> SpectrumModel::exposure(float integrationTime) {
    const double t = effectiveIntegrationTime(integrationTime);
    std::array<std::uint16_t, kPixels> counts{};
    for (int i = 0; i < kPixels; ++i) {
        const double signal = (signalRate(i) + kDarkCurrent) * t;
        const double electrons = m_rng.poisson(signal * kElectronsPerCount);
        const double value =
            m_dark[i] + electrons / kElectronsPerCount + kReadNoise * m_rng.gaussian();
        counts[i] = static_cast<std::uint16_t>(std::clamp(std::round(value), 0.0, kFullScale));
    }
    return counts;
}

std::array<std::uint32_t, SpectrumModel::kPixels> SpectrumModel::sumOfExposures(
    float integrationTime, std::uint32_t count) {
    const double t = effectiveIntegrationTime(integrationTime);
    const double n = std::max<std::uint32_t>(count, 1);
    // No sum exceeds what its exposures hold, each saturated at full scale,
    // however its noise falls.
    const double ceiling = std::min(n * kFullScale, kSumFullScale);
    std::array<std::uint32_t, kPixels> sums{};
    for (int i = 0; i < kPixels; ++i) {
        double mean = 0.0;
        double variance = 0.0;
        exposureStatistics(i, t, mean, variance);
        // Each exposure saturates on its own before the sum is formed.
        double clippedMean = 0.0;
        double clippedVariance = 0.0;
        clippedMoments(mean, variance, kFullScale, clippedMean, clippedVariance);
        const double value = n * clippedMean + std::sqrt(n * clippedVariance) * m_rng.gaussian();
        sums[i] = static_cast<std::uint32_t>(std::clamp(std::round(value), 0.0, ceiling));
    }
    return sums;
}

}  // namespace sim
