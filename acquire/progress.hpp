#pragma once

// The progress of a series on standard error: a bar redrawn in place on a
// terminal, a plain line per spectrum otherwise, nothing with --quiet. It also
// keeps how the series ended, which decides the exit code.

#include <QString>
#include <chrono>
#include <functional>
#include <optional>

#include "acquire/console.hpp"
#include "spectrum/consumer.hpp"

namespace acquire {

/// How progress is shown.
enum class ProgressStyle { Bar, Lines, None };

/// The bar line: done of total, the rate, the time left when known, the
/// spectra missing when there are any.
QString BarText(int done, int total, int missing, double spectraPerSecond,
                std::optional<double> secondsLeft);
/// The line printed for spectrum index of total; saved < 0 leaves the saved count out.
QString SpectrumLine(const QString& what, int index, int total, bool received, int saved);

class Progress final : public spectrum::SpectrumConsumer {
  public:
    using Clock = std::chrono::steady_clock;

    /// what names the spectra in the lines ("spectrum", "dark spectrum");
    /// savedCount, when given, tells how many spectra are on disk so far.
    Progress(Console& console, ProgressStyle style, QString what,
             std::function<int()> savedCount = {});

    void seriesStarted(const spectrum::SeriesInfo& info) override;
    void spectrumReceived(const std::shared_ptr<const spectrum::Record>& record) override;
    void spectrumMissing(int index) override;
    void seriesEnded(const spectrum::SeriesSummary& summary) override;

    /// True once a series was started.
    bool started() const { return m_started; }
    /// How the series ended; empty while none has ended.
    const std::optional<spectrum::SeriesSummary>& summary() const { return m_summary; }

  private:
    void update(int index, bool received);

    Console& m_console;
    const ProgressStyle m_style;
    const QString m_what;
    const std::function<int()> m_savedCount;
    bool m_started = false;
    int m_total = 0;
    int m_received = 0;
    int m_missing = 0;
    bool m_averaged = false;        ///< the series' spectra are Averaged_Data
    Clock::time_point m_firstDone;  ///< when the first spectrum of the series was done
    Clock::time_point m_lastDrawn;
    std::optional<spectrum::SeriesSummary> m_summary;
};

}  // namespace acquire
