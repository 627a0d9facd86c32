#include "sim/instrument.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <optional>

#include "link/receiver.hpp"
#include "sim/spectrum.hpp"
#include "tests/sim/raw_host.hpp"
#include "tests/support/scripted_device.hpp"

namespace {

using simtest::Bytes;
using simtest::eventually;
using simtest::RawHost;
using simtest::wire;
using testsupport::toHex;
using namespace std::chrono_literals;

sim::Options withFaults(const sim::Faults& faults) {
    sim::Options o;
    o.faults = faults;
    return o;
}

// A running instrument with a raw host on its slave side.
struct Bench {
    explicit Bench(sim::Options options = {}) : instrument(std::move(options)) {
        const auto result = instrument.start();
        started = result.has_value();
        EXPECT_TRUE(started) << result.error().message;
        host = std::make_unique<RawHost>(instrument.slavePath());
        EXPECT_TRUE(host->isOpen());
    }
    sim::Instrument instrument;
    bool started = false;
    std::unique_ptr<RawHost> host;
};

TEST(Instrument, AnswersOnItsPseudoTerminal) {
    Bench b;
    struct stat st {};
    ASSERT_EQ(::stat(b.instrument.slavePath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_TRUE(b.instrument.running());

    b.host->send(protocol::GetIdentification());
    const Bytes expected = wire(protocol::BuildIdentificationReply("SPX204817"));
    EXPECT_EQ(toHex(b.host->read(expected.size())), toHex(expected));
    EXPECT_EQ(b.instrument.statistics().framesByCode.at(0x13), 1u);
}

TEST(Instrument, ASecondStartIsRefusedAndTheFirstServesOn) {
    Bench b;
    const auto again = b.instrument.start();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "the instrument was already started");
    EXPECT_TRUE(b.instrument.running());
    b.host->send(protocol::PrepareMeasurement(5.0f, 1));
    const Bytes expected = wire(protocol::BuildPrepareReply());
    EXPECT_EQ(toHex(b.host->read(expected.size())), toHex(expected));
}

// When piece k of a reply in pieces is due after the first, unpaced.
struct PieceScheduleCase {
    const char* name;
    std::size_t pieceSize;
    std::optional<std::chrono::microseconds> pieceGap;
    std::uint64_t piece;
    std::chrono::nanoseconds due;
};

class PieceSchedule : public testing::TestWithParam<PieceScheduleCase> {};

TEST_P(PieceSchedule, KeepsItsGapsFromTheFirstPiece) {
    sim::Faults faults;
    faults.pieceSize = GetParam().pieceSize;
    faults.pieceGap = GetParam().pieceGap;
    EXPECT_EQ(sim::pieceDue(faults, GetParam().piece), GetParam().due);
}

// A byte takes 10 bits at 115200 baud: 86,805.55 ns.
INSTANTIATE_TEST_SUITE_P(
    Sim, PieceSchedule,
    testing::Values(PieceScheduleCase{"first", 1, std::nullopt, 0, 0ns},
                    PieceScheduleCase{"byte_after_byte", 1, std::nullopt, 1, 86805ns},
                    PieceScheduleCase{"no_rounding_adds_up", 1, std::nullopt, 115200, 10s},
                    PieceScheduleCase{"twelve_bytes", 12, std::nullopt, 3, 3125000ns},
                    PieceScheduleCase{"gap_given", 1, 100us, 3, 300us},
                    PieceScheduleCase{"gap_given_for_large_pieces", 4096, 2ms, 2, 4ms},
                    PieceScheduleCase{"no_gap", 7, 0us, 50, 0ns}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PieceDue, ByteAfterByteTheConfigurationReplyTakesItsLineTime) {
    sim::Faults faults;
    faults.pieceSize = 1;
    const Bytes reply = wire(protocol::BuildConfigurationReply(sim::defaultCoefficients()));
    const auto lastDue = sim::pieceDue(faults, reply.size() - 1);
    const auto lineTime = reply.size() * sim::kByteTime;
    EXPECT_LE(lastDue, lineTime);
    EXPECT_GT(lastDue, lineTime - 2 * sim::kByteTime);
    EXPECT_LT(lastDue, std::chrono::milliseconds(comlink::ReplyTimeoutMs) * 3 / 5)
        << "well within the host's reply timeout";
}

TEST(Instrument, PiecesOfOneByteBringTheWholeConfigurationReply) {
    sim::Faults faults;
    faults.pieceSize = 1;  // and the gap a byte's line time
    Bench b(withFaults(faults));
    b.host->send(protocol::GetConfiguration());
    const Bytes expected = wire(protocol::BuildConfigurationReply(sim::defaultCoefficients()));
    ASSERT_GE(expected.size(), protocol::ConfigurationReplySize);
    // The deadline only keeps a broken instrument from hanging the test.
    EXPECT_EQ(toHex(b.host->read(expected.size(), 30s)), toHex(expected));
    const sim::Statistics stats = b.instrument.statistics();
    EXPECT_EQ(stats.largestWrite, 1u);
    EXPECT_EQ(stats.writes, expected.size());
}

TEST(Instrument, AStartAfterStopIsRefused) {
    Bench b;
    b.instrument.stop();
    const auto again = b.instrument.start();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "the instrument cannot be started again");
    EXPECT_FALSE(b.instrument.running());
}

TEST(Instrument, IgnoresWhatItCannotMakeSenseOfAndServesOn) {
    Bench b;
    b.host->send(testsupport::hex("10 02 20 00 01 00 02 00 42 00 10 03"));  // unknown code
    const Bytes garbage = testsupport::hex("10 02 00 10 41 ff 10 10 03 10 03 55 10");
    b.host->sendRaw(garbage);
    b.host->send(protocol::PrepareMeasurement(5.0f, 1));
    const Bytes expected = wire(protocol::BuildPrepareReply());
    EXPECT_EQ(toHex(b.host->read(expected.size())), toHex(expected));
    const sim::Statistics stats = b.instrument.statistics();
    EXPECT_EQ(stats.framesIgnored, 1u);
    EXPECT_EQ(stats.framesAbandoned, 1u) << "the frame with DLE 41 in it";
    EXPECT_EQ(stats.framesByCode.at(0x05), 1u);
}

TEST(Instrument, PiecesOfOneByteSplitEveryDoubledDle) {
    sim::Options options;
    options.serial =
        "A\x10"
        "B";
    options.faults.pieceSize = 1;
    options.faults.pieceGap = 100us;
    Bench b(options);
    b.host->send(protocol::GetIdentification());
    const Bytes expected = wire(protocol::BuildIdentificationReply(options.serial));
    ASSERT_EQ(expected.size(), 98u);
    EXPECT_EQ(toHex(b.host->read(expected.size())), toHex(expected));
    const sim::Statistics stats = b.instrument.statistics();
    EXPECT_EQ(stats.largestWrite, 1u);
    EXPECT_EQ(stats.writes, 98u);
}

TEST(Instrument, PiecesKeepTheirSize) {
    sim::Faults faults;
    faults.pieceSize = 7;
    faults.pieceGap = 100us;
    Bench b(withFaults(faults));
    b.host->send(protocol::GetIdentification());
    const Bytes expected = wire(protocol::BuildIdentificationReply("SPX204817"));
    EXPECT_EQ(toHex(b.host->read(expected.size())), toHex(expected));
    const sim::Statistics stats = b.instrument.statistics();
    EXPECT_EQ(stats.largestWrite, 7u);
    EXPECT_EQ(stats.writes, (expected.size() + 6) / 7);
}

TEST(Instrument, FaultsHoldFromTheNextRequestOn) {
    Bench b;
    sim::Faults silent;
    silent.silentTo = {protocol::CodeGetIdentification};
    const Bytes expected = wire(protocol::BuildIdentificationReply("SPX204817"));
    const Bytes prepareReply = wire(protocol::BuildPrepareReply());
    Bytes both = expected;
    both.insert(both.end(), prepareReply.begin(), prepareReply.end());
    for (std::uint64_t round = 1; round <= 300; ++round) {
        b.instrument.setFaults(silent);
        b.host->send(protocol::GetIdentification());
        // The latest faults hold for a request not yet taken: this one has to
        // be taken before the faults change again.
        ASSERT_TRUE(eventually([&] {
            return b.instrument.statistics().framesByCode[protocol::CodeGetIdentification] ==
                   2 * round - 1;
        })) << "round "
            << round;
        b.instrument.setFaults({});
        b.host->send(protocol::GetIdentification());
        b.host->send(protocol::PrepareMeasurement(5.0f, 1));
        // An answer to the silenced request would come first and push the
        // Prepare_Measurement reply out of these bytes.
        ASSERT_EQ(toHex(b.host->read(both.size())), toHex(both)) << "round " << round;
    }
}

TEST(Instrument, ServesTheNextHostAfterOneClosedMidReply) {
    Bench b;
    // The host asks for the large reply and leaves without reading it.
    b.host->send(protocol::GetConfiguration());
    ASSERT_TRUE(eventually([&] { return b.instrument.statistics().bytesWritten > 0; }));
    b.host->close();
    ASSERT_TRUE(eventually([&] { return b.instrument.statistics().hostClosures == 1; }));

    RawHost next(b.instrument.slavePath());
    next.send(protocol::GetIdentification());
    const Bytes expected = wire(protocol::BuildIdentificationReply("SPX204817"));
    EXPECT_EQ(toHex(next.read(expected.size())), toHex(expected))
        << "nothing of the first host's reply is left over";
}

TEST(Instrument, StopsPromptlyWhileTheHostReadsNothing) {
    Bench b;
    for (int i = 0; i < 3; ++i) b.host->send(protocol::GetConfiguration());
    ASSERT_TRUE(eventually([&] { return b.instrument.statistics().bytesWritten > 10000; }));
    // The line is full: the instrument still takes requests meanwhile ...
    b.host->send(protocol::GetIdentification());
    ASSERT_TRUE(eventually([&] { return b.instrument.statistics().framesByCode.contains(0x13); }));
    // ... and stop() does not wait for the reader.
    b.instrument.stop();
    EXPECT_FALSE(b.instrument.running());
    EXPECT_LT(b.instrument.statistics().bytesWritten, 3 * protocol::ConfigurationReplySize);
}

TEST(Instrument, HangsUpAfterTheNthSpectrumOnceItsBytesAreOut) {
    sim::Faults faults;
    faults.hangUpAfterSpectrum = 2;
    faults.hangUpLinger = 50ms;
    Bench b(withFaults(faults));
    b.host->send(protocol::PrepareMeasurement(5.0f, 1));
    ASSERT_EQ(b.host->read(12).size(), 12u);
    b.host->send(protocol::StartMeasurement(5));
    Bytes first = b.host->read(12 + 4148);  // at least, with its stuffing maybe more
    b.host->send(protocol::MeasurementAck());

    Bytes rest;
    ASSERT_TRUE(b.host->waitForHangUp(rest));
    first.insert(first.end(), rest.begin(), rest.end());
    // Start_Measurement reply and two whole spectra, and then nothing.
    const std::vector<Bytes> got = simtest::framesIn(first);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1].size(), protocol::MeasurementDataSize);
    EXPECT_EQ(got[2].size(), protocol::MeasurementDataSize);
    ASSERT_TRUE(eventually([&] { return !b.instrument.running(); }));
    const sim::Statistics stats = b.instrument.statistics();
    EXPECT_TRUE(stats.hungUp);
    EXPECT_EQ(stats.spectraSent, 2u);
    // The kernel may remove the slave's node a moment after the master closes.
    struct stat st {};
    EXPECT_TRUE(eventually([&] { return ::stat(b.instrument.slavePath().c_str(), &st) != 0; }))
        << "the slave side is gone";
}

// The host leaves while the spectrum after which the instrument is to hang up
// has not gone out yet.
struct EarlyLeaveCase {
    const char* name;
    bool realtime;
    std::size_t pieceSize;
    std::chrono::microseconds pieceGap;
    float integrationTime;
};

class HostLeavesBeforeTheLastSpectrum : public testing::TestWithParam<EarlyLeaveCase> {};

TEST_P(HostLeavesBeforeTheLastSpectrum, HangsUpAtOnce) {
    const EarlyLeaveCase& c = GetParam();
    sim::Options options;
    options.realtime = c.realtime;
    options.faults.pieceSize = c.pieceSize;
    options.faults.pieceGap = c.pieceGap;
    options.faults.hangUpAfterSpectrum = 1;
    Bench b(options);
    b.host->send(protocol::PrepareMeasurement(c.integrationTime, 1));
    ASSERT_EQ(b.host->read(12).size(), 12u);
    b.host->send(protocol::StartMeasurement(2));
    ASSERT_EQ(toHex(b.host->read(12)), toHex(wire(protocol::BuildStartReply())));
    b.host->close();

    ASSERT_TRUE(eventually([&] { return !b.instrument.running(); }))
        << "the hang-up was due after the spectrum, and nobody is left to read it";
    const sim::Statistics stats = b.instrument.statistics();
    EXPECT_TRUE(stats.hungUp);
    EXPECT_EQ(stats.spectraSent, 0u);
    // The kernel may remove the slave's node a moment after the master closes.
    struct stat st {};
    EXPECT_TRUE(eventually([&] { return ::stat(b.instrument.slavePath().c_str(), &st) != 0; }))
        << "the slave side is gone";
}

INSTANTIATE_TEST_SUITE_P(Sim, HostLeavesBeforeTheLastSpectrum,
                         testing::Values(
                             // Pieces of the Start_Measurement reply's size: the reply goes in one,
                             // the spectrum's second piece a minute after its first.
                             EarlyLeaveCase{"while_the_spectrum_is_written", false,
                                            protocol::StartReplySize, 60s, 5.0f},
                             // A minute's exposure before the spectrum.
                             EarlyLeaveCase{"during_the_exposure", true, 0, 1ms, 60000.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Instrument, RealtimeTakesTheExposureAndTheLineTime) {
    sim::Options options;
    options.realtime = true;
    Bench b(options);
    b.host->send(protocol::PrepareMeasurement(20.0f, 2));
    ASSERT_EQ(b.host->read(12).size(), 12u);
    const auto sent = std::chrono::steady_clock::now();
    b.host->send(protocol::StartMeasurement(1));
    const Bytes reply = b.host->read(12);
    ASSERT_EQ(reply.size(), 12u);
    const Bytes spectrum = b.host->read(protocol::AveragedDataSize);
    ASSERT_EQ(spectrum.size(), protocol::AveragedDataSize);
    // Both averages of 20 ms, then at least 8282 bytes at 10 bits and 115200 baud.
    const auto lineTime =
        std::chrono::microseconds(protocol::AveragedDataSize * 10'000'000 / 115200);
    // (The last byte leaves one byte time after the first starts. A host that
    // reads its first bytes late sees a shorter spread, so the spread is only
    // held to half the line time: an unpaced reply spreads over a few ms.)
    EXPECT_GE(b.host->lastByteAt() - sent, 40ms + lineTime - 1ms);
    EXPECT_GE(b.host->lastByteAt() - b.host->firstByteAt(), lineTime / 2);
}

// A wait that fails as the kernel's can, here for want of memory.
int failingPoll(pollfd*, nfds_t, const timespec*, const sigset_t*) {
    errno = ENOMEM;
    return -1;
}

TEST(Instrument, AFailedWaitEndsItsThreadClosesTheLineAndSaysSo) {
    sim::Instrument instrument;
    instrument.setPollFunction(failingPoll);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(instrument.start());
    const std::string slave = instrument.slavePath();
    const bool ended = eventually([&] { return !instrument.running(); });
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended) << "the instrument still counts as running";
    EXPECT_EQ(instrument.statistics().failure, "ppoll: Cannot allocate memory");
    EXPECT_NE(said.find("simulated instrument: stopped, its wait on the line failed: ppoll: "
                        "Cannot allocate memory\n"),
              std::string::npos)
        << said;
    // The kernel may remove the slave's node a moment after the master closes.
    struct stat st {};
    EXPECT_TRUE(eventually([&] { return ::stat(slave.c_str(), &st) != 0; }))
        << "the line is closed as in a hang-up";
    instrument.stop();
    EXPECT_FALSE(instrument.running());
}

// Interrupted on every other call; the real wait otherwise.
std::atomic<int> pollCalls{0};
int interruptedPoll(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask) {
    if (pollCalls.fetch_add(1) % 2 == 0) {
        errno = EINTR;
        return -1;
    }
    return ::ppoll(fds, count, timeout, mask);
}

TEST(Instrument, AnInterruptedWaitIsMadeAgain) {
    sim::Instrument instrument;
    instrument.setPollFunction(interruptedPoll);
    ASSERT_TRUE(instrument.start());
    RawHost host(instrument.slavePath());
    host.send(protocol::GetIdentification());
    const Bytes expected = wire(protocol::BuildIdentificationReply("SPX204817"));
    EXPECT_EQ(toHex(host.read(expected.size())), toHex(expected));
    EXPECT_TRUE(instrument.running());
    EXPECT_GT(pollCalls.load(), 1);
    EXPECT_TRUE(instrument.statistics().failure.empty());
}

TEST(Instrument, KeepsTheLatestAckTimesAndCountsEveryAck) {
    sim::Options options;
    options.ackTimesKept = 3;
    Bench b(options);
    std::vector<sim::Statistics::TimePoint> latest;
    for (std::uint64_t n = 1; n <= 5; ++n) {
        b.host->send(protocol::MeasurementAck());
        ASSERT_TRUE(eventually([&] {
            return b.instrument.statistics().framesByCode[protocol::CodeMeasurementAck] == n;
        }));
        latest.push_back(b.instrument.statistics().ackTimes.back());
    }
    const sim::Statistics stats = b.instrument.statistics();
    const std::vector<sim::Statistics::TimePoint> kept(stats.ackTimes.begin(),
                                                       stats.ackTimes.end());
    EXPECT_EQ(kept, std::vector<sim::Statistics::TimePoint>(latest.begin() + 2, latest.end()));
}

}  // namespace
