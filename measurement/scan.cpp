// Start Scan: read the parameters, prepare the instrument, start a series and
// plot every spectrum that arrives, acknowledging each but the last.

#include <cmath>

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

void Measurement::RunScanSequence() {
    if (m_running) return;
    SequenceGuard guard(*this);
    using namespace comlink;

    if (!ReadMeasurementParameters()) return;

    ClearReceiver();
    if (!_ComWrite(protocol::PrepareMeasurement(m_fields.IntegrationTime, m_fields.NumAverages))) {
        return;
    }
    if (!WaitForReply(kReplyThreshold)) return;
    // The Prepare_Measurement reply must stand alone in the buffer.
    const bool prepared =
        UnreadCount() == kReplyThreshold && codeAtOffset() == protocol::CodePrepareReply;
    if (!prepared && !show(QStringLiteral("Error in Prepare_Measurement"))) return;

    ClearReceiver();
    if (!_ComWrite(protocol::StartMeasurement(m_fields.NumMeasurements))) return;
    // Chosen once for the series: Averaged_Data only when there is more than one average.
    const auto spectrumSize = static_cast<std::int32_t>(
        m_fields.NumAverages > 1 ? protocol::AveragedDataSize : protocol::MeasurementDataSize);
    if (!WaitForReply(kReplyThreshold)) return;
    // The first spectrum may follow the Start_Measurement reply in the same burst.
    if (UnreadCount() >= kReplyThreshold && codeAtOffset() == protocol::CodeStartReply) {
        RxOffset = static_cast<std::uint16_t>(RxOffset + protocol::StartReplySize);
    } else if (!show(QStringLiteral("Error in Start_Measurement"))) {
        return;
    }

    for (std::int32_t counter = 0; counter < m_fields.NumMeasurements;) {
        if (!WaitForReply(spectrumSize)) return;
        // A spectrum that timed out is skipped but still acknowledged.
        if (UnreadCount() >= spectrumSize && !showSpectrum()) return;

        ++counter;
        if (counter < m_fields.NumMeasurements) {
            PumpDelay(1);
            if (WaitsAborted()) return;
            ClearReceiver();
            if (!_ComWrite(protocol::MeasurementAck())) return;
        }
    }
}

bool Measurement::showSpectrum() {
    const std::size_t offset = comlink::RxOffset;
    QList<QPointF> points;
    points.reserve(protocol::PixelCount);
    // Points that are not finite numbers (a calibration that is NaN or beyond
    // float32 range) have no place on the chart and are left out.
    const auto append = [&points](double x, double y) {
        if (std::isfinite(x) && std::isfinite(y)) points.append(QPointF(x, y));
    };
    const auto timestamp = [](std::uint32_t value) {
        return QString::number(protocol::TimestampAsSigned(value));
    };

    switch (codeAtOffset()) {
        case protocol::CodeMeasurementData: {
            const auto message =
                protocol::ReadMeasurementData(CopyReply(offset, protocol::MeasurementDataSize));
            m_panel.setTimestamp(timestamp(message->timestamp));
            for (int i = 0; i < protocol::PixelCount; ++i) {
                append(double(protocol::PixelToWavelength(i, m_fields.WavelengthCoef)),
                       double(message->counts[static_cast<std::size_t>(i)]));
            }
            break;
        }
        case protocol::CodeAveragedData: {
            const auto message =
                protocol::ReadAveragedData(CopyReply(offset, protocol::AveragedDataSize));
            m_panel.setTimestamp(timestamp(message->timestamp));
            if (std::uint32_t{message->averagesEcho} != m_fields.NumAverages &&
                !show(QStringLiteral("Error in Number of Averages"))) {
                return false;
            }
            // With 0 averages the mean has no value; AveragedValue gives the sums then.
            for (int i = 0; i < protocol::PixelCount; ++i) {
                append(double(protocol::PixelToWavelength(i, m_fields.WavelengthCoef)),
                       protocol::AveragedValue(message->sums[static_cast<std::size_t>(i)],
                                               m_fields.NumAverages));
            }
            break;
        }
        default:
            // Neither spectrum layout: nothing is shown for this spectrum.
            return true;
    }
    m_panel.replaceSpectrum(points);
    return true;
}

}  // namespace measurement
