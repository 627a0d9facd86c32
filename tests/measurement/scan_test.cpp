// Start Scan against a scripted instrument: what is sent, what is shown, in
// which order, and how every failure row and edge of the series is handled.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "tests/measurement/case_name.hpp"
#include "tests/measurement/sequence_fixture.hpp"

namespace measurementtest {
namespace {

using testsupport::hex;

// The codes select which frame a scripted answer belongs to. Answers given to the same code are
// used one per frame, in the order they were scripted.
constexpr std::uint8_t kPrepare = protocol::CodePrepareMeasurement;
constexpr std::uint8_t kStart = protocol::CodeStartMeasurement;
constexpr std::uint8_t kAck = protocol::CodeMeasurementAck;

// This is the message as stored. Pass it through wire() before scripting it, since that is where
// stuffing is applied.
Bytes prepareReply() {
    return protocol::BuildPrepareReply();
}
Bytes startReply() {
    return protocol::BuildStartReply();
}

// The connection is made with the default coefficients, so pixel i lies at 300 + 0.25 i nm in
// these tests. A fatal failure in SetUp keeps the test body from running.
class Scan : public SequenceTest {
  protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(connect()); }
};

// A series of one has only a last spectrum, and the last one is not acknowledged, so exactly two
// frames leave the host.
TEST_F(Scan, OneMeasurementPlotsTheSpectrumAndSendsNoAck) {
    answer(kPrepare, wire({prepareReply()}));
    answer(kStart, wire({startReply(), measurementData(256)}));

    // The call returns when the whole series is over, so every answer has to be scripted before
    // it.
    measurement.RunScanSequence();

    const auto& frames = harness.device.frames;
    // Index 0 is the prepare frame: the frames of the connection made in SetUp are not in this
    // list.
    ASSERT_EQ(frames.size(), 2u);
    // The 2B at offset 6 counts the bytes between the eight-byte header and the closing 10 03: 43,
    // which makes 53 in all. The code 05 stands at offset 8, 40 A0 00 00 is the integration time
    // 5.0 as a big-endian float32, and the 01 at offset 25 is the number of averages.
    EXPECT_EQ(frames[0], hex("10 02 20 00 01 00 2B 00 05 00 00 00 07 FF 40 A0 00 00 00 00 00 00"
                             " 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
                             " 00 00 00 00 00 00 00 10 03"));
    // Same layout with four counted bytes. The last of them, 01, is the number of measurements
    // asked for.
    EXPECT_EQ(frames[1], hex("10 02 20 00 01 00 04 00 06 00 00 01 10 03"));

    const QList<QPointF> shown = chart.spectrum();
    ASSERT_EQ(shown.size(), protocol::PixelCount);
    for (int i = 0; i < protocol::PixelCount; ++i) {
        // QPointF compares approximately, which absorbs rounding in the wavelength. The ASSERT
        // stops at the first wrong pixel and prints its index instead of reporting up to 2048
        // failures.
        ASSERT_EQ(shown[i], QPointF(300.0 + 0.25 * i, 100.0 + 3.0 * i)) << i;
    }
    EXPECT_TRUE(harness.messages.shown.isEmpty());
    // The log fixes the order: both buttons go off before anything is shown, the timestamp comes
    // before its points, and the buttons return last. The number behind "spectrum" is the count of
    // points drawn.
    EXPECT_EQ(panel.log, QStringList({"open off", "startScan off", "timestamp 256", "spectrum 2048",
                                      "open on", "startScan on"}));
}

// The receiver is cleared before each Measurement_Ack, so bytes behind a
// spectrum never shift the next one; every spectrum but the last is acknowledged
// after a 1 ms pause.
TEST_F(Scan, ASeriesAcknowledgesEverySpectrumButTheLast) {
    panel.measurementsText = QStringLiteral("3");
    const Bytes junk(100, 0x55);
    answer(kPrepare, wire({prepareReply()}));
    answer(kStart, join(wire({startReply(), measurementData(0xFFFFFFFF)}), junk));
    answer(kAck, join(wire({measurementData(0x80000000, 7, 1)}), junk));
    answer(kAck, wire({measurementData(0x00000100, 9, 2)}));

    std::vector<std::uint64_t> ackSentAt;
    // The init-capture copies the fixture's handler before the assignment replaces it. Without the
    // call to inner(f) the scripted answers would no longer be sent and each wait would time out.
    harness.device.onFrame = [this, inner = harness.device.onFrame, &ackSentAt](const Bytes& f) {
        if (f.at(protocol::CodeOffset) == kAck) {
            // Stores how many spectra the chart had shown when the acknowledgement arrived. The
            // expected {1, 2} proves that each one goes out only after the spectrum before it has
            // been drawn.
            ackSentAt.push_back(static_cast<std::uint64_t>(chart.spectraShown()));
        }
        inner(f);
    };
    measurement.RunScanSequence();

    EXPECT_EQ(sentCodes(), (std::vector<std::uint8_t>{kPrepare, kStart, kAck, kAck}));
    EXPECT_EQ(harness.device.frames[2], hex("10 02 21 00 01 00 02 00 C0 00 10 03"));
    // The last counted byte is 03 here, following the measurements field.
    EXPECT_EQ(harness.device.frames[1], hex("10 02 20 00 01 00 04 00 06 00 00 03 10 03"));
    EXPECT_EQ(ackSentAt, (std::vector<std::uint64_t>{1, 2}));
    // The panel shows the 32-bit timestamp as a signed number: 0xFFFFFFFF becomes -1 and
    // 0x80000000 becomes -2147483648.
    EXPECT_EQ(timestampsShown(), QStringList({"-1", "-2147483648", "256"}));
    EXPECT_EQ(chart.spectraShown(), 3);
    // The chart holds the latest spectrum only. The third was scripted with counts 9 + 2i, so it
    // runs from 9 at pixel 0 to 4103 at pixel 2047.
    EXPECT_EQ(chart.spectrum().front(), QPointF(300.0, 9.0));
    EXPECT_EQ(chart.spectrum().back(), QPointF(300.0 + 0.25 * 2047, 9.0 + 2.0 * 2047));
    EXPECT_TRUE(harness.messages.shown.isEmpty());
}

TEST_F(Scan, AveragedDataIsPlottedAsTheMean) {
    panel.averagesText = QStringLiteral("2");
    answer(kPrepare, wire({prepareReply()}));
    answer(kStart, wire({startReply(), averagedData(5, 2, 0xFFFFFFFF)}));

    measurement.RunScanSequence();

    ASSERT_EQ(chart.spectrum().size(), protocol::PixelCount);
    // 4294967295 / 2 = 2147483647.5. The half would be lost in an integer division, and a float32
    // would round to 2147483648, so this value pins the mean to double precision.
    for (const QPointF& p : chart.spectrum()) ASSERT_EQ(p.y(), 2147483647.5);
    // The low byte of the averages field in the prepare frame, which was 01 for a single average.
    EXPECT_EQ(harness.device.frames[0][25], 0x02);
    EXPECT_TRUE(harness.messages.shown.isEmpty());
}

// The timestamp comes before the box, the points after it.
TEST_F(Scan, AnAveragesMismatchIsReportedAndTheSpectrumStillShown) {
    panel.averagesText = QStringLiteral("3");
    answer(kPrepare, wire({prepareReply()}));
    // Three averages are requested but the instrument echoes 4, which is what raises the box.
    answer(kStart, wire({startReply(), averagedData(7, 4, 300)}));

    measurement.RunScanSequence();

    EXPECT_EQ(panel.log, QStringList({"open off", "startScan off", "timestamp 7",
                                      "box Error in Number of Averages", "spectrum 2048", "open on",
                                      "startScan on"}));
    // 300 / 3 = 100: the sum is divided by the number requested. Dividing by the echoed 4 would
    // give 75.
    EXPECT_EQ(chart.spectrum().front().y(), 100.0);
}

// With one average the wait ends at 4148 bytes; an Averaged_Data message is
// then taken whole, and what has not arrived yet reads as zero.
TEST_F(Scan, AveragedDataWithOneAverageIsTakenBeforeItHasFullyArrived) {
    panel.averagesText = QStringLiteral("1");
    // The four bytes of each sum differ, so a wrong byte order would change the plotted value.
    // None of them is 0x10, the byte that opens the frame markers.
    const Bytes spectrum = averagedData(7, 1, 0x01020304);
    ASSERT_EQ(wire({spectrum}), spectrum);  // nothing to stuff, so bytes count as stored
    Bytes first = wire({startReply()});
    // The first burst ends exactly where the wait is satisfied, at byte 4148 of the spectrum. The
    // rest is left for a second burst, so it is still outstanding when the message is read.
    first.insert(first.end(), spectrum.begin(), spectrum.begin() + 4148);
    answer(kPrepare, wire({prepareReply()}));
    answerInBursts(kStart, {first, Bytes(spectrum.begin() + 4148, spectrum.end())});

    measurement.RunScanSequence();

    const QList<QPointF> shown = chart.spectrum();
    ASSERT_EQ(shown.size(), protocol::PixelCount);
    // Sum i starts at offset 88 + 4i, so pixel 1014 occupies 4144 to 4147, the last four bytes of
    // the first burst. 0x01020304 is 16909060, and the mean over one average leaves it unchanged.
    EXPECT_EQ(shown[1014].y(), 16909060.0);  // sum at 4144..4147: arrived
    EXPECT_EQ(shown[1015].y(), 0.0);         // sum at 4148..4151: not yet
    EXPECT_EQ(shown[2047].y(), 0.0);
    EXPECT_TRUE(harness.messages.shown.isEmpty());
}

// A mean over zero averages would divide by zero, so the sums are drawn undivided. The echo of 0
// equals the number requested, hence no box.
TEST_F(Scan, ZeroAveragesPlotTheSumsOfAveragedData) {
    panel.averagesText = QStringLiteral("0");
    answer(kPrepare, wire({prepareReply()}));
    answer(kStart, wire({startReply(), averagedData(7, 0, 1000)}));

    measurement.RunScanSequence();

    ASSERT_EQ(chart.spectrum().size(), protocol::PixelCount);
    for (const QPointF& p : chart.spectrum()) ASSERT_EQ(p.y(), 1000.0);
    EXPECT_TRUE(harness.messages.shown.isEmpty());
}

// One set of coefficients that gives NaN or out-of-range wavelengths for some or all of the
// pixels.
struct NonFiniteCase {
    const char* name;
    protocol::WavelengthCoefficients coef;
    std::vector<double> xs;  ///< the wavelengths of the points that remain
};

// Each case needs its own coefficients, so the test body connects, rather than SetUp as in Scan.
class NonFiniteWavelength : public SequenceTest,
                            public testing::WithParamInterface<NonFiniteCase> {};

TEST_P(NonFiniteWavelength, PointsAreLeftOutButTheTimestampIsShown) {
    const auto& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(connect(c.coef));
    answer(kPrepare, wire({prepareReply()}));
    answer(kStart, wire({startReply(), measurementData(42)}));

    measurement.RunScanSequence();

    EXPECT_EQ(panel.timestamp, QStringLiteral("42"));
    // The spectrum counts as shown even when no point survives, as in the "nan" case.
    EXPECT_EQ(chart.spectraShown(), 1);
    std::vector<double> xs;
    for (const QPointF& p : chart.spectrum()) xs.push_back(p.x());
    // An exact comparison, in pixel order: it fails on a point too many as well as on one missing.
    EXPECT_EQ(xs, c.xs);
}

// At pixel 1 the wavelength is 1e38, still below the float32 limit of about 3.4e38; at pixel 2 it
// would be 16e38. The expected value is written double(1e38f) because the float32 nearest to 1e38
// differs from the double 1e38. A NaN in the constant term spoils each pixel, so that list is
// empty.
INSTANTIATE_TEST_SUITE_P(
    Measurement, NonFiniteWavelength,
    testing::Values(
        // 1e38 * x^4 leaves the float32 range from pixel 2 on.
        NonFiniteCase{"beyond_float32", {0.0f, 0.0f, 0.0f, 0.0f, 1e38f}, {0.0, double(1e38f)}},
        NonFiniteCase{
            "nan", {std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f, 0.0f, 0.0f}, {}}),
    caseName<NonFiniteCase>);

// One row of the failure table: what the instrument does, and what the
// operator sees and the instrument receives as a result.
struct ScanCase {
    const char* name;
    // Text for the measurements and averages fields, entered as an operator would type it.
    const char* measurements;
    const char* averages;
    // Scripts the instrument through the fixture. It runs after the connection is made, so it
    // deals with the scan alone.
    std::function<void(SequenceTest&)> script;
    // Every box expected, in order; an empty list means the failure passes without one.
    QStringList boxes;
    std::vector<std::uint8_t> sent;
    // One entry per spectrum shown, so a lost spectrum appears here as a gap.
    QStringList timestamps;
};

class ScanFailure : public SequenceTest, public testing::WithParamInterface<ScanCase> {};

TEST_P(ScanFailure, IsReportedAndTheSeriesGoesOn) {
    const auto& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(connect());
    panel.measurementsText = QString::fromLatin1(c.measurements);
    panel.averagesText = QString::fromLatin1(c.averages);
    // This must follow connect(): the write-failure row counts from the writes already made, and
    // an earlier call would make the connection fail instead.
    c.script(*this);

    measurement.RunScanSequence();

    EXPECT_EQ(harness.messages.shown, c.boxes);
    EXPECT_EQ(sentCodes(), c.sent);
    EXPECT_EQ(timestampsShown(), c.timestamps);
    // Whatever went wrong in the row, both buttons have to be back and the sequence over, or the
    // operator could not start another scan.
    EXPECT_TRUE(panel.startScan);
    EXPECT_TRUE(panel.open);
    EXPECT_FALSE(measurement.sequenceRunning());
}

// n must not exceed bytes.size(), because the end iterator is not checked.
Bytes firstBytes(const Bytes& bytes, std::size_t n) {
    return Bytes(bytes.begin(), bytes.begin() + n);
}

// In these rows a code without a scripted answer stands for silence. A rejected reply shows its
// box but does not end the scan, so the start command is still expected after a failed prepare.
INSTANTIATE_TEST_SUITE_P(
    Measurement, ScanFailure,
    testing::Values(ScanCase{"prepare_reply_missing",
                             "1",
                             "1",
                             [](SequenceTest& t) {
                                 t.answer(kStart, wire({startReply(), measurementData(1)}));
                             },
                             {"Error in Prepare_Measurement"},
                             {kPrepare, kStart},
                             {"1"}},
                    ScanCase{"prepare_reply_short",
                             "1",
                             "1",
                             [](SequenceTest& t) {
                                 // One byte short of the 12-byte reply.
                                 t.answer(kPrepare, firstBytes(wire({prepareReply()}), 11));
                                 t.answer(kStart, wire({startReply(), measurementData(1)}));
                             },
                             {"Error in Prepare_Measurement"},
                             {kPrepare, kStart},
                             {"1"}},
                    ScanCase{"prepare_reply_followed_by_more",
                             "1",
                             "1",
                             [](SequenceTest& t) {
                                 // One byte too many is rejected as well: the prepare reply has to
                                 // match in length exactly, since nothing else is due at that
                                 // point.
                                 t.answer(kPrepare, join(wire({prepareReply()}), Bytes{0x00}));
                                 t.answer(kStart, wire({startReply(), measurementData(1)}));
                             },
                             {"Error in Prepare_Measurement"},
                             {kPrepare, kStart},
                             {"1"}},
                    ScanCase{"prepare_reply_wrong_code",
                             "1",
                             "1",
                             [](SequenceTest& t) {
                                 t.answer(kPrepare, wire({reply(0x86, 12)}));
                                 t.answer(kStart, wire({startReply(), measurementData(1)}));
                             },
                             {"Error in Prepare_Measurement"},
                             {kPrepare, kStart},
                             {"1"}},
                    ScanCase{"start_reply_missing_spectrum_found_at_offset_0",
                             "1",
                             "1",
                             [](SequenceTest& t) {
                                 t.answer(kPrepare, wire({prepareReply()}));
                                 // The front of the spectrum is read as the start reply and
                                 // rejected. After a rejection the spectrum is looked for at
                                 // offset 0 instead of behind the reply, which is where this one
                                 // lies, so it is still shown.
                                 t.answer(kStart, wire({measurementData(2)}));
                             },
                             {"Error in Start_Measurement"},
                             {kPrepare, kStart},
                             {"2"}},
                    ScanCase{"start_reply_short",
                             "1",
                             "1",
                             [](SequenceTest& t) {
                                 t.answer(kPrepare, wire({prepareReply()}));
                                 // Two waits fail here, but only the reply has a box. The missing
                                 // spectrum leaves nothing but an empty timestamp list.
                                 t.answer(kStart, firstBytes(wire({startReply()}), 11));
                             },
                             {"Error in Start_Measurement"},
                             {kPrepare, kStart},
                             {}},
                    ScanCase{"start_reply_wrong_code_stands_where_the_spectrum_is_looked_for",
                             "2",
                             "1",
                             [](SequenceTest& t) {
                                 t.answer(kPrepare, wire({prepareReply()}));
                                 // The rejected reply stays at offset 0, and its code is not a
                                 // spectrum's, so spectrum 3 behind it is lost without a box. The
                                 // next acknowledgement starts with a cleared receiver, and 4 is
                                 // read normally.
                                 t.answer(kStart, wire({reply(0x87, 12), measurementData(3)}));
                                 t.answer(kAck, wire({measurementData(4)}));
                             },
                             {"Error in Start_Measurement"},
                             {kPrepare, kStart, kAck},
                             {"4"}},
                    // A rejected reply whose code is 0xB0 is taken as the first 12 bytes of
                    // a spectrum: its timestamp is its end marker and the next start marker.
                    ScanCase{"start_reply_with_spectrum_code",
                             "1",
                             "1",
                             [](SequenceTest& t) {
                                 t.answer(kPrepare, wire({prepareReply()}));
                                 // The four bytes are 10 03 10 02, and 0x10031002 is 268636162.
                                 t.answer(kStart, wire({reply(0xB0, 12), measurementData(3)}));
                             },
                             {"Error in Start_Measurement"},
                             {kPrepare, kStart},
                             {"268636162"}},
                    ScanCase{"spectrum_times_out_mid_series",
                             "3",
                             "1",
                             [](SequenceTest& t) {
                                 t.answer(kPrepare, wire({prepareReply()}));
                                 t.answer(kStart, wire({startReply(), measurementData(1)}));
                                 // The empty answer uses up the first acknowledgement's turn, so
                                 // spectrum 3 goes to the second. The series moves on after the
                                 // timeout without a box.
                                 t.answer(kAck, {});
                                 t.answer(kAck, wire({measurementData(3)}));
                             },
                             {},
                             {kPrepare, kStart, kAck, kAck},
                             {"1", "3"}},
                    ScanCase{"spectrum_with_another_code_is_ignored",
                             "2",
                             "1",
                             [](SequenceTest& t) {
                                 t.answer(kPrepare, wire({prepareReply()}));
                                 // 4148 bytes are enough to end the wait with one average, so this
                                 // is dropped for its code and not for its length.
                                 t.answer(kStart, wire({startReply(), reply(0xB2, 4148)}));
                                 t.answer(kAck, wire({measurementData(5)}));
                             },
                             {},
                             {kPrepare, kStart, kAck},
                             {"5"}},
                    ScanCase{"measurement_data_while_averaging_times_out",
                             "1",
                             "2",
                             [](SequenceTest& t) {
                                 t.answer(kPrepare, wire({prepareReply()}));
                                 // With two averages the wait is for the longer averaged message.
                                 // The 4148 bytes of a single exposure never fill it, so timestamp
                                 // 6 is not shown although the spectrum arrived whole.
                                 t.answer(kStart, wire({startReply(), measurementData(6)}));
                             },
                             {},
                             {kPrepare, kStart},
                             {}},
                    ScanCase{"averages_beyond_16_bits_never_match_the_echo",
                             "2",
                             "65536",
                             [](SequenceTest& t) {
                                 t.answer(kPrepare, wire({prepareReply()}));
                                 // 65536 is 0x10000, whose low 16 bits are 0, so the echo is 0 and
                                 // differs from the requested number. Each spectrum raises its own
                                 // box and is still shown.
                                 t.answer(kStart, wire({startReply(), averagedData(7, 0, 65536)}));
                                 t.answer(kAck, wire({averagedData(8, 0, 65536)}));
                             },
                             {"Error in Number of Averages", "Error in Number of Averages"},
                             {kPrepare, kStart, kAck},
                             {"7", "8"}},
                    ScanCase{"silent_instrument",
                             "1",
                             "1",
                             [](SequenceTest&) {},
                             {"Error in Prepare_Measurement", "Error in Start_Measurement"},
                             {kPrepare, kStart},
                             {}},
                    ScanCase{"writes_fail",
                             "2",
                             "1",
                             [](SequenceTest& t) {
                                 // Bytes are written one per call and the prepare frame has 53, so
                                 // the failure falls inside that frame. Later writes fail too,
                                 // giving one write box each for prepare, start and
                                 // acknowledgement, and no complete frame reaches the instrument.
                                 t.harness.device.failWriteAt = t.harness.device.writeCalls + 20;
                             },
                             {"Error 0 in _ComWrite", "Error in Prepare_Measurement",
                              "Error 0 in _ComWrite", "Error in Start_Measurement",
                              "Error 0 in _ComWrite"},
                             {},
                             {}}),
    caseName<ScanCase>);

// The scan's boxes carry their reasons; a box shown by no sequence has none.
TEST_F(Scan, EveryBoxCarriesItsReason) {
    std::vector<measurement::Reason> reasons;
    // The reason is read while the box is up. value() throws if there is none, so a scan box
    // without a reason cannot pass unnoticed.
    onShow = [&](const QString&) { reasons.push_back(measurement.reasonShown().value()); };
    panel.measurementsText = QStringLiteral("0");
    measurement.RunScanSequence();
    panel.measurementsText = QStringLiteral("1");
    measurement.RunScanSequence();  // silent
    panel.averagesText = QStringLiteral("2");
    answer(kPrepare, wire({prepareReply()}));
    // Two averages requested and 3 echoed, for the averages box.
    answer(kStart, wire({startReply(), averagedData(7, 3, 2)}));
    measurement.RunScanSequence();
    // The very next write fails. With one measurement there is no acknowledgement, so this run
    // adds four reasons: a failed write and a refused reply for each of the two commands.
    harness.device.failWriteAt = harness.device.writeCalls;
    measurement.RunScanSequence();
    using R = measurement::Reason;
    EXPECT_EQ(reasons,
              (std::vector<R>{R::InputError, R::PrepareRefused, R::StartRefused, R::AveragesRefused,
                              R::WriteFailed, R::PrepareRefused, R::WriteFailed, R::StartRefused}));

    // The first handler has to be replaced, since its value() would throw for a box that has no
    // reason.
    onShow = [&](const QString&) { EXPECT_FALSE(measurement.reasonShown().has_value()); };
    platform::ShowMessage(QStringLiteral("not a sequence's"));
}

// Against a silent instrument every wait runs out its 10 s: two replies and
// one per spectrum, plus one message per byte sent.
TEST_F(Scan, ASilentInstrumentCostsOneTimeoutPerReplyAndSpectrum) {
    panel.measurementsText = QStringLiteral("2");
    measurement.RunScanSequence();

    // In order: the 53-byte prepare frame and its wait, the 14-byte start frame and its wait, the
    // wait for spectrum 1, the 1 ms pause, the 12-byte acknowledgement and the wait for spectrum
    // 2. Each 10 s wait counts 10000 messages, which gives 40080.
    EXPECT_EQ(harness.pump.messages(), 53u + 10000u + 14u + 10000u + 10000u + 1u + 12u + 10000u);
    EXPECT_EQ(sentCodes(), (std::vector<std::uint8_t>{kPrepare, kStart, kAck}));
}

TEST_F(Scan, InvalidParametersEndTheScanBeforeAnythingIsSent) {
    panel.measurementsText = QStringLiteral("0");
    // Connecting has already written to the port, so the check is for no further writes rather
    // than for zero.
    const long writesBefore = harness.device.writeCalls;
    measurement.RunScanSequence();

    EXPECT_EQ(harness.messages.shown, QStringList({"Input Error"}));
    EXPECT_EQ(harness.device.writeCalls, writesBefore);
    EXPECT_TRUE(panel.startScan);
    EXPECT_TRUE(panel.open);
}

// The overflow leaves the handler as an error; the buttons come back all the same.
TEST_F(Scan, AnIntegrationTimeBeyondFloat32EndsTheClickWithTheOverflowError) {
    panel.integrationTimeText = QStringLiteral("1e39");
    const long writesBefore = harness.device.writeCalls;
    // 1e39 parses as a number but exceeds the float32 maximum of about 3.4e38. Unlike a rejected
    // field it raises an exception and shows no "Input Error" box.
    EXPECT_THROW(measurement.RunScanSequence(), measurement::FloatingPointOverflow);

    EXPECT_TRUE(harness.messages.shown.isEmpty());
    EXPECT_EQ(harness.device.writeCalls, writesBefore);
    EXPECT_TRUE(panel.startScan);
    EXPECT_TRUE(panel.open);
    // The running flag has to be cleared on the exception path too, not just on a normal return.
    EXPECT_FALSE(measurement.sequenceRunning());
}

}  // namespace
}  // namespace measurementtest
