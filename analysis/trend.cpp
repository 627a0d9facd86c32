/*
 * Turns the text of a trend request into numbers, one per item, for each spectrum. The text is
 * first parsed into items, the items are then resolved against a wavelength axis into inclusive
 * pixel ranges, and those ranges are averaged over a spectrum's values. Resolved ranges hold only
 * for the axis they came from, so another calibration needs a new resolve. Nothing is kept between
 * calls, and refused input comes back as a failed result with a sentence for the operator.
 */
#include "analysis/trend.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "spectrum/text_codec.hpp"

namespace analysis {

using spectrum::codec::FormatNumber;

namespace {

// Strips spaces and tabs only, so a line break stays and makes the number parse fail. The result
// is a view into the caller's text.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool parseNumber(std::string_view text, double& value) {
    text = trimmed(text);
    // std::from_chars accepts a minus sign but no leading plus, so the plus is taken off first.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return false;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up, which refuses "450nm" and the second colon in "550:10:5";
    // isfinite refuses "inf" and "nan", which from_chars reads as numbers.
    return result.ec == std::errc() && result.ptr == text.data() + text.size() &&
           std::isfinite(value);
}

// "text" in quotation marks, appended piece by piece (GCC 12 warns falsely
// about the overlap of a literal + std::string).
std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    out += text;
    out += '"';
    return out;
}

constexpr const char* kExample = " (e.g. 450,550:10: 450 nm, and a band 10 nm wide around 550 nm)";

}  // namespace

outcome::Result<std::vector<TrendItem>> ParseTrendSpec(std::string_view text) {
    std::vector<TrendItem> items;
    // Blank text gets its own message; the loop would otherwise complain about an empty quoted
    // wavelength.
    if (trimmed(text).empty()) {
        return outcome::Fail("The trend needs one to " + std::to_string(kMaxTrendItems) +
                             " wavelengths or bands" + kExample + ".");
    }
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view part = trimmed(text.substr(0, comma));
        TrendItem item;
        const std::size_t colon = part.find(':');
        // Without a colon, substr up to npos is the whole part. An empty part, as in "450,,550" or
        // after a trailing comma, fails here.
        if (!parseNumber(part.substr(0, colon), item.wavelength)) {
            return outcome::Fail(quoted(part) + " is not a wavelength in nm" + kExample + ".");
        }
        if (colon != std::string_view::npos) {
            // A written width of 0 is refused, since 0 in bandWidth marks an item without a band.
            if (!parseNumber(part.substr(colon + 1), item.bandWidth) || !(item.bandWidth > 0)) {
                return outcome::Fail("The band width in " + quoted(part) +
                                     " is not a width in nm above 0" + kExample + ".");
            }
        }
        items.push_back(item);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    // Checked after the loop so that the message can give the full count; a malformed item is
    // therefore reported before an excess one.
    if (items.size() > std::size_t(kMaxTrendItems)) {
        return outcome::Fail("The trend follows at most " + std::to_string(kMaxTrendItems) +
                             " wavelengths or bands; " + std::to_string(items.size()) +
                             " were given.");
    }
    return items;
}

std::string FormatTrendSpec(std::span<const TrendItem> items) {
    std::string out;
    for (const TrendItem& item : items) {
        if (!out.empty()) out += ',';
        out += FormatNumber(item.wavelength);
        if (item.bandWidth > 0) out += ':' + FormatNumber(item.bandWidth);
    }
    return out;
}

std::string TrendLabel(const TrendItem& item) {
    std::string label = FormatNumber(item.wavelength) + " nm";
    if (item.bandWidth > 0) label += " band " + FormatNumber(item.bandWidth) + " nm";
    return label;
}

outcome::Result<std::vector<TrendColumn>> ResolveTrend(std::span<const TrendItem> items,
                                                       std::span<const double> axis) {
    const std::size_t n = axis.size();
    bool increasing = n >= 2;
    // Strict order is what the binary searches below rely on; a NaN in the axis fails the
    // comparison too.
    for (std::size_t i = 1; i < n && increasing; ++i) increasing = axis[i] > axis[i - 1];
    if (!increasing) {
        return outcome::Fail(
            "The calibration does not give every pixel its own wavelength; a trend needs one.");
    }
    const double lo = axis.front(), hi = axis.back();
    // Only the text is rounded to float; the checks use the doubles.
    const std::string range = " (the calibration covers " + FormatNumber(float(lo)) + " to " +
                              FormatNumber(float(hi)) + " nm)";
    std::vector<TrendColumn> columns;
    for (const TrendItem& item : items) {
        const double c = item.wavelength;
        const double half = item.bandWidth / 2;
        if (!(c >= lo && c <= hi)) {
            return outcome::Fail("The wavelength " + FormatNumber(c) +
                                 " nm is outside the calibration" + range + ".");
        }
        // Tested before the ends, which such a band would also cross, to give the more telling
        // message.
        if (item.bandWidth > hi - lo) {
            return outcome::Fail("The band of " + FormatNumber(item.bandWidth) +
                                 " nm is wider than the spectrum" + range + ".");
        }
        if (c - half < lo || c + half > hi) {
            return outcome::Fail("The band " + FormatNumber(c - half) + " to " +
                                 FormatNumber(c + half) +
                                 " nm reaches past the ends of the spectrum" + range + ".");
        }
        // The nearest pixel: the first at or above c, or the one before it.
        const auto above = std::lower_bound(axis.begin(), axis.end(), c);
        std::size_t nearest = static_cast<std::size_t>(above - axis.begin());
        // A tie goes to the lower pixel: for 550 between 548 and 552, both 2 nm away, 548 is
        // taken.
        if (nearest == n || (nearest > 0 && c - axis[nearest - 1] <= axis[nearest] - c)) {
            --nearest;
        }
        TrendColumn column{item, int(nearest), int(nearest)};
        if (item.bandWidth > 0) {
            const auto first = std::lower_bound(axis.begin(), axis.end(), c - half);
            const auto last = std::upper_bound(axis.begin(), axis.end(), c + half);
            // On an axis of 540, 544, 548, 552, 556, the item 550:10 spans 545 to 555 and gives
            // pixels 2 to 3. With 550:1 no pixel lies inside, both searches meet, and the nearest
            // pixel stays.
            if (first < last) {
                column.firstPixel = int(first - axis.begin());
                column.lastPixel = int(last - axis.begin()) - 1;
            }
        }
        columns.push_back(column);
    }
    return columns;
}

std::vector<double> TrendValues(std::span<const double> values,
                                std::span<const TrendColumn> columns) {
    std::vector<double> out;
    out.reserve(columns.size());
    for (const TrendColumn& column : columns) {
        double sum = 0;
        int count = 0;
        for (int i = column.firstPixel; i <= column.lastPixel; ++i) {
            // Values may be shorter than the axis the columns were resolved on; pixels beyond them
            // count as having no value.
            if (i < 0 || std::size_t(i) >= values.size()) continue;
            const double x = values[std::size_t(i)];
            if (std::isnan(x)) continue;
            sum += x;
            ++count;
        }
        // Divides by the pixels that had a value, not by the band's width: 10, NaN and 20 average
        // to 15.
        out.push_back(count > 0 ? sum / count : NAN);
    }
    return out;
}

double SecondsSince(std::int64_t startedMs, std::int64_t hostTimeMs) {
    // Subtracts as integers first, so no millisecond is lost to rounding; a time before the start
    // gives a negative result.
    return double(hostTimeMs - startedMs) / 1000.0;
}

}  // namespace analysis
