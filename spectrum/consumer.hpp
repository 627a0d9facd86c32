#pragma once

// Whoever takes the spectra of a series: the chart, the file writers, the
// processing, the headless program's progress. The scan sequence tells every
// consumer, on its own thread and in order, when a series starts, each
// spectrum that arrives or goes missing, and how the series ended.

#include <cstdint>
#include <memory>
#include <string>

#include "spectrum/record.hpp"

namespace spectrum {

/// What is known of a series when it starts.
struct SeriesInfo {
    int seriesLength = 0;
    std::uint32_t averages = 0;
    float integrationTimeMs = 0;
    Kind kind = Kind::SingleExposure;  ///< the layout waited for
    std::string serialNumber;
    std::shared_ptr<const WavelengthAxis> axis;
    bool calibrationRead = true;  ///< see Record::calibrationRead
    std::int64_t startedMs = 0;   ///< host time, ms since 1970-01-01 UTC
};

/// How a series ended.
enum class SeriesEnd {
    Completed,  ///< every spectrum was waited for
    Stopped,    ///< the operator stopped it after a spectrum
    CutShort,   ///< Close Communication or the program's end cut it short
    LineLost,   ///< the serial line went away
};

/// What a series brought.
struct SeriesSummary {
    int seriesLength = 0;
    int received = 0;  ///< spectra shown
    int missing = 0;   ///< spectra that timed out or were not spectra
    SeriesEnd end = SeriesEnd::Completed;
    /// Spectra never waited for because the series ended early.
    int notReached() const { return seriesLength - received - missing; }
};

class SpectrumConsumer {
  public:
    virtual ~SpectrumConsumer() = default;
    /// A series was started (the instrument was asked for its spectra).
    virtual void seriesStarted(const SeriesInfo& info) { (void)info; }
    /// A spectrum arrived and was shown.
    virtual void spectrumReceived(const std::shared_ptr<const Record>& record) = 0;
    /// Spectrum index (1-based) timed out or was not a spectrum, and was skipped.
    virtual void spectrumMissing(int index) { (void)index; }
    /// The series is over, however it ended.
    virtual void seriesEnded(const SeriesSummary& summary) { (void)summary; }
};

}  // namespace spectrum
