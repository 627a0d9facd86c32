/*
 * Converts numbers, labels and times to and from the text used in spectrum files. Numbers that are
 * whole or multiples of 1/16 have a hand-written fast path that must give the same characters as
 * std::to_chars. Labels go from Latin-1 to escaped UTF-8 with EscapeText and come back with
 * UnescapeText, which must be changed together. Times are milliseconds since 1970 in UTC; they are
 * written as local time with its offset, and ParseIsoTime subtracts that offset again. The
 * calendar arithmetic is done here, while the time zone comes from localtime_r.
 */
#include "spectrum/text_codec.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace spectrum::codec {

namespace {

// Dates: the proleptic Gregorian calendar, days since 1970-01-01.

std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so that the leap day falls at the end. January and February
    // therefore belong to the year before.
    y -= m <= 2;
    // An era is 400 years or 146097 days. The adjustment makes the division round down for
    // negative years, which keeps yoe within 0..399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the count for 1970-01-01: year 1969 gives era 4, yoe 369, doy 306 and doe 135080,
    // and 4 x 146097 + 135080 = 719468, hence day 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    std::int64_t year;
    unsigned month, day;
};

// The inverse of daysFromCivil, with the same March-based year.
Civil civilFromDays(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days before dividing by 365, so that the last day of a leap year is not
    // counted into the next one.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    // mp is 0 for March, so 10 and 11 are January and February, which the return below moves to
    // the next calendar year.
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {y + (m <= 2), m, d};
}

// Rounds towards minus infinity for times before 1970: -1 ms lies in second -1, where plain
// division would give 0.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// The local time zone's offset from UTC at that moment, in seconds.
long localOffsetSeconds(std::int64_t utcMs) {
    const std::time_t seconds = static_cast<std::time_t>(floorDiv(utcMs, 1000));
    std::tm local{};
    // If the conversion fails, an offset of 0 makes the caller show UTC.
    if (!localtime_r(&seconds, &local)) return 0;
    return local.tm_gmtoff;
}

struct LocalTime {
    Civil date;
    int hour, minute, second, millisecond;
    long offsetSeconds;
};

LocalTime localTime(std::int64_t utcMs) {
    const long offset = localOffsetSeconds(utcMs);
    // Shifting by the offset first lets plain day arithmetic yield local fields. The floored day
    // keeps inDay within 0..86399999, so -1 ms at offset 0 is 23:59:59.999 on 1969-12-31.
    const std::int64_t ms = utcMs + std::int64_t{offset} * 1000;
    const std::int64_t days = floorDiv(ms, 86400000);
    const std::int64_t inDay = ms - days * 86400000;
    return {civilFromDays(days),    int(inDay / 3600000), int(inDay / 60000 % 60),
            int(inDay / 1000 % 60), int(inDay % 1000),    offset};
}

// The width counts digits without the sign: -5 at width 4 becomes "-0005". Longer numbers are not
// cut.
void appendDigits(std::string& out, std::int64_t value, int width) {
    std::string digits = NumberText(value < 0 ? -value : value);
    if (value < 0) out += '-';
    for (int i = int(digits.size()); i < width; ++i) out += '0';
    out += digits;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

namespace detail {

// Whole numbers below 2^53 are exact, and any other decimal with fewer
// significant digits lies at least 1 away, beyond the half spacing of doubles
// there: their shortest digits are their own. A multiple of 1/16 that is not
// whole has one to four decimals ending in 5, so any shorter decimal lies at
// least 0.0005 away; below 2^43 doubles are spaced less than 0.001 apart, so
// those digits are the shortest too. std::to_chars then writes the fixed form
// unless the scientific one is shorter (the fixed form wins a tie).
bool AppendSimpleNumber(std::string& out, double value) {
    // Returns false with out untouched when the value is not one of the simple ones, so the caller
    // can format it another way.
    constexpr double kWholeLimit = 9007199254740992.0;  // 2^53
    constexpr double kFractionLimit = 8796093022208.0;  // 2^43
    const double magnitude = std::fabs(value);
    // Written as a negated comparison because NaN fails every comparison. It also keeps the
    // integer cast below in range.
    if (!(magnitude < kWholeLimit)) return false;  // NaN and infinities too
    const double sixteenths = magnitude * 16;      // exact: a power of two
    const auto whole = static_cast<std::uint64_t>(magnitude);
    const bool isWhole = static_cast<double>(whole) == magnitude;
    if (!isWhole && !(magnitude < kFractionLimit &&
                      sixteenths == static_cast<double>(static_cast<std::uint64_t>(sixteenths)))) {
        return false;
    }
    if (std::signbit(value)) out += '-';  // -0 included, as std::to_chars writes it

    char digits[24];
    char* const end = digits + sizeof digits;
    char* first = end;
    std::uint64_t rest = whole;
    // Digits are filled from the back; the do-while gives zero its one digit.
    do {
        *--first = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    const auto length = static_cast<std::size_t>(end - first);

    if (!isWhole) {
        // The fraction in ten-thousandths: 1/16 is 625 of them.
        const auto fraction =
            static_cast<unsigned>(static_cast<std::uint64_t>(sixteenths) & 15u) * 625u;
        char decimals[4] = {
            static_cast<char>('0' + fraction / 1000), static_cast<char>('0' + fraction / 100 % 10),
            static_cast<char>('0' + fraction / 10 % 10), static_cast<char>('0' + fraction % 10)};
        std::size_t count = 4;
        while (decimals[count - 1] == '0') --count;
        out.append(first, length);
        out += '.';
        out.append(decimals, count);
        return true;
    }

    // 100000 has length 6 but only 5 characters as "1e+05", so it is written that way; 120000
    // would need 7 as "1.2e+05" and stays fixed.
    std::size_t significant = length;
    while (significant > 1 && first[significant - 1] == '0') --significant;
    // d.ddde+XX: the exponent is at most 15 here, always two digits.
    const std::size_t scientific = significant + (significant > 1 ? 1 : 0) + 4;
    if (length <= scientific) {
        out.append(first, length);
        return true;
    }
    const std::size_t exponent = length - 1;
    out += first[0];
    if (significant > 1) {
        out += '.';
        out.append(first + 1, significant - 1);
    }
    out += "e+";
    out += static_cast<char>('0' + exponent / 10);
    out += static_cast<char>('0' + exponent % 10);
    return true;
}

}  // namespace detail

void AppendValue(std::string& out, double value) {
    if (std::isfinite(value)) AppendNumber(out, value);
}

std::string FormatNumber(double value) {
    std::string out;
    AppendValue(out, value);
    return out;
}

// The value is not widened first: as a double, 0.1f is 0.10000000149011612, and those extra digits
// would show.
std::string FormatNumber(float value) {
    if (!std::isfinite(value)) return {};
    return NumberText(value);
}

std::optional<double> ParseValue(std::string_view text) {
    // An empty field is a valid point without a value, the counterpart of AppendValue writing
    // nothing.
    if (text.empty()) return kNoValue;
    return ParseNumber<double>(text);
}

// Escapes what would break a line or a label: control characters, '\', '$'
// (JCAMP-DX comments start with "$$") and a space at either end.
std::string EscapeText(std::string_view latin1) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < latin1.size(); ++i) {
        const auto b = static_cast<unsigned char>(latin1[i]);
        // A space inside the text stays as it is; at either end it becomes "\x20", so Trimmed
        // cannot remove it.
        const bool edgeSpace = b == ' ' && (i == 0 || i + 1 == latin1.size());
        if (b == '\\') {
            out += "\\\\";
        } else if (b < 0x20 || b == 0x7F || (b >= 0x80 && b < 0xA0) || b == '$' || edgeSpace) {
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 15];
        } else if (b >= 0xA0) {
            // Latin-1 from 0xA0 up is a two-byte UTF-8 sequence: 0xE9 becomes C3 A9.
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
        } else {
            out += static_cast<char>(b);
        }
    }
    return out;
}

// Undoes EscapeText and yields Latin-1 bytes. Anything that is not a complete escape or a two-byte
// sequence led by C2 or C3 is copied byte for byte.
std::string UnescapeText(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        // The doubled backslash is consumed as a pair, so that an "x41" after it stays text and is
        // not read as an escape.
        if (b == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
            out += '\\';
            ++i;
        } else if (b == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
                   hexDigit(text[i + 2]) >= 0 && hexDigit(text[i + 3]) >= 0) {
            out += static_cast<char>(hexDigit(text[i + 2]) * 16 + hexDigit(text[i + 3]));
            i += 3;
        } else if ((b == 0xC2 || b == 0xC3) && i + 1 < text.size() &&
                   (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
            // The lead byte carries the top two bits: C3 A9 gives 3 x 64 + 0x29 = 0xE9.
            out += static_cast<char>(((b & 0x03) << 6) |
                                     (static_cast<unsigned char>(text[i + 1]) & 0x3F));
            ++i;
        } else {
            out += static_cast<char>(b);
        }
    }
    return out;
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    // A carriage return is dropped at the end only, where lines ending in CR LF leave one. The
    // result is a view into the caller's text.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

std::string Upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // Only ASCII letters change, whatever the locale.
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::string IsoTime(std::int64_t utcMs) {
    const LocalTime t = localTime(utcMs);
    std::string out;
    appendDigits(out, t.date.year, 4);
    out += '-';
    appendDigits(out, t.date.month, 2);
    out += '-';
    appendDigits(out, t.date.day, 2);
    out += 'T';
    appendDigits(out, t.hour, 2);
    out += ':';
    appendDigits(out, t.minute, 2);
    out += ':';
    appendDigits(out, t.second, 2);
    out += '.';
    appendDigits(out, t.millisecond, 3);
    const long offsetMinutes = t.offsetSeconds / 60;
    // The sign is written once, and hours and minutes come from the absolute value: -12600 s is
    // -210 minutes, written "-03:30".
    out += offsetMinutes < 0 ? '-' : '+';
    appendDigits(out, std::abs(offsetMinutes) / 60, 2);
    out += ':';
    appendDigits(out, std::abs(offsetMinutes) % 60, 2);
    return out;
}

std::optional<std::int64_t> ParseIsoTime(std::string_view s) {
    auto digits = [&s](std::size_t at, std::size_t n) -> std::optional<int> {
        // Both helpers check the length, so fields can be probed at fixed positions in a text that
        // is too short.
        if (at + n > s.size()) return std::nullopt;
        int v = 0;
        for (std::size_t i = at; i < at + n; ++i) {
            if (s[i] < '0' || s[i] > '9') return std::nullopt;
            v = v * 10 + (s[i] - '0');
        }
        return v;
    };
    auto is = [&s](std::size_t at, char c) { return at < s.size() && s[at] == c; };
    const auto y = digits(0, 4), mo = digits(5, 2), d = digits(8, 2), h = digits(11, 2),
               mi = digits(14, 2), se = digits(17, 2);
    if (!y || !mo || !d || !h || !mi || !se || !is(4, '-') || !is(7, '-') ||
        !(is(10, 'T') || is(10, ' ')) || !is(13, ':') || !is(16, ':')) {
        return std::nullopt;
    }
    // Second 60 is let through for leap seconds and counts as second 0 of the next minute.
    if (*mo < 1 || *mo > 12 || *d < 1 || *d > 31 || *h > 23 || *mi > 59 || *se > 60) {
        return std::nullopt;
    }
    std::size_t at = 19;
    int ms = 0;
    if (is(at, '.')) {
        std::size_t n = 0;
        // Up to nine decimals are accepted, but those after the third are dropped, not rounded. A
        // tenth digit is left over and fails the zone test below.
        while (at + 1 + n < s.size() && n < 9 && s[at + 1 + n] >= '0' && s[at + 1 + n] <= '9') {
            if (n < 3) ms = ms * 10 + (s[at + 1 + n] - '0');
            ++n;
        }
        if (n == 0) return std::nullopt;
        // Pads short fractions: ".5" gives 5, then 50, then 500 ms.
        for (std::size_t k = n; k < 3; ++k) ms *= 10;
        at += 1 + n;
    }
    long offsetMinutes = 0;
    if (is(at, 'Z')) {
        at += 1;
    } else if (is(at, '+') || is(at, '-')) {
        const auto oh = digits(at + 1, 2), om = digits(at + 4, 2);
        if (!oh || !om || !is(at + 3, ':') || *oh > 23 || *om > 59) return std::nullopt;
        offsetMinutes = (*oh * 60 + *om) * (s[at] == '-' ? -1 : 1);
        at += 6;
    } else {
        // A time without a zone is refused, since its moment would be ambiguous.
        return std::nullopt;
    }
    if (at != s.size()) return std::nullopt;
    const std::int64_t days =
        daysFromCivil(*y, static_cast<unsigned>(*mo), static_cast<unsigned>(*d));
    // The offset is subtracted to get back to UTC: 1970-01-01T01:00:00+01:00 is 60 - 60 = 0
    // minutes. The 64-bit days make the whole product 64-bit.
    return ((days * 24 + *h) * 60 + *mi - offsetMinutes) * 60000 + std::int64_t{*se} * 1000 + ms;
}

std::string FileStamp(std::int64_t utcMs) {
    // Rounds down before 1970 as well: -1 ms belongs to second -1.
    const std::time_t seconds = static_cast<std::time_t>(utcMs / 1000 - (utcMs % 1000 < 0));
    std::tm t{};
    // The fallback has the same length and layout as a real stamp.
    if (!localtime_r(&seconds, &t)) return "00000000-000000";
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d", (t.tm_year + 1900) % 10000,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

}  // namespace spectrum::codec
