/*
 * Turns instrument messages into records and derives the variants that files keep. A message and
 * its Context go through withContext, which copies the settings and sizes the per-pixel vectors,
 * and then the values and saturation flags are filled from counts or sums. Later corrections work
 * on copies, so a record already shared with other holders does not change. The wavelength axis is
 * shared by pointer between records, and its texts are built lazily under a once_flag.
 */
#include "spectrum/record.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "spectrum/text_codec.hpp"

namespace spectrum {

WavelengthAxis::WavelengthAxis(const protocol::WavelengthCoefficients& coef) : m_coef(coef) {
    for (int i = 0; i < PixelCount; ++i) {
        m_nm[static_cast<std::size_t>(i)] = double(protocol::PixelToWavelength(i, coef));
    }
}

// Compares by value, so -0 counts as zero here, unlike in matches(); a NaN coefficient makes this
// false.
bool WavelengthAxis::uncalibrated() const {
    return std::all_of(m_coef.begin(), m_coef.end(), [](float c) { return c == 0.0f; });
}

bool WavelengthAxis::matches(const protocol::WavelengthCoefficients& coef) const {
    // Bitwise, so that a NaN coefficient still matches itself and -0 differs from 0.
    return std::memcmp(m_coef.data(), coef.data(), sizeof(m_coef)) == 0;
}

// The view points into m_texts, which is not touched again after the first call, so it stays valid
// as long as the axis lives. The pixel must be below PixelCount.
std::string_view WavelengthAxis::text(std::size_t pixel) const {
    std::call_once(m_textsMade, [this] {
        m_texts.reserve(m_nm.size() * 18);
        for (std::size_t i = 0; i < m_nm.size(); ++i) {
            m_textAt[i] = static_cast<std::uint32_t>(m_texts.size());
            codec::AppendValue(m_texts, m_nm[i]);
        }
        // The extra end entry lets the last pixel's length be computed like the others. Equal
        // neighbouring offsets mean an empty text.
        m_textAt[m_nm.size()] = static_cast<std::uint32_t>(m_texts.size());
    });
    return std::string_view(m_texts).substr(m_textAt[pixel], m_textAt[pixel + 1] - m_textAt[pixel]);
}

std::shared_ptr<const WavelengthAxis> AxisCache::axisFor(
    const protocol::WavelengthCoefficients& coef) {
    // A replaced axis lives on in the records that hold it. The cache takes no lock, so calls from
    // several threads must be serialised by the caller.
    if (!m_axis || !m_axis->matches(coef)) m_axis = std::make_shared<const WavelengthAxis>(coef);
    return m_axis;
}

std::uint32_t SaturationLevelOfSum(std::uint32_t averages) {
    // Multiplied in 64 bits, because 65535 x 65538 no longer fits in 32. At 65537 averages the
    // product is exactly 4294967295, and larger numbers are capped there.
    const std::uint64_t level =
        std::uint64_t{kFullScaleCount} * std::max<std::uint32_t>(averages, 1);
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(level, 0xFFFFFFFFu));
}

namespace {

Record withContext(Kind kind, std::uint32_t timestamp, const Context& context) {
    Record record;
    record.kind = kind;
    record.averagesRequested = context.averagesRequested;
    record.instrumentTimestamp = timestamp;
    record.hostTimeMs = context.hostTimeMs;
    record.index = context.index;
    record.seriesLength = context.seriesLength;
    record.integrationTimeMs = context.integrationTimeMs;
    record.serialNumber = context.serialNumber;
    record.axis = context.axis;
    record.calibrationRead = context.calibrationRead;
    record.values.resize(PixelCount);
    record.saturated.resize(PixelCount);
    return record;
}

// Values, saturation and its count of an averaged record from its sums, as
// the mean over the given number of exposures.
void averageSums(Record& record, std::uint32_t averages) {
    const std::uint32_t level = SaturationLevelOfSum(averages);
    int saturated = 0;
    record.values.resize(record.sums.size());
    record.saturated.resize(record.sums.size());
    for (std::size_t i = 0; i < record.sums.size(); ++i) {
        const std::uint32_t sum = record.sums[i];
        record.values[i] = protocol::AveragedValue(sum, averages);
        // With 10 averages the level is 655350, so a single exposure one count below full scale
        // leaves the pixel unflagged.
        const bool full = sum >= level;
        record.saturated[i] = full;
        saturated += full;
    }
    record.saturatedCount = saturated;
}

}  // namespace

Record FromMeasurementData(const protocol::MeasurementData& message, const Context& context) {
    // sums and averagesEcho keep their defaults, which mark the record as having nothing to
    // average again.
    Record record = withContext(Kind::SingleExposure, message.timestamp, context);
    record.counts.assign(message.counts.begin(), message.counts.end());
    int saturated = 0;
    for (std::size_t i = 0; i < PixelCount; ++i) {
        const std::uint16_t count = message.counts[i];
        record.values[i] = double(count);
        const bool full = count >= kFullScaleCount;
        record.saturated[i] = full;
        saturated += full;
    }
    record.saturatedCount = saturated;
    return record;
}

Record FromAveragedData(const protocol::AveragedData& message, const Context& context) {
    Record record = withContext(Kind::Averaged, message.timestamp, context);
    record.averagesEcho = message.averagesEcho;
    record.sums.assign(message.sums.begin(), message.sums.end());
    // Divides by the number requested even if the echo differs; the sums are kept so that
    // WithEchoedAverages can redo the division.
    averageSums(record, context.averagesRequested);
    return record;
}

bool EchoDiffersFromRequest(const Record& record) {
    // The kind is tested first because a single exposure has an echo of 0, which would differ from
    // any nonzero request.
    return record.kind == Kind::Averaged && record.averagesEcho != record.averagesRequested;
}

Record WithEchoedAverages(const Record& record) {
    Record out = record;
    // A record read from a file keeps no sums: its values are as the file says.
    if (EchoDiffersFromRequest(record) && record.sums.size() == record.values.size()) {
        // A sum of 3000 with 10 requested and 5 echoed goes from 300 to 600. Both numbers stay in
        // the copy, so it still reports a differing echo, and a second pass gives the same values.
        averageSums(out, record.averagesEcho);
    }
    return out;
}

std::shared_ptr<const Record> WithReadCalibrationOnly(const std::shared_ptr<const Record>& record) {
    if (!record || record->calibrationRead) return record;
    // One axis serves all such copies, so its texts are made once; initialisation of a local
    // static is thread-safe.
    static const auto kNoCalibration =
        std::make_shared<const WavelengthAxis>(protocol::WavelengthCoefficients{});
    auto copy = std::make_shared<Record>(*record);
    copy->axis = kNoCalibration;
    return copy;
}

std::shared_ptr<const Record> WithEchoedAverages(const std::shared_ptr<const Record>& record) {
    // Repeats the tests of the overload above so that an unchanged record keeps its pointer and is
    // not copied. Null passes through.
    if (!record || !EchoDiffersFromRequest(*record) ||
        record->sums.size() != record->values.size()) {
        return record;
    }
    return std::make_shared<const Record>(WithEchoedAverages(*record));
}

std::shared_ptr<const Record> ForFiles(const std::shared_ptr<const Record>& record) {
    // The order does not matter: one step replaces the axis, the other the values and saturation.
    return WithEchoedAverages(WithReadCalibrationOnly(record));
}

std::int64_t NowUtcMs() {
    using namespace std::chrono;
    // This is wall-clock time, which can jump when the host's clock is set, so differences between
    // two calls are not reliable durations.
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace spectrum
