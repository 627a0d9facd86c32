// The peak finder against Gaussian lines placed at known fractional pixels
// under the simulated instrument's noise, against the simulated lamp's lines,
// and on the spectra that break simple finders: no peak, flat tops, gaps,
// close neighbours.

#include "analysis/peaks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "sim/spectrum.hpp"
#include "spectrum/record.hpp"

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
const protocol::WavelengthCoefficients kCoef = sim::defaultCoefficients();

struct Line {
    double pixel;
    double fwhm;       // pixels
    double amplitude;  // counts above the dark level
};

// One exposure as the simulated detector takes it: dark level, shot noise of
// the signal (3 electrons per count), read noise of 6 counts, whole counts;
// without noise, whole counts alone.
std::vector<double> exposure(const std::vector<Line>& lines, std::uint64_t seed,
                             bool noise = true) {
    sim::Rng rng(seed);
    std::vector<double> v(spectrum::PixelCount);
    for (int i = 0; i < spectrum::PixelCount; ++i) {
        double signal = 0;
        for (const Line& l : lines) {
            const double s = l.fwhm / (2 * std::sqrt(2 * std::numbers::ln2));
            const double d = (i - l.pixel) / s;
            signal += l.amplitude * std::exp(-0.5 * d * d);
        }
        const double value =
            !noise ? sim::SpectrumModel::kDarkLevel + signal
                   : sim::SpectrumModel::kDarkLevel +
                         rng.poisson(signal * sim::SpectrumModel::kElectronsPerCount) /
                             sim::SpectrumModel::kElectronsPerCount +
                         sim::SpectrumModel::kReadNoise * rng.gaussian();
        v[std::size_t(i)] = std::round(std::clamp(value, 0.0, 65535.0));
    }
    return v;
}

// A moving average of half-width h, narrower at the ends.
std::vector<double> boxcar(const std::vector<double>& raw, int h) {
    std::vector<double> smooth(raw.size());
    for (int i = 0; i < int(raw.size()); ++i) {
        double s = 0;
        int n = 0;
        for (int j = std::max(0, i - h); j <= std::min(int(raw.size()) - 1, i + h); ++j) {
            s += raw[std::size_t(j)];
            ++n;
        }
        smooth[std::size_t(i)] = s / n;
    }
    return smooth;
}

const analysis::Peak* nearest(const std::vector<analysis::Peak>& peaks, double pixel) {
    const analysis::Peak* best = nullptr;
    for (const auto& p : peaks) {
        if (!best || std::abs(p.pixel - pixel) < std::abs(best->pixel - pixel)) best = &p;
    }
    return best;
}

struct WidthCase {
    const char* name;
    double fwhm;
    double centre = 0.05;      // pixels
    double widthBelow = 0.03;  // relative
    double widthAbove = 0.03;  // relative
    double height = 0.03;      // relative to the amplitude
    bool noise = true;
};

class Accuracy : public testing::TestWithParam<WidthCase> {};

const double kSigma03 = 0.3 * 2 * std::sqrt(2 * std::numbers::ln2);

// Thirty lines of one width at phases spread over the pixel, heights from a
// tenth to three fifths of full scale, on five noise draws each. Lines two
// pixels wide or more: centres within a twentieth of a pixel, widths and
// heights within three percent.
TEST_P(Accuracy, CentresWidthsAndHeightsWithinTheirTolerances) {
    const WidthCase& c = GetParam();
    const double fwhm = c.fwhm;
    std::vector<Line> lines;
    for (int k = 0; k < 30; ++k) {
        const double phase = std::fmod(k * 0.618034, 1.0);
        lines.push_back({60.0 + k * 65.0 + phase, fwhm, 6000.0 + 1000.0 * (k % 31)});
    }
    for (std::uint64_t seed = 1; seed <= 5; ++seed) {
        const auto values = exposure(lines, seed, c.noise);
        const auto peaks = analysis::FindPeaks(values, kCoef);
        ASSERT_EQ(peaks.size(), lines.size()) << "seed " << seed;
        for (const Line& l : lines) {
            const analysis::Peak* p = nearest(peaks, l.pixel);
            ASSERT_NE(p, nullptr);
            EXPECT_NEAR(p->pixel, l.pixel, c.centre) << "seed " << seed << " line at " << l.pixel;
            EXPECT_GE(p->fwhmPixels, (1 - c.widthBelow) * l.fwhm)
                << "seed " << seed << " line at " << l.pixel;
            EXPECT_LE(p->fwhmPixels, (1 + c.widthAbove) * l.fwhm)
                << "seed " << seed << " line at " << l.pixel;
            EXPECT_LT(p->leftPixel, p->pixel) << "line at " << l.pixel;
            EXPECT_GT(p->rightPixel, p->pixel) << "line at " << l.pixel;
            EXPECT_NEAR(p->wavelength, analysis::WavelengthAtPixel(l.pixel, kCoef), c.centre * 0.48)
                << "line at " << l.pixel;
            const double nmWidth = analysis::WavelengthAtPixel(l.pixel + l.fwhm / 2, kCoef) -
                                   analysis::WavelengthAtPixel(l.pixel - l.fwhm / 2, kCoef);
            EXPECT_GE(p->fwhm, (1 - c.widthBelow) * nmWidth) << "line at " << l.pixel;
            EXPECT_LE(p->fwhm, (1 + c.widthAbove) * nmWidth) << "line at " << l.pixel;
            EXPECT_NEAR(p->height, sim::SpectrumModel::kDarkLevel + l.amplitude,
                        c.height * l.amplitude);
            EXPECT_NEAR(p->prominence, l.amplitude, c.height * l.amplitude);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Peaks, Accuracy,
                         testing::Values(WidthCase{"fwhm_2px", 2.0}, WidthCase{"fwhm_2_5px", 2.5},
                                         WidthCase{"fwhm_3px", 3.0}, WidthCase{"fwhm_4px", 4.0},
                                         WidthCase{"fwhm_5px", 5.0}, WidthCase{"fwhm_6px", 6.0},
                                         // Gaussian sigma 0.3 px: a line centred between two
                                         // pixels shows on those two alone, so its width and
                                         // height trade against each other; the finder reports
                                         // the widest line the noise (or, without noise, a
                                         // thousandth of the height) leaves possible, and its
                                         // flanks on either side of its centre.
                                         WidthCase{"sigma_0_3px", kSigma03, 0.1, 0.05, 0.6, 0.6},
                                         WidthCase{"sigma_0_3px_no_noise", kSigma03, 0.05, 0.01,
                                                   0.3, 0.45, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Peaks, WavelengthFollowsThePolynomialNotTheAxisBetweenPixels) {
    for (int pixel : {0, 1, 700, 2047}) {
        EXPECT_EQ(float(analysis::WavelengthAtPixel(pixel, kCoef)),
                  protocol::PixelToWavelength(pixel, kCoef));
    }
    // Halfway between two pixels the curved polynomial differs from the chord.
    const double mid = analysis::WavelengthAtPixel(1000.5, kCoef);
    const double chord =
        (analysis::WavelengthAtPixel(1000, kCoef) + analysis::WavelengthAtPixel(1001, kCoef)) / 2;
    EXPECT_NE(mid, chord);
    EXPECT_NEAR(mid, chord, 1e-4);
}

struct LampCase {
    const char* name;
    float integrationMs;
    std::uint32_t averages;  // 0: a single exposure
    std::uint64_t seed;
    double widthTolerance;  // nm, for lines apart from others
};

class Lamp : public testing::TestWithParam<LampCase> {};

// Every line of the simulated lamp, and nothing else, at its true wavelength.
TEST_P(Lamp, FindsEveryLineAtItsCalibratedWavelength) {
    const LampCase& c = GetParam();
    sim::SpectrumModel model(c.seed, kCoef);
    std::vector<double> values(spectrum::PixelCount);
    if (c.averages == 0) {
        const auto counts = model.exposure(c.integrationMs);
        std::copy(counts.begin(), counts.end(), values.begin());
    } else {
        const auto sums = model.sumOfExposures(c.integrationMs, c.averages);
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = double(sums[i]) / c.averages;
    }
    const auto peaks = analysis::FindPeaks(values, kCoef);
    const auto lines = sim::emissionLines();
    ASSERT_EQ(peaks.size(), lines.size());
    for (const sim::EmissionLine& line : lines) {
        const analysis::Peak* best = nullptr;
        for (const auto& p : peaks) {
            if (!best || std::abs(p.wavelength - line.wavelength) <
                             std::abs(best->wavelength - line.wavelength)) {
                best = &p;
            }
        }
        // A twentieth of a pixel is about 0.02 nm.
        EXPECT_NEAR(best->wavelength, line.wavelength, 0.03) << line.wavelength << " nm";
        // The lower of two lines closer than a few widths stands out less
        // than its height, and its width is measured at half of that.
        const bool crowded = std::any_of(lines.begin(), lines.end(), [&](const auto& other) {
            return other.wavelength != line.wavelength &&
                   std::abs(other.wavelength - line.wavelength) < 5.0;
        });
        if (!crowded) {
            EXPECT_NEAR(best->fwhm, sim::SpectrumModel::kLineWidth, c.widthTolerance)
                << line.wavelength << " nm";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Peaks, Lamp,
                         // At 2 ms the weakest lines stand only 30 noise deviations tall.
                         testing::Values(LampCase{"default_5ms", 5.0f, 0, 1, 0.06},
                                         LampCase{"other_seed", 5.0f, 0, 77, 0.06},
                                         LampCase{"short_2ms", 2.0f, 0, 3, 0.15},
                                         LampCase{"averaged_16", 5.0f, 16, 4, 0.06}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SaturatedCase {
    const char* name;
    std::uint32_t averages;  // 0: a single exposure
    std::uint64_t seed;
    bool darkSubtracted;  // the dark level taken off, as the processed modes show it
};

class SaturatedLamp : public testing::TestWithParam<SaturatedCase> {};

// At 20 ms the lamp saturates the tops of five lines and a stretch of the
// continuum 500 pixels long. Each clipped top is one peak, marked, at the
// middle of its run and no higher than the plateau; the unclipped lines keep
// their accuracy, and the noise beside a plateau makes nothing.
TEST_P(SaturatedLamp, EachClippedTopIsOneMarkedPeakAndItsFlanksMakeNone) {
    const SaturatedCase& c = GetParam();
    constexpr float kIntegrationMs = 20.0f;
    sim::SpectrumModel model(c.seed, kCoef);
    std::vector<double> values(spectrum::PixelCount);
    std::vector<std::uint8_t> saturated(spectrum::PixelCount);
    if (c.averages == 0) {
        const auto counts = model.exposure(kIntegrationMs);
        for (std::size_t i = 0; i < values.size(); ++i) {
            values[i] = counts[i];
            saturated[i] = counts[i] == spectrum::kFullScaleCount;
        }
    } else {
        const auto sums = model.sumOfExposures(kIntegrationMs, c.averages);
        for (std::size_t i = 0; i < values.size(); ++i) {
            values[i] = double(sums[i]) / c.averages;
            saturated[i] = sums[i] == spectrum::SaturationLevelOfSum(c.averages);
        }
    }
    // The level a saturated pixel shows.
    std::vector<double> plateau(values.size(), sim::SpectrumModel::kFullScale);
    if (c.darkSubtracted) {
        for (std::size_t i = 0; i < values.size(); ++i) {
            const double dark = model.darkLevel(int(i)) + sim::SpectrumModel::kDarkCurrent * 20;
            values[i] -= dark;
            plateau[i] -= dark;
        }
    }
    // The runs of saturated pixels: the lines' clipped tops, and the
    // continuum's (which noise may split at its ends), no peak of its own
    // within the base window.
    std::vector<std::pair<int, int>> runs;
    for (int i = 0; i < spectrum::PixelCount; ++i) {
        if (!saturated[std::size_t(i)]) continue;
        if (!runs.empty() && runs.back().second == i - 1) {
            runs.back().second = i;
        } else {
            runs.emplace_back(i, i);
        }
    }
    const auto continuum = std::max_element(runs.begin(), runs.end(), [](auto a, auto b) {
        return a.second - a.first < b.second - b.first;
    });
    ASSERT_GT(continuum->second - continuum->first, 400);

    const auto peaks = analysis::FindPeaks(values, kCoef, {}, saturated);
    const auto lines = sim::emissionLines();
    std::size_t expected = 0;
    for (const sim::EmissionLine& line : lines) {
        const analysis::Peak* best = nullptr;
        for (const auto& p : peaks) {
            if (!best || std::abs(p.wavelength - line.wavelength) <
                             std::abs(best->wavelength - line.wavelength)) {
                best = &p;
            }
        }
        ASSERT_NE(best, nullptr);
        // The lines under the continuum's plateau cannot be seen.
        const double nmFirst = analysis::WavelengthAtPixel(continuum->first, kCoef);
        const double nmLast = analysis::WavelengthAtPixel(continuum->second, kCoef);
        if (line.wavelength > nmFirst - 2 && line.wavelength < nmLast + 2) continue;
        ++expected;
        if (best->saturated) {
            // The middle of a run lies within half a pixel of the line, and
            // on a sloping continuum a little more.
            EXPECT_NEAR(best->wavelength, line.wavelength, 0.8 * 0.45) << line.wavelength;
        } else {
            EXPECT_NEAR(best->wavelength, line.wavelength, 0.03) << line.wavelength;
        }
    }
    // Nothing but the lines: no peak from a plateau's flanks.
    EXPECT_EQ(peaks.size(), expected);
    int marked = 0;
    for (const auto& p : peaks) {
        const auto run = std::find_if(runs.begin(), runs.end(), [&](auto r) {
            return p.pixel >= r.first && p.pixel <= r.second;
        });
        EXPECT_EQ(p.saturated, run != runs.end()) << p.wavelength << " nm";
        EXPECT_LE(p.height, sim::SpectrumModel::kFullScale) << p.wavelength << " nm";
        if (!p.saturated) continue;
        ++marked;
        EXPECT_EQ(p.pixel, (run->first + run->second) / 2.0) << p.wavelength << " nm";
        // The height is the plateau's level, never an apex beyond it.
        const double level =
            *std::max_element(plateau.begin() + run->first, plateau.begin() + run->second + 1);
        EXPECT_LE(p.height, level + 1e-9) << p.wavelength << " nm";
        EXPECT_GE(p.height, level - 1e-9) << p.wavelength << " nm";
        EXPECT_GT(p.fwhmPixels, 0) << p.wavelength << " nm";
    }
    EXPECT_EQ(marked, 5);
}

INSTANTIATE_TEST_SUITE_P(Peaks, SaturatedLamp,
                         testing::Values(SaturatedCase{"single", 0, 1, false},
                                         SaturatedCase{"other_seed", 0, 77, false},
                                         SaturatedCase{"averaged_16", 16, 4, false},
                                         SaturatedCase{"dark_subtracted", 0, 5, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ClippedCase {
    const char* name;
    std::vector<Line> lines;  // clipped at full scale by the exposure
    int boxcarHalfWidth;
    int dipAt;  // a pixel of a run that noise keeps just under full scale, or -1
    std::vector<double> centres;
};

class Clipped : public testing::TestWithParam<ClippedCase> {};

// Lines far above full scale, one exposure: every saturated run is one peak at
// its middle, no higher than the highest value around it.
TEST_P(Clipped, EachRunIsOnePeakAtItsMiddle) {
    const ClippedCase& c = GetParam();
    auto values = exposure(c.lines, 21);
    std::vector<std::uint8_t> saturated(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) saturated[i] = values[i] == 65535.0;
    if (c.dipAt >= 0) {
        ASSERT_TRUE(saturated[std::size_t(c.dipAt)]);
        values[std::size_t(c.dipAt)] = 65535.0 - 40;
        saturated[std::size_t(c.dipAt)] = 0;
    }
    values = boxcar(values, c.boxcarHalfWidth);
    analysis::PeakOptions options;
    options.boxcarHalfWidth = c.boxcarHalfWidth;
    const auto peaks = analysis::FindPeaks(values, kCoef, options, saturated);
    ASSERT_EQ(peaks.size(), c.centres.size());
    for (std::size_t k = 0; k < peaks.size(); ++k) {
        const analysis::Peak& p = peaks[k];
        EXPECT_TRUE(p.saturated);
        EXPECT_EQ(p.pixel, c.centres[k]);
        const int reach = c.boxcarHalfWidth + 3;
        const double highest = *std::max_element(values.begin() + int(p.pixel) - reach,
                                                 values.begin() + int(p.pixel) + reach + 1);
        EXPECT_EQ(p.height, highest);
        EXPECT_LE(p.height, 65535.0);
        EXPECT_GT(p.fwhmPixels, 0);
        EXPECT_LT(p.leftPixel, p.pixel);
        EXPECT_GT(p.rightPixel, p.pixel);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Peaks, Clipped,
    testing::Values(
        // 999 to 1002 saturated: an even run, its middle between two pixels.
        ClippedCase{"even_run", {{1000.3, 3, 200000}}, 0, -1, {1000.5}},
        ClippedCase{"one_pixel", {{1000.0, 3, 66500}}, 0, -1, {1000}},
        // Noise under full scale inside a run does not split it.
        ClippedCase{"dipped_run", {{1000.3, 3, 200000}}, 0, 1001, {1000.5}},
        ClippedCase{"doublet", {{1000.3, 3, 200000}, {1008.6, 3, 200000}}, 0, -1, {1000.5, 1008.5}},
        // The boxcar spreads the clipped values beyond the run.
        ClippedCase{"boxcar", {{1000.3, 3, 200000}}, 2, -1, {1000.5}},
        // A run at the end of the spectrum has no base beyond it.
        ClippedCase{"at_the_end", {{2046.5, 3, 200000}}, 0, -1, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Peaks, NoiseAloneHasNoPeakAndSaysSo) {
    const auto values = exposure({}, 9);
    const auto peaks = analysis::FindPeaks(values, kCoef);
    EXPECT_TRUE(peaks.empty());
    EXPECT_EQ(analysis::NoPeaksMessage(peaks, {}), "No peak stands out of the noise.");
    analysis::PeakOptions high;
    high.minProminence = 1e6;
    EXPECT_EQ(analysis::NoPeaksMessage({}, high), "No peak stands out by the prominence of 1e+06.");
}

TEST(Peaks, ThresholdAndMinimumDistanceAreSettable) {
    const std::vector<Line> lines{{500.3, 3, 20000}, {505.6, 3, 8000}, {900.2, 3, 3000}};
    const auto values = exposure(lines, 5);
    EXPECT_EQ(analysis::FindPeaks(values, kCoef).size(), 3u);
    analysis::PeakOptions o;
    o.minProminence = 4000;  // the second line stands out by about 4800
    auto peaks = analysis::FindPeaks(values, kCoef, o);
    ASSERT_EQ(peaks.size(), 2u);
    EXPECT_NEAR(peaks[0].pixel, 500.3, 0.05);
    EXPECT_NEAR(peaks[1].pixel, 505.6, 0.05);
    o.minDistancePixels = 8;  // the lower of the two close lines goes
    peaks = analysis::FindPeaks(values, kCoef, o);
    ASSERT_EQ(peaks.size(), 1u);
    EXPECT_NEAR(peaks[0].pixel, 500.3, 0.05);
}

TEST(Peaks, FlatTopIsOnePeakAtItsMiddle) {
    std::vector<double> v(spectrum::PixelCount, 100.0);
    for (int i = 995; i <= 1005; ++i) v[std::size_t(i)] = 100.0 + 300.0 * (6 - std::abs(i - 1000));
    for (int i = 998; i <= 1002; ++i) v[std::size_t(i)] = 65535.0;  // saturated plateau
    const auto peaks = analysis::FindPeaks(v, kCoef);
    ASSERT_EQ(peaks.size(), 1u);
    EXPECT_DOUBLE_EQ(peaks[0].pixel, 1000.0);
    EXPECT_DOUBLE_EQ(peaks[0].height, 65535.0);
}

// A flat top of any width, odd or even, without saturated pixels: its centre
// is its middle, its height its level (two equal points are fitted, which
// finds their middle on symmetric flanks).
TEST(Peaks, FlatTopOfEveryWidthIsCentredInItsMiddle) {
    for (int width = 2; width <= 6; ++width) {
        constexpr int kFirst = 1000;
        const int last = kFirst + width - 1;
        std::vector<double> v(spectrum::PixelCount, 100.0);
        for (int d = 1; d <= 6; ++d) {
            v[std::size_t(kFirst - d)] = v[std::size_t(last + d)] = 100.0 + 300.0 * (7 - d);
        }
        for (int i = kFirst; i <= last; ++i) v[std::size_t(i)] = 5000.0;
        const auto peaks = analysis::FindPeaks(v, kCoef);
        ASSERT_EQ(peaks.size(), 1u) << "width " << width;
        EXPECT_NEAR(peaks[0].pixel, (kFirst + last) / 2.0, 1e-9) << "width " << width;
        EXPECT_FALSE(peaks[0].saturated);
        if (width >= 3) EXPECT_EQ(peaks[0].height, 5000.0) << "width " << width;
        EXPECT_LT(peaks[0].leftPixel, kFirst) << "width " << width;
        EXPECT_GT(peaks[0].rightPixel, last) << "width " << width;
    }
}

TEST(Peaks, PointsWithoutValueSplitTheSpectrum) {
    std::vector<Line> lines{{300.4, 3, 10000}, {1200.7, 4, 10000}};
    auto v = exposure(lines, 6);
    for (int i = 0; i < 40; ++i) v[std::size_t(i)] = NaN;
    for (int i = 700; i < 760; ++i) v[std::size_t(i)] = NaN;
    v[301] = NaN;  // a gap beside a line's top: that line's top is not a peak of its own
    const auto peaks = analysis::FindPeaks(v, kCoef);
    ASSERT_EQ(peaks.size(), 1u);
    EXPECT_NEAR(peaks[0].pixel, 1200.7, 0.05);
    for (const auto& p : peaks) {
        EXPECT_TRUE(std::isfinite(p.fwhm));
        EXPECT_TRUE(std::isfinite(p.prominence));
    }
    const std::vector<double> none(spectrum::PixelCount, NaN);
    EXPECT_TRUE(analysis::FindPeaks(none, kCoef).empty());
    EXPECT_TRUE(analysis::FindPeaks(std::vector<double>{}, kCoef).empty());
}

TEST(Peaks, ResolvedDoubletGivesTwoPeaks) {
    const std::vector<Line> lines{{1000.2, 2.7, 8000}, {1004.9, 2.7, 8500}};
    const auto peaks = analysis::FindPeaks(exposure(lines, 8), kCoef);
    ASSERT_EQ(peaks.size(), 2u);
    EXPECT_NEAR(peaks[0].pixel, 1000.2, 0.1);
    EXPECT_NEAR(peaks[1].pixel, 1004.9, 0.1);
}

TEST(Peaks, BoxcarSmoothedNoiseMakesNoPeak) {
    // Smoothing makes neighbours alike: the noise is then estimated on points
    // the boxcar does not share.
    const auto raw = exposure({{1000.3, 3, 20000}}, 10);
    for (int h : {2, 5, 20}) {
        const auto smooth = boxcar(raw, h);
        analysis::PeakOptions o;
        o.boxcarHalfWidth = h;
        const auto peaks = analysis::FindPeaks(smooth, kCoef, o);
        ASSERT_EQ(peaks.size(), 1u) << "half-width " << h;
        // A boxcar wider than the line flattens its top over the boxcar's width.
        EXPECT_NEAR(peaks[0].pixel, 1000.3, h) << "half-width " << h;
    }
}

TEST(Peaks, TableForTheClipboardHasOneRowPerPeak) {
    analysis::Peak p;
    p.wavelength = 546.07;
    p.pixel = 811.25;
    p.height = 36500;
    p.fwhm = 1.25;
    p.fwhmPixels = 2.5;
    p.prominence = 35000;
    analysis::Peak clipped = p;
    clipped.wavelength = 576.96;
    clipped.height = 65535;
    clipped.saturated = true;
    EXPECT_EQ(analysis::PeaksTable({p, clipped}),
              "Wavelength\tPixel\tHeight\tFWHM\tFWHM Pixels\tProminence\tSaturated\n"
              "546.07\t811.25\t36500\t1.25\t2.5\t35000\t0\n"
              "576.96\t811.25\t65535\t1.25\t2.5\t35000\t1\n");
}

}  // namespace
