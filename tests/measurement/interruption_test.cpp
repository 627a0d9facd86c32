// Close Communication and closing the window while a sequence waits: the
// sequence ends at once and quietly. Also the buttons while a sequence runs,
// and Close Communication when nothing runs.

#include <gtest/gtest.h>

#include "platform/event_pump.hpp"
#include "tests/measurement/case_name.hpp"
#include "tests/measurement/sequence_fixture.hpp"

namespace measurementtest {
namespace {

constexpr std::uint8_t kPrepare = protocol::CodePrepareMeasurement;
constexpr std::uint8_t kStart = protocol::CodeStartMeasurement;

enum class Action { CloseCommunication, CloseWindow };

struct InterruptCase {
    std::string name;
    Sequence sequence;
    Action action;
    bool portPresent;  ///< false: the connection sequence finds no port
    Moment when;
    std::size_t framesBefore;       ///< frames the instrument has seen by then
    bool averagesMismatch = false;  ///< scan: the first spectrum echoes 2 averages of 3
};

class Interruption : public SequenceTest, public testing::WithParamInterface<InterruptCase> {
  protected:
    struct Snapshot {
        std::uint64_t messages = 0;
        long writeCalls = 0;
        std::size_t frames = 0;
        qsizetype boxes = 0;
        qsizetype logEntries = 0;
        std::size_t calls = 0;
        std::uint16_t rxCount = 0;
        std::uint16_t rxOffset = 0;
    };

    Snapshot snapshot() const {
        return {harness.pump.messages(),
                harness.device.writeCalls,
                harness.device.frames.size(),
                harness.messages.shown.size(),
                panel.log.size(),
                harness.device.calls.size(),
                comlink::RxCount,
                comlink::RxOffset};
    }

    void act(const QString* box) {
        if (m_acted || !GetParam().when(*this, box)) return;
        m_acted = true;
        m_at = snapshot();
        if (GetParam().action == Action::CloseCommunication) {
            measurement.CloseCommunication();
        } else {
            measurement.WindowClosing();
        }
    }

    bool m_acted = false;
    Snapshot m_at;
};

// The instrument answers the requests that lead to the moment and then stays
// silent, so without the mend every later wait would run out its 10 s.
TEST_P(Interruption, EndsTheSequenceAtOnceAndQuietly) {
    const auto& c = GetParam();
    if (c.sequence == Sequence::Scan) {
        ASSERT_NO_FATAL_FAILURE(connect());
        panel.measurementsText = QStringLiteral("3");
        if (c.averagesMismatch) {
            panel.averagesText = QStringLiteral("3");
            answer(kStart, wire({protocol::BuildStartReply(), averagedData(1, 2, 30)}));
        } else {
            answer(kStart, wire({protocol::BuildStartReply(), measurementData(1)}));
        }
    }
    harness.device.isPresent = c.portPresent;
    harness.onMessage = [this](std::uint64_t) { act(nullptr); };
    onShow = [this](const QString& text) { act(&text); };

    runSequence(measurement, c.sequence);

    ASSERT_TRUE(m_acted) << "the moment never came";
    EXPECT_EQ(m_at.frames, c.framesBefore);
    const Snapshot end = snapshot();
    EXPECT_LE(end.messages, m_at.messages + 1) << "the sequence went on waiting";
    EXPECT_EQ(end.writeCalls, m_at.writeCalls) << "bytes were sent after the sequence ended";
    EXPECT_EQ(end.boxes, m_at.boxes) << harness.messages.shown.join(" | ").toStdString();
    // What was received stays where it was.
    EXPECT_EQ(end.rxCount, m_at.rxCount);
    EXPECT_EQ(end.rxOffset, m_at.rxOffset);
    // Nothing but the buttons changes on the panel from then on.
    for (qsizetype i = m_at.logEntries; i < panel.log.size(); ++i) {
        EXPECT_TRUE(panel.log[i].startsWith("open ") || panel.log[i].startsWith("startScan "))
            << panel.log[i].toStdString();
    }
    EXPECT_FALSE(measurement.sequenceRunning());
    EXPECT_TRUE(panel.open);
    if (c.action == Action::CloseCommunication) {
        // The reset is the last thing that happens to the port.
        EXPECT_EQ(end.calls, m_at.calls + 1);
        EXPECT_EQ(harness.device.calls.back(), "reset");
        EXPECT_FALSE(panel.startScan);
        EXPECT_FALSE(platform::terminationRequested());
    } else {
        // The port is left as it is on the way out; Start Scan keeps its state.
        EXPECT_EQ(end.calls, m_at.calls);
        EXPECT_TRUE(platform::terminationRequested());
        EXPECT_EQ(panel.startScan, c.sequence == Sequence::Scan);
    }
}

std::vector<InterruptCase> interruptCases() {
    const auto atMessage = [](std::uint64_t n) -> Moment {
        return
            [n](const SequenceTest& t, const QString*) { return t.harness.pump.messages() == n; };
    };
    const Moment firstBox = [](const SequenceTest&, const QString* box) { return box != nullptr; };
    const Moment tenthByteSent = [](const SequenceTest& t, const QString*) {
        return t.harness.device.written.size() == 10;
    };
    const auto boxSaying = [](const char* text) -> Moment {
        return [text](const SequenceTest&, const QString* box) {
            return box != nullptr && *box == QLatin1String(text);
        };
    };
    const Moment firstSpectrumShown = [](const SequenceTest& t, const QString*) {
        return t.chart.spectraShown() == 1;
    };

    std::vector<InterruptCase> cases;
    for (Action action : {Action::CloseCommunication, Action::CloseWindow}) {
        const std::string suffix = action == Action::CloseCommunication ? "_close" : "_window";
        // Scan: Prepare_Measurement goes unanswered (10 s wait, then its box),
        // Start_Measurement brings the first spectrum, the Measurement_Ack nothing.
        // By message 15000 the scan waits for its second spectrum.
        cases.push_back(
            {"scan_sending_prepare" + suffix, Sequence::Scan, action, true, tenthByteSent, 0});
        cases.push_back(
            {"scan_prepare_wait" + suffix, Sequence::Scan, action, true, atMessage(5000), 1});
        cases.push_back(
            {"scan_prepare_error_box" + suffix, Sequence::Scan, action, true, firstBox, 1});
        cases.push_back({"scan_pause_before_ack" + suffix, Sequence::Scan, action, true,
                         firstSpectrumShown, 2});
        cases.push_back(
            {"scan_spectrum_wait" + suffix, Sequence::Scan, action, true, atMessage(15000), 3});
        // Connection against a silent instrument, or without a port.
        cases.push_back({"connection_identification_wait" + suffix, Sequence::Connection, action,
                         true, atMessage(5000), 1});
        cases.push_back({"connection_configuration_wait" + suffix, Sequence::Connection, action,
                         true, atMessage(15000), 2});
        cases.push_back(
            {"connection_port_box" + suffix, Sequence::Connection, action, false, firstBox, 0});
        // The box of a failed write: the frame is over, the wait not begun.
        cases.push_back({"connection_write_error_box" + suffix, Sequence::Connection, action, false,
                         boxSaying("Error 0 in _ComWrite"), 0});
        // The averages box stands between the timestamp and the points:
        // the points of that spectrum are not drawn any more.
        cases.push_back({"scan_averages_box" + suffix, Sequence::Scan, action, true,
                         boxSaying("Error in Number of Averages"), 2, true});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Measurement, Interruption, testing::ValuesIn(interruptCases()),
                         caseName<InterruptCase>);

class Buttons : public SequenceTest {};

// While a scan waits both sequence buttons are greyed, and a click that
// reaches a handler anyway starts nothing.
TEST_F(Buttons, NoSecondSequenceStartsWhileOneRuns) {
    ASSERT_NO_FATAL_FAILURE(connect());
    answer(kPrepare, wire({protocol::BuildPrepareReply()}));
    answer(kStart, wire({protocol::BuildStartReply(), measurementData(1)}));
    bool checked = false;
    harness.onMessage = [&](std::uint64_t n) {
        if (n != 20) return;  // while Prepare_Measurement goes out
        checked = true;
        EXPECT_TRUE(measurement.sequenceRunning());
        EXPECT_FALSE(panel.open);
        EXPECT_FALSE(panel.startScan);
        measurement.RunScanSequence();
        measurement.RunConnectionSequence();
    };

    measurement.RunScanSequence();

    ASSERT_TRUE(checked);
    EXPECT_EQ(sentCodes(), (std::vector<std::uint8_t>{kPrepare, kStart}));
    EXPECT_TRUE(harness.device.calls.empty());  // no port set-up from a nested connection
    EXPECT_EQ(chart.spectraShown(), 1);
    EXPECT_TRUE(harness.messages.shown.isEmpty());
    EXPECT_TRUE(panel.open);
    EXPECT_TRUE(panel.startScan);
}

// Close Communication with nothing running, before and after a connection,
// leaves no trace that would cut the next sequence short.
TEST_F(Buttons, CloseCommunicationWhileIdleOnlyResetsThePort) {
    measurement.CloseCommunication();
    EXPECT_EQ(harness.device.calls, std::vector<std::string>{"reset"});
    EXPECT_FALSE(panel.startScan);
    EXPECT_TRUE(harness.messages.shown.isEmpty());

    ASSERT_NO_FATAL_FAILURE(connect());
    measurement.CloseCommunication();
    EXPECT_FALSE(panel.startScan);
    EXPECT_TRUE(harness.messages.shown.isEmpty());
    EXPECT_EQ(harness.pump.messages(), 0u);

    ASSERT_NO_FATAL_FAILURE(connect());
    answer(kPrepare, wire({protocol::BuildPrepareReply()}));
    answer(kStart, wire({protocol::BuildStartReply(), measurementData(9)}));
    measurement.RunScanSequence();
    EXPECT_EQ(sentCodes(), (std::vector<std::uint8_t>{kPrepare, kStart}));
    EXPECT_EQ(panel.timestamp, QStringLiteral("9"));
    EXPECT_TRUE(harness.messages.shown.isEmpty());
}

// A sequence cut short by Close Communication does not spoil the next one.
TEST_F(Buttons, TheNextSequenceAfterAnInterruptedOneRunsNormally) {
    ASSERT_NO_FATAL_FAILURE(connect());
    harness.onMessage = [this](std::uint64_t n) {
        if (n == 200) measurement.CloseCommunication();
    };
    measurement.RunScanSequence();
    ASSERT_FALSE(panel.startScan);
    harness.onMessage = nullptr;

    ASSERT_NO_FATAL_FAILURE(connect());
    answer(kPrepare, wire({protocol::BuildPrepareReply()}));
    answer(kStart, wire({protocol::BuildStartReply(), measurementData(11)}));
    measurement.RunScanSequence();
    EXPECT_EQ(panel.timestamp, QStringLiteral("11"));
    EXPECT_TRUE(harness.messages.shown.isEmpty());
    EXPECT_TRUE(panel.startScan);
}

}  // namespace
}  // namespace measurementtest
