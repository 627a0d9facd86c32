// The three parameter boxes: their parse rules and their assignment to the
// main-window fields at the widths of those fields.

#include <locale.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "measurement/measurement.hpp"
#include "platform/messages.hpp"

static_assert(LDBL_MANT_DIG == 64, "the parameter values need the 80-bit extended format");

namespace measurement {

namespace {

/// A read position in a parameter text. Only the space is a blank; every
/// character outside ASCII fails the rules, whatever it looks like.
class Cursor {
  public:
    explicit Cursor(const QString& text) : m_text(text) {}

    bool atEnd() const { return m_pos >= m_text.size(); }
    char16_t peek(qsizetype ahead = 0) const {
        const qsizetype at = m_pos + ahead;
        return at < m_text.size() ? m_text.at(at).unicode() : u'\0';
    }
    void advance(qsizetype count = 1) { m_pos += count; }
    bool take(char16_t c) {
        if (atEnd() || peek() != c) return false;
        ++m_pos;
        return true;
    }
    void skipBlanks() {
        while (take(u' ')) {
        }
    }
    /// Takes an optional + or -; true when it was a minus.
    bool takeSign() {
        if (take(u'-')) return true;
        take(u'+');
        return false;
    }

  private:
    const QString& m_text;
    qsizetype m_pos = 0;
};

int decimalDigit(char16_t c) {
    return c >= u'0' && c <= u'9' ? c - u'0' : -1;
}

int hexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

/// One or more digits of the base up to the end of the text, accepted while
/// their value is at most limit (below 2^64 - 1). The value saturates just above
/// limit, so a long run of digits can neither wrap nor pass.
bool readDigitsToEnd(Cursor& in, int base, std::uint64_t limit, std::uint64_t& value) {
    value = 0;
    if (in.atEnd()) return false;
    while (!in.atEnd()) {
        const int d = base == 16 ? hexDigit(in.peek()) : decimalDigit(in.peek());
        if (d < 0) return false;
        const auto digit = static_cast<std::uint64_t>(d);
        if (value <= limit) {
            value = value > (limit - digit) / static_cast<std::uint64_t>(base)
                        ? limit + 1
                        : value * static_cast<std::uint64_t>(base) + digit;
        }
        in.advance();
    }
    return value <= limit;
}

/// 16 hex digits after leading zeros fill 64 bits; the count saturates past 17.
bool readHex64ToEnd(Cursor& in, std::uint64_t& value) {
    value = 0;
    if (in.atEnd()) return false;
    int significant = 0;
    while (!in.atEnd()) {
        const int d = hexDigit(in.peek());
        if (d < 0) return false;
        if (significant > 0 || d != 0) {
            if (significant <= 16) ++significant;
            value = (value << 4) | static_cast<std::uint64_t>(d);
        }
        in.advance();
    }
    return significant <= 16;
}

locale_t cLocale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t{});
    return c;
}

/// The value of a decimal mantissa scaled by ten to the given power, in
/// extended precision and correctly rounded. Magnitudes beyond the extended
/// range give infinity, those below its smallest denormal 0.
long double decimalValue(std::string digits, std::int64_t power, bool negative) {
    const long double zero = negative ? -0.0L : 0.0L;
    const std::size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) return zero;
    digits.erase(0, first);
    const std::size_t last = digits.find_last_not_of('0');
    power += static_cast<std::int64_t>(digits.size() - 1 - last);
    digits.erase(last + 1);

    // The value is 0.<digits> times ten to the power of 'decade'.
    const std::int64_t decade = power + static_cast<std::int64_t>(digits.size());
    if (decade > LDBL_MAX_10_EXP + 1) {
        return negative ? -std::numeric_limits<long double>::infinity()
                        : std::numeric_limits<long double>::infinity();
    }
    // The smallest denormal is about 3.6e-4951: anything under 1e-4960 rounds to 0.
    if (decade < -4960) return zero;

    const std::string normal =
        std::string(negative ? "-0." : "0.") + digits + "e" + std::to_string(decade);
    return strtold_l(normal.c_str(), nullptr, cLocale());
}

// Half an ulp above the largest float32: from here on the rounding to float32
// gives infinity (the largest float32 has an odd significand, so a tie rounds up).
constexpr long double kFloatOverflowBound = 0x1p128L - 0x1p103L;

/// A very long exponent saturates here: far beyond any power that matters,
/// far below where the arithmetic on it could wrap.
constexpr std::int64_t kExponentCap = std::int64_t{1} << 52;

}  // namespace

Parsed<std::int32_t> ParseInt32(const QString& text) {
    Cursor in(text);
    in.skipBlanks();
    if (in.atEnd()) return {};

    bool hex = false;
    if (in.peek() == u'$' || in.peek() == u'x' || in.peek() == u'X') {
        in.advance();
        hex = true;
    } else if (in.peek() == u'0' && (in.peek(1) == u'x' || in.peek(1) == u'X')) {
        in.advance(2);
        hex = true;
    }

    std::uint64_t value = 0;
    if (hex) {
        if (!readDigitsToEnd(in, 16, 0xFFFFFFFFu, value)) return {};
        return {static_cast<std::int32_t>(static_cast<std::uint32_t>(value)), true};
    }

    const bool negative = in.takeSign();
    const std::uint64_t limit = negative ? std::uint64_t{1} << 31 : (std::uint64_t{1} << 31) - 1;
    if (!readDigitsToEnd(in, 10, limit, value)) return {};
    const std::int64_t signedValue =
        negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
    return {static_cast<std::int32_t>(signedValue), true};
}

Parsed<std::int64_t> ParseInt64(const QString& text) {
    Cursor in(text);
    in.skipBlanks();
    const bool negative = in.takeSign();
    if (in.atEnd()) return {};

    std::uint64_t value = 0;
    bool hex = false;
    if (in.take(u'$')) {
        hex = true;
    } else if (in.peek() == u'0' && (in.peek(1) == u'x' || in.peek(1) == u'X')) {
        in.advance(2);
        hex = true;
    }

    if (hex) {
        if (!readHex64ToEnd(in, value)) return {};
    } else {
        const std::uint64_t limit =
            negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
        if (!readDigitsToEnd(in, 10, limit, value)) return {};
    }
    // The 64-bit pattern, negated in two's complement for a minus sign.
    const std::uint64_t pattern = negative ? std::uint64_t{0} - value : value;
    return {static_cast<std::int64_t>(pattern), true};
}

Parsed<long double> ParseFloat(const QString& text) {
    Cursor in(text);
    in.skipBlanks();
    const bool negative = in.takeSign();
    if (in.atEnd()) return {};

    std::string digits;
    std::int64_t fractionDigits = 0;
    while (decimalDigit(in.peek()) >= 0) {
        digits.push_back(static_cast<char>(in.peek()));
        in.advance();
    }
    if (in.take(u'.')) {
        while (decimalDigit(in.peek()) >= 0) {
            digits.push_back(static_cast<char>(in.peek()));
            ++fractionDigits;
            in.advance();
        }
    }

    std::int64_t exponent = 0;
    if (in.take(u'e') || in.take(u'E')) {
        const bool negativeExponent = in.takeSign();
        if (decimalDigit(in.peek()) < 0) return {};
        while (decimalDigit(in.peek()) >= 0) {
            if (exponent < kExponentCap) exponent = exponent * 10 + decimalDigit(in.peek());
            in.advance();
        }
        if (negativeExponent) exponent = -exponent;
    }
    if (!in.atEnd()) return {};

    return {decimalValue(std::move(digits), exponent - fractionDigits, negative), true};
}

bool Measurement::ReadMeasurementParameters() {
    const Parsed<std::int64_t> averages = ParseInt64(m_panel.parameterText(Parameter::Averages));
    m_fields.NumAverages = static_cast<std::uint32_t>(averages.value);

    QString timeText = m_panel.parameterText(Parameter::IntegrationTime);
    timeText.replace(QLatin1Char(','), QLatin1Char('.'));
    m_panel.setParameterText(Parameter::IntegrationTime, timeText);

    const Parsed<long double> time = ParseFloat(m_panel.parameterText(Parameter::IntegrationTime));
    if (std::fabs(time.value) >= kFloatOverflowBound) throw FloatingPointOverflow();
    m_fields.IntegrationTime = static_cast<float>(time.value);

    const Parsed<std::int32_t> count = ParseInt32(m_panel.parameterText(Parameter::Measurements));
    m_fields.NumMeasurements = static_cast<std::int16_t>(static_cast<std::uint16_t>(count.value));

    const bool valid = averages.ok && time.ok && count.ok && m_fields.NumMeasurements > 0;
    if (!valid) show(Reason::InputError, QStringLiteral("Input Error"));
    return valid;
}

}  // namespace measurement
