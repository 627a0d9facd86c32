// specscan-acquire against every fault the simulated instrument commits on
// request: for each, the exit code and the line that says what went wrong.
// The instrument's own behaviour (sim::Responder, with the faults given as
// specscan-sim takes them) answers behind the scripted serial device on the
// fake clock, so that every reply timeout passes without waiting.

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "acquire/acquisition.hpp"
#include "acquire/console.hpp"
#include "acquire/options.hpp"
#include "sim/command_line.hpp"
#include "sim/responder.hpp"
#include "tests/support/scripted_device.hpp"

namespace {

/// Everything written to a stream, read back.
std::string readAll(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string out;
    char buffer[512];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) out.append(buffer, n);
    return out;
}

/// The simulated instrument's answers, delivered through the scripted device:
/// each reply arrives with the next handled message (in pieces when asked),
/// and a hang-up loses the line once the last bytes before it have arrived.
class SimulatedInstrument {
  public:
    SimulatedInstrument(testsupport::LinkHarness& harness, const sim::Options& options)
        : m_harness(harness), m_responder(options), m_pieceSize(options.faults.pieceSize) {
        harness.device.onFrame = [this](const testsupport::Bytes& frame) { answer(frame); };
        harness.onMessage = [this](std::uint64_t) {
            if (m_hangUp && m_harness.device.pendingDeliveries() == 0 &&
                m_harness.device.rxQueue().empty()) {
                m_hangUp = false;
                m_harness.device.loseLine();
            }
        };
    }

  private:
    void answer(const testsupport::Bytes& frame) {
        if (m_responder.hangingUp()) return;
        const sim::Answer answer = m_responder.answer(frame, m_harness.clock.sysTime());
        for (const sim::Transmission& unit : answer.transmissions) {
            if (m_pieceSize > 0) {
                m_harness.device.deliverInPieces(unit.bytes, m_pieceSize);
            } else {
                m_harness.device.deliver(unit.bytes);
            }
            if (unit.hangUpAfter) m_hangUp = true;
        }
    }

    testsupport::LinkHarness& m_harness;
    sim::Responder m_responder;
    std::size_t m_pieceSize;
    bool m_hangUp = false;
};

/// What the serial device does when the program opens it.
enum class Port { Opens, Missing, Refused, Busy };

struct FaultCase {
    const char* name;
    std::vector<std::string_view> sim;  ///< specscan-sim's fault options
    std::vector<const char*>
        acquire;  ///< specscan-acquire's options besides --port, --out, --quiet
    int exitCode;
    /// A whole line of standard error after the program's prefix; empty: none at all.
    std::string message;
    Port port = Port::Opens;
};

class AcquireFault : public testing::TestWithParam<FaultCase> {};

TEST_P(AcquireFault, EndsWithItsCodeAndSaysWhy) {
    const FaultCase& c = GetParam();
    const auto parsed = sim::parseCommandLine(c.sim);
    ASSERT_TRUE(parsed) << parsed.error().message;
    const sim::CommandLine& simulator = *parsed;

    testsupport::LinkHarness harness;
    harness.device.isPresent = c.port != Port::Missing;
    harness.device.opensOk = c.port == Port::Opens;
    if (c.port == Port::Busy) harness.device.whyNotOpened = comlink::OpenFailure::Busy;
    SimulatedInstrument instrument(harness, simulator.options);
    QTemporaryDir temporary;
    ASSERT_TRUE(temporary.isValid());
    // A folder still to be made: only a run that got as far as its series makes it.
    const QString out = temporary.path() + QStringLiteral("/spectra");
    QStringList arguments{QStringLiteral("specscan-acquire"),
                          QStringLiteral("--port"),
                          QStringLiteral("/dev/ttyS7"),
                          QStringLiteral("--out"),
                          out,
                          QStringLiteral("--quiet")};
    for (const char* argument : c.acquire) arguments << QString::fromUtf8(argument);
    const acquire::CommandLine commandLine = acquire::ParseCommandLine(arguments);
    ASSERT_FALSE(commandLine.exitCode.has_value()) << qPrintable(commandLine.err);

    std::FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    int code = -1;
    {
        acquire::Console console(stream);
        acquire::Acquisition acquisition(commandLine.options, console, false, false);
        code = acquisition.run();
    }
    const std::string err = readAll(stream);
    std::fclose(stream);

    EXPECT_EQ(code, c.exitCode) << err;
    if (c.message.empty()) {
        EXPECT_EQ(err, "");
    } else {
        std::string line = "\nspecscan-acquire: " + c.message + "\n";
        if (const auto at = line.find("%OUT"); at != std::string::npos) {
            line.replace(at, 4, out.toStdString());
        }
        EXPECT_NE(("\n" + err).find(line), std::string::npos) << err;
    }
    if (c.exitCode == acquire::kExitUsage || c.exitCode == acquire::kExitPortFailed) {
        EXPECT_TRUE(QDir(temporary.path()).isEmpty()) << "a run that acquired nothing left files";
    }
    if (c.exitCode == acquire::kExitUsage) {
        EXPECT_TRUE(harness.device.calls.empty()) << "a refused run opened the port";
    }
    if (c.exitCode == acquire::kExitSaved) {
        EXPECT_TRUE(QDir(out).exists());
    }
}

const std::string kNoSerial =
    R"(No serial number was read: the files are named with "unknown" in its place.)";
const std::string kNoCalibration = "No calibration was read: every wavelength is 0 nm.";
const std::string kPrepare = "Error in Prepare_Measurement";
const std::string kStart = "Error in Start_Measurement";
const std::string kAverages = "Error in Number of Averages";

INSTANTIATE_TEST_SUITE_P(
    Acquire, AcquireFault,
    testing::Values(
        FaultCase{"no_fault", {}, {"--measurements", "2"}, 0, ""},
        FaultCase{"no_fault_averaged", {}, {"--measurements", "2", "--averages", "3"}, 0, ""},
        // --silent-to, each request
        FaultCase{"silent_to_identification", {"--silent-to", "identification"}, {}, 1, kNoSerial},
        FaultCase{
            "silent_to_configuration", {"--silent-to", "configuration"}, {}, 1, kNoCalibration},
        FaultCase{"silent_to_prepare", {"--silent-to", "prepare"}, {}, 1, kPrepare},
        FaultCase{"silent_to_start", {"--silent-to", "start"}, {}, 1, kStart},
        FaultCase{"silent_to_ack",
                  {"--silent-to", "ack"},
                  {"--measurements", "3"},
                  1,
                  "1 of 3 spectra saved in %OUT, 2 missing"},
        FaultCase{"silent_to_everything",
                  {"--silent-to", "identification", "--silent-to", "configuration", "--silent-to",
                   "prepare", "--silent-to", "start", "--silent-to", "ack"},
                  {},
                  1,
                  "No instrument answered on COM1 (/dev/ttyS7)."},
        // --wrong-code, each reply: the connection takes its replies on their
        // size alone, the scan looks at the codes
        FaultCase{"wrong_code_identification", {"--wrong-code", "identification"}, {}, 0, ""},
        FaultCase{"wrong_code_configuration", {"--wrong-code", "configuration"}, {}, 0, ""},
        FaultCase{"wrong_code_prepare", {"--wrong-code", "prepare"}, {}, 1, kPrepare},
        FaultCase{"wrong_code_start", {"--wrong-code", "start"}, {}, 1, kStart},
        FaultCase{"wrong_code_spectrum",
                  {"--wrong-code", "spectrum"},
                  {"--measurements", "2"},
                  1,
                  "0 of 2 spectra saved in %OUT, 2 missing"},
        // --extra-bytes, each reply
        FaultCase{"extra_bytes_identification", {"--extra-bytes", "identification=7"}, {}, 0, ""},
        FaultCase{"extra_bytes_configuration", {"--extra-bytes", "configuration=7"}, {}, 0, ""},
        FaultCase{"extra_bytes_prepare", {"--extra-bytes", "prepare=7"}, {}, 1, kPrepare},
        // the first spectrum is read 7 bytes early; after the next request the line is clean
        FaultCase{"extra_bytes_start",
                  {"--extra-bytes", "start=7"},
                  {"--measurements", "2"},
                  1,
                  "1 of 2 spectra saved in %OUT, 1 missing"},
        FaultCase{"extra_bytes_spectrum",
                  {"--extra-bytes", "spectrum=7"},
                  {"--measurements", "2"},
                  0,
                  ""},
        // --noise-before, each reply
        FaultCase{"noise_before_identification",
                  {"--noise-before", "identification=5"},
                  {},
                  1,
                  kNoSerial},
        FaultCase{"noise_before_configuration",
                  {"--noise-before", "configuration=5"},
                  {},
                  1,
                  kNoCalibration},
        FaultCase{"noise_before_prepare", {"--noise-before", "prepare=5"}, {}, 1, kPrepare},
        FaultCase{"noise_before_start", {"--noise-before", "start=5"}, {}, 1, kStart},
        FaultCase{"noise_before_spectrum",
                  {"--noise-before", "spectrum=5"},
                  {"--measurements", "2"},
                  1,
                  "0 of 2 spectra saved in %OUT, 2 missing"},
        // --short-reply, each reply
        FaultCase{"short_identification", {"--short-reply", "identification"}, {}, 1, kNoSerial},
        FaultCase{"short_configuration", {"--short-reply", "configuration"}, {}, 1, kNoCalibration},
        FaultCase{"short_prepare", {"--short-reply", "prepare"}, {}, 1, kPrepare},
        // the reply's code still stands at its place: the spectrum behind it is
        // read one byte late
        FaultCase{"short_start",
                  {"--short-reply", "start"},
                  {},
                  1,
                  "0 of 1 spectra saved in %OUT, 1 missing"},
        FaultCase{"short_spectrum",
                  {"--short-reply", "spectrum"},
                  {"--measurements", "2"},
                  1,
                  "0 of 2 spectra saved in %OUT, 2 missing"},
        // the rest
        FaultCase{
            "pieces", {"--pieces", "1000"}, {"--measurements", "2", "--averages", "2"}, 0, ""},
        FaultCase{"echo_averages",
                  {"--echo-averages", "3"},
                  {"--averages", "4", "--measurements", "2"},
                  1,
                  kAverages},
        FaultCase{"echo_averages_of_65535",
                  {},
                  {"--averages", "65536"},
                  2,
                  "65536 averages cannot be used: the instrument echoes at most 65535 averages "
                  "and so could never confirm 65536."},
        FaultCase{"averages_of_minus_one",
                  {},
                  {"--averages", "-1"},
                  2,
                  "4294967295 averages cannot be used: the instrument echoes at most 65535 "
                  "averages and so could never confirm 4294967295."},
        FaultCase{"swap_spectrum_kind",
                  {"--swap-spectrum-kind"},
                  {"--averages", "2", "--measurements", "2"},
                  1,
                  "0 of 2 spectra saved in %OUT, 2 missing"},
        FaultCase{"omit_start_reply", {"--omit-start-reply"}, {"--measurements", "2"}, 1, kStart},
        FaultCase{"hang_up_after",
                  {"--hang-up-after", "1"},
                  {"--measurements", "3"},
                  1,
                  "The line to COM1 (/dev/ttyS7) was lost. No further spectra can come."},
        // the port itself
        FaultCase{"port_missing", {}, {}, 3, "COM1 not present", Port::Missing},
        FaultCase{"port_refused", {}, {}, 3, "Error opening COM1", Port::Refused},
        FaultCase{"port_busy", {}, {}, 3, "Error opening COM1", Port::Busy}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
