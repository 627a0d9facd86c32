/*
 * Pins the byte layout of the protocol's requests and replies and the arithmetic done on received
 * values. Requests are compared twice, as built and after Stuff, against literal hex text. Replies
 * come from the Build functions, are sometimes patched at fixed offsets, and go to the Read
 * functions, which must return nullopt when the size is wrong. Conversions are compared exactly,
 * by bit pattern where a NaN or the last bit matters.
 */
#include "protocol/protocol.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "tests/support/scripted_device.hpp"

namespace {

using testsupport::Bytes;
using testsupport::hex;
using testsupport::toHex;

template <typename Frame>
std::string str(const Frame& f) {
    return toHex(std::span<const std::uint8_t>(f.data(), f.size()));
}

// built and expected hold the frame before stuffing, wire the same frame after it. name becomes
// the test's suffix, so it has to be unique within the suite.
struct FrameCase {
    const char* name;
    Bytes built;
    std::string expected;
    std::string wire;
};

template <typename F>
Bytes bytes(const F& f) {
    return Bytes(f.begin(), f.end());
}

std::string zeros(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += " 00";
    return s;
}

class Requests : public testing::TestWithParam<FrameCase> {};

TEST_P(Requests, AreBuiltAndStuffedByteForByte) {
    const FrameCase& c = GetParam();
    EXPECT_EQ(toHex(c.built), toHex(hex(c.expected)));
    EXPECT_EQ(toHex(protocol::Stuff(c.built)), toHex(hex(c.wire)));
}

// The 14 bytes the prepare cases have in common. The length field 2B 00 is little-endian, 43, and
// counts from the code 05 up to the end marker: 8 bytes before, 43 counted and 2 for the marker
// make 53. After this head come the integration time as a big-endian float, four zero bytes, the
// averages as a big-endian 32-bit number and 25 zeros.
const std::string kPrepareHead = "10 02 20 00 01 00 2B 00 05 00 00 00 07 FF";

// The cases differ in where a 10 falls in the payload, since that byte is doubled on the wire. 300
// is 01 2C and passes unchanged; 16 is 00 10, so the doubled byte meets the end marker as 10 10 10
// 03; 4096 is 10 00 and doubles in the high byte. 5.0f is 40 A0 00 00 and has none, while 2.25f is
// 40 10 00 00 and gains a byte inside the float.
INSTANTIATE_TEST_SUITE_P(
    Protocol, Requests,
    testing::Values(
        FrameCase{"get_identification", bytes(protocol::GetIdentification()),
                  "10 02 20 00 01 00 02 00 13 00 10 03", "10 02 20 00 01 00 02 00 13 00 10 03"},
        FrameCase{"get_configuration", bytes(protocol::GetConfiguration()),
                  "10 02 20 00 01 00 02 00 01 00 10 03", "10 02 20 00 01 00 02 00 01 00 10 03"},
        FrameCase{"measurement_ack", bytes(protocol::MeasurementAck()),
                  "10 02 21 00 01 00 02 00 C0 00 10 03", "10 02 21 00 01 00 02 00 C0 00 10 03"},
        FrameCase{"start_300", bytes(protocol::StartMeasurement(300)),
                  "10 02 20 00 01 00 04 00 06 00 01 2C 10 03",
                  "10 02 20 00 01 00 04 00 06 00 01 2C 10 03"},
        FrameCase{"start_16_doubles_low_byte", bytes(protocol::StartMeasurement(16)),
                  "10 02 20 00 01 00 04 00 06 00 00 10 10 03",
                  "10 02 20 00 01 00 04 00 06 00 00 10 10 10 03"},
        FrameCase{"start_4096_doubles_high_byte", bytes(protocol::StartMeasurement(4096)),
                  "10 02 20 00 01 00 04 00 06 00 10 00 10 03",
                  "10 02 20 00 01 00 04 00 06 00 10 10 00 10 03"},
        FrameCase{"prepare_5ms_1avg", bytes(protocol::PrepareMeasurement(5.0f, 1)),
                  kPrepareHead + " 40 A0 00 00 00 00 00 00 00 00 00 01" + zeros(25) + " 10 03",
                  kPrepareHead + " 40 A0 00 00 00 00 00 00 00 00 00 01" + zeros(25) + " 10 03"},
        FrameCase{"prepare_16_averages", bytes(protocol::PrepareMeasurement(5.0f, 16)),
                  kPrepareHead + " 40 A0 00 00 00 00 00 00 00 00 00 10" + zeros(25) + " 10 03",
                  kPrepareHead + " 40 A0 00 00 00 00 00 00 00 00 00 10 10" + zeros(25) + " 10 03"},
        FrameCase{"prepare_2_25ms_300avg", bytes(protocol::PrepareMeasurement(2.25f, 300)),
                  kPrepareHead + " 40 10 00 00 00 00 00 00 00 00 01 2C" + zeros(25) + " 10 03",
                  kPrepareHead + " 40 10 10 00 00 00 00 00 00 00 00 01 2C" + zeros(25) + " 10 03"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Requests, LengthFieldCountsTheBytesBeforeStuffing) {
    // 2.25f contributes one 10 and the averages four, so stuffing adds five bytes, while the
    // length field still says 43.
    const auto f = protocol::PrepareMeasurement(2.25f, 0x10101010u);
    EXPECT_EQ(f.size(), 53u);
    EXPECT_EQ(f[6], 0x2B);
    EXPECT_EQ(f[7], 0x00);
    EXPECT_EQ(protocol::Stuff(f).size(), 53u + 5u);
}

TEST(Stuffing, NeverDoublesTheMarkers) {
    // A frame that is all DLEs: only positions 2..L-3 are doubled.
    const Bytes frame(12, 0x10);
    EXPECT_EQ(protocol::Stuff(frame).size(), 12u + 8u);
}

TEST(ByteOrder, SwapsMoveBytesOnly) {
    EXPECT_EQ(protocol::SwapLongWord(0x11223344u), 0x44332211u);
    EXPECT_EQ(protocol::SwapWord(0xFF01), 0x01FF);
    // A coefficient received as 3D CC CC CD, taken as a host float32, swapped.
    const float received = std::bit_cast<float>(0xCDCCCC3Du);
    EXPECT_EQ(protocol::SwapSingle(received), 0.100000001490116119384765625f);
    // NaN patterns, signalling ones included, come back reversed and unchanged.
    for (std::uint32_t bits : {0x7F800001u, 0x7FC00000u, 0xFFFFFFFFu, 0x0000807Fu}) {
        const float swapped = protocol::SwapSingle(std::bit_cast<float>(bits));
        // Compared as integers, because a NaN is unequal even to itself. 0000807F becomes
        // 7F800000, which is infinity.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(swapped), protocol::SwapLongWord(bits)) << bits;
    }
}

TEST(Replies, SerialNumberIsCutAtTheFirstZero) {
    auto reply = protocol::BuildIdentificationReply("AB12");
    EXPECT_EQ(protocol::ReadSerialNumber(reply), "AB12");
    // The serial field is the nine bytes 22 to 30. A serial of full length leaves no room for a
    // terminating zero, so reading must also stop at the field's end.
    reply = protocol::BuildIdentificationReply("123456789");
    reply[31] = 'X';  // the byte behind the field is not part of it
    EXPECT_EQ(protocol::ReadSerialNumber(reply), "123456789");
    // A zero in the first byte gives an empty serial, which still counts as a result; the wrong
    // frame size below gives nullopt instead.
    reply[22] = 0;
    EXPECT_EQ(protocol::ReadSerialNumber(reply), "");
    reply.resize(96);
    EXPECT_EQ(protocol::ReadSerialNumber(reply), std::nullopt);
}

TEST(Replies, CoefficientsAreBigEndianFloats) {
    auto reply = protocol::BuildReplyFrame(0x81, protocol::ConfigurationReplySize);
    const Bytes c1 = hex("3D CC CC CD");
    // The coefficients are consecutive four-byte floats from offset 81, so number 1 lies at 85 and
    // number 4 at 81 + 4 * 4 = 97.
    std::copy(c1.begin(), c1.end(), reply.begin() + 85);
    const Bytes c4 = hex("7F C0 00 01");  // a NaN pattern is taken as it is
    std::copy(c4.begin(), c4.end(), reply.begin() + 97);
    const auto coef = protocol::ReadWavelengthCoefficients(reply);
    ASSERT_TRUE(coef);
    EXPECT_EQ((*coef)[0], 0.0f);
    EXPECT_EQ((*coef)[1], 0.100000001490116119384765625f);
    EXPECT_EQ(std::bit_cast<std::uint32_t>((*coef)[4]), 0x7FC00001u);
    reply.pop_back();
    EXPECT_EQ(protocol::ReadWavelengthCoefficients(reply), std::nullopt);
}

TEST(Replies, MeasurementDataTimestampAndCounts) {
    std::array<std::uint16_t, 2048> counts{};
    counts[0] = 0xFFFF;
    counts[2047] = 0x1234;
    auto reply = protocol::BuildMeasurementData(0xFFFFFFFFu, counts);
    // The 2048 two-byte counts start at offset 50 and the end marker follows them: 50 + 4096 + 2 =
    // 4148. The last count therefore sits at 50 + 2047 * 2 = 4144.
    ASSERT_EQ(reply.size(), 4148u);
    EXPECT_EQ(reply[8], 0xB0);
    EXPECT_EQ(toHex(std::span(reply).subspan(4144, 4)), "12 34 10 03");
    const auto d = protocol::ReadMeasurementData(reply);
    ASSERT_TRUE(d);
    EXPECT_EQ(protocol::TimestampAsSigned(d->timestamp), -1);
    EXPECT_EQ(d->counts[0], 65535);
    EXPECT_EQ(d->counts[2047], 0x1234);
    reply.pop_back();
    EXPECT_EQ(protocol::ReadMeasurementData(reply), std::nullopt);
}

TEST(Replies, AveragedDataTimestampEchoAndSums) {
    std::array<std::uint32_t, 2048> sums{};
    sums[0] = 0xFFFFFFFFu;
    sums[2047] = 7;
    auto reply = protocol::BuildAveragedData(0x80000000u, 300, sums);
    // Sums take four bytes each and start at 88: 88 + 8192 + 2 = 8282. The timestamp is big-endian
    // at 10, and the averages echo at 14 has only 16 bits.
    ASSERT_EQ(reply.size(), 8282u);
    EXPECT_EQ(toHex(std::span(reply).subspan(10, 6)), "80 00 00 00 01 2C");
    const auto d = protocol::ReadAveragedData(reply);
    ASSERT_TRUE(d);
    EXPECT_EQ(protocol::TimestampAsSigned(d->timestamp), -2147483648);
    EXPECT_EQ(d->averagesEcho, 300);
    EXPECT_EQ(d->sums[0], 0xFFFFFFFFu);
    EXPECT_EQ(d->sums[2047], 7u);
    EXPECT_EQ(protocol::ReadAveragedData(std::span(reply).first(8281)), std::nullopt);
}

TEST(Values, TimestampsAreShownSigned) {
    EXPECT_EQ(protocol::TimestampAsSigned(protocol::ReadU32BE(hex("00 00 01 00"), 0)), 256);
    EXPECT_EQ(protocol::TimestampAsSigned(protocol::ReadU32BE(hex("FF FF FF FF"), 0)), -1);
}

TEST(Values, AveragedValueDividesOnceInExtendedPrecision) {
    EXPECT_EQ(protocol::AveragedValue(0xFFFFFFFFu, 2), 2147483647.5);
    EXPECT_EQ(protocol::AveragedValue(10, 4), 2.5);
    EXPECT_EQ(protocol::AveragedValue(1, 3), 0x1.5555555555555p-2);
    // With no averages the sum itself is plotted.
    EXPECT_EQ(protocol::AveragedValue(12345, 0), 12345.0);
}

struct WavelengthCase {
    const char* name;
    protocol::WavelengthCoefficients coef;
    std::int32_t pixel;
    std::uint32_t bits;
};

class Wavelengths : public testing::TestWithParam<WavelengthCase> {};

TEST_P(Wavelengths, AreBitExact) {
    const auto& c = GetParam();
    EXPECT_EQ(std::bit_cast<std::uint32_t>(protocol::PixelToWavelength(c.pixel, c.coef)), c.bits);
}

// The linear cases are exact: 300 + 0.25 * 2047 = 811.75. Three times 0.1f falls three quarters of
// the way from one float to the next, so rounding once goes up to 3E99999A.
INSTANTIATE_TEST_SUITE_P(
    Protocol, Wavelengths,
    testing::Values(
        WavelengthCase{
            "linear_pixel0", {300.0f, 0.25f, 0, 0, 0}, 0, std::bit_cast<std::uint32_t>(300.0f)},
        WavelengthCase{"linear_pixel2047",
                       {300.0f, 0.25f, 0, 0, 0},
                       2047,
                       std::bit_cast<std::uint32_t>(811.75f)},
        WavelengthCase{"tenth_pixel3_rounds_once", {0, 0.1f, 0, 0, 0}, 3, 0x3E99999Au},
        WavelengthCase{"all_zero", {0, 0, 0, 0, 0}, 1234, 0u},
        // 1 + 2^-24 + 2^-60 needs more than a double's 53 bits: kept, the
        // 2^-60 breaks the tie upwards; lost, the tie rounds to even (1.0f).
        WavelengthCase{
            "extended_precision_breaks_the_tie", {1.0f, 0x1p-24f, 0x1p-60f, 0, 0}, 1, 0x3F800001u}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Wavelengths, LeavingTheFloatRangeGivesInfinity) {
    // 3e38 times 2047 is already beyond the largest float, about 3.4e38, so the result must become
    // infinity rather than be clamped.
    const protocol::WavelengthCoefficients c{0, 0, 0, 0, 3e38f};
    EXPECT_TRUE(std::isinf(protocol::PixelToWavelength(2047, c)));
}

}  // namespace
