// The line going away while a sequence runs: the sequence ends at once, the
// port is reset, Start Scan stays disabled until the next connection sequence,
// and one message box says what happened. Outside a sequence a lost line says
// nothing.

#include <gtest/gtest.h>

#include "link/serial_device.hpp"
#include "tests/measurement/case_name.hpp"
#include "tests/measurement/sequence_fixture.hpp"

namespace measurementtest {
namespace {

constexpr std::uint8_t kPrepare = protocol::CodePrepareMeasurement;
constexpr std::uint8_t kStart = protocol::CodeStartMeasurement;
constexpr std::uint8_t kAck = protocol::CodeMeasurementAck;

/// Records how a series ended.
class EndConsumer final : public spectrum::SpectrumConsumer {
  public:
    void spectrumReceived(const std::shared_ptr<const spectrum::Record>&) override {}
    void seriesEnded(const spectrum::SeriesSummary& summary) override {
        ends.push_back(summary.end);
        received = summary.received;
    }
    std::vector<spectrum::SeriesEnd> ends;
    int received = -1;
};

struct LostCase {
    std::string name;
    Sequence sequence;
    Moment when;
    std::size_t framesBefore;  ///< frames the instrument has seen by then
    int spectraBefore;         ///< scan: spectra shown by then
};

class LineLost : public SequenceTest, public testing::WithParamInterface<LostCase> {
  protected:
    void SetUp() override { measurement.addConsumer(&consumer); }

    void act(const QString* box) {
        if (m_acted || !GetParam().when(*this, box)) return;
        m_acted = true;
        m_messages = harness.pump.messages();
        m_writeCalls = harness.device.writeCalls;
        m_frames = harness.device.frames.size();
        m_boxes = harness.messages.shown.size();
        m_logEntries = panel.log.size();
        m_calls = harness.device.calls.size();
        harness.device.loseLine();
    }

    EndConsumer consumer;
    bool m_acted = false;
    std::uint64_t m_messages = 0;
    long m_writeCalls = 0;
    std::size_t m_frames = 0;
    qsizetype m_boxes = 0;
    qsizetype m_logEntries = 0;
    std::size_t m_calls = 0;
};

// The instrument answers the requests that lead to the moment and would then
// stay silent: without the mend every later wait would run out its 10 s and
// every later frame would bring its own write error box.
TEST_P(LineLost, EndsTheSequenceAtOnceWithOneMessage) {
    const auto& c = GetParam();
    if (c.sequence == Sequence::Scan) {
        ASSERT_NO_FATAL_FAILURE(connect());
        panel.measurementsText = QStringLiteral("3");
        answer(kStart, wire({protocol::BuildStartReply(), measurementData(1)}));
    }
    harness.onMessage = [this](std::uint64_t) { act(nullptr); };
    onShow = [this](const QString& text) { act(&text); };

    runSequence(measurement, c.sequence);

    ASSERT_TRUE(m_acted) << "the moment never came";
    EXPECT_EQ(m_frames, c.framesBefore);
    EXPECT_LE(harness.pump.messages(), m_messages + 1) << "the sequence went on waiting";
    EXPECT_EQ(harness.device.writeCalls, m_writeCalls) << "bytes were offered to a lost line";
    const QStringList boxes = harness.messages.shown.mid(m_boxes);
    EXPECT_EQ(boxes, QStringList{measurement::LineLostMessage(comlink::devicePath())});
    // The port is reset, as by Close Communication.
    EXPECT_EQ(std::vector<std::string>(
                  harness.device.calls.begin() + static_cast<std::ptrdiff_t>(m_calls),
                  harness.device.calls.end()),
              std::vector<std::string>{"reset"});
    // The window keeps what it showed: only the buttons change from then on.
    for (qsizetype i = m_logEntries; i < panel.log.size(); ++i) {
        EXPECT_TRUE(panel.log[i].startsWith("open ") || panel.log[i].startsWith("startScan ") ||
                    panel.log[i].startsWith("box "))
            << panel.log[i].toStdString();
    }
    EXPECT_EQ(chart.spectraShown(), c.spectraBefore);
    EXPECT_FALSE(measurement.sequenceRunning());
    EXPECT_TRUE(panel.open);
    EXPECT_FALSE(panel.startScan);
    // A series starts with its Start_Measurement request.
    if (c.sequence == Sequence::Scan && c.framesBefore >= 2) {
        EXPECT_EQ(consumer.ends, std::vector<spectrum::SeriesEnd>{spectrum::SeriesEnd::LineLost});
        EXPECT_EQ(consumer.received, c.spectraBefore);
    } else {
        EXPECT_TRUE(consumer.ends.empty());
    }
}

std::vector<LostCase> lostCases() {
    const auto atMessage = [](std::uint64_t n) -> Moment {
        return
            [n](const SequenceTest& t, const QString*) { return t.harness.pump.messages() == n; };
    };
    const Moment firstBox = [](const SequenceTest&, const QString* box) { return box != nullptr; };
    const Moment tenthByteSent = [](const SequenceTest& t, const QString*) {
        return t.harness.device.written.size() == 10;
    };
    const Moment firstSpectrumShown = [](const SequenceTest& t, const QString*) {
        return t.chart.spectraShown() == 1;
    };
    // Scan: Prepare_Measurement goes unanswered (10 s wait, then its box),
    // Start_Measurement brings the first spectrum, the Measurement_Ack nothing.
    // By message 15000 the scan waits for its second spectrum.
    return {
        {"scan_sending_prepare", Sequence::Scan, tenthByteSent, 0, 0},
        {"scan_prepare_wait", Sequence::Scan, atMessage(5000), 1, 0},
        {"scan_prepare_error_box", Sequence::Scan, firstBox, 1, 0},
        {"scan_pause_before_ack", Sequence::Scan, firstSpectrumShown, 2, 1},
        {"scan_spectrum_wait", Sequence::Scan, atMessage(15000), 3, 1},
        {"connection_identification_wait", Sequence::Connection, atMessage(5000), 1, 0},
        {"connection_configuration_wait", Sequence::Connection, atMessage(15000), 2, 0},
    };
}

INSTANTIATE_TEST_SUITE_P(Measurement, LineLost, testing::ValuesIn(lostCases()), caseName<LostCase>);

class LineLostAround : public SequenceTest {};

// After the box, Open Communication sets the line up again and a scan runs as
// it always does.
TEST_F(LineLostAround, OpenCommunicationReconnects) {
    ASSERT_NO_FATAL_FAILURE(connect());
    panel.measurementsText = QStringLiteral("3");
    answer(kPrepare, wire({protocol::BuildPrepareReply()}));
    answer(kStart, wire({protocol::BuildStartReply(), measurementData(1)}));
    harness.onMessage = [this](std::uint64_t n) {
        if (n == 3000) harness.device.loseLine();
    };
    measurement.RunScanSequence();
    ASSERT_EQ(harness.messages.shown.size(), 1);
    ASSERT_FALSE(panel.startScan);
    harness.onMessage = nullptr;

    ASSERT_NO_FATAL_FAILURE(connect());
    panel.measurementsText = QStringLiteral("2");
    answer(kPrepare, wire({protocol::BuildPrepareReply()}));
    answer(kStart, wire({protocol::BuildStartReply(), measurementData(21)}));
    answer(kAck, wire({measurementData(22)}));
    measurement.RunScanSequence();
    EXPECT_EQ(sentCodes(), (std::vector<std::uint8_t>{kPrepare, kStart, kAck}));
    EXPECT_EQ(timestampsShown(), (QStringList{"21", "22"}));
    EXPECT_TRUE(harness.messages.shown.isEmpty());
    EXPECT_TRUE(panel.startScan);
}

// With nothing running, a lost line brings no box out of nowhere, and leaves
// nothing behind that would cut the next sequence short.
TEST_F(LineLostAround, OutsideASequenceNothingIsShown) {
    ASSERT_NO_FATAL_FAILURE(connect());
    harness.device.loseLine();
    EXPECT_TRUE(harness.messages.shown.isEmpty());
    EXPECT_TRUE(harness.device.calls.empty());
    EXPECT_TRUE(panel.startScan);
    EXPECT_TRUE(panel.log.isEmpty());

    ASSERT_NO_FATAL_FAILURE(connect());
    EXPECT_TRUE(harness.messages.shown.isEmpty());
}

// The window closing while the line goes: the program is ending, so no box
// and no reset on the way out.
TEST_F(LineLostAround, NoBoxWhileTheWindowCloses) {
    ASSERT_NO_FATAL_FAILURE(connect());
    harness.onMessage = [this](std::uint64_t n) {
        if (n != 3000) return;
        harness.device.loseLine();
        measurement.WindowClosing();
    };
    measurement.RunScanSequence();
    EXPECT_TRUE(harness.messages.shown.isEmpty());
    EXPECT_TRUE(harness.device.calls.empty());
}

}  // namespace
}  // namespace measurementtest
