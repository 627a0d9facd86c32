// Start Scan: read the parameters, prepare the instrument, start a series and
// hand every spectrum that arrives to the consumers (the chart plots it),
// acknowledging each but the last.

#include "link/receiver.hpp"
#include "measurement/measurement.hpp"
#include "measurement/sequence_guard.hpp"
#include "protocol/protocol.hpp"

namespace measurement {

namespace {

/// The code of the message at RxOffset; a code beyond the buffer's end reads as zero.
std::uint8_t codeAtOffset() {
    const std::size_t at = std::size_t{comlink::RxOffset} + protocol::CodeOffset;
    return at < comlink::RxDataSize ? comlink::RxData[at] : 0;
}

// The Prepare_Measurement and Start_Measurement replies are both 12 bytes.
constexpr auto kReplyThreshold = static_cast<std::int32_t>(protocol::PrepareReplySize);
static_assert(protocol::PrepareReplySize == protocol::StartReplySize);

}  // namespace

/// Tells the consumers that a series started and, however the scan ends, how
/// it ended; counts what came in between.
class Measurement::SeriesReport {
  public:
    SeriesReport(Measurement& owner, const spectrum::SeriesInfo& info) : m_owner(owner) {
        m_summary.seriesLength = info.seriesLength;
        m_owner.m_seriesRunning = true;
        m_owner.m_stopRequested = false;
        for (auto* consumer : consumers()) consumer->seriesStarted(info);
    }
    ~SeriesReport() {
        m_owner.m_seriesRunning = false;
        if (comlink::WaitAbortReason() == comlink::WaitAbort::LineLost) {
            m_summary.end = spectrum::SeriesEnd::LineLost;
        } else if (m_owner.m_stopRequested) {
            m_summary.end = spectrum::SeriesEnd::Stopped;
        } else if (comlink::WaitsAborted()) {
            m_summary.end = spectrum::SeriesEnd::CutShort;
        }
        m_owner.m_stopRequested = false;
        for (auto* consumer : consumers()) consumer->seriesEnded(m_summary);
    }
    SeriesReport(const SeriesReport&) = delete;
    SeriesReport& operator=(const SeriesReport&) = delete;

    void received() { ++m_summary.received; }
    void missing(int index) {
        ++m_summary.missing;
        for (auto* consumer : consumers()) consumer->spectrumMissing(index);
    }

  private:
    // A copy, so that a consumer may remove itself while it is told.
    std::vector<spectrum::SpectrumConsumer*> consumers() const { return m_owner.m_consumers; }

    Measurement& m_owner;
    spectrum::SeriesSummary m_summary;
};

void Measurement::RunScanSequence() {
    if (m_running) return;
    SequenceGuard guard(*this);
    using namespace comlink;

    if (!ReadMeasurementParameters()) return;

    ClearReceiver();
    if (!send(protocol::PrepareMeasurement(m_fields.IntegrationTime, m_fields.NumAverages))) {
        return;
    }
    if (!WaitForReply(kReplyThreshold)) return;
    // The Prepare_Measurement reply must stand alone in the buffer.
    const bool prepared =
        UnreadCount() == kReplyThreshold && codeAtOffset() == protocol::CodePrepareReply;
    if (!prepared && !show(Reason::PrepareRefused, QStringLiteral("Error in Prepare_Measurement")))
        return;

    ClearReceiver();
    if (!send(protocol::StartMeasurement(m_fields.NumMeasurements))) return;
    // Chosen once for the series: Averaged_Data only when there is more than one average.
    const bool averaged = m_fields.NumAverages > 1;
    const auto spectrumSize = static_cast<std::int32_t>(averaged ? protocol::AveragedDataSize
                                                                 : protocol::MeasurementDataSize);
    spectrum::SeriesInfo info;
    info.seriesLength = m_fields.NumMeasurements;
    info.averages = m_fields.NumAverages;
    info.integrationTimeMs = m_fields.IntegrationTime;
    info.kind = averaged ? spectrum::Kind::Averaged : spectrum::Kind::SingleExposure;
    info.serialNumber = m_serialNumber;
    info.axis = wavelengthAxis();
    info.calibrationRead = m_readings.calibrated;
    info.startedMs = spectrum::NowUtcMs();
    SeriesReport report(*this, info);

    if (!WaitForReply(kReplyThreshold)) return;
    // The first spectrum may follow the Start_Measurement reply in the same burst.
    if (UnreadCount() >= kReplyThreshold && codeAtOffset() == protocol::CodeStartReply) {
        RxOffset = static_cast<std::uint16_t>(RxOffset + protocol::StartReplySize);
    } else if (!show(Reason::StartRefused, QStringLiteral("Error in Start_Measurement"))) {
        return;
    }

    for (std::int32_t counter = 0; counter < m_fields.NumMeasurements;) {
        if (!WaitForReply(spectrumSize)) return;
        // A spectrum that timed out is skipped but still acknowledged.
        if (UnreadCount() >= spectrumSize) {
            switch (showSpectrum(counter + 1)) {
                case SpectrumOutcome::Shown:
                    report.received();
                    break;
                case SpectrumOutcome::NotASpectrum:
                    report.missing(counter + 1);
                    break;
                case SpectrumOutcome::CutShort:
                    return;
            }
        } else {
            report.missing(counter + 1);
        }

        ++counter;
        // Stopping ends the series here, with no further Measurement_Ack.
        if (m_stopRequested) return;
        if (counter < m_fields.NumMeasurements) {
            PumpDelay(1);
            if (WaitsAborted()) return;
            ClearReceiver();
            if (!send(protocol::MeasurementAck())) return;
        }
    }
}

Measurement::SpectrumOutcome Measurement::showSpectrum(int index) {
    const std::size_t offset = comlink::RxOffset;
    const auto timestamp = [](std::uint32_t value) {
        return QString::number(protocol::TimestampAsSigned(value));
    };
    spectrum::Context context;
    context.averagesRequested = m_fields.NumAverages;
    context.integrationTimeMs = m_fields.IntegrationTime;
    context.index = index;
    context.seriesLength = m_fields.NumMeasurements;
    context.hostTimeMs = spectrum::NowUtcMs();
    context.serialNumber = m_serialNumber;
    context.calibrationRead = m_readings.calibrated;

    std::shared_ptr<spectrum::Record> record;
    switch (codeAtOffset()) {
        case protocol::CodeMeasurementData: {
            const auto message =
                protocol::ReadMeasurementData(CopyReply(offset, protocol::MeasurementDataSize));
            if (!message) return SpectrumOutcome::NotASpectrum;
            m_panel.setTimestamp(timestamp(message->timestamp));
            context.axis = wavelengthAxis();
            record = std::make_shared<spectrum::Record>(
                spectrum::FromMeasurementData(*message, context));
            break;
        }
        case protocol::CodeAveragedData: {
            const auto message =
                protocol::ReadAveragedData(CopyReply(offset, protocol::AveragedDataSize));
            if (!message) return SpectrumOutcome::NotASpectrum;
            m_panel.setTimestamp(timestamp(message->timestamp));
            if (std::uint32_t{message->averagesEcho} != m_fields.NumAverages &&
                !show(Reason::AveragesRefused, QStringLiteral("Error in Number of Averages"))) {
                return SpectrumOutcome::CutShort;
            }
            // The fields may have changed while the box was open; the record
            // holds what the points are computed with now.
            context.averagesRequested = m_fields.NumAverages;
            context.axis = wavelengthAxis();
            // With 0 averages the mean has no value; the values are the sums then.
            record =
                std::make_shared<spectrum::Record>(spectrum::FromAveragedData(*message, context));
            break;
        }
        default:
            // Neither spectrum layout: nothing is shown for this spectrum.
            return SpectrumOutcome::NotASpectrum;
    }
    const std::shared_ptr<const spectrum::Record> published = std::move(record);
    const auto consumers = m_consumers;  // a consumer may remove itself meanwhile
    for (auto* consumer : consumers) consumer->spectrumReceived(published);
    return SpectrumOutcome::Shown;
}

}  // namespace measurement
