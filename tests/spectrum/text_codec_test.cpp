// Numbers as files write them: the short way taken for whole numbers and
// sixteenths writes exactly what std::to_chars writes, the shortest text that
// reads back to the same double.

#include "spectrum/text_codec.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

namespace {

using spectrum::codec::NumberText;

// std::to_chars writes no terminating zero, so the string has to end at result.ptr. The shortest
// text of a double takes at most 24 characters, well within the buffer.
std::string toChars(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// The name becomes part of the test's name, so it has to be unique and made of letters, digits and
// underscores.
struct NumberCase {
    const char* name;
    double value;
    const char* text;
};

class NumberTextCase : public testing::TestWithParam<NumberCase> {};

TEST_P(NumberTextCase, IsWhatToCharsWrites) {
    const NumberCase& c = GetParam();
    // Checks the table against the library first, so that a wrong expected text can be told from a
    // wrong NumberText.
    EXPECT_EQ(toChars(c.value), c.text);
    EXPECT_EQ(NumberText(c.value), c.text);
    if (std::isfinite(c.value)) {
        const auto back = spectrum::codec::ParseNumber<double>(c.text);
        ASSERT_TRUE(back.has_value());
        // Comparing bits tells -0.0 from 0.0, which == treats as equal.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(*back), std::bit_cast<std::uint64_t>(c.value));
    }
}

// From 2^53 on, doubles no longer hold every whole number: the next one after it is 2 higher.
constexpr double kTwo53 = 9007199254740992.0;
constexpr double kTwo43 = 8796093022208.0;
constexpr double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Codec, NumberTextCase,
    testing::Values(
        NumberCase{"zero", 0.0, "0"}, NumberCase{"negative_zero", -0.0, "-0"},
        NumberCase{"one", 1.0, "1"}, NumberCase{"minus_one", -1.0, "-1"},
        NumberCase{"full_scale", 65535.0, "65535"},
        NumberCase{"largest_sum", 4294967295.0, "4294967295"},
        NumberCase{"fixed_wins_a_tie", 10000.0, "10000"},
        NumberCase{"scientific_when_shorter", 100000.0, "1e+05"},
        NumberCase{"negative_scientific", -3000000.0, "-3e+06"},
        NumberCase{"fixed_when_as_long", 1200000.0, "1200000"},
        NumberCase{"scientific_with_decimals", 12000000.0, "1.2e+07"},
        NumberCase{"scientific_exponent_15", 1e15, "1e+15"},
        NumberCase{"below_two_to_53", kTwo53 - 1, "9007199254740991"},
        NumberCase{"two_to_53", kTwo53, "9007199254740992"},
        NumberCase{"beyond_two_to_53", kTwo53 + 2, "9007199254740994"},
        NumberCase{"power_of_ten_beyond", 1e16, "1e+16"},
        NumberCase{"huge", 1.7976931348623157e308, "1.7976931348623157e+308"},
        NumberCase{"half", 0.5, "0.5"}, NumberCase{"minus_half", -0.5, "-0.5"},
        NumberCase{"sixteenth", 0.0625, "0.0625"}, NumberCase{"mean_of_two", 1234.5, "1234.5"},
        NumberCase{"mean_of_four", -3.75, "-3.75"},
        NumberCase{"mean_of_eight", 40000.125, "40000.125"},
        NumberCase{"last_sixteenth_below_two_to_43", kTwo43 - 0.0625, "8796093022207.9375"},
        NumberCase{"half_beyond_two_to_43", kTwo43 + 0.5, "8796093022208.5"},
        NumberCase{"sixteenth_where_fewer_digits_read_back", 140737488355328.0625,
                   "140737488355328.06"},
        NumberCase{"thirty_second", 0.03125, "0.03125"},
        NumberCase{"third", 1.0 / 3.0, "0.3333333333333333"}, NumberCase{"tenth", 0.1, "0.1"},
        NumberCase{"tiny", 1e-300, "1e-300"}, NumberCase{"smallest_subnormal", 5e-324, "5e-324"},
        NumberCase{"wavelength", double(345.8123779296875f), "345.8123779296875"},
        NumberCase{"nan", std::numeric_limits<double>::quiet_NaN(), "nan"},
        NumberCase{"infinity", kInf, "inf"}, NumberCase{"minus_infinity", -kInf, "-inf"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every form the short way takes, and the values on both sides of its limits.
TEST(NumberText, AgreesWithToCharsAcrossTheShortWayAndBeyond) {
    // A failed ASSERT inside the lambda returns from the lambda only, so the sweeps go on and
    // report each further mismatch. The bits are printed because they identify the double exactly.
    const auto check = [](double value) {
        ASSERT_EQ(NumberText(value), toChars(value)) << std::bit_cast<std::uint64_t>(value);
    };
    // Covers every sixteenth from -2500 to 2500.
    for (int sixteenths = -40000; sixteenths <= 40000; ++sixteenths) check(sixteenths / 16.0);
    for (int whole = 0; whole <= 300000; ++whole) check(whole);
    // Powers of ten up to 1e17 are exact in a double, so the repeated multiplication does not
    // drift. The steps land just beside each round number, where the notation can change: 100000
    // is written 1e+05, but 99999 stays fixed. At the largest powers a small step is lost in
    // rounding and the same value is checked again.
    for (double power = 1; power <= 1e17; power *= 10) {
        for (double digit = 1; digit <= 9; ++digit) {
            for (double step : {-1.0, -0.5, 0.0, 0.0625, 1.0}) {
                check(digit * power + step);
                check(-(digit * power + step));
            }
        }
    }
    // The fixed seed gives the same values on every run, so a mismatch can be reproduced.
    std::mt19937_64 random(20261217);
    for (int i = 0; i < 100000; ++i) {
        const std::uint64_t bits = random();
        check(static_cast<double>(bits >> 11));       // wholes up to 2^53
        check(static_cast<double>(bits >> 20) / 16);  // sixteenths to 2^44
        // The top 24 bits supply the digits and the lowest six the exponent, from -32 to 31, so
        // the two are drawn independently.
        check(std::ldexp(static_cast<double>(bits >> 40), int(bits % 64) - 32));  // any scale
        check(std::bit_cast<double>(bits));                                       // any double
    }
}

// Unlike NumberText, which writes nan and inf, FormatNumber gives an empty text for them; finite
// values keep the same form, including the sign of negative zero.
TEST(FormatNumber, WritesNothingForValuesWithoutMeaning) {
    EXPECT_EQ(spectrum::codec::FormatNumber(std::numeric_limits<double>::quiet_NaN()), "");
    EXPECT_EQ(spectrum::codec::FormatNumber(kInf), "");
    EXPECT_EQ(spectrum::codec::FormatNumber(-kInf), "");
    EXPECT_EQ(spectrum::codec::FormatNumber(-0.0), "-0");
    EXPECT_EQ(spectrum::codec::FormatNumber(100000.0), "1e+05");
}

}  // namespace
