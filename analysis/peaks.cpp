#include "analysis/peaks.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numeric>
#include <utility>

#include "spectrum/text_codec.hpp"

namespace analysis {

using spectrum::codec::FormatNumber;

namespace {

bool hasValue(double v) {
    return !std::isnan(v);
}

// A local maximum, its plateau resolved to the middle, and where its
// prominence comes from.
struct Candidate {
    int pixel = 0;      // where the walks to the bases and the flanks start
    double value = 0;   // the top: no point between the bases is higher
    double centre = 0;  // the middle of a flat or saturated top
    bool flat = false;  // three or more equal points at the top: no vertex to fit
    bool saturated = false;
    double base = 0;  // the higher of the lowest points on either side
    // The least signal above the base that a logarithm takes: a point at the
    // noise or below it says only that the line has fallen that far.
    double least = 0;
    int leftBase = 0;
    int rightBase = 0;
};

// Walks from the maximum top at i in direction step until a higher point, a
// point without value, the end or window pixels, and gives the lowest point
// passed. True when the values fell to floor on the way; with stopAtFloor the
// walk ends there, which settles most maxima of the noise in a few steps.
bool walkToBase(std::span<const double> v, int i, double top, int step, int window, double floor,
                bool stopAtFloor, double& lowest, int& at) {
    const int n = static_cast<int>(v.size());
    const int steps = std::max(window, 1);
    lowest = top;
    at = i;
    int j = i;
    for (int k = 0; k < steps; ++k) {
        j += step;
        if (j < 0 || j >= n) break;
        const double x = v[static_cast<std::size_t>(j)];
        if (!hasValue(x) || x > top) break;
        if (x < lowest) {
            lowest = x;
            at = j;
            if (stopAtFloor && lowest <= floor) return true;
        }
    }
    return lowest <= floor;
}

// Every local maximum of the pieces between points without value. A plateau
// counts once, at its middle.
std::vector<Candidate> localMaxima(std::span<const double> v) {
    std::vector<Candidate> out;
    const int n = static_cast<int>(v.size());
    int i = 1;
    while (i < n - 1) {
        const double x = v[static_cast<std::size_t>(i)];
        const double left = v[static_cast<std::size_t>(i - 1)];
        if (!hasValue(x) || !hasValue(left) || !(x > left)) {
            ++i;
            continue;
        }
        int end = i;  // last pixel of the plateau
        while (end + 1 < n && v[static_cast<std::size_t>(end + 1)] == x) ++end;
        if (end + 1 < n && hasValue(v[static_cast<std::size_t>(end + 1)]) &&
            v[static_cast<std::size_t>(end + 1)] < x) {
            Candidate c;
            c.pixel = (i + end) / 2;
            c.value = x;
            c.centre = (i + end) / 2.0;
            // Two equal points are a tie of the noise as often as a clipped
            // top: the fit still finds the vertex between them.
            c.flat = end - i >= 2;
            out.push_back(c);
        }
        i = end + 1;
    }
    return out;
}

// The pixels the detector saturated: how many lie before each pixel, and
// their runs.
struct Saturation {
    std::vector<int> before;                // saturated pixels among 0..i-1, for i = 0..n
    std::vector<std::pair<int, int>> runs;  // first and last pixel of each run

    Saturation(std::span<const std::uint8_t> mask, std::size_t n) : before(n + 1, 0) {
        for (std::size_t i = 0; i < n; ++i) {
            const bool on = i < mask.size() && mask[i] != 0;
            before[i + 1] = before[i] + (on ? 1 : 0);
            if (!on) continue;
            if (!runs.empty() && runs.back().second == int(i) - 1) {
                runs.back().second = int(i);
            } else {
                runs.emplace_back(int(i), int(i));
            }
        }
    }
    // True when a pixel of a..b (clamped to the spectrum) is saturated.
    bool any(int a, int b) const {
        const int n = int(before.size()) - 1;
        a = std::max(a, 0);
        b = std::min(b, n - 1);
        return a <= b && before[std::size_t(b + 1)] > before[std::size_t(a)];
    }
};

// The candidates with each run of saturated pixels made one: its values above
// full scale are unknown, so the maxima that noise or processing leave on it
// and beside it (within the boxcar's reach, which spreads the clipped values,
// and one more pixel) say nothing about a line and make none. Runs apart by
// points that fall less than threshold(pixel) below the lower of their tops are
// one top that the noise dipped under full scale (or that the boxcar has
// blurred together). The top is the highest value over that reach; its centre
// is the middle of the run, which is where a symmetric line clipped at one
// level has its centre to within half a pixel, whereas a fit through the
// clipped top would pull the vertex towards whichever flank happens to be
// steeper and put the apex above full scale.
template <typename Threshold>
std::vector<Candidate> withSaturatedRuns(std::span<const double> v, std::vector<Candidate> maxima,
                                         const Saturation& saturation, int boxcarHalfWidth,
                                         const Threshold& threshold) {
    if (saturation.runs.empty()) return maxima;
    const int n = static_cast<int>(v.size());
    const int reach = std::max(boxcarHalfWidth, 0) + 1;
    // The highest value over a..b (clamped), -infinity when none has a value.
    const auto highest = [&](int a, int b) {
        double top = -INFINITY;
        for (int j = std::max(a, 0); j <= std::min(b, n - 1); ++j) {
            const double x = v[static_cast<std::size_t>(j)];
            if (hasValue(x)) top = std::max(top, x);
        }
        return top;
    };
    struct Group {
        int first, last;
        double top;
    };
    std::vector<Group> groups;
    for (const auto& [first, last] : saturation.runs) {
        const double top = highest(first - reach, last + reach);
        if (!groups.empty()) {
            Group& g = groups.back();
            double low = INFINITY;
            int lowAt = g.last + 1;
            bool gap = false;  // a point without value keeps the pieces apart
            for (int j = g.last + 1; j < first; ++j) {
                const double x = v[static_cast<std::size_t>(j)];
                if (!hasValue(x)) gap = true;
                if (x < low) {
                    low = x;
                    lowAt = j;
                }
            }
            if (!gap && std::min(g.top, top) - low < threshold(lowAt)) {
                g.last = last;
                g.top = std::max(g.top, top);
                continue;
            }
        }
        groups.push_back({first, last, top});
    }
    std::vector<Candidate> runs;
    for (const Group& g : groups) {
        Candidate c;
        c.centre = (g.first + g.last) / 2.0;
        c.saturated = true;
        c.value = g.top;
        c.pixel = -1;
        // Of equal tops the one nearest the middle starts the walks.
        for (int j = std::max(g.first - reach, 0); j <= std::min(g.last + reach, n - 1); ++j) {
            if (v[static_cast<std::size_t>(j)] == g.top &&
                (c.pixel < 0 || std::abs(j - c.centre) < std::abs(c.pixel - c.centre))) {
                c.pixel = j;
            }
        }
        // A top at either end of the spectrum has no base beyond it.
        if (c.pixel > 0 && c.pixel < n - 1) runs.push_back(c);
    }
    std::erase_if(maxima, [&](const Candidate& c) {
        return saturation.any(c.pixel - reach, c.pixel + reach);
    });
    std::stable_sort(runs.begin(), runs.end(),
                     [](const Candidate& x, const Candidate& y) { return x.pixel < y.pixel; });
    std::vector<Candidate> out;
    out.reserve(maxima.size() + runs.size());
    std::merge(maxima.begin(), maxima.end(), runs.begin(), runs.end(), std::back_inserter(out),
               [](const Candidate& x, const Candidate& y) { return x.pixel < y.pixel; });
    return out;
}

// The lowest value over any run of at most window pixels, or lower: minima
// per block of window pixels from the block's start (ahead) and from its end
// (behind), so that min(behind[a], ahead[b]) bounds the run a..b from below.
// Points without value count as none. A cheap test that most maxima of the
// noise cannot stand out, before walking to their bases.
struct RunMinimum {
    std::vector<double> ahead, behind;
    int window = 1;

    RunMinimum(std::span<const double> v, int w) : window(std::max(w, 1)) {
        const std::size_t n = v.size();
        const std::size_t width = std::size_t(window);
        ahead.resize(n);
        behind.resize(n);
        for (std::size_t j = 0; j < n; ++j) {
            const double x = hasValue(v[j]) ? v[j] : INFINITY;
            ahead[j] = j % width == 0 ? x : std::min(ahead[j - 1], x);
        }
        for (std::size_t j = n; j-- > 0;) {
            const double x = hasValue(v[j]) ? v[j] : INFINITY;
            behind[j] = (j % width == width - 1 || j + 1 == n) ? x : std::min(behind[j + 1], x);
        }
    }
    // At most the lowest value of pixels a..b (a <= b, b - a < window).
    double below(int a, int b) const {
        return std::min(behind[std::size_t(a)], ahead[std::size_t(b)]);
    }
};

double median(std::vector<double>& values) {
    if (values.empty()) return NAN;
    const auto mid = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), mid, values.end());
    return *mid;
}

// Weighted least-squares parabola y = a0 + a1 u + a2 u^2 through points (u, y, w);
// false when the system is singular.
bool fitParabola(const double* u, const double* y, const double* w, int count, double& a0,
                 double& a1, double& a2) {
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0, t0 = 0, t1 = 0, t2 = 0;
    for (int k = 0; k < count; ++k) {
        const double uu = u[k] * u[k];
        s0 += w[k];
        s1 += w[k] * u[k];
        s2 += w[k] * uu;
        s3 += w[k] * uu * u[k];
        s4 += w[k] * uu * uu;
        t0 += w[k] * y[k];
        t1 += w[k] * u[k] * y[k];
        t2 += w[k] * uu * y[k];
    }
    // Cramer's rule on the normal equations.
    const double det =
        s0 * (s2 * s4 - s3 * s3) - s1 * (s1 * s4 - s3 * s2) + s2 * (s1 * s3 - s2 * s2);
    if (!(std::abs(det) > 1e-300)) return false;
    a0 = (t0 * (s2 * s4 - s3 * s3) - s1 * (t1 * s4 - s3 * t2) + s2 * (t1 * s3 - s2 * t2)) / det;
    a1 = (s0 * (t1 * s4 - t2 * s3) - t0 * (s1 * s4 - s3 * s2) + s2 * (s1 * t2 - t1 * s2)) / det;
    a2 = (s0 * (s2 * t2 - s3 * t1) - s1 * (s1 * t2 - s2 * t1) + t0 * (s1 * s3 - s2 * s2)) / det;
    return std::isfinite(a0) && std::isfinite(a1) && std::isfinite(a2);
}

// The signal of a point above the base as its logarithm takes it: at least
// c.least, so that the neighbour of a line narrower than a pixel, which the
// noise may put under the base, bounds the line's width instead of leaving a
// plain parabola as wide as two pixels; not a number when there is no such
// bound and the point is not above the base.
double signalForLog(double value, const Candidate& c) {
    const double s = value - c.base;
    if (s >= c.least && s > 0) return s;
    return c.least > 0 ? c.least : NAN;
}

// The centre (offset from the maximum's pixel, within one pixel) and the apex
// of the top points: a Gaussian (parabola of the logarithm above the base,
// weighted by the squared signal, as its noise grows with 1 / signal), or a
// plain parabola when a point has no logarithm.
void fitTop(std::span<const double> v, const Candidate& c, double& offset, double& apex) {
    const int n = static_cast<int>(v.size());
    const int i = c.pixel;
    offset = 0;
    apex = c.value;
    const double half = (c.value - c.base) / 2;
    // Three points, five when both outer ones are above half the prominence.
    int reach = 1;
    if (i - 2 >= c.leftBase && i + 2 <= c.rightBase && i - 2 >= 0 && i + 2 < n &&
        v[static_cast<std::size_t>(i - 2)] - c.base > half &&
        v[static_cast<std::size_t>(i + 2)] - c.base > half) {
        reach = 2;
    }
    double u[5], y[5], w[5];
    int count = 0;
    bool logUsable = true;
    for (int k = -reach; k <= reach; ++k) {
        const int j = i + k;
        if (j < 0 || j >= n || !hasValue(v[static_cast<std::size_t>(j)])) return;
        const double s = signalForLog(v[static_cast<std::size_t>(j)], c);
        if (!(s > 0)) logUsable = false;
        u[count] = k;
        y[count] = s;
        ++count;
    }
    double a0 = 0, a1 = 0, a2 = 0;
    if (logUsable) {
        double ly[5];
        for (int k = 0; k < count; ++k) {
            ly[k] = std::log(y[k]);
            w[k] = y[k] * y[k];
        }
        if (fitParabola(u, ly, w, count, a0, a1, a2) && a2 < 0) {
            const double at = -a1 / (2 * a2);
            if (std::abs(at) <= 1) {
                offset = at;
                apex = c.base + std::exp(a0 + a1 * at + a2 * at * at);
                return;
            }
        }
    }
    for (int k = 0; k < count; ++k) {
        y[k] = v[static_cast<std::size_t>(i + int(u[k]))] - c.base;
        w[k] = 1.0;
    }
    if (fitParabola(u, y, w, count, a0, a1, a2) && a2 < 0) {
        const double at = -a1 / (2 * a2);
        if (std::abs(at) <= 1) {
            offset = at;
            apex = c.base + a0 + a1 * at + a2 * at * at;
        }
    }
}

// Where the flank from the maximum at c.pixel in direction step crosses level:
// through a parabola in the logarithm above the base over the two points that
// bracket the crossing and the next one inwards (exact for a Gaussian), or
// linearly between the two when that has no crossing between them. A line
// narrower than a pixel may have its fitted apex so far above its highest
// point that the level lies above it too: the crossing then lies between the
// apex and that point, on the same parabola (then the one of the top fit).
double crossing(std::span<const double> v, const Candidate& c, int step, double level) {
    const int limit = step < 0 ? c.leftBase : c.rightBase;
    int j = c.pixel;
    while (j != limit && v[static_cast<std::size_t>(j + step)] > level) j += step;
    if (j == limit) return j;  // the flank ends before it falls to the level
    const int out = j + step;
    const double yIn = v[static_cast<std::size_t>(j)];
    const double yOut = v[static_cast<std::size_t>(out)];
    const bool aboveTheTop = !(yIn > level);  // only ever at the maximum itself
    // Interpolating linearly towards the level above both points would cross
    // on the far side of the maximum.
    const double linear = aboveTheTop ? j : j + step * (yIn - level) / (yIn - yOut);
    // The point inwards exists: it is the maximum's other neighbour at worst.
    const double yInner = v[static_cast<std::size_t>(j - step)];
    const double sIn = signalForLog(yIn, c), sOut = signalForLog(yOut, c),
                 sInner = signalForLog(yInner, c);
    const double sLevel = level - c.base;
    if (!(sIn > 0 && sOut > 0 && sInner > 0 && sLevel > 0)) {
        return linear;
    }
    // ln s = a0 + a1 t + a2 t^2 with t = 0 at j, step at out, -step at inner.
    const double l0 = std::log(sIn), lOut = std::log(sOut), lInner = std::log(sInner);
    const double a1 = (lOut - lInner) / 2;  // per unit of t along step
    const double a2 = (lOut + lInner - 2 * l0) / 2;
    const double target = std::log(sLevel) - l0;
    // Between j and out, or between the apex and j (as far back as inner).
    const double from = aboveTheTop ? -1.0 : 0.0;
    double t = NAN;
    if (aboveTheTop) {
        // The root on the step side of the vertex, where a peak's flank is.
        const double disc = a1 * a1 + 4 * a2 * target;
        if (a2 < 0 && disc >= 0) t = (-a1 - std::sqrt(disc)) / (2 * a2);
    } else if (std::abs(a2) < 1e-12) {
        if (a1 != 0) t = target / a1;
    } else {
        const double disc = a1 * a1 + 4 * a2 * target;
        if (disc >= 0) {
            const double r = std::sqrt(disc);
            for (double cand : {(-a1 + r) / (2 * a2), (-a1 - r) / (2 * a2)}) {
                if (cand >= from && cand <= 1) t = cand;
            }
        }
    }
    if (!(t >= from && t <= 1)) return linear;
    return j + step * t;
}

}  // namespace

double WavelengthAtPixel(double pixel, const protocol::WavelengthCoefficients& coef) {
    const long double x = pixel;
    const long double c0 = coef[0], c1 = coef[1], c2 = coef[2], c3 = coef[3], c4 = coef[4];
    long double s = x * c1;
    s = s + c0;
    s = s + (x * c2) * x;
    s = s + ((x * c3) * x) * x;
    s = s + (((x * c4) * x) * x) * x;
    return static_cast<double>(s);
}

namespace {

// The noise of each block of pixels, and the block size.
struct BlockNoise {
    int block = kNoiseBlock;
    std::vector<double> sigma;

    double at(int pixel) const {
        const std::size_t b = static_cast<std::size_t>(pixel / block);
        return b < sigma.size() ? sigma[b] : 0.0;
    }
};

BlockNoise blockNoise(std::span<const double> v, int boxcarHalfWidth,
                      const Saturation& saturation) {
    const int n = static_cast<int>(v.size());
    const int h = std::max(boxcarHalfWidth, 0);
    const int lag = 2 * h + 1;
    BlockNoise noise;
    noise.block = std::max(kNoiseBlock, 16 * lag);
    // For white noise of deviation sigma a second difference has deviation
    // sqrt(6) sigma, and a normal variable's median absolute value is 0.6745 sigma.
    constexpr double kScale = 1.0 / (0.6744897501960817 * 2.449489742783178);
    std::vector<double> d;
    d.reserve(static_cast<std::size_t>(noise.block));
    for (int start = 0; start < n; start += noise.block) {
        d.clear();
        for (int i = std::max(start, lag); i < std::min(start + noise.block, n - lag); ++i) {
            const double a = v[static_cast<std::size_t>(i - lag)];
            const double b = v[static_cast<std::size_t>(i)];
            const double c = v[static_cast<std::size_t>(i + lag)];
            const double x = std::abs(a - 2 * b + c);
            if (hasValue(x) && !saturation.any(i - lag - h, i + lag + h)) d.push_back(x);
        }
        noise.sigma.push_back(d.size() >= 8 ? median(d) * kScale : NAN);
    }
    // A block with too few points takes the median of the others.
    std::vector<double> known;
    for (double x : noise.sigma) {
        if (hasValue(x)) known.push_back(x);
    }
    const double fallback = known.empty() ? 0.0 : median(known);
    for (double& x : noise.sigma) {
        if (!hasValue(x)) x = fallback;
    }
    return noise;
}

}  // namespace

std::vector<double> LocalNoise(std::span<const double> v, int boxcarHalfWidth,
                               std::span<const std::uint8_t> saturated) {
    const BlockNoise noise = blockNoise(v, boxcarHalfWidth, Saturation(saturated, v.size()));
    std::vector<double> out(v.size());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = noise.at(int(i));
    return out;
}

double ProminenceThreshold(const PeakOptions& options, double noise) {
    return options.minProminence ? *options.minProminence : kNoiseMultiple * noise;
}

std::vector<Peak> FindPeaks(std::span<const double> v, const protocol::WavelengthCoefficients& coef,
                            const PeakOptions& options, std::span<const std::uint8_t> saturated) {
    const Saturation saturation(saturated, v.size());
    std::vector<Candidate> candidates = localMaxima(v);
    if (candidates.empty() && saturation.runs.empty()) return {};
    // Also with a prominence given: the noise bounds how far a logarithm reaches.
    const BlockNoise noise = blockNoise(v, options.boxcarHalfWidth, saturation);
    // Values that are exactly flat but for a step have no noise: a floor of a
    // millionth of the range keeps rounding ripples from counting as peaks.
    double lo = INFINITY, hi = -INFINITY;
    for (double x : v) {
        if (hasValue(x)) {
            lo = std::min(lo, x);
            hi = std::max(hi, x);
        }
    }
    const double floorThreshold = std::isfinite(hi - lo) ? 1e-6 * (hi - lo) : 0.0;
    const auto thresholdAt = [&](int pixel) {
        return std::max(ProminenceThreshold(options, noise.at(pixel)), floorThreshold);
    };
    candidates = withSaturatedRuns(v, std::move(candidates), saturation, options.boxcarHalfWidth,
                                   thresholdAt);

    const int n = static_cast<int>(v.size());
    const int w = std::max(options.baseWindowPixels, 1);
    const RunMinimum runMinimum(v, w);
    std::vector<Candidate> kept;
    for (Candidate& c : candidates) {
        const double threshold = thresholdAt(c.pixel);
        const double floor = c.value - threshold;
        if (runMinimum.below(std::max(c.pixel - w, 0), c.pixel - 1) > floor ||
            runMinimum.below(c.pixel + 1, std::min(c.pixel + w, n - 1)) > floor) {
            continue;  // nothing within the window on one side is low enough
        }
        double leftLow = 0, rightLow = 0;
        if (!walkToBase(v, c.pixel, c.value, -1, w, floor, true, leftLow, c.leftBase) ||
            !walkToBase(v, c.pixel, c.value, +1, w, floor, true, rightLow, c.rightBase)) {
            continue;
        }
        // It stands out: now the whole way to its bases.
        walkToBase(v, c.pixel, c.value, -1, w, floor, false, leftLow, c.leftBase);
        walkToBase(v, c.pixel, c.value, +1, w, floor, false, rightLow, c.rightBase);
        c.base = std::max(leftLow, rightLow);
        // Where the values have no noise (computed ones), a thousandth of
        // the prominence stands in for their rounding.
        c.least = std::max(noise.at(c.pixel), 1e-3 * (c.value - c.base));
        if (c.value - c.base >= threshold && c.value - c.base > 0) kept.push_back(c);
    }

    // Of peaks closer than the minimum distance the higher one stays.
    std::vector<std::size_t> order(kept.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return kept[a].value > kept[b].value; });
    std::vector<bool> drop(kept.size(), false);
    const int distance = std::max(options.minDistancePixels, 1);
    for (std::size_t k = 0; k < order.size(); ++k) {
        const std::size_t a = order[k];
        if (drop[a]) continue;
        for (std::size_t m = k + 1; m < order.size(); ++m) {
            const std::size_t b = order[m];
            if (std::abs(kept[a].pixel - kept[b].pixel) < distance) drop[b] = true;
        }
    }

    std::vector<Peak> peaks;
    for (std::size_t k = 0; k < kept.size(); ++k) {
        if (drop[k]) continue;
        const Candidate& c = kept[k];
        double offset = 0, apex = c.value;
        Peak p;
        if (c.saturated || c.flat) {
            // A flat top has no vertex, and a clipped one no known apex.
            p.pixel = c.centre;
            p.saturated = c.saturated;
        } else {
            fitTop(v, c, offset, apex);
            p.pixel = c.pixel + offset;
        }
        p.wavelength = WavelengthAtPixel(p.pixel, coef);
        p.height = apex;
        p.prominence = apex - c.base;
        const double level = apex - p.prominence / 2;
        p.leftPixel = crossing(v, c, -1, level);
        p.rightPixel = crossing(v, c, +1, level);
        p.fwhmPixels = p.rightPixel - p.leftPixel;
        p.fwhm =
            std::abs(WavelengthAtPixel(p.rightPixel, coef) - WavelengthAtPixel(p.leftPixel, coef));
        peaks.push_back(p);
    }
    return peaks;
}

std::string NoPeaksMessage(const std::vector<Peak>& peaks, const PeakOptions& options) {
    if (!peaks.empty()) return {};
    if (options.minProminence) {
        return "No peak stands out by the prominence of " + FormatNumber(*options.minProminence) +
               ".";
    }
    return "No peak stands out of the noise.";
}

std::string PeaksTable(const std::vector<Peak>& peaks) {
    std::string out = "Wavelength\tPixel\tHeight\tFWHM\tFWHM Pixels\tProminence\tSaturated\n";
    for (const Peak& p : peaks) {
        out += FormatNumber(p.wavelength) + '\t' + FormatNumber(p.pixel) + '\t' +
               FormatNumber(p.height) + '\t' + FormatNumber(p.fwhm) + '\t' +
               FormatNumber(p.fwhmPixels) + '\t' + FormatNumber(p.prominence) + '\t' +
               (p.saturated ? '1' : '0') + '\n';
    }
    return out;
}

}  // namespace analysis
