/*
 * Builds the instrument's request frames, reads its replies and converts the raw numbers they
 * carry. Requests start from a common header and end marker, get their parameters written in, and
 * must pass through Stuff before they go on the wire. The readers expect de-stuffed bytes and
 * check only the length, so the caller has to know which reply it holds. The reply builders at the
 * end write the same offsets the readers use, so a change of layout has to be made on both sides.
 * No function keeps state between calls.
 */
#include "protocol/protocol.hpp"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>

// The calibration polynomial and the averaged values are defined in the 80-bit
// extended format (64-bit significand).
static_assert(LDBL_MANT_DIG == 64, "long double must be the 80-bit extended format");

namespace protocol {

namespace {

// L is the size of the whole frame. Bytes 10 to L - 3 stay zero for the caller to fill. The length
// counts neither the 8 bytes before the code nor the 2 of the end marker: 53 bytes give 43, stored
// as 2B 00.
template <std::size_t L>
std::array<std::uint8_t, L> requestFrame(std::uint8_t byte2, std::uint8_t code) {
    // Header and end marker alone take 12 bytes, and the length has to fit its 16-bit field.
    static_assert(L >= 12 && L - 10 <= 0xFFFF);
    std::array<std::uint8_t, L> f{};
    f[0] = DLE;
    f[1] = STX;
    f[2] = byte2;
    f[3] = 0x00;
    f[4] = 0x01;
    f[5] = 0x00;
    f[6] = static_cast<std::uint8_t>((L - 10) & 0xFF);
    f[7] = static_cast<std::uint8_t>((L - 10) >> 8);
    f[8] = code;
    f[9] = 0x00;
    f[L - 2] = DLE;
    f[L - 1] = ETX;
    return f;
}

void putU16BE(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

// Writes four bytes from p on, highest first: 0x12345678 becomes 12 34 56 78. Shifts make this
// independent of the host's byte order.
void putU32BE(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

}  // namespace

Frame12 GetIdentification() {
    return requestFrame<12>(0x20, CodeGetIdentification);
}

Frame12 GetConfiguration() {
    return requestFrame<12>(0x20, CodeGetConfiguration);
}

Frame12 MeasurementAck() {
    return requestFrame<12>(0x21, CodeMeasurementAck);
}

MeasurementConfig BuildMeasurementConfig(float integrationTime, std::uint32_t numAverages) {
    MeasurementConfig c{};
    putU16BE(&c[0], 0);
    putU16BE(&c[2], PixelCount - 1);
    // The bits of the float are sent, not a converted integer: 5 ms is 0x40A00000 and goes out as
    // 40 A0 00 00. The fields not written here keep the zeros from the initialisation.
    putU32BE(&c[4], std::bit_cast<std::uint32_t>(integrationTime));
    putU32BE(&c[12], numAverages);
    return c;
}

Frame53 PrepareMeasurement(float integrationTime, std::uint32_t numAverages) {
    Frame53 f = requestFrame<53>(0x20, CodePrepareMeasurement);
    const MeasurementConfig c = BuildMeasurementConfig(integrationTime, numAverages);
    // The 41 bytes fill offsets 10 to 50 and end just before the marker at 51. The frame size
    // follows from 10 + 41 + 2 = 53, so a larger block needs a larger frame.
    std::copy(c.begin(), c.end(), f.begin() + 10);
    return f;
}

Frame14 StartMeasurement(std::int16_t numMeasurements) {
    Frame14 f = requestFrame<14>(0x20, CodeStartMeasurement);
    // A negative number keeps its two's complement bits: -1 is sent as FF FF.
    putU16BE(&f[10], static_cast<std::uint16_t>(numMeasurements));
    return f;
}

std::vector<std::uint8_t> Stuff(std::span<const std::uint8_t> frame) {
    std::vector<std::uint8_t> wire;
    wire.reserve(frame.size() + frame.size() / 8 + 4);
    for (std::size_t i = 0; i < frame.size(); ++i) {
        wire.push_back(frame[i]);
        // A DLE inside the frame is doubled so that it cannot pass for a marker: 2.25 ms, 40 10 00
        // 00, goes out as 40 10 10 00 00. The length field still counts the bytes before doubling.
        // The limit is written as i + 3 because size - 3 would wrap around for a very short frame.
        if (i >= 2 && i + 3 <= frame.size() && frame[i] == DLE) wire.push_back(DLE);
    }
    return wire;
}

float SwapSingle(float value) {
    return std::bit_cast<float>(SwapLongWord(std::bit_cast<std::uint32_t>(value)));
}

std::uint32_t SwapLongWord(std::uint32_t v) {
    // The masks keep one middle byte each; the outer shifts push everything else out. 0x12345678
    // becomes 0x78563412, and a second call restores it.
    return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
}

std::uint16_t SwapWord(std::uint16_t v) {
    // The shift is done in int and leaves bits above the sixteenth, which the cast removes: 0x1234
    // gives 0x123412, then 0x3412.
    return static_cast<std::uint16_t>((v >> 8) | (v << 8));
}

std::uint16_t ReadU16BE(std::span<const std::uint8_t> b, std::size_t offset) {
    return static_cast<std::uint16_t>((b[offset] << 8) | b[offset + 1]);
}

std::uint32_t ReadU32BE(std::span<const std::uint8_t> b, std::size_t offset) {
    // Each byte is widened to unsigned before shifting; as an int, a byte of 0x80 or more would be
    // shifted into the sign bit.
    return (std::uint32_t{b[offset]} << 24) | (std::uint32_t{b[offset + 1]} << 16) |
           (std::uint32_t{b[offset + 2]} << 8) | std::uint32_t{b[offset + 3]};
}

std::optional<std::string> ReadSerialNumber(std::span<const std::uint8_t> reply) {
    if (reply.size() < IdentificationReplySize) return std::nullopt;
    const auto field = reply.subspan(22, 9);
    // Without a zero byte find returns the end of the field, and all nine characters are taken.
    const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
    return std::string(field.begin(), end);
}

std::optional<WavelengthCoefficients> ReadWavelengthCoefficients(
    std::span<const std::uint8_t> reply) {
    if (reply.size() < ConfigurationReplySize) return std::nullopt;
    WavelengthCoefficients c{};
    for (std::size_t k = 0; k < c.size(); ++k) {
        c[k] = std::bit_cast<float>(ReadU32BE(reply, 81 + 4 * k));
    }
    return c;
}

std::optional<MeasurementData> ReadMeasurementData(std::span<const std::uint8_t> reply) {
    if (reply.size() < MeasurementDataSize) return std::nullopt;
    MeasurementData d;
    d.timestamp = ReadU32BE(reply, 10);
    // The last pixel, 2047, lies at 4144 and 4145, right before the end marker, so the size check
    // above covers every read.
    for (int i = 0; i < PixelCount; ++i) d.counts[i] = ReadU16BE(reply, 50 + 2 * std::size_t(i));
    return d;
}

std::optional<AveragedData> ReadAveragedData(std::span<const std::uint8_t> reply) {
    if (reply.size() < AveragedDataSize) return std::nullopt;
    AveragedData d;
    d.timestamp = ReadU32BE(reply, 10);
    // The echo has 16 bits while the request sends 32, so it cannot give back a number above 65535
    // in full.
    d.averagesEcho = ReadU16BE(reply, 14);
    for (int i = 0; i < PixelCount; ++i) d.sums[i] = ReadU32BE(reply, 88 + 4 * std::size_t(i));
    return d;
}

float PixelToWavelength(std::int32_t pixel, const WavelengthCoefficients& coef) {
    // Each term starts from x * c_k and multiplies by x again; no power of x is
    // formed on its own, and the terms are added linear first.
    const long double x = pixel;
    // Widening a float to long double is exact, so rounding begins only with the arithmetic.
    // Regrouping the terms below, for example into nested form, could change the last bit of the
    // result.
    const long double c0 = coef[0], c1 = coef[1], c2 = coef[2], c3 = coef[3], c4 = coef[4];
    long double s = x * c1;
    s = s + c0;
    s = s + (x * c2) * x;
    s = s + ((x * c3) * x) * x;
    s = s + (((x * c4) * x) * x) * x;
    return static_cast<float>(s);
}

double AveragedValue(std::uint32_t sum, std::uint32_t numAverages) {
    // Guards the division, which would give infinity or NaN for 0 averages. Otherwise a sum of 10
    // over 4 averages gives 2.5.
    if (numAverages == 0) return static_cast<double>(sum);
    const long double q = static_cast<long double>(sum) / static_cast<long double>(numAverages);
    return static_cast<double>(q);
}

std::int32_t TimestampAsSigned(std::uint32_t timestamp) {
    // Values from 0x80000000 on turn negative: 0xFFFFFFFF becomes -1.
    return std::bit_cast<std::int32_t>(timestamp);
}

std::vector<std::uint8_t> BuildReplyFrame(std::uint8_t code, std::size_t size) {
    // A smaller size is raised to 12, the least that holds header and end marker. The zero fill
    // also supplies the header bytes not set below. The result is in de-stuffed form, as the
    // readers expect it.
    std::vector<std::uint8_t> r(std::max<std::size_t>(size, 12), 0);
    const std::size_t n = r.size();
    r[0] = DLE;
    r[1] = STX;
    r[2] = 0x20;
    r[4] = 0x01;
    // Low byte first, unlike the payload: 63496 bytes give 63486, stored as FE F7. The field can
    // describe frames of up to 65545 bytes.
    r[6] = static_cast<std::uint8_t>((n - 10) & 0xFF);
    r[7] = static_cast<std::uint8_t>((n - 10) >> 8);
    r[8] = code;
    r[n - 2] = DLE;
    r[n - 1] = ETX;
    return r;
}

std::vector<std::uint8_t> BuildIdentificationReply(const std::string& serial) {
    // A reply code is the request code with the top bit set: 0x13 becomes 0x93, just as 0x05 and
    // 0x06 pair with 0x85 and 0x86.
    auto r = BuildReplyFrame(CodeGetIdentification | 0x80, IdentificationReplySize);
    // A shorter serial leaves zeros behind it, at which ReadSerialNumber stops; characters after
    // the ninth are dropped.
    std::copy_n(serial.begin(), std::min<std::size_t>(serial.size(), 9), r.begin() + 22);
    return r;
}

std::vector<std::uint8_t> BuildConfigurationReply(const WavelengthCoefficients& coef) {
    auto r = BuildReplyFrame(CodeGetConfiguration | 0x80, ConfigurationReplySize);
    for (std::size_t k = 0; k < coef.size(); ++k) {
        putU32BE(&r[81 + 4 * k], std::bit_cast<std::uint32_t>(coef[k]));
    }
    return r;
}

std::vector<std::uint8_t> BuildPrepareReply() {
    return BuildReplyFrame(CodePrepareReply, PrepareReplySize);
}

std::vector<std::uint8_t> BuildStartReply() {
    return BuildReplyFrame(CodeStartReply, StartReplySize);
}

std::vector<std::uint8_t> BuildMeasurementData(std::uint32_t timestamp,
                                               std::span<const std::uint16_t> counts) {
    auto r = BuildReplyFrame(CodeMeasurementData, MeasurementDataSize);
    putU32BE(&r[10], timestamp);
    // Counts beyond the last pixel are ignored, and pixels without a count stay zero.
    const std::size_t n = std::min<std::size_t>(counts.size(), PixelCount);
    for (std::size_t i = 0; i < n; ++i) putU16BE(&r[50 + 2 * i], counts[i]);
    return r;
}

std::vector<std::uint8_t> BuildAveragedData(std::uint32_t timestamp, std::uint16_t averagesEcho,
                                            std::span<const std::uint32_t> sums) {
    auto r = BuildReplyFrame(CodeAveragedData, AveragedDataSize);
    putU32BE(&r[10], timestamp);
    putU16BE(&r[14], averagesEcho);
    const std::size_t n = std::min<std::size_t>(sums.size(), PixelCount);
    for (std::size_t i = 0; i < n; ++i) putU32BE(&r[88 + 4 * i], sums[i]);
    return r;
}

}  // namespace protocol
