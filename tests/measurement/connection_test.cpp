// Open Communication against a scripted instrument: the port set-up, the
// serial number, the calibration, and what the window keeps when replies fail.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "link/receiver.hpp"
#include "link/serial_library.hpp"
#include "tests/measurement/case_name.hpp"
#include "tests/measurement/sequence_fixture.hpp"

namespace measurementtest {
namespace {

using testsupport::hex;

// Groups the single-run tests of the connection sequence; the scripted device, panel and message
// boxes come from SequenceTest.
class Connection : public SequenceTest {};

// Both replies take several messages to arrive, as a real line delivers them.
TEST_F(Connection, SetsUpThePortAndReadsSerialNumberAndCalibration) {
    const protocol::WavelengthCoefficients coef{350.5f, 0.125f, -1e-5f, 2e-9f, -3e-13f};
    piece = 4096;
    // Replies are registered per request code before the run, since RunConnectionSequence sends
    // both requests and waits for both replies within one call.
    answer(protocol::CodeGetIdentification, wire({protocol::BuildIdentificationReply("AB12")}));
    answer(protocol::CodeGetConfiguration, wire({protocol::BuildConfigurationReply(coef)}));

    measurement.RunConnectionSequence();

    const auto& device = harness.device;
    // ComInit may look at the port's state itself, so validity checks are
    // counted apart: at least one comes between opening and configuring.
    std::vector<std::string> setUp;
    std::copy_if(device.calls.begin(), device.calls.end(), std::back_inserter(setUp),
                 [](const std::string& call) { return call != "valid"; });
    // The order matters as much as the calls: the port is configured and its event handler set
    // before the buffers are cleared, and nothing else may come between.
    EXPECT_EQ(setUp, (std::vector<std::string>{"present", "init", "setState", "setBufSize",
                                               "setEventProc", "bufClear0", "bufClear1"}));
    const auto init = std::find(device.calls.begin(), device.calls.end(), "init");
    const auto setState = std::find(device.calls.begin(), device.calls.end(), "setState");
    // The search stops at setState and returns it when no validity check is found, so inequality
    // proves that one came after init and before the configuration.
    EXPECT_NE(std::find(init, setState, "valid"), setState);
    EXPECT_EQ(device.baud, 115200u);
    EXPECT_EQ(device.dataBits, 8);
    EXPECT_EQ(device.stopBits, 1);
    EXPECT_EQ(device.parity, 'N');
    EXPECT_EQ(device.handshake, 0);
    EXPECT_EQ(device.rxSize, 65536u);
    EXPECT_EQ(device.txSize, 256u);
    // Received bytes reach the receiver's buffer through this handler, so without it both waits
    // would run to their timeout.
    EXPECT_EQ(device.proc, &comlink::OnPortEvent);
    ASSERT_EQ(device.frames.size(), 2u);
    // The two requests differ only in the byte at offset 8: 0x13 asks for the identification, 0x01
    // for the configuration. Identification goes first.
    EXPECT_EQ(device.frames[0], hex("10 02 20 00 01 00 02 00 13 00 10 03"));
    EXPECT_EQ(device.frames[1], hex("10 02 20 00 01 00 02 00 01 00 10 03"));

    EXPECT_EQ(panel.serialNumber, QStringLiteral("AB12"));
    EXPECT_EQ(measurement.fields().WavelengthCoef, coef);
    EXPECT_TRUE(harness.messages.shown.isEmpty());
    // Both buttons are off before the serial number is shown and come back on only after it, with
    // Start Scan last.
    EXPECT_EQ(panel.log,
              QStringList({"open off", "startScan off", "serial AB12", "open on", "startScan on"}));
}

// One identification reply: the raw bytes of its serial number field, its total length, and the
// text the panel should show.
struct SerialCase {
    const char* name;
    Bytes field;            ///< what stands at offsets 22 onward
    std::size_t replySize;  ///< 97, or more: bytes beyond are ignored
    QString shown;
};

class SerialNumber : public SequenceTest, public testing::WithParamInterface<SerialCase> {};

TEST_P(SerialNumber, IsTheFieldUpToTheFirstZeroAsLatin1) {
    const auto& c = GetParam();
    // The frame is built at the wanted size first and the field is written over it, so a row can
    // hold bytes that a reply built from a plain text would not, such as text after the zero.
    Bytes ident = protocol::BuildReplyFrame(0x93, c.replySize);
    std::copy(c.field.begin(), c.field.end(), ident.begin() + 22);
    answer(protocol::CodeGetIdentification, wire({ident}));
    // A text that no row expects tells a serial number that was set to empty from one that was
    // never set. The configuration request gets no reply here, which does not disturb the serial
    // number.
    panel.serialNumber = QStringLiteral("previous");

    measurement.RunConnectionSequence();

    EXPECT_EQ(panel.serialNumber, c.shown);
}

// The field is at most nine bytes long: in nine_without_zero the tenth byte, 0x41, must not be
// shown. In latin1_bytes each 0xE9 becomes one character, written in the expected text as the
// UTF-8 pair C3 A9. A zero in first place gives an empty text, not the previous one.
INSTANTIATE_TEST_SUITE_P(
    Measurement, SerialNumber,
    testing::Values(
        SerialCase{"cut_at_zero", hex("41 42 31 32 00 43 44 45 46"), 97, "AB12"},
        SerialCase{"nine_without_zero", hex("31 32 33 34 35 36 37 38 39 41"), 97, "123456789"},
        SerialCase{"first_byte_zero", hex("00 41 42 43 44 45 46 47 48"), 97, ""},
        SerialCase{"latin1_bytes", hex("E9 74 E9 00"), 97, QString::fromUtf8("\xC3\xA9t\xC3\xA9")},
        SerialCase{"longer_reply_accepted", hex("58 59 00"), 150, "XY"}),
    caseName<SerialCase>);

// No port: both boxes, a failed write for each request, both waits to their
// 10 s timeout, nothing read, and still Start Scan at the end.
TEST_F(Connection, WithoutAPortReportsItAndStillEnablesStartScan) {
    harness.device.isPresent = false;
    panel.serialNumber = QStringLiteral("OLD");
    // Five distinct values other than zero, so that a reset or a partial overwrite of the
    // calibration would show.
    const protocol::WavelengthCoefficients before{1.0f, 2.0f, 3.0f, 4.0f, 5.0f};
    measurement.fields().WavelengthCoef = before;

    measurement.RunConnectionSequence();

    EXPECT_EQ(harness.messages.shown,
              QStringList({"COM1 not present", "Error opening COM1", "Error 0 in _ComWrite",
                           "Error 0 in _ComWrite"}));
    // Each request costs 12 paced bytes, written or not, and then a wait of 10000 one-millisecond
    // delays; two requests make 20024 messages.
    EXPECT_EQ(harness.pump.messages(), 12u + 10000u + 12u + 10000u);
    EXPECT_EQ(panel.serialNumber, QStringLiteral("OLD"));
    EXPECT_EQ(measurement.fields().WavelengthCoef, before);
    EXPECT_TRUE(panel.startScan);
    EXPECT_TRUE(panel.open);
}

// Where each box comes among the port calls, and that the set-up goes on
// after it: the instrument is silent, so only the port decides what is shown.
// Beside its text each box says why it was shown; the open error says what
// the device found.
struct ReasonCase {
    const char* name;
    bool present;
    // What the device gives as the cause of the failed open. Busy and Denied have reasons of their
    // own; NotFound and Other both lead to PortNotOpened.
    comlink::OpenFailure whyNotOpened;
    std::vector<measurement::Reason> reasons;
};

// Runs the sequence against a port that never opens, once for each cause.
class BoxReason : public SequenceTest, public testing::WithParamInterface<ReasonCase> {};

TEST_P(BoxReason, TravelsBesideTheText) {
    harness.device.isPresent = GetParam().present;
    harness.device.opensOk = false;
    harness.device.whyNotOpened = GetParam().whyNotOpened;
    std::vector<measurement::Reason> reasons;
    // The reason is read while the box is being shown, because it exists only for that time; the
    // check after the run expects it to be gone again.
    onShow = [&](const QString&) {
        ASSERT_TRUE(measurement.reasonShown().has_value());
        reasons.push_back(*measurement.reasonShown());
    };
    measurement.RunConnectionSequence();
    EXPECT_EQ(reasons, GetParam().reasons);
    EXPECT_FALSE(measurement.reasonShown().has_value()) << "kept after the box";
}

using R = measurement::Reason;
// Each row ends with two WriteFailed, one for each request sent to the unopened port. Only the
// missing port adds PortNotPresent in front, as its presence check fails before the open is tried.
INSTANTIATE_TEST_SUITE_P(
    Measurement, BoxReason,
    testing::Values(ReasonCase{"missing",
                               false,
                               comlink::OpenFailure::NotFound,
                               {R::PortNotPresent, R::PortNotOpened, R::WriteFailed,
                                R::WriteFailed}},
                    ReasonCase{"busy",
                               true,
                               comlink::OpenFailure::Busy,
                               {R::PortBusy, R::WriteFailed, R::WriteFailed}},
                    ReasonCase{"denied",
                               true,
                               comlink::OpenFailure::Denied,
                               {R::PortDenied, R::WriteFailed, R::WriteFailed}},
                    ReasonCase{"not_a_serial_port",
                               true,
                               comlink::OpenFailure::Other,
                               {R::PortNotOpened, R::WriteFailed, R::WriteFailed}}),
    caseName<ReasonCase>);

// One state of the port and the complete order of calls and boxes it should lead to.
struct PortCase {
    const char* name;
    bool present;
    bool opens;
    std::vector<std::string> log;  ///< port calls and boxes in order
};

// Checks the position of each box, where BoxReason checks the reason that goes with it.
class PortSetUp : public SequenceTest, public testing::WithParamInterface<PortCase> {};

TEST_P(PortSetUp, ShowsEachBoxAtItsStepAndGoesOn) {
    const auto& c = GetParam();
    harness.device.isPresent = c.present;
    harness.device.opensOk = c.opens;
    // Boxes are written into the device's own call list, so one list holds calls and boxes in the
    // order they happened.
    onShow = [this](const QString& text) {
        harness.device.calls.push_back("box " + text.toStdString());
    };

    measurement.RunConnectionSequence();

    // Validity checks are left out here as well, since their number is not part of what the rows
    // fix.
    std::vector<std::string> log;
    std::copy_if(harness.device.calls.begin(), harness.device.calls.end(), std::back_inserter(log),
                 [](const std::string& call) { return call != "valid"; });
    EXPECT_EQ(log, c.log);
    EXPECT_TRUE(panel.startScan);
}

// These calls follow the open whether or not it succeeded, which is why all three rows share them.
const std::vector<std::string> kSetUpAfterOpen{"setState", "setBufSize", "setEventProc",
                                               "bufClear0", "bufClear1"};

// Joins the parts in the order given, so that a row can put its own calls and boxes around the
// shared set-up.
std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// An absent port is still opened: its box comes between present and init, and the open then fails
// with a second box. The write boxes come last because the requests are sent only after the whole
// set-up.
INSTANTIATE_TEST_SUITE_P(
    Measurement, PortSetUp,
    testing::Values(PortCase{"opens", true, true, concat({{"present", "init"}, kSetUpAfterOpen})},
                    PortCase{"present_but_does_not_open", true, false,
                             concat({{"present", "init", "box Error opening COM1"},
                                     kSetUpAfterOpen,
                                     {"box Error 0 in _ComWrite", "box Error 0 in _ComWrite"}})},
                    PortCase{"absent", false, false,
                             concat({{"present", "box COM1 not present", "init",
                                      "box Error opening COM1"},
                                     kSetUpAfterOpen,
                                     {"box Error 0 in _ComWrite", "box Error 0 in _ComWrite"}})}),
    caseName<PortCase>);

// Neither reply's code is looked at, and bytes beyond a reply are ignored.
struct SizeAloneCase {
    // One pair of replies whose codes are replaced and which may be followed by surplus bytes.
    const char* name;
    std::uint8_t identificationCode;
    std::uint8_t configurationCode;
    std::size_t extraBytes;  ///< behind each reply, in the same burst
};

class RepliesTakenOnSize : public SequenceTest,
                           public testing::WithParamInterface<SizeAloneCase> {};

TEST_P(RepliesTakenOnSize, WhateverTheirCode) {
    const auto& c = GetParam();
    const protocol::WavelengthCoefficients coef{410.0f, 0.5f, 1e-6f, 0.0f, 0.0f};
    Bytes ident = protocol::BuildIdentificationReply("CODELESS");
    // The code is overwritten in the finished frame, so size and contents stay those of a normal
    // reply and only the code differs.
    ident[protocol::CodeOffset] = c.identificationCode;
    Bytes config = protocol::BuildConfigurationReply(coef);
    config[protocol::CodeOffset] = c.configurationCode;
    // The byte 0x55 is not a DLE, so it needs no doubling and each one is stored as it is. The
    // surplus is added after wire() and so lies outside the reply's frame.
    const Bytes extra(c.extraBytes, 0x55);
    answer(protocol::CodeGetIdentification, join(wire({ident}), extra));
    answer(protocol::CodeGetConfiguration, join(wire({config}), extra));

    measurement.RunConnectionSequence();

    EXPECT_EQ(panel.serialNumber, QStringLiteral("CODELESS"));
    // This also shows that surplus bytes from the first reply are not taken for the start of the
    // second: even 100 of them leave the calibration correct.
    EXPECT_EQ(measurement.fields().WavelengthCoef, coef);
    EXPECT_TRUE(harness.messages.shown.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Measurement, RepliesTakenOnSize,
                         testing::Values(SizeAloneCase{"other_codes", 0x85, 0x00, 0},
                                         SizeAloneCase{"longer_than_their_size", 0x93, 0x81, 100},
                                         SizeAloneCase{"other_codes_and_longer", 0x00, 0xB0, 7}),
                         caseName<SizeAloneCase>);

// The port opens and accepts all writes here, so only the replies are missing. A timeout by itself
// shows no box, unlike a failed open or write.
TEST_F(Connection, ASilentInstrumentShowsNothingAndStillEnablesStartScan) {
    measurement.RunConnectionSequence();

    EXPECT_TRUE(harness.messages.shown.isEmpty());
    EXPECT_EQ(harness.device.frames.size(), 2u);
    EXPECT_EQ(harness.pump.messages(), 12u + 10000u + 12u + 10000u);
    EXPECT_EQ(measurement.fields().WavelengthCoef, protocol::WavelengthCoefficients{});
    EXPECT_TRUE(panel.startScan);
}

// A reply one byte short counts as missing: the window keeps what it showed.
TEST_F(Connection, ShortRepliesLeaveTheSerialNumberAndCalibrationAsTheyWere) {
    const protocol::WavelengthCoefficients first{300.0f, 0.25f, 0.0f, 0.0f, 0.0f};
    answer(protocol::CodeGetIdentification, wire({protocol::BuildIdentificationReply("FIRST")}));
    answer(protocol::CodeGetConfiguration, wire({protocol::BuildConfigurationReply(first)}));
    measurement.RunConnectionSequence();
    // The second run proves something only if the first one really set the values it is meant to
    // keep.
    ASSERT_EQ(panel.serialNumber, QStringLiteral("FIRST"));

    Bytes ident = protocol::BuildIdentificationReply("SECOND");
    ident.pop_back();
    // All five coefficients differ from those of the first run, so taking over even one of them
    // would be noticed.
    Bytes config = protocol::BuildConfigurationReply({1.0f, 1.0f, 1.0f, 1.0f, 1.0f});
    config.pop_back();
    answer(protocol::CodeGetIdentification, wire({ident}));
    answer(protocol::CodeGetConfiguration, wire({config}));
    forget();
    measurement.RunConnectionSequence();

    EXPECT_EQ(panel.serialNumber, QStringLiteral("FIRST"));
    EXPECT_EQ(measurement.fields().WavelengthCoef, first);
    EXPECT_TRUE(harness.messages.shown.isEmpty());
    EXPECT_TRUE(panel.startScan);
}

TEST_F(Connection, AFailedWriteIsReportedAndTheSequenceGoesOn) {
    // Writes count from 0 across both frames: 0 to 2 succeed and 3 fails. The second frame fails
    // again at its first byte, which makes 4 + 1 = 5 calls and one box per frame.
    harness.device.failWriteAt = 3;
    measurement.RunConnectionSequence();

    EXPECT_EQ(harness.messages.shown,
              QStringList({"Error 0 in _ComWrite", "Error 0 in _ComWrite"}));
    // The first frame stops at its failed fourth byte, the second at its first.
    EXPECT_EQ(harness.device.writeCalls, 5);
    EXPECT_EQ(harness.device.written.size(), 3u);
    EXPECT_TRUE(panel.startScan);
}

}  // namespace
}  // namespace measurementtest
