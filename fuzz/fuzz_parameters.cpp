// The three parameter parsers against a reference written here from their
// rules: ParseInt32, ParseInt64 and ParseFloat must accept exactly the texts
// the rules accept, with the value the rules give. For ParseFloat the value is
// the correctly rounded extended-precision value of the decimal number, taken
// from strtold on a normalised copy of the accepted text (infinity beyond the
// extended range, 0 or a denormal below it, the sign kept on a zero).
//
// Input: the text as Latin-1 bytes; after a leading FF FE, as UTF-16 code
// units (little endian), so that characters beyond Latin-1 come in too.

#include <QString>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/check.hpp"
#include "measurement/measurement.hpp"

namespace {

using Text = std::u16string;

bool isBlank(char16_t c) {
    return c == u' ';
}
bool isDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}
bool isHexDigit(char16_t c) {
    return isDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}
unsigned hexValue(char16_t c) {
    if (isDigit(c)) return static_cast<unsigned>(c - u'0');
    if (c >= u'a' && c <= u'f') return static_cast<unsigned>(c - u'a' + 10);
    return static_cast<unsigned>(c - u'A' + 10);
}

/// The text from i to its end when it is one or more digits of the kind, else nullopt.
template <typename Predicate>
std::optional<Text> digitsToEnd(const Text& text, std::size_t i, Predicate digit) {
    if (i >= text.size()) return std::nullopt;
    for (std::size_t k = i; k < text.size(); ++k) {
        if (!digit(text[k])) return std::nullopt;
    }
    return text.substr(i);
}

/// The digits without their leading zeros ("" for zero).
Text significant(const Text& digits) {
    const std::size_t first = digits.find_first_not_of(u'0');
    return first == Text::npos ? Text() : digits.substr(first);
}

/// Whether a decimal digit string (no leading zeros) is at most the bound (also no leading zeros).
bool atMost(const Text& digits, const char* bound) {
    const Text b(bound, bound + std::strlen(bound));
    if (digits.size() != b.size()) return digits.size() < b.size();
    return digits <= b;
}

std::uint64_t decimalValue(const Text& digits) {
    std::uint64_t v = 0;
    for (char16_t c : digits) v = v * 10 + static_cast<std::uint64_t>(c - u'0');
    return v;
}

std::uint64_t hexPattern(const Text& digits) {
    std::uint64_t v = 0;
    for (char16_t c : digits) v = (v << 4) | hexValue(c);
    return v;
}

std::size_t afterBlanks(const Text& text) {
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i])) ++i;
    return i;
}

std::optional<std::int32_t> referenceInt32(const Text& text) {
    std::size_t i = afterBlanks(text);
    if (i >= text.size()) return std::nullopt;
    // Hexadecimal: $, x, X, 0x or 0X, no sign.
    std::optional<std::size_t> hexStart;
    if (text[i] == u'$' || text[i] == u'x' || text[i] == u'X') {
        hexStart = i + 1;
    } else if (text[i] == u'0' && i + 1 < text.size() &&
               (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        hexStart = i + 2;
    }
    if (hexStart) {
        const auto digits = digitsToEnd(text, *hexStart, isHexDigit);
        if (!digits) return std::nullopt;
        const Text s = significant(*digits);
        if (s.size() > 8) return std::nullopt;
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(hexPattern(s)));
    }
    bool negative = false;
    if (text[i] == u'+' || text[i] == u'-') {
        negative = text[i] == u'-';
        ++i;
    }
    const auto digits = digitsToEnd(text, i, isDigit);
    if (!digits) return std::nullopt;
    const Text s = significant(*digits);
    if (!atMost(s, negative ? "2147483648" : "2147483647")) return std::nullopt;
    const auto magnitude = static_cast<std::int64_t>(decimalValue(s));
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

std::optional<std::int64_t> referenceInt64(const Text& text) {
    std::size_t i = afterBlanks(text);
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i >= text.size()) return std::nullopt;
    std::optional<std::size_t> hexStart;
    if (text[i] == u'$') {
        hexStart = i + 1;
    } else if (text[i] == u'0' && i + 1 < text.size() &&
               (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        hexStart = i + 2;
    }
    std::uint64_t magnitude = 0;
    if (hexStart) {
        const auto digits = digitsToEnd(text, *hexStart, isHexDigit);
        if (!digits) return std::nullopt;
        const Text s = significant(*digits);
        if (s.size() > 16) return std::nullopt;
        magnitude = hexPattern(s);
    } else {
        const auto digits = digitsToEnd(text, i, isDigit);
        if (!digits) return std::nullopt;
        const Text s = significant(*digits);
        if (!atMost(s, negative ? "9223372036854775808" : "9223372036854775807")) {
            return std::nullopt;
        }
        magnitude = decimalValue(s);
    }
    // Two's complement negation of the 64-bit pattern.
    return static_cast<std::int64_t>(negative ? std::uint64_t{0} - magnitude : magnitude);
}

/// The accepted text of a float as "[-]digits.fraction e[sign]exponent", ready for strtold.
std::optional<std::string> normalisedFloat(const Text& text) {
    std::size_t i = afterBlanks(text);
    std::string out;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        if (text[i] == u'-') out.push_back('-');
        ++i;
    }
    if (i >= text.size()) return std::nullopt;  // at least one character after blanks and sign
    std::string integer, fraction, exponent;
    while (i < text.size() && isDigit(text[i])) integer.push_back(static_cast<char>(text[i++]));
    if (i < text.size() && text[i] == u'.') {
        ++i;
        while (i < text.size() && isDigit(text[i]))
            fraction.push_back(static_cast<char>(text[i++]));
    }
    if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
            exponent.push_back(static_cast<char>(text[i++]));
        }
        std::size_t digits = 0;
        while (i < text.size() && isDigit(text[i])) {
            exponent.push_back(static_cast<char>(text[i++]));
            ++digits;
        }
        if (digits == 0) return std::nullopt;
    }
    if (i != text.size()) return std::nullopt;
    // No digit before the exponent denotes 0.
    out += (integer.empty() ? std::string("0") : integer) + "." + fraction + "0";
    if (!exponent.empty()) out += "e" + exponent;
    return out;
}

std::optional<long double> referenceFloat(const Text& text) {
    const auto normal = normalisedFloat(text);
    if (!normal) return std::nullopt;
    // strtold rounds correctly, overflows to infinity and underflows to 0 or a denormal.
    return std::strtold(normal->c_str(), nullptr);
}

bool sameValue(long double a, long double b) {
    return a == b && std::signbit(a) == std::signbit(b);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::setlocale(LC_ALL, "C");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Text text;
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
        for (std::size_t i = 2; i + 1 < size; i += 2) {
            text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
        }
    } else {
        for (std::size_t i = 0; i < size; ++i) text.push_back(static_cast<char16_t>(data[i]));
    }
    // Code unit for code unit, a leading byte order mark and lone surrogates included.
    const QString qtext(reinterpret_cast<const QChar*>(text.data()),
                        static_cast<qsizetype>(text.size()));

    const auto int32 = measurement::ParseInt32(qtext);
    const auto expected32 = referenceInt32(text);
    FUZZ_CHECK(int32.ok == expected32.has_value());
    if (expected32) FUZZ_CHECK(int32.value == *expected32);

    const auto int64 = measurement::ParseInt64(qtext);
    const auto expected64 = referenceInt64(text);
    FUZZ_CHECK(int64.ok == expected64.has_value());
    if (expected64) FUZZ_CHECK(int64.value == *expected64);

    const auto real = measurement::ParseFloat(qtext);
    const auto expectedReal = referenceFloat(text);
    FUZZ_CHECK(real.ok == expectedReal.has_value());
    if (expectedReal) FUZZ_CHECK(sameValue(real.value, *expectedReal));
    return 0;
}
