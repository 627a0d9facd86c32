// What the scan hands to its consumers: one record per spectrum shown, the
// spectra that went missing, and how the series ended.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

#include "export/saver.hpp"
#include "tests/measurement/case_name.hpp"
#include "tests/measurement/sequence_fixture.hpp"

namespace measurementtest {
namespace {

constexpr std::uint8_t kPrepare = protocol::CodePrepareMeasurement;
constexpr std::uint8_t kStart = protocol::CodeStartMeasurement;
constexpr std::uint8_t kAck = protocol::CodeMeasurementAck;

/// Logs every call in order and keeps the records.
class LoggingConsumer final : public spectrum::SpectrumConsumer {
  public:
    void seriesStarted(const spectrum::SeriesInfo& info) override {
        log << QStringLiteral("started %1").arg(info.seriesLength);
        started = info;
    }
    void spectrumReceived(const std::shared_ptr<const spectrum::Record>& record) override {
        log << QStringLiteral("received %1").arg(record->index);
        records.push_back(record);
        if (onReceived) onReceived(*record);
    }
    void spectrumMissing(int index) override { log << QStringLiteral("missing %1").arg(index); }
    void seriesEnded(const spectrum::SeriesSummary& s) override {
        static const char* const kEnds[] = {"completed", "stopped", "cut short", "line lost"};
        log << QStringLiteral("ended %1 received %2 missing %3 not reached %4")
                   .arg(QLatin1String(kEnds[static_cast<int>(s.end)]))
                   .arg(s.received)
                   .arg(s.missing)
                   .arg(s.notReached());
    }

    QStringList log;
    spectrum::SeriesInfo started;
    std::vector<std::shared_ptr<const spectrum::Record>> records;
    std::function<void(const spectrum::Record&)> onReceived;
};

class Records : public SequenceTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(connect());
        measurement.addConsumer(&consumer);
        answer(kPrepare, wire({protocol::BuildPrepareReply()}));
    }
    LoggingConsumer consumer;
};

// A spectrum that times out and one that is not a spectrum are reported as
// missing; the others arrive as records that hold what the chart shows.
TEST_F(Records, EverySpectrumIsPublishedOrReportedMissing) {
    panel.measurementsText = QStringLiteral("4");
    answer(kStart, wire({protocol::BuildStartReply(), measurementData(11, 7, 1)}));
    answer(kAck, {});  // nothing comes: the wait times out
    answer(kAck, wire({reply(0x42, protocol::MeasurementDataSize)}));
    answer(kAck, wire({measurementData(0xFFFFFFFF, 65530, 1)}));

    measurement.RunScanSequence();

    EXPECT_EQ(consumer.log,
              QStringList({"started 4", "received 1", "missing 2", "missing 3", "received 4",
                           "ended completed received 2 missing 2 not reached 0"}));
    ASSERT_EQ(consumer.records.size(), 2u);
    const spectrum::Record& last = *consumer.records.back();
    EXPECT_EQ(last.kind, spectrum::Kind::SingleExposure);
    EXPECT_EQ(last.index, 4);
    EXPECT_EQ(last.seriesLength, 4);
    EXPECT_EQ(last.instrumentTimestamp, 0xFFFFFFFFu);
    EXPECT_EQ(last.serialNumber, "SN1");
    EXPECT_EQ(last.integrationTimeMs, 5.0f);
    EXPECT_EQ(last.averagesRequested, 1u);
    ASSERT_EQ(last.counts.size(), std::size_t{protocol::PixelCount});
    EXPECT_EQ(last.counts[5], 65535);
    // Counts 65530 + i reach full scale at pixel 5 and wrap to 0 at pixel 6.
    EXPECT_EQ(last.saturatedCount, 1);
    EXPECT_EQ(last.saturated[5], 1);
    EXPECT_GT(last.hostTimeMs, 0);
    // Point i of the chart: the wavelength of pixel i (300 + 0.25 i nm) and its count.
    ASSERT_EQ(last.values.size(), std::size_t{protocol::PixelCount});
    for (std::size_t i = 0; i < last.values.size(); ++i) {
        ASSERT_EQ(QPointF((*last.axis)[i], last.values[i]),
                  QPointF(300.0 + 0.25 * double(i), double(std::uint16_t(65530 + i))))
            << i;
    }
    // One axis for the calibration, shared by every record of it.
    EXPECT_EQ(consumer.records.front()->axis, last.axis);
    EXPECT_EQ(consumer.started.axis, last.axis);
}

TEST_F(Records, AnAveragedRecordKeepsItsSumsAndEcho) {
    panel.averagesText = QStringLiteral("3");
    answer(kStart, wire({protocol::BuildStartReply(), averagedData(9, 3, 196605)}));

    measurement.RunScanSequence();

    ASSERT_EQ(consumer.records.size(), 1u);
    const spectrum::Record& r = *consumer.records.front();
    EXPECT_EQ(r.kind, spectrum::Kind::Averaged);
    EXPECT_EQ(r.averagesEcho, 3);
    EXPECT_EQ(r.sums.front(), 196605u);
    EXPECT_EQ(r.values.front(), 65535.0);
    EXPECT_EQ(r.saturatedCount, protocol::PixelCount);  // 3 x 65535: every exposure at full scale
    EXPECT_EQ(consumer.started.kind, spectrum::Kind::Averaged);
}

// Stopping ends the series after the spectrum being received: no further
// Measurement_Ack, Start Scan back, the port left open.
TEST_F(Records, StopSeriesEndsAfterTheSpectrumBeingReceived) {
    panel.measurementsText = QStringLiteral("5");
    answer(kStart, wire({protocol::BuildStartReply(), measurementData(1)}));
    answer(kAck, wire({measurementData(2)}));
    answer(kAck, wire({measurementData(3)}));
    consumer.onReceived = [this](const spectrum::Record& r) {
        if (r.index == 2) measurement.StopSeries();
    };

    measurement.RunScanSequence();

    EXPECT_EQ(sentCodes(), (std::vector<std::uint8_t>{kPrepare, kStart, kAck}));
    EXPECT_EQ(consumer.log.back(), "ended stopped received 2 missing 0 not reached 3");
    EXPECT_TRUE(panel.startScan);
    EXPECT_FALSE(measurement.seriesRunning());
    // The next series is not stopped by the old request.
    measurement.StopSeries();
    panel.measurementsText = QStringLiteral("1");
    answer(kPrepare, wire({protocol::BuildPrepareReply()}));
    answer(kStart, wire({protocol::BuildStartReply(), measurementData(4)}));
    consumer.onReceived = nullptr;
    measurement.RunScanSequence();
    EXPECT_EQ(consumer.log.back(), "ended completed received 1 missing 0 not reached 0");
}

TEST_F(Records, CloseCommunicationCutsTheSeriesShort) {
    panel.measurementsText = QStringLiteral("3");
    answer(kStart, wire({protocol::BuildStartReply(), measurementData(1)}));
    consumer.onReceived = [this](const spectrum::Record&) { measurement.CloseCommunication(); };

    measurement.RunScanSequence();

    EXPECT_EQ(consumer.log, QStringList({"started 3", "received 1",
                                         "ended cut short received 1 missing 0 not reached 2"}));
    EXPECT_EQ(sentCodes(), (std::vector<std::uint8_t>{kPrepare, kStart}));
}

TEST_F(Records, NoSeriesStartsWhenTheParametersAreRejected) {
    panel.measurementsText = QStringLiteral("x");
    measurement.RunScanSequence();
    EXPECT_TRUE(consumer.log.isEmpty());
}

// A reconnection whose replies fall short: the window keeps the serial number
// and plots with the coefficients it held, but no record and no file claims
// them for the instrument now on the line.
struct ReconnectCase {
    const char* name;
    bool identificationComes;
    bool configurationComes;
    std::size_t noiseBefore;  ///< bytes in front of each reply that comes
};

class Reconnect : public SequenceTest, public testing::WithParamInterface<ReconnectCase> {};

TEST_P(Reconnect, RecordsClaimOnlyWhatThisConnectionRead) {
    const ReconnectCase& c = GetParam();
    const protocol::WavelengthCoefficients first{300.0f, 0.25f, 0.0f, 0.0f, 0.0f};
    ASSERT_NO_FATAL_FAILURE(connect(first));
    const Bytes noise(c.noiseBefore, 0x42);
    if (c.identificationComes) {
        answer(protocol::CodeGetIdentification,
               join(noise, wire({protocol::BuildIdentificationReply("SECOND")})));
    }
    if (c.configurationComes) {
        answer(protocol::CodeGetConfiguration,
               join(noise, wire({protocol::BuildConfigurationReply({500.0f, 0.5f, 0, 0, 0})})));
    }
    measurement.RunConnectionSequence();
    const bool clean = c.noiseBefore == 0;
    const measurement::ConnectionReadings& read = measurement.connectionReadings();
    EXPECT_EQ(read.answered, c.identificationComes || c.configurationComes);
    EXPECT_EQ(read.identified, c.identificationComes && clean);
    EXPECT_EQ(read.calibrated, c.configurationComes && clean);

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    LoggingConsumer consumer;
    exporting::Saver saver(
        {folder.path().toStdString(), exporting::Formats::Of({"csv", "series"}), {}});
    measurement.addConsumer(&consumer);
    measurement.addConsumer(&saver);
    answer(kPrepare, wire({protocol::BuildPrepareReply()}));
    answer(kStart, wire({protocol::BuildStartReply(), measurementData(1)}));
    measurement.RunScanSequence();
    saver.finish();
    measurement.removeConsumer(&saver);
    measurement.removeConsumer(&consumer);

    ASSERT_EQ(consumer.records.size(), 1u);
    const spectrum::Record& record = *consumer.records.front();
    // The chart is drawn at the coefficients in the fields, read now or held from before.
    EXPECT_TRUE(record.axis->matches(measurement.fields().WavelengthCoef));
    EXPECT_EQ(record.calibrationRead, read.calibrated);
    EXPECT_EQ(consumer.started.calibrationRead, read.calibrated);
    EXPECT_EQ(record.serialNumber, read.identified ? "SECOND" : "");
    if (!c.identificationComes) EXPECT_EQ(panel.serialNumber, QStringLiteral("SN1"));
    if (!c.configurationComes) EXPECT_EQ(measurement.fields().WavelengthCoef, first);

    // The files carry the calibration only when it was read, else none (all zero).
    const QStringList files = QDir(folder.path()).entryList({QStringLiteral("*_0001.csv")});
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files.front().contains(QStringLiteral("_unknown_")), !read.identified)
        << qPrintable(files.front());
    QFile file(QDir(folder.path()).filePath(files.front()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    const QByteArray coefficients = read.calibrated ? "# Coefficient 0: 500\n# Coefficient 1: 0.5\n"
                                                      "# Coefficient 2: 0\n# Coefficient 3: 0\n"
                                                      "# Coefficient 4: 0\n"
                                                    : "# Coefficient 0: 0\n# Coefficient 1: 0\n"
                                                      "# Coefficient 2: 0\n# Coefficient 3: 0\n"
                                                      "# Coefficient 4: 0\n";
    EXPECT_TRUE(text.contains(coefficients)) << text.left(600).constData();
    EXPECT_TRUE(text.contains(read.calibrated ? "\n0,500," : "\n0,0,")) << "pixel 0's wavelength";
}

INSTANTIATE_TEST_SUITE_P(Measurement, Reconnect,
                         testing::Values(ReconnectCase{"both_read", true, true, 0},
                                         ReconnectCase{"no_configuration", true, false, 0},
                                         ReconnectCase{"no_identification", false, true, 0},
                                         ReconnectCase{"silent", false, false, 0},
                                         ReconnectCase{"noise_in_front", true, true, 5}),
                         caseName<ReconnectCase>);

}  // namespace
}  // namespace measurementtest
