/*
 * Checks how the simulator's argument list turns into options, or into one exact error message.
 * Each table row carries its own arguments; the parse helper runs them and splits the outcome into
 * a filled command line or an error text. Good rows then run a check of their own on the result,
 * while bad rows compare the message word for word, so rewording an error in the parser means
 * changing the table too.
 */
#include "sim/command_line.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Flattens the parser's result for the assertions. Only one of the two outputs is written: error
// on failure, out on success, and the other keeps what the caller put there. The views in args
// point at string literals, so copying the vector is cheap and nothing dangles.
bool parse(std::vector<std::string_view> args, sim::CommandLine& out, std::string& error) {
    auto parsed = sim::parseCommandLine(args);
    if (!parsed) {
        error = parsed.error().message;
        return false;
    }
    out = *std::move(parsed);
    return true;
}

// check holds the expectations of one row, so a row can look at just the fields its arguments
// touch.
struct GoodCase {
    const char* name;
    std::vector<std::string_view> args;
    std::function<void(const sim::CommandLine&)> check;
};

class GoodArguments : public testing::TestWithParam<GoodCase> {};

TEST_P(GoodArguments, SetTheOptions) {
    sim::CommandLine commandLine;
    std::string error;
    // Has to be an ASSERT: after a failed parse commandLine holds only its defaults, and the check
    // would report misleading differences.
    ASSERT_TRUE(parse(GetParam().args, commandLine, error)) << error;
    GetParam().check(commandLine);
}

INSTANTIATE_TEST_SUITE_P(
    Sim, GoodArguments,
    testing::Values(
        GoodCase{"none",
                 {},
                 [](const auto& c) {
                     EXPECT_EQ(c.options.serial, "SPX204817");
                     // Nine characters is also the longest serial accepted; the bad cases refuse
                     // one of ten.
                     EXPECT_EQ(c.options.serial.size(), 9u);
                     EXPECT_EQ(c.options.seed, 1u);
                     EXPECT_FALSE(c.options.realtime);
                     EXPECT_FALSE(c.options.faults.pieceGap) << "the line time of a piece";
                     EXPECT_TRUE(c.linkPath.empty());
                     EXPECT_FALSE(c.help);
                     EXPECT_FALSE(c.version);
                     EXPECT_FALSE(c.options.shutterClosed);
                 }},
        GoodCase{"identity_and_timing",
                 {"--serial", "AB12", "--seed=0x10", "--realtime", "--clock-start", "4294967295",
                  "--link", "dev/ttySIM"},
                 [](const auto& c) {
                     EXPECT_EQ(c.options.serial, "AB12");
                     // The number was given in hex and joined with an equals sign; both this and a
                     // separate argument are accepted. The clock start below is the largest 32-bit
                     // value.
                     EXPECT_EQ(c.options.seed, 16u);
                     EXPECT_TRUE(c.options.realtime);
                     EXPECT_EQ(c.options.clockStartMs, 4294967295u);
                     EXPECT_EQ(c.linkPath, "dev/ttySIM");
                 }},
        GoodCase{
            "silence_by_name_and_code",
            {"--silent-to", "ack", "--silent-to=0x05", "--silent-to", "identification"},
            [](const auto& c) {
                // Repeating the option adds to the set instead of replacing it, and a request can
                // be given by name or by code: ack is C0 and identification is 13.
                EXPECT_EQ(c.options.faults.silentTo, (std::set<std::uint8_t>{0x05, 0x13, 0xC0}));
            }},
        GoodCase{"reply_faults",
                 {"--wrong-code", "prepare", "--wrong-code=start=0xB0", "--extra-bytes", "start=3",
                  "--noise-before", "spectrum=17", "--short-reply", "identification",
                  "--short-reply", "configuration=100"},
                 [](const auto& c) {
                     const sim::Faults& f = c.options.faults;
                     // A reply name alone takes the default code. With --wrong-code=start=0xB0 the
                     // first equals sign ends the option name and the second separates reply from
                     // code.
                     EXPECT_EQ(f.wrongCode.at(sim::Reply::Prepare), sim::kDefaultWrongCode);
                     EXPECT_EQ(f.wrongCode.at(sim::Reply::Start), 0xB0);
                     EXPECT_EQ(f.extraBytes.at(sim::Reply::Start), 3u);
                     EXPECT_EQ(f.noiseBefore.at(sim::Reply::Spectrum), 17u);
                     // Without a count the reply is cut by one byte; the next line has an explicit
                     // 100.
                     EXPECT_EQ(f.shortBy.at(sim::Reply::Identification), 1u);
                     EXPECT_EQ(f.shortBy.at(sim::Reply::Configuration), 100u);
                 }},
        GoodCase{"series_faults",
                 {"--pieces", "1", "--piece-gap-us", "50", "--echo-averages", "65535",
                  "--swap-spectrum-kind", "--omit-start-reply", "--hang-up-after", "0",
                  "--linger-ms", "10"},
                 [](const auto& c) {
                     const sim::Faults& f = c.options.faults;
                     EXPECT_EQ(f.pieceSize, 1u);
                     EXPECT_EQ(f.pieceGap, 50us);
                     // The largest value allowed here; 65536 is among the bad cases.
                     EXPECT_EQ(f.echoAverages, 65535);
                     EXPECT_TRUE(f.swapSpectrumKind);
                     EXPECT_TRUE(f.omitStartReply);
                     EXPECT_EQ(f.hangUpAfterSpectrum, 0u);
                     EXPECT_EQ(f.hangUpLinger, 10ms);
                 }},
        GoodCase{"shutter_closed",
                 {"--shutter", "closed"},
                 [](const auto& c) { EXPECT_TRUE(c.options.shutterClosed); }},
        GoodCase{"shutter_open",
                 {"--shutter=open"},
                 [](const auto& c) { EXPECT_FALSE(c.options.shutterClosed); }},
        GoodCase{"help", {"--help"}, [](const auto& c) { EXPECT_TRUE(c.help); }},
        GoodCase{"version", {"--version"}, [](const auto& c) { EXPECT_TRUE(c.version); }}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadCase {
    const char* name;
    std::vector<std::string_view> args;
    const char* error;
};

class BadArguments : public testing::TestWithParam<BadCase> {};

TEST_P(BadArguments, AreRefusedWithAReason) {
    sim::CommandLine commandLine;
    std::string error;
    EXPECT_FALSE(parse(GetParam().args, commandLine, error));
    EXPECT_EQ(error, GetParam().error);
}

// The numeric rows sit just past a limit: 12a has a trailing letter, 65536 is one more than 16
// bits hold, and 18446744073709551616 is 2 to the power of 64. The names depend on the option: ack
// is fine for --silent-to but is no reply that can get extra bytes, and spectrum is a reply, not a
// request. --noise-before needs its count, unlike --short-reply. A bad value is quoted whole, name
// and count together.
INSTANTIATE_TEST_SUITE_P(
    Sim, BadArguments,
    testing::Values(
        BadCase{"unknown_option", {"--bogus"}, "unknown option: --bogus"},
        BadCase{"positional", {"/dev/ttyS0"}, "unknown option: /dev/ttyS0"},
        BadCase{"missing_value", {"--seed"}, "--seed needs a value"},
        BadCase{"not_a_number", {"--seed", "12a"}, "bad value for --seed: '12a'"},
        BadCase{"negative", {"--pieces", "-1"}, "bad value for --pieces: '-1'"},
        BadCase{"too_big", {"--echo-averages", "65536"}, "bad value for --echo-averages: '65536'"},
        BadCase{"beyond_64_bits",
                {"--seed", "18446744073709551616"},
                "bad value for --seed: '18446744073709551616'"},
        BadCase{
            "serial_too_long", {"--serial", "ABCDEFGHIJ"}, "bad value for --serial: 'ABCDEFGHIJ'"},
        BadCase{
            "unknown_reply", {"--extra-bytes", "ack=3"}, "bad value for --extra-bytes: 'ack=3'"},
        BadCase{
            "count_missing", {"--noise-before", "start"}, "bad value for --noise-before: 'start'"},
        BadCase{"unknown_request",
                {"--silent-to", "spectrum"},
                "bad value for --silent-to: 'spectrum'"},
        BadCase{"flag_with_value", {"--realtime=1"}, "--realtime takes no value"},
        BadCase{"shutter_state", {"--shutter", "half"}, "bad value for --shutter: 'half'"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
