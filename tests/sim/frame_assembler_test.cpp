/*
 * Tests the simulator's receiving side in its two steps. Bytes go one at a time into a
 * FrameAssembler, which finds frames in the stream and undoes the stuffing; decodeRequest then
 * turns an unstuffed frame into a request or refuses it. The input comes mostly from the
 * protocol's own builders, so both ends are held to the same layout.
 */
#include "sim/frame_assembler.hpp"

#include <gtest/gtest.h>

#include "protocol/protocol.hpp"
#include "tests/support/scripted_device.hpp"

namespace {

using testsupport::Bytes;
using testsupport::hex;

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes asBytes(std::span<const std::uint8_t> s) {
    return Bytes(s.begin(), s.end());
}

struct AssemblyCase {
    const char* name;
    Bytes wire;
    std::vector<Bytes> frames;
};

class Assembly : public testing::TestWithParam<AssemblyCase> {};

TEST_P(Assembly, FramesComeOutAsTheHostBuiltThem) {
    sim::FrameAssembler assembler;
    std::vector<Bytes> frames;
    for (std::uint8_t b : GetParam().wire) {
        // push reports true on the byte that completes a frame, and the frame is copied out at
        // once, before the next byte goes in.
        if (assembler.push(b)) frames.push_back(assembler.frame());
    }
    EXPECT_EQ(frames, GetParam().frames);
}

const Bytes kIdent = asBytes(protocol::GetIdentification());
const Bytes kStart16 = asBytes(protocol::StartMeasurement(16));

// Nearly every damaged stream ends with a good frame, which shows that the assembler recovers.
// Within a frame 10 10 stands for one 10, 10 02 starts afresh, 10 03 ends it, and 10 with another
// byte such as 41 drops it. After a drop the leftover 10 03 must yield nothing. The overlong case
// runs to 300 zeros without an end.
INSTANTIATE_TEST_SUITE_P(
    Sim, Assembly,
    testing::Values(
        AssemblyCase{"plain_frame", kIdent, {kIdent}},
        AssemblyCase{
            "doubled_dle_is_one", hex("10 02 20 00 01 00 04 00 06 00 00 10 10 10 03"), {kStart16}},
        AssemblyCase{
            "noise_before_is_skipped", concat({hex("55 10 41 03 10 10"), kIdent}), {kIdent}},
        AssemblyCase{"two_frames_back_to_back",
                     concat({kIdent, protocol::Stuff(kStart16)}),
                     {kIdent, kStart16}},
        AssemblyCase{"dle_with_another_byte_drops_the_frame",
                     concat({hex("10 02 20 00 10 41 00 10 03"), kIdent}),
                     {kIdent}},
        AssemblyCase{
            "new_start_marker_restarts", concat({hex("10 02 20 00 01"), kIdent}), {kIdent}},
        AssemblyCase{"overlong_frame_is_dropped",
                     concat({hex("10 02"), Bytes(300, 0x00), hex("10 03"), kIdent}),
                     {kIdent}},
        AssemblyCase{
            "end_marker_without_start_is_noise", concat({hex("10 03"), kIdent}), {kIdent}}),
    [](const auto& info) { return std::string(info.param.name); });

struct DecodeCase {
    const char* name;
    Bytes frame;
    bool understood;
    std::uint8_t code;
    float integrationTime;
    std::uint32_t numAverages;
    std::int16_t numMeasurements;
};

class Decode : public testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, RecognisesTheFiveRequestsAndNothingElse) {
    const DecodeCase& c = GetParam();
    const auto request = sim::decodeRequest(c.frame);
    ASSERT_EQ(request.has_value(), c.understood);
    // A refused frame has no fields to compare, so the remaining columns of such a row are
    // ignored.
    if (!request) return;
    EXPECT_EQ(request->code, c.code);
    EXPECT_EQ(request->integrationTime, c.integrationTime);
    EXPECT_EQ(request->numAverages, c.numAverages);
    EXPECT_EQ(request->numMeasurements, c.numMeasurements);
}

Bytes prepare(float t, std::uint32_t n) {
    return asBytes(protocol::PrepareMeasurement(t, n));
}
// Takes the frame by value, so the shared kIdent stays intact. Offset 6 is the low length byte and
// offset 8 the request code.
Bytes withByte(Bytes frame, std::size_t at, std::uint8_t value) {
    frame[at] = value;
    return frame;
}

// Fields that a request does not carry are expected to be zero. Values are passed on without a
// range check: -1.0f ms and -2 measurements still decode. Code, length field and real size must
// agree, so 05 in a 12-byte frame is refused, as is an 11-byte frame whose length field still says
// 2.
INSTANTIATE_TEST_SUITE_P(
    Sim, Decode,
    testing::Values(
        DecodeCase{"identification", kIdent, true, 0x13, 0.0f, 0, 0},
        DecodeCase{"configuration", asBytes(protocol::GetConfiguration()), true, 0x01, 0.0f, 0, 0},
        DecodeCase{"prepare", prepare(2.25f, 300), true, 0x05, 2.25f, 300, 0},
        DecodeCase{"prepare_most_averages", prepare(-1.0f, 4294967295u), true, 0x05, -1.0f,
                   4294967295u, 0},
        DecodeCase{"start", asBytes(protocol::StartMeasurement(300)), true, 0x06, 0.0f, 0, 300},
        DecodeCase{"start_negative", asBytes(protocol::StartMeasurement(-2)), true, 0x06, 0.0f, 0,
                   -2},
        DecodeCase{"ack", asBytes(protocol::MeasurementAck()), true, 0xC0, 0.0f, 0, 0},
        DecodeCase{"unknown_code", withByte(kIdent, 8, 0x42), false, 0, 0.0f, 0, 0},
        DecodeCase{"wrong_length_field", withByte(kIdent, 6, 0x03), false, 0, 0.0f, 0, 0},
        DecodeCase{"prepare_code_in_short_frame", withByte(kIdent, 8, 0x05), false, 0, 0.0f, 0, 0},
        DecodeCase{"too_short", hex("10 02 20 00 01 00 02 00 13 10 03"), false, 0, 0.0f, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
