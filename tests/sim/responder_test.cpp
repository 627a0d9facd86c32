/*
 * Checks the simulator's responder without a pty, a thread or real time: a request frame goes in,
 * and the answer comes back as a list of transmissions with their bytes, delay and flags. Exchange
 * keeps one responder over several requests, since a series depends on the order
 * Prepare_Measurement, Start_Measurement, Ack. Replies are compared as stuffed wire bytes, while
 * spectra are first de-stuffed so that fields sit at fixed offsets. The later groups switch on
 * faults through the options and check both the damage asked for and that the rest stays as it
 * was.
 */
#include "sim/responder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "tests/support/scripted_device.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::Bytes;
using testsupport::toHex;

// The clock handed over with each request, in milliseconds. As it stands still, time stamps can be
// compared exactly.
constexpr std::uint32_t kNow = 123456;

// Makes an owned copy, so the constants and helpers below do not depend on how long the builder's
// result lives.
Bytes asBytes(std::span<const std::uint8_t> s) {
    return Bytes(s.begin(), s.end());
}
Bytes wire(const Bytes& message) {
    return protocol::Stuff(message);
}

// What the host's link stores of wire bytes (doubled DLE as one, DLE STX and
// DLE ETX kept, DLE with anything else dropped).
Bytes destuff(const Bytes& bytes) {
    Bytes out;
    // True while a DLE has been read whose meaning depends on the byte after it. Thus 10 10 yields
    // one 10, 10 03 yields both bytes, and 10 41 yields nothing.
    bool dle = false;
    for (std::uint8_t b : bytes) {
        if (!dle && b == protocol::DLE) {
            dle = true;
            continue;
        }
        // The marker's DLE was held back above, so it is put out here in front of its STX or ETX.
        if (dle && (b == protocol::STX || b == protocol::ETX)) out.push_back(protocol::DLE);
        if (!dle || b == protocol::STX || b == protocol::ETX || b == protocol::DLE)
            out.push_back(b);
        dle = false;
    }
    return out;
}

// One responder with a fixed clock. Its state carries over from one send() to the next, so a test
// that needs a fresh instrument makes a new Exchange. Delays are merely reported in the answer,
// and no test sleeps for them.
struct Exchange {
    explicit Exchange(sim::Options options = {}) : responder(options) {}
    sim::Answer send(std::span<const std::uint8_t> frame) { return responder.answer(frame, kNow); }
    sim::Responder responder;
};

// Default options apart from the faults, so the seed and serial number equal those of a plain
// Exchange.
sim::Options withFaults(const sim::Faults& faults) {
    sim::Options o;
    o.faults = faults;
    return o;
}

const Bytes kIdent = asBytes(protocol::GetIdentification());
const Bytes kConfig = asBytes(protocol::GetConfiguration());
const Bytes kAck = asBytes(protocol::MeasurementAck());
// Takes the integration time in milliseconds and the number of exposures to average.
Bytes prepare(float t, std::uint32_t n) {
    return asBytes(protocol::PrepareMeasurement(t, n));
}
// Signed, because the tests also ask for zero and negative numbers of spectra.
Bytes start(std::int16_t n) {
    return asBytes(protocol::StartMeasurement(n));
}

// --- Plain replies, byte for byte --------------------------------------------

struct ReplyCase {
    const char* name;
    std::string serial;
    Bytes request;
    Bytes expected;  // the message before stuffing
};

class Replies : public testing::TestWithParam<ReplyCase> {};

// Each plain request must give exactly one transmission, without delay, holding the stuffed form
// of the expected message.
TEST_P(Replies, GoOnTheWireStuffed) {
    sim::Options options;
    options.serial = GetParam().serial;
    Exchange x(options);
    const sim::Answer answer = x.send(GetParam().request);
    EXPECT_TRUE(answer.understood);
    ASSERT_EQ(answer.transmissions.size(), 1u);
    EXPECT_EQ(toHex(answer.transmissions[0].bytes), toHex(wire(GetParam().expected)));
    EXPECT_EQ(answer.transmissions[0].delay, 0us);
}

// The cases cover the three plain requests and two special serial numbers: one that contains a
// DLE, and one of twelve letters, of which the first nine are sent.
INSTANTIATE_TEST_SUITE_P(
    Sim, Replies,
    testing::Values(ReplyCase{"identification", "QA0000042", kIdent,
                              protocol::BuildIdentificationReply("QA0000042")},
                    ReplyCase{"identification_with_dle",
                              "A\x10"
                              "B",
                              kIdent,
                              protocol::BuildIdentificationReply("A\x10"
                                                                 "B")},
                    ReplyCase{"serial_cut_at_nine", "ABCDEFGHIJKL", kIdent,
                              protocol::BuildIdentificationReply("ABCDEFGHI")},
                    ReplyCase{"configuration", "X", kConfig,
                              protocol::BuildConfigurationReply(sim::defaultCoefficients())},
                    ReplyCase{"prepare", "X", prepare(5.0f, 1), protocol::BuildPrepareReply()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Responder, TheIdentificationWireHasItsDleDoubled) {
    sim::Options options;
    // The literal is split because a hex escape takes in all hex digits that follow: with the B
    // attached it would be read as 10B and not as a DLE and a letter.
    options.serial =
        "A\x10"
        "B";
    Exchange x(options);
    const Bytes bytes = x.send(kIdent).transmissions.at(0).bytes;
    EXPECT_EQ(bytes.size(), 98u);
    // The serial number begins at offset 22, before which nothing was doubled. Its three bytes 41
    // 10 42 take four places on the wire. Spelling them out checks the stuffing without relying on
    // protocol::Stuff, which the table above uses for its expected bytes.
    EXPECT_EQ(toHex(Bytes(bytes.begin() + 22, bytes.begin() + 26)), "41 10 10 42");
}

// --- Series of spectra ------------------------------------------------------

struct SeriesCase {
    std::uint32_t averages;
    std::size_t size;
    std::uint8_t code;
};

class Series : public testing::TestWithParam<SeriesCase> {};

// Follows a series of three: the first spectrum comes along with the start reply, two Acks fetch
// the others, and a third Ack gets nothing.
TEST_P(Series, OneSpectrumAfterStartAndOneAfterEachAckUpToTheCount) {
    const SeriesCase& c = GetParam();
    Exchange x;
    ASSERT_EQ(x.send(prepare(5.0f, c.averages)).transmissions.size(), 1u);

    const sim::Answer started = x.send(start(3));
    ASSERT_EQ(started.transmissions.size(), 2u);
    EXPECT_EQ(toHex(started.transmissions[0].bytes), toHex(wire(protocol::BuildStartReply())));
    EXPECT_FALSE(started.transmissions[0].spectrum);

    // Sizes and offsets hold just after de-stuffing, since the number of doubled bytes on the wire
    // depends on the counts.
    std::vector<Bytes> spectra{destuff(started.transmissions[1].bytes)};
    for (int i = 0; i < 2; ++i) {
        const sim::Answer next = x.send(kAck);
        ASSERT_EQ(next.transmissions.size(), 1u);
        EXPECT_TRUE(next.transmissions[0].spectrum);
        spectra.push_back(destuff(next.transmissions[0].bytes));
    }
    EXPECT_TRUE(x.send(kAck).transmissions.empty()) << "the series had three";

    for (const Bytes& s : spectra) {
        ASSERT_EQ(s.size(), c.size);
        EXPECT_EQ(s[8], c.code);
        // Bytes 10 to 13 hold the time stamp, high byte first. Realtime is off here, so all three
        // spectra carry the unchanged clock.
        EXPECT_EQ(protocol::ReadU32BE(s, 10), kNow);
        if (c.code == protocol::CodeAveragedData) {
            // The averages are echoed in 16 bits, so larger numbers lose their upper part: 300
            // comes back as 300, but 70000 as 70000 - 65536 = 4464.
            EXPECT_EQ(protocol::ReadU16BE(s, 14), static_cast<std::uint16_t>(c.averages));
        }
    }
    EXPECT_NE(spectra[0], spectra[1]) << "each spectrum has its own noise";
}

// The table puts the change of message kind between 1 and 2 averages, and 70000 goes beyond the
// 16-bit echo.
INSTANTIATE_TEST_SUITE_P(Sim, Series,
                         testing::Values(SeriesCase{0, 4148, 0xB0}, SeriesCase{1, 4148, 0xB0},
                                         SeriesCase{2, 8282, 0xB1}, SeriesCase{300, 8282, 0xB1},
                                         SeriesCase{70000, 8282, 0xB1}),
                         [](const auto& info) {
                             return "averages_" + std::to_string(info.param.averages);
                         });

TEST(Responder, RequestsOutOfPlaceAreAnsweredSanely) {
    Exchange x;
    // A well-formed frame with a code, 0x42, that the responder does not know. It is reported as
    // not understood, whereas the Ack below is understood and simply has nothing to fetch.
    EXPECT_FALSE(x.send(testsupport::hex("10 02 20 00 01 00 02 00 42 00 10 03")).understood);
    EXPECT_TRUE(x.send(kAck).understood);
    EXPECT_TRUE(x.send(kAck).transmissions.empty()) << "no series runs";
    EXPECT_EQ(x.send(start(0)).transmissions.size(), 1u) << "the reply, no spectrum";
    // A negative count is treated like zero: the request is confirmed and no series begins.
    EXPECT_EQ(x.send(start(-5)).transmissions.size(), 1u);
    // Start before any Prepare_Measurement: 5 ms, one exposure.
    const auto first = x.send(start(2)).transmissions;
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(destuff(first[1].bytes).size(), protocol::MeasurementDataSize);
    // A new Prepare_Measurement ends the running series.
    x.send(prepare(5.0f, 1));
    // The series of two still had one spectrum to give, so without the new Prepare_Measurement
    // this Ack would have fetched it.
    EXPECT_TRUE(x.send(kAck).transmissions.empty());
}

// --- Realtime: the exposure before each spectrum --------------------------------

struct ExposureCase {
    const char* name;
    float integrationTime;
    std::uint32_t averages;
    std::chrono::microseconds wait;
};

class Exposure : public testing::TestWithParam<ExposureCase> {};

// With realtime on, the spectrum is held back for time times averages, while the start reply is
// not. The wait appears as the transmission's delay, so even the one-minute cases run at once.
TEST_P(Exposure, TakesTheTimeTimesTheAveragesAtMostAMinute) {
    sim::Options options;
    options.realtime = true;
    Exchange x(options);
    x.send(prepare(GetParam().integrationTime, GetParam().averages));
    const auto out = x.send(start(1)).transmissions;
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].delay, 0us) << "the Start_Measurement reply goes at once";
    EXPECT_EQ(out[1].delay, GetParam().wait);
    const Bytes spectrum = destuff(out[1].bytes);
    // The stamp counts whole milliseconds, so the wait is cut, not rounded. In the case of 20.5 ms
    // and 3 averages, 61500 us becomes 61 ms and the stamp 123456 + 61 = 123517.
    const auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(GetParam().wait);
    EXPECT_EQ(protocol::ReadU32BE(spectrum, 10), kNow + waitMs.count())
        << "stamped at the end of the exposure";
}

// Zero averages count as one exposure, and zero, negative or NaN times give no wait. The two large
// cases meet the limit: 5 ms times 4294967295 would be over 21 million seconds, and is held to 60.
INSTANTIATE_TEST_SUITE_P(
    Sim, Exposure,
    testing::Values(ExposureCase{"one", 5.0f, 1, 5000us},
                    ExposureCase{"no_averages", 5.0f, 0, 5000us},
                    ExposureCase{"three", 20.5f, 3, 61500us}, ExposureCase{"zero", 0.0f, 10, 0us},
                    ExposureCase{"negative", -3.0f, 1, 0us},
                    ExposureCase{"nan", std::numeric_limits<float>::quiet_NaN(), 1, 0us},
                    ExposureCase{"huge_time", 1e30f, 1, 60s},
                    ExposureCase{"most_averages", 5.0f, 4294967295u, 60s}),
    [](const auto& info) { return std::string(info.param.name); });

// With realtime off, the 50 seconds that 1000 ms times 50 would take appear neither in the delay
// nor in the stamp.
TEST(Responder, UnpacedSpectraCarryTheClockAtTheRequest) {
    Exchange x;
    x.send(prepare(1000.0f, 50));
    const auto out = x.send(start(1)).transmissions;
    EXPECT_EQ(out[1].delay, 0us);
    EXPECT_EQ(protocol::ReadU32BE(destuff(out[1].bytes), 10), kNow);
}

// --- Faults on the plain replies, byte for byte -------------------------------

Bytes withCode(Bytes message, std::uint8_t code) {
    message[8] = code;
    return message;
}

// The reply shortened by n bytes in front of its end marker, length field following.
Bytes shortened(Bytes message, std::size_t n) {
    // The last two bytes are the end marker and stay. The caller must keep n within the bytes in
    // front of it.
    message.erase(message.end() - 2 - static_cast<std::ptrdiff_t>(n), message.end() - 2);
    // The length field, low byte first, counts the message without ten bytes of framing. A 12-byte
    // message cut by 1 has 11 bytes left, so its field becomes 1.
    message[6] = static_cast<std::uint8_t>((message.size() - 10) & 0xFF);
    message[7] = static_cast<std::uint8_t>((message.size() - 10) >> 8);
    return message;
}

// Appends after the end marker, to wire bytes that are already stuffed, so the added bytes are not
// part of the frame.
Bytes plus(Bytes bytes, std::size_t n, std::uint8_t value) {
    bytes.insert(bytes.end(), n, value);
    return bytes;
}

// One fault, the request that should meet it, and the bytes that must result. The expected bytes
// come from a function so that they are built when the test runs.
struct FaultCase {
    const char* name;
    std::function<void(sim::Faults&)> set;
    Bytes request;
    std::function<Bytes()> expected;  // the wire bytes; empty for silence
};

class PlainFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(PlainFaults, ProduceExactlyTheBytesTheyPromise) {
    sim::Faults faults;
    GetParam().set(faults);
    Exchange x(withFaults(faults));
    const sim::Answer answer = x.send(GetParam().request);
    EXPECT_TRUE(answer.understood);
    Bytes bytes;
    // Joining all transmissions lets one comparison cover every case: silence gives no bytes, and
    // an unexpected second transmission would show up as a difference.
    for (const auto& t : answer.transmissions)
        bytes.insert(bytes.end(), t.bytes.begin(), t.bytes.end());
    EXPECT_EQ(toHex(bytes), toHex(GetParam().expected()));
}

const Bytes kPrepareReply = protocol::BuildPrepareReply();
// The serial number has to match the default of sim::Options, because the fault tests do not set
// one.
const Bytes kIdentReply = protocol::BuildIdentificationReply("SPX204817");

// silentTo holds request codes, whereas the other faults are keyed by the kind of reply. The start
// case asks for zero spectra so that the reply stands alone. Cutting 100 bytes from a 12-byte
// reply must stop at the bare markers 10 02 10 03.
INSTANTIATE_TEST_SUITE_P(
    Sim, PlainFaults,
    testing::Values(
        FaultCase{"silent_to_identification", [](auto& f) { f.silentTo = {0x13}; }, kIdent,
                  [] { return Bytes{}; }},
        FaultCase{"silent_to_prepare", [](auto& f) { f.silentTo = {0x05}; }, prepare(5.0f, 1),
                  [] { return Bytes{}; }},
        FaultCase{"silent_to_another_request", [](auto& f) { f.silentTo = {0x05}; }, kIdent,
                  [] { return wire(kIdentReply); }},
        FaultCase{"wrong_code", [](auto& f) { f.wrongCode[sim::Reply::Prepare] = 0x7F; },
                  prepare(5.0f, 1), [] { return wire(withCode(kPrepareReply, 0x7F)); }},
        FaultCase{"wrong_code_dle_is_stuffed",
                  [](auto& f) { f.wrongCode[sim::Reply::Prepare] = 0x10; }, prepare(5.0f, 1),
                  [] { return testsupport::hex("10 02 20 00 01 00 02 00 10 10 00 10 03"); }},
        FaultCase{"wrong_code_start_as_spectrum",
                  [](auto& f) { f.wrongCode[sim::Reply::Start] = 0xB0; }, start(0),
                  [] { return wire(withCode(protocol::BuildStartReply(), 0xB0)); }},
        FaultCase{"extra_bytes", [](auto& f) { f.extraBytes[sim::Reply::Prepare] = 3; },
                  prepare(5.0f, 1), [] { return plus(wire(kPrepareReply), 3, 0x55); }},
        FaultCase{"short_reply", [](auto& f) { f.shortBy[sim::Reply::Identification] = 1; }, kIdent,
                  [] { return wire(shortened(kIdentReply, 1)); }},
        FaultCase{"short_prepare_keeps_its_markers",
                  [](auto& f) { f.shortBy[sim::Reply::Prepare] = 100; }, prepare(5.0f, 1),
                  [] { return testsupport::hex("10 02 10 03"); }},
        FaultCase{"faults_aimed_elsewhere_change_nothing",
                  [](auto& f) {
                      // Both faults name replies that a Prepare_Measurement does not cause, so its
                      // reply must come out unchanged.
                      f.wrongCode[sim::Reply::Start] = 1;
                      f.extraBytes[sim::Reply::Spectrum] = 9;
                  },
                  prepare(5.0f, 1), [] { return wire(kPrepareReply); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Two responders with equal options must make the same noise, so a failing run can be repeated.
// Within one responder the noise moves on from reply to reply.
TEST(Responder, NoiseIsReproducibleNeverADleAndLeavesTheReplyWhole) {
    sim::Faults faults;
    faults.noiseBefore[sim::Reply::Prepare] = 40;
    Exchange a(withFaults(faults));
    Exchange b(withFaults(faults));
    const Bytes first = a.send(prepare(5.0f, 1)).transmissions.at(0).bytes;
    const Bytes again = b.send(prepare(5.0f, 1)).transmissions.at(0).bytes;
    EXPECT_EQ(first, again);
    // 40 bytes of noise and then the 12 bytes of the reply, in one transmission.
    ASSERT_EQ(first.size(), 40u + 12u);
    // A DLE in the noise could look like the start of a marker, or pair up with the first byte of
    // the reply.
    for (std::size_t i = 0; i < 40; ++i) EXPECT_NE(first[i], protocol::DLE);
    EXPECT_EQ(toHex(Bytes(first.begin() + 40, first.end())), toHex(wire(kPrepareReply)));
    const Bytes second = a.send(prepare(5.0f, 1)).transmissions.at(0).bytes;
    EXPECT_NE(Bytes(first.begin(), first.begin() + 40), Bytes(second.begin(), second.begin() + 40))
        << "between replies the noise goes on";
}

// Noise must not use up the random numbers that the spectra are made from. Otherwise switching
// this fault on would also change the counts, and runs with and without it could not be compared.
TEST(Responder, NoiseDoesNotChangeTheSpectra) {
    sim::Faults faults;
    faults.noiseBefore[sim::Reply::Prepare] = 40;
    Exchange noisy(withFaults(faults));
    Exchange quiet;
    noisy.send(prepare(5.0f, 1));
    quiet.send(prepare(5.0f, 1));
    EXPECT_EQ(noisy.send(start(1)).transmissions.at(1).bytes,
              quiet.send(start(1)).transmissions.at(1).bytes);
}

// --- Faults on the series -------------------------------------------------------

struct SeriesFaultCase {
    const char* name;
    std::function<void(sim::Faults&)> set;
    std::uint32_t averages;
    // Checks the transmissions of Start_Measurement (for a series of 2) and of one Ack.
    std::function<void(const std::vector<sim::Transmission>&,
                       const std::vector<sim::Transmission>&)>
        check;
};

class SeriesFaults : public testing::TestWithParam<SeriesFaultCase> {};

// The series has two spectra, so without a fault the start gives the reply and one spectrum, and
// the Ack gives the second. The checks look for departures from that.
TEST_P(SeriesFaults, ChangeTheSeriesAsTheyPromise) {
    sim::Faults faults;
    GetParam().set(faults);
    Exchange x(withFaults(faults));
    x.send(prepare(5.0f, GetParam().averages));
    const auto started = x.send(start(2)).transmissions;
    const auto acked = x.send(kAck).transmissions;
    GetParam().check(started, acked);
}

// Checks the kind, size and end marker of a spectrum. A failed size check leaves this helper
// before the indexing below, but the calling check goes on.
void expectSpectrum(const sim::Transmission& t, std::size_t size, std::uint8_t code) {
    const Bytes s = destuff(t.bytes);
    EXPECT_TRUE(t.spectrum);
    ASSERT_EQ(s.size(), size);
    EXPECT_EQ(s[8], code);
    EXPECT_EQ(s[s.size() - 2], protocol::DLE);
    EXPECT_EQ(s[s.size() - 1], protocol::ETX);
}

// The averages as echoed at offset 14, which is meaningful for averaged spectra.
std::uint16_t echoOf(const sim::Transmission& t) {
    return protocol::ReadU16BE(destuff(t.bytes), 14);
}

// These cases pair each fault with the part of the series it may touch. Codes 0x06 and 0xC0
// silence the start request and the Ack. A short averaged spectrum loses 10 of its 8282 bytes and
// keeps its end marker, hence 8272.
INSTANTIATE_TEST_SUITE_P(
    Sim, SeriesFaults,
    testing::Values(
        SeriesFaultCase{"silent_to_start", [](auto& f) { f.silentTo = {0x06}; }, 1,
                        [](const auto& started, const auto& acked) {
                            EXPECT_TRUE(started.empty());
                            // Silence covers more than the missing reply: the request has no
                            // effect either, so there is no spectrum to fetch.
                            EXPECT_TRUE(acked.empty()) << "no series was started";
                        }},
        SeriesFaultCase{"silent_to_ack", [](auto& f) { f.silentTo = {0xC0}; }, 1,
                        [](const auto& started, const auto& acked) {
                            EXPECT_EQ(started.size(), 2u);
                            EXPECT_TRUE(acked.empty());
                        }},
        SeriesFaultCase{"omit_start_reply", [](auto& f) { f.omitStartReply = true; }, 1,
                        [](const auto& started, const auto& acked) {
                            // With the reply left out, the spectrum moves up to first place, and
                            // the series then continues normally.
                            ASSERT_EQ(started.size(), 1u);
                            expectSpectrum(started[0], 4148, 0xB0);
                            ASSERT_EQ(acked.size(), 1u);
                        }},
        SeriesFaultCase{"wrong_code_spectrum",
                        [](auto& f) { f.wrongCode[sim::Reply::Spectrum] = 0xB7; }, 1,
                        [](const auto& started, const auto& acked) {
                            expectSpectrum(started.at(1), 4148, 0xB7);
                            expectSpectrum(acked.at(0), 4148, 0xB7);
                        }},
        SeriesFaultCase{
            "short_spectrum", [](auto& f) { f.shortBy[sim::Reply::Spectrum] = 10; }, 3,
            [](const auto& started, const auto&) { expectSpectrum(started.at(1), 8272, 0xB1); }},
        SeriesFaultCase{"extra_bytes_after_start",
                        [](auto& f) { f.extraBytes[sim::Reply::Start] = 2; }, 1,
                        [](const auto& started, const auto&) {
                            EXPECT_EQ(toHex(started.at(0).bytes),
                                      toHex(plus(wire(protocol::BuildStartReply()), 2, 0x55)));
                            expectSpectrum(started.at(1), 4148, 0xB0);
                        }},
        SeriesFaultCase{"echo_override", [](auto& f) { f.echoAverages = 7; }, 3,
                        [](const auto& started, const auto& acked) {
                            EXPECT_EQ(echoOf(started.at(1)), 7);
                            EXPECT_EQ(echoOf(acked.at(0)), 7);
                        }},
        SeriesFaultCase{"averaged_where_measurement_is_due",
                        [](auto& f) { f.swapSpectrumKind = true; }, 1,
                        [](const auto& started, const auto& acked) {
                            expectSpectrum(started.at(1), 8282, 0xB1);
                            // The averaged message sent in place of a single one still echoes the
                            // number that was asked for.
                            EXPECT_EQ(echoOf(started.at(1)), 1);
                            expectSpectrum(acked.at(0), 8282, 0xB1);
                        }},
        SeriesFaultCase{
            "measurement_where_averaged_is_due", [](auto& f) { f.swapSpectrumKind = true; }, 4,
            [](const auto& started, const auto&) {
                expectSpectrum(started.at(1), 4148, 0xB0);
                // One exposure's counts: plausible single counts.
                const auto data = protocol::ReadMeasurementData(destuff(started.at(1).bytes));
                ASSERT_TRUE(data);
                // Pixel 0 should lie near the dark level. The sum of the four exposures asked for
                // would be well away from it.
                EXPECT_NEAR(data->counts[0], sim::SpectrumModel::kDarkLevel, 100);
            }},
        SeriesFaultCase{"hang_up_after_start_reply", [](auto& f) { f.hangUpAfterSpectrum = 0; }, 1,
                        [](const auto& started, const auto& acked) {
                            ASSERT_EQ(started.size(), 1u);
                            EXPECT_FALSE(started[0].spectrum);
                            // The flag sits on the last transmission before the line drops. With a
                            // count of 0 that is the start reply, and no spectrum is made.
                            EXPECT_TRUE(started[0].hangUpAfter);
                            EXPECT_TRUE(acked.empty());
                        }},
        SeriesFaultCase{"hang_up_after_first_spectrum", [](auto& f) { f.hangUpAfterSpectrum = 1; },
                        1,
                        [](const auto& started, const auto& acked) {
                            ASSERT_EQ(started.size(), 2u);
                            EXPECT_FALSE(started[0].hangUpAfter);
                            EXPECT_TRUE(started[1].hangUpAfter);
                            // The series had one spectrum left, but the hang-up comes first.
                            EXPECT_TRUE(acked.empty());
                        }},
        SeriesFaultCase{"hang_up_with_omitted_start_reply",
                        [](auto& f) {
                            f.omitStartReply = true;
                            f.hangUpAfterSpectrum = 0;
                        },
                        1,
                        [](const auto& started, const auto&) {
                            ASSERT_EQ(started.size(), 1u);
                            // With no reply to carry the flag, an empty transmission takes its
                            // place so that the hang-up still happens.
                            EXPECT_TRUE(started[0].bytes.empty());
                            EXPECT_TRUE(started[0].hangUpAfter);
                        }}),
    [](const auto& info) { return std::string(info.param.name); });

// Measurement_Data where Averaged_Data is due carries what one exposure shows,
// however many averages were asked for.
struct SwappedKindCase {
    const char* name;
    float integrationTime;
    std::uint32_t averages;
};

class MeasurementWhereAveragedIsDue : public testing::TestWithParam<SwappedKindCase> {};

// Compares each pixel with what the model predicts for a single exposure. Counts divided by or
// summed over the averages would miss these levels.
TEST_P(MeasurementWhereAveragedIsDue, CarriesTheCountsOfOneExposure) {
    const SwappedKindCase& c = GetParam();
    sim::Faults faults;
    faults.swapSpectrumKind = true;
    const sim::Options options = withFaults(faults);
    Exchange x(options);
    x.send(prepare(c.integrationTime, c.averages));
    const auto started = x.send(start(1)).transmissions;
    ASSERT_EQ(started.size(), 2u);
    const auto data = protocol::ReadMeasurementData(destuff(started[1].bytes));
    ASSERT_TRUE(data);

    // The same detector, for the noise-free level of each pixel.
    const sim::SpectrumModel model(options.seed, sim::defaultCoefficients());
    std::uint16_t brightest = 0;
    for (int i = 0; i < sim::SpectrumModel::kPixels; ++i) {
        double mean = 0.0;
        double variance = 0.0;
        model.exposureStatistics(i, c.integrationTime, mean, variance);
        // The mean is not limited by the converter's range but the counts are, so saturated pixels
        // are expected at full scale.
        const double expected = std::min(mean, sim::SpectrumModel::kFullScale);
        // Six standard deviations leave room for noise over all pixels, and the added 1 allows for
        // whole-number counts where the variance is small.
        ASSERT_NEAR(data->counts[i], expected, 6.0 * std::sqrt(variance) + 1.0) << "pixel " << i;
        brightest = std::max(brightest, data->counts[i]);
    }
    // Guards against a spectrum that is dark throughout, which could meet the bounds above if the
    // model itself gave low levels.
    EXPECT_GT(brightest, sim::SpectrumModel::kFullScale / 2) << "bright pixels come out bright";
}

// The 5 ms cases stay with moderate light and the 100 ms cases drive pixels into saturation, each
// with averages up to the largest 32-bit number, where a sum or a narrowed count would go wrong.
INSTANTIATE_TEST_SUITE_P(Sim, MeasurementWhereAveragedIsDue,
                         testing::Values(SwappedKindCase{"few_averages", 5.0f, 4},
                                         SwappedKindCase{"most_averages", 5.0f, 4294967295u},
                                         SwappedKindCase{"saturated_many_averages", 100.0f, 70000},
                                         SwappedKindCase{"saturated_most_averages", 100.0f,
                                                         4294967295u}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Responder, AfterTheHangUpNothingIsAnswered) {
    sim::Faults faults;
    faults.hangUpAfterSpectrum = 1;
    Exchange x(withFaults(faults));
    // No Prepare_Measurement is needed, as the defaults apply. The first spectrum already reaches
    // the hang-up count of 1.
    x.send(start(1));
    EXPECT_TRUE(x.responder.hangingUp());
    // Even a request that has nothing to do with the series gets no answer once the line counts as
    // hung up.
    EXPECT_TRUE(x.send(kIdent).transmissions.empty());
}

TEST(Responder, FaultsCanBeChangedBetweenRequests) {
    Exchange x;
    sim::Faults faults;
    faults.silentTo = {0x13};
    x.responder.setFaults(faults);
    EXPECT_TRUE(x.send(kIdent).transmissions.empty());
    // setFaults replaces the whole set, so empty faults bring the normal reply back on the same
    // responder.
    x.responder.setFaults({});
    EXPECT_EQ(x.send(kIdent).transmissions.size(), 1u);
}

}  // namespace
