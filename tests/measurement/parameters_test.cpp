// The parse rules of the three parameter boxes, and how ReadMeasurementParameters
// assigns their results to the fields and reports invalid input.

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <limits>
#include <optional>

#include "link/receiver.hpp"
#include "measurement/measurement.hpp"
#include "platform/messages.hpp"
#include "tests/measurement/case_name.hpp"
#include "tests/measurement/fake_panel.hpp"

namespace measurementtest {
namespace {

using measurement::Parameter;

// --- ParseInt32 ------------------------------------------------------------

struct Int32Case {
    const char* name;
    // UTF-16 text, so that a case can hold digits from outside ASCII, such as the Arabic-Indic
    // three and the fullwidth one, which the parser must reject.
    const char16_t* text;
    std::optional<std::int32_t> value;  ///< nullopt: the text is rejected
};

class ParseInt32Rule : public testing::TestWithParam<Int32Case> {};

// The flag is asserted before the value, so a wrong verdict ends the case and the value is
// compared just for texts that were meant to parse.
TEST_P(ParseInt32Rule, AcceptsExactlyItsGrammar) {
    const auto& c = GetParam();
    const auto parsed = measurement::ParseInt32(QString::fromUtf16(c.text));
    ASSERT_EQ(parsed.ok, c.value.has_value());
    if (c.value) {
        EXPECT_EQ(parsed.value, *c.value);
    }
}

// Leading spaces are skipped, but a tab or a trailing space rejects the text. A decimal number may
// carry a sign and must fit the signed range. Hex takes $, x, X, 0x or 0X, without a sign in
// front, and is read as a 32-bit pattern: $FFFFFFFF gives -1, where decimal 2147483648 is
// rejected. Leading zeros do not count towards the width, so $0000000000FFFFFFFF still gives -1
// while $100000000 is too wide. The text 18446744073709551617 is 2^64 + 1; an accumulator that
// wrapped would turn it into 1.
INSTANTIATE_TEST_SUITE_P(
    Measurement, ParseInt32Rule,
    testing::Values(
        Int32Case{"one", u"1", 1}, Int32Case{"blanks_first", u"   42", 42},
        Int32Case{"plus", u"+7", 7}, Int32Case{"minus", u"-1", -1},
        Int32Case{"leading_zeros", u"007", 7}, Int32Case{"max", u"2147483647", INT32_MAX},
        Int32Case{"min", u"-2147483648", INT32_MIN}, Int32Case{"dollar", u"$10", 16},
        Int32Case{"lone_x", u"x10", 16}, Int32Case{"lone_upper_x", u"X1f", 31},
        Int32Case{"zero_x", u"0x10", 16}, Int32Case{"zero_upper_x", u"0XfF", 255},
        Int32Case{"all_ones_is_minus_one", u"$FFFFFFFF", -1},
        Int32Case{"hex_leading_zeros", u"$0000000000FFFFFFFF", -1},
        Int32Case{"empty", u"", std::nullopt}, Int32Case{"blanks_only", u"   ", std::nullopt},
        Int32Case{"sign_only", u"-", std::nullopt}, Int32Case{"prefix_only", u"0x", std::nullopt},
        Int32Case{"dollar_only", u"$", std::nullopt},
        Int32Case{"plus_before_prefix", u"+$10", std::nullopt},
        Int32Case{"minus_before_prefix", u"-0x10", std::nullopt},
        Int32Case{"above_max", u"2147483648", std::nullopt},
        Int32Case{"below_min", u"-2147483649", std::nullopt},
        Int32Case{"hex_above_32_bits", u"$100000000", std::nullopt},
        Int32Case{"long_digits_do_not_wrap", u"18446744073709551617", std::nullopt},
        Int32Case{"exponent", u"1e3", std::nullopt}, Int32Case{"full_stop", u"1.0", std::nullopt},
        Int32Case{"trailing_blank", u"1 ", std::nullopt},
        Int32Case{"tab_first", u"\t1", std::nullopt},
        Int32Case{"bad_hex_digit", u"$1G", std::nullopt},
        Int32Case{"non_ascii_digit", u"\u0663", std::nullopt},
        Int32Case{"fullwidth_digit", u"\uFF11", std::nullopt}),
    caseName<Int32Case>);

// --- ParseInt64 ------------------------------------------------------------

struct Int64Case {
    const char* name;
    const char16_t* text;
    // As in Int32Case, nullopt stands for a text that must be rejected.
    std::optional<std::int64_t> value;
};

class ParseInt64Rule : public testing::TestWithParam<Int64Case> {};

TEST_P(ParseInt64Rule, AcceptsExactlyItsGrammar) {
    const auto& c = GetParam();
    const auto parsed = measurement::ParseInt64(QString::fromUtf16(c.text));
    ASSERT_EQ(parsed.ok, c.value.has_value());
    if (c.value) {
        EXPECT_EQ(parsed.value, *c.value);
    }
}

// The grammar differs from ParseInt32 in two ways: a sign may stand before a hex prefix, so -$10
// gives -16, and a lone x or X is no prefix, so x10 is rejected. Hex is again a bit pattern, here
// of 64 bits after leading zeros: sixteen F digits give -1 and a 1 followed by sixteen zeros is
// too wide. In -$8000000000000000 the pattern is already INT64_MIN, and negating it in two's
// complement gives the same value back.
INSTANTIATE_TEST_SUITE_P(
    Measurement, ParseInt64Rule,
    testing::Values(
        Int64Case{"one", u" 1", 1}, Int64Case{"plus", u"+1", 1}, Int64Case{"minus", u"-1", -1},
        Int64Case{"dollar", u"$10", 16}, Int64Case{"zero_x", u"0x10", 16},
        Int64Case{"zero_upper_x", u"0X10", 16}, Int64Case{"minus_hex", u"-$10", -16},
        Int64Case{"plus_hex", u"+$10", 16}, Int64Case{"max", u"9223372036854775807", INT64_MAX},
        Int64Case{"min", u"-9223372036854775808", INT64_MIN},
        Int64Case{"all_ones_is_minus_one", u"$FFFFFFFFFFFFFFFF", -1},
        Int64Case{"sixteen_after_leading_zeros", u"$0000FFFFFFFFFFFFFFFF", -1},
        Int64Case{"negated_top_bit", u"-$8000000000000000", INT64_MIN},
        Int64Case{"lone_x", u"x10", std::nullopt}, Int64Case{"lone_upper_x", u"X10", std::nullopt},
        Int64Case{"above_max", u"9223372036854775808", std::nullopt},
        Int64Case{"below_min", u"-9223372036854775809", std::nullopt},
        Int64Case{"seventeen_hex_digits", u"$10000000000000000", std::nullopt},
        Int64Case{"long_digits_do_not_wrap", u"99999999999999999999999999", std::nullopt},
        Int64Case{"exponent", u"1e3", std::nullopt}, Int64Case{"full_stop", u"1.0", std::nullopt},
        Int64Case{"comma", u"1,0", std::nullopt}, Int64Case{"trailing_blank", u"1 ", std::nullopt},
        Int64Case{"empty", u"", std::nullopt}, Int64Case{"blanks_only", u"  ", std::nullopt},
        Int64Case{"sign_only", u"+", std::nullopt}, Int64Case{"prefix_only", u"$", std::nullopt},
        Int64Case{"blank_after_sign", u"- 1", std::nullopt}),
    caseName<Int64Case>);

// --- ParseFloat ------------------------------------------------------------

struct FloatCase {
    const char* name;
    // A QString and not a character pointer, because one case builds its text at run time from
    // 9999 zeros and another comes from UTF-16.
    QString text;
    std::optional<long double> value;
};

class ParseFloatRule : public testing::TestWithParam<FloatCase> {};

// The expected values are long double literals and the comparison is exact. A result that had
// passed through double would fail at 0.1, whose nearest double differs from 0.1L where long
// double is wider.
TEST_P(ParseFloatRule, GivesTheDecimalValueInExtendedPrecision) {
    const auto& c = GetParam();
    const auto parsed = measurement::ParseFloat(c.text);
    ASSERT_EQ(parsed.ok, c.value.has_value());
    if (!c.value) return;
    EXPECT_EQ(parsed.value, *c.value);
    // Negative zero compares equal to zero, so the sign needs its own check. It matters for -0 and
    // for a negative number that underflows.
    EXPECT_EQ(std::signbit(parsed.value), std::signbit(*c.value));
}

// A decimal too large for long double still parses: the result is ok with the value infinity, not
// a rejection. ReadMeasurementParameters is where such a text ends in an exception, as the
// overflow cases further down show with 1e5000.
const long double kInfinity = std::numeric_limits<long double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Measurement, ParseFloatRule,
    testing::Values(
        FloatCase{"plain", "5.0", 5.0L}, FloatCase{"blanks_first", "  5.0", 5.0L},
        FloatCase{"integer", "5", 5.0L}, FloatCase{"trailing_stop", "5.", 5.0L},
        FloatCase{"leading_stop", ".5", 0.5L}, FloatCase{"lone_stop", ".", 0.0L},
        FloatCase{"exponent_alone", "e5", 0.0L}, FloatCase{"stop_and_exponent", ".e5", 0.0L},
        FloatCase{"exponent", "5e3", 5000.0L}, FloatCase{"signed_exponent", "5E+3", 5000.0L},
        FloatCase{"negative", "-5", -5.0L}, FloatCase{"negative_zero", "-0", -0.0L},
        FloatCase{"plus_fraction", "+.5e1", 5.0L}, FloatCase{"tenth", "0.1", 0.1L},
        FloatCase{"tiny", "1e-50", 1e-50L}, FloatCase{"big", "1e38", 1e38L},
        FloatCase{"many_digits", "123456789012345678901234567890",
                  123456789012345678901234567890.0L},
        FloatCase{"fraction_digits_scale_the_exponent",
                  "0." + QString(9999, QLatin1Char('0')) + "1e10005", 1e5L},
        FloatCase{"zero_with_huge_exponent", "0e999999999999", 0.0L},
        FloatCase{"beyond_extended_range", "1e5000", kInfinity},
        FloatCase{"exponent_wider_than_32_bits", "1e4294967297", kInfinity},
        FloatCase{"exponent_wider_than_64_bits", "1e99999999999999999999", kInfinity},
        FloatCase{"huge_negative_exponent", "-1e-99999999999999999999", -0.0L},
        FloatCase{"below_extended_range", "1e-5000", 0.0L}, FloatCase{"empty", "", std::nullopt},
        FloatCase{"blanks_only", "   ", std::nullopt}, FloatCase{"sign_only", "-", std::nullopt},
        FloatCase{"comma", "1,5", std::nullopt}, FloatCase{"trailing_blank", "5.0 ", std::nullopt},
        FloatCase{"exponent_without_digits", "5e", std::nullopt},
        FloatCase{"exponent_sign_without_digits", "5e+", std::nullopt},
        FloatCase{"lone_e", "e", std::nullopt}, FloatCase{"two_stops", "1.2.3", std::nullopt},
        FloatCase{"hex", "0x10", std::nullopt}, FloatCase{"inf", "INF", std::nullopt},
        FloatCase{"nan", "NaN", std::nullopt}, FloatCase{"two_signs", "--5", std::nullopt},
        FloatCase{"blank_in_exponent", "5 e3", std::nullopt},
        FloatCase{"non_ascii_digit", QString::fromUtf16(u"\u0665"), std::nullopt}),
    caseName<FloatCase>);

// --- ReadMeasurementParameters --------------------------------------------

/// A panel with valid input in all three boxes and a recorder for the boxes.
class Parameters : public testing::Test {
  protected:
    // The order of the members matters: measurement is constructed from panel and scopedSink from
    // messages, so each of the two sources is declared first and destroyed after its user.
    FakePanel panel;
    measurement::Measurement measurement{panel};
    platform::RecordingMessageSink messages;
    platform::ScopedMessageSink scopedSink{messages};

    // Read access for the checks. Tests that need to preset a field go through
    // measurement.fields() instead.
    const measurement::MainFields& fields() const { return measurement.fields(); }
    // The expected message list after one call with invalid input, however many of the boxes are
    // wrong.
    QStringList inputErrorOnce() const { return {QStringLiteral("Input Error")}; }
};

// The other tests change one or more boxes and rely on the rest being valid, so this one pins the
// starting state they build on.
TEST_F(Parameters, TheStartingTextsAreValid) {
    EXPECT_TRUE(measurement.ReadMeasurementParameters());
    EXPECT_EQ(fields().NumAverages, 1u);
    EXPECT_EQ(fields().IntegrationTime, 5.0f);
    EXPECT_EQ(fields().NumMeasurements, 1);
    EXPECT_TRUE(messages.shown.isEmpty());
    // The text has no comma, so the box keeps it as it was, leading spaces included.
    EXPECT_EQ(panel.integrationTimeText, QStringLiteral("  5.0"));
}

struct AveragesCase {
    const char* name;
    const char* text;
    std::optional<std::uint32_t> value;
};

// Parameters already derives from testing::Test, so the parameter comes in through
// WithParamInterface. TestWithParam would bring a second Test base.
class AveragesBox : public Parameters, public testing::WithParamInterface<AveragesCase> {};

// The other two boxes keep their valid starting texts, so the verdict and the message depend on
// the averages text alone. What the field holds after a rejected text is not checked here.
TEST_P(AveragesBox, KeepsTheLow32Bits) {
    const auto& c = GetParam();
    panel.averagesText = QString::fromLatin1(c.text);
    const bool valid = measurement.ReadMeasurementParameters();
    EXPECT_EQ(valid, c.value.has_value());
    if (c.value) {
        EXPECT_EQ(fields().NumAverages, *c.value);
        EXPECT_TRUE(messages.shown.isEmpty());
    } else {
        EXPECT_EQ(messages.shown, inputErrorOnce());
    }
}

// The accepted texts follow the ParseInt64 grammar: -$10 is valid and x10 is not. The 64-bit
// result is then cut to its low 32 bits without a range check. So -1 becomes 4294967295, -$10
// becomes 2^32 - 16 = 4294967280, and 2^32 + 1 becomes 1. Zero is valid as well, typed as 0 or
// reached by wrapping from 4294967296. Input fails only when the text does not parse, as with
// 9223372036854775808, one above the 64-bit maximum.
INSTANTIATE_TEST_SUITE_P(
    Measurement, AveragesBox,
    testing::Values(
        AveragesCase{"one", "1", 1u}, AveragesCase{"blank_one", " 1", 1u},
        AveragesCase{"plus_one", "+1", 1u}, AveragesCase{"zero", "0", 0u},
        AveragesCase{"minus_one_wraps", "-1", 4294967295u},
        AveragesCase{"two_to_32", "4294967296", 0u},
        AveragesCase{"two_to_32_plus_one", "4294967297", 1u}, AveragesCase{"dollar", "$10", 16u},
        AveragesCase{"zero_x", "0x10", 16u}, AveragesCase{"minus_hex", "-$10", 4294967280u},
        AveragesCase{"int64_max", "9223372036854775807", 4294967295u},
        AveragesCase{"int64_min", "-9223372036854775808", 0u},
        AveragesCase{"above_int64", "9223372036854775808", std::nullopt},
        AveragesCase{"lone_x", "x10", std::nullopt}, AveragesCase{"exponent", "1e3", std::nullopt},
        AveragesCase{"full_stop", "1.0", std::nullopt}, AveragesCase{"comma", "1,0", std::nullopt},
        AveragesCase{"trailing_blank", "1 ", std::nullopt}, AveragesCase{"empty", "", std::nullopt},
        AveragesCase{"blanks_only", "   ", std::nullopt}),
    caseName<AveragesCase>);

struct TimeCase {
    const char* name;
    const char* text;
    // The text expected in the box after the call. It differs from the input where a comma was
    // replaced by a full stop, and it is checked for rejected texts too.
    const char* boxAfter;
    std::optional<float> value;
};

class IntegrationTimeBox : public Parameters, public testing::WithParamInterface<TimeCase> {};

TEST_P(IntegrationTimeBox, RoundsToTheNearestFloat32) {
    const auto& c = GetParam();
    panel.integrationTimeText = QString::fromLatin1(c.text);
    const bool valid = measurement.ReadMeasurementParameters();
    EXPECT_EQ(panel.integrationTimeText, QString::fromLatin1(c.boxAfter));
    EXPECT_EQ(valid, c.value.has_value());
    if (c.value) {
        // Comparing bit patterns tells -0.0f from 0.0f, which an ordinary float comparison treats
        // as equal.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(fields().IntegrationTime),
                  std::bit_cast<std::uint32_t>(*c.value))
            << fields().IntegrationTime;
        EXPECT_TRUE(messages.shown.isEmpty());
    } else {
        EXPECT_EQ(messages.shown, inputErrorOnce());
    }
}

// Commas become full stops before the text is parsed, and the new text stays in the box even when
// parsing then fails: 1,000.5 turns into 1.000.5, which has two stops. The upper limit is a
// rounding limit, halfway between FLT_MAX and 2^128, at about 3.40282356779733661637e38. The text
// 3.4028235677973366e38 lies just below it and gives FLT_MAX. In a double it would land on the
// halfway value itself, so this case needs the wider precision. At the lower end 1.4e-45 rounds to
// the smallest denormal, while 1e-50 becomes 0 without an error.
INSTANTIATE_TEST_SUITE_P(
    Measurement, IntegrationTimeBox,
    testing::Values(
        TimeCase{"plain", "5.0", "5.0", 5.0f}, TimeCase{"blanks_first", "  5.0", "  5.0", 5.0f},
        TimeCase{"comma", "5,0", "5.0", 5.0f}, TimeCase{"blanks_and_comma", "  5,0", "  5.0", 5.0f},
        TimeCase{"comma_fraction", "1,5", "1.5", 1.5f},
        TimeCase{"two_commas", "1,000.5", "1.000.5", std::nullopt},
        TimeCase{"integer", "5", "5", 5.0f}, TimeCase{"trailing_stop", "5.", "5.", 5.0f},
        TimeCase{"leading_stop", ".5", ".5", 0.5f}, TimeCase{"lone_stop", ".", ".", 0.0f},
        TimeCase{"exponent_alone", "e5", "e5", 0.0f}, TimeCase{"exponent", "5e3", "5e3", 5000.0f},
        TimeCase{"signed_exponent", "5E+3", "5E+3", 5000.0f},
        TimeCase{"negative", "-5", "-5", -5.0f}, TimeCase{"negative_zero", "-0", "-0", -0.0f},
        TimeCase{"tenth", "0.1", "0.1", 0.1f}, TimeCase{"big", "1e38", "1e38", 1e38f},
        TimeCase{"largest_float", "3.4028235e38", "3.4028235e38", FLT_MAX},
        TimeCase{"just_below_the_rounding_bound", "3.4028235677973366e38", "3.4028235677973366e38",
                 FLT_MAX},
        TimeCase{"underflow_to_zero", "1e-50", "1e-50", 0.0f},
        TimeCase{"denormal", "1.4e-45", "1.4e-45", std::numeric_limits<float>::denorm_min()},
        TimeCase{"zero_with_huge_exponent", "0e999999999999", "0e999999999999", 0.0f},
        TimeCase{"huge_negative_exponent", "1e-99999999999", "1e-99999999999", 0.0f},
        TimeCase{"trailing_blank", "5.0 ", "5.0 ", std::nullopt},
        TimeCase{"exponent_without_digits", "5e", "5e", std::nullopt},
        TimeCase{"exponent_sign_without_digits", "5e+", "5e+", std::nullopt},
        TimeCase{"two_stops", "1.2.3", "1.2.3", std::nullopt},
        TimeCase{"hex", "0x10", "0x10", std::nullopt}, TimeCase{"inf", "INF", "INF", std::nullopt}),
    caseName<TimeCase>);

struct MeasurementsCase {
    const char* name;
    const char* text;
    // Kept apart from valid because a text can parse, and so set the field, and still be refused
    // for its count.
    bool parses;
    std::int16_t value;  ///< the field when the text parses
    bool valid;
};

class MeasurementsBox : public Parameters, public testing::WithParamInterface<MeasurementsCase> {};

// The field is compared whenever the text parses, also when the call returns false: a refused
// count is stored all the same.
TEST_P(MeasurementsBox, KeepsTheLow16BitsAndNeedsAPositiveCount) {
    const auto& c = GetParam();
    panel.measurementsText = QString::fromLatin1(c.text);
    const bool valid = measurement.ReadMeasurementParameters();
    EXPECT_EQ(valid, c.valid);
    if (c.parses) {
        EXPECT_EQ(fields().NumMeasurements, c.value);
    }
    EXPECT_EQ(messages.shown, c.valid ? QStringList{} : inputErrorOnce());
}

// The text follows the ParseInt32 grammar, so x10 is accepted and -$10 is not. The result is cut
// to its low 16 bits as a signed number, and the test for a positive count looks at what is left.
// So 32768 becomes -32768 and is refused, and 65536 becomes 0 and is refused, but 65537 and -65535
// both become 1 and pass. The largest 32-bit value, 2147483647, has sixteen low one bits and
// counts as -1.
INSTANTIATE_TEST_SUITE_P(
    Measurement, MeasurementsBox,
    testing::Values(MeasurementsCase{"one", "1", true, 1, true},
                    MeasurementsCase{"blank_one", " 1", true, 1, true},
                    MeasurementsCase{"largest", "32767", true, 32767, true},
                    MeasurementsCase{"wraps_negative", "32768", true, -32768, false},
                    MeasurementsCase{"zero", "0", true, 0, false},
                    MeasurementsCase{"wraps_to_zero", "65536", true, 0, false},
                    MeasurementsCase{"wraps_to_one", "65537", true, 1, true},
                    MeasurementsCase{"minus_one", "-1", true, -1, false},
                    MeasurementsCase{"negative_wraps_to_one", "-65535", true, 1, true},
                    MeasurementsCase{"dollar", "$10", true, 16, true},
                    MeasurementsCase{"lone_x", "x10", true, 16, true},
                    MeasurementsCase{"zero_x", "0x10", true, 16, true},
                    MeasurementsCase{"upper_x", "X1f", true, 31, true},
                    MeasurementsCase{"hex_minus_one", "$FFFF", true, -1, false},
                    MeasurementsCase{"hex_wraps_to_one", "$10001", true, 1, true},
                    MeasurementsCase{"int32_max", "2147483647", true, -1, false},
                    MeasurementsCase{"plus_hex", "+$10", false, 0, false},
                    MeasurementsCase{"minus_hex", "-$10", false, 0, false},
                    MeasurementsCase{"minus_zero_x", "-0x10", false, 0, false},
                    MeasurementsCase{"above_int32", "2147483648", false, 0, false},
                    MeasurementsCase{"exponent", "1e3", false, 0, false}),
    caseName<MeasurementsCase>);

// The verdicts of the three boxes are gathered before anything is reported, so three failures
// still make one message.
TEST_F(Parameters, AllThreeWrongShowsInputErrorOnce) {
    panel.averagesText = "x";
    panel.integrationTimeText = "y";
    panel.measurementsText = "z";
    EXPECT_FALSE(measurement.ReadMeasurementParameters());
    EXPECT_EQ(messages.shown, inputErrorOnce());
}

// An invalid box makes the call return false but does not stop it, unlike an overflow. The first
// call fails on the averages, which are read first, and the two later fields must still be set.
TEST_F(Parameters, EveryFieldIsAssignedWhateverTheOtherBoxesHold) {
    panel.averagesText = "1e3";
    panel.integrationTimeText = "2,5";
    panel.measurementsText = "7";
    EXPECT_FALSE(measurement.ReadMeasurementParameters());
    // The second call reads this rewritten text, since the box is not set again before it.
    EXPECT_EQ(panel.integrationTimeText, QStringLiteral("2.5"));
    EXPECT_EQ(fields().IntegrationTime, 2.5f);
    EXPECT_EQ(fields().NumMeasurements, 7);

    panel.averagesText = "3";
    // Zero parses, so it replaces the 7 of the first call before the count is refused.
    panel.measurementsText = "0";
    EXPECT_FALSE(measurement.ReadMeasurementParameters());
    EXPECT_EQ(fields().NumAverages, 3u);
    EXPECT_EQ(fields().IntegrationTime, 2.5f);
    EXPECT_EQ(fields().NumMeasurements, 0);
    // One message for each of the two failing calls.
    EXPECT_EQ(messages.shown, QStringList({"Input Error", "Input Error"}));
}

struct OverflowCase {
    const char* name;
    const char* text;
    const char* boxAfter;
};

class IntegrationTimeOverflow : public Parameters,
                                public testing::WithParamInterface<OverflowCase> {};

// The overflow ends the call where it happens: the averages are in, the box is
// rewritten, the later fields keep their values and no "Input Error" comes,
// even though the measurements box is invalid too.
TEST_P(IntegrationTimeOverflow, EndsTheCallWithTheOverflowError) {
    const auto& c = GetParam();
    // Values that neither the starting texts nor this case would produce, so a field that was
    // written before the exception is noticed below.
    measurement.fields().IntegrationTime = 2.5f;
    measurement.fields().NumMeasurements = 9;
    panel.averagesText = "7";
    panel.integrationTimeText = QString::fromLatin1(c.text);
    // This would bring an "Input Error" if the call went on to the measurements box.
    panel.measurementsText = "0";

    EXPECT_THROW(measurement.ReadMeasurementParameters(), measurement::FloatingPointOverflow);

    // The rewrite comes before the conversion and is not undone by the exception: 1,5e39 stays in
    // the box as 1.5e39.
    EXPECT_EQ(panel.integrationTimeText, QString::fromLatin1(c.boxAfter));
    EXPECT_EQ(fields().NumAverages, 7u);
    EXPECT_EQ(fields().IntegrationTime, 2.5f);
    EXPECT_EQ(fields().NumMeasurements, 9);
    EXPECT_TRUE(messages.shown.isEmpty());
}

// The texts are well-formed numbers; they fail because the nearest float would be infinite. The
// text 3.4028235677973367e38 is just above the halfway point between FLT_MAX and 2^128. The
// 39-digit text is that point exactly, 2^128 - 2^103, and the tie goes to the even neighbour,
// which is infinity. The exponent 4294967297 must not wrap to 1, or the box would quietly yield
// 10.
INSTANTIATE_TEST_SUITE_P(
    Measurement, IntegrationTimeOverflow,
    testing::Values(OverflowCase{"beyond_float32", "1e39", "1e39"},
                    OverflowCase{"negative", "-1e39", "-1e39"},
                    OverflowCase{"comma_rewritten_first", "1,5e39", "1.5e39"},
                    OverflowCase{"just_above_the_rounding_bound", "3.4028235677973367e38",
                                 "3.4028235677973367e38"},
                    OverflowCase{"tie_rounds_to_infinity",
                                 "340282356779733661637539395458142568448",
                                 "340282356779733661637539395458142568448"},
                    OverflowCase{"beyond_extended_range", "1e5000", "1e5000"},
                    OverflowCase{"exponent_that_would_wrap_to_ten", "1e4294967297", "1e4294967297"},
                    OverflowCase{"exponent_wider_than_64_bits", "1e99999999999999999999",
                                 "1e99999999999999999999"}),
    caseName<OverflowCase>);

// A reply may be asked for at an offset where it would run past the receive buffer. The copy then
// keeps the requested length and is filled up with zeros, with no wrap to the start of the buffer.
TEST(CopyReply, ReadsZeroBeyondTheEndOfTheBuffer) {
    comlink::ClearReceiver();
    comlink::RxData.back() = 0xAB;
    comlink::RxData[65530] = 0xCD;
    // Offset 65530 plus 5 is 65535, the last index of the buffer. The first six bytes of the copy
    // therefore come from the buffer and the remaining six lie beyond it.
    const auto copy = measurement::CopyReply(65530, 12);
    ASSERT_EQ(copy.size(), 12u);
    EXPECT_EQ(copy[0], 0xCD);
    EXPECT_EQ(copy[5], 0xAB);
    for (std::size_t i = 6; i < copy.size(); ++i) EXPECT_EQ(copy[i], 0) << i;
    // Here the offset itself is past the end, so there is nothing to copy and the whole result is
    // zeros.
    EXPECT_EQ(measurement::CopyReply(70000, 4), std::vector<std::uint8_t>(4, 0));
    // Bytes put there by hand, not by the de-stuffer: ClearReceiver does not
    // know of them.
    comlink::RxData.fill(0);
    // The receiver is global state shared with other tests in the same program, so it is handed
    // back empty.
    comlink::ClearReceiver();
}

}  // namespace
}  // namespace measurementtest
