/*
 * Turns a series' events into progress output in one of three styles: nothing, a line per
 * spectrum, or a redrawn bar. seriesStarted() must come first, because it sets the total and
 * clears the counters that update() reads. Each received or missing spectrum is counted and then
 * goes through update(), which has BarText() or SpectrumLine() format it; seriesEnded() keeps the
 * summary and closes the bar.
 */
#include "acquire/progress.hpp"

#include <cmath>
#include <utility>

#include "measurement/missing_spectrum.hpp"

namespace acquire {

namespace {

constexpr int kBarWidth = 30;
/// A terminal is redrawn at most this often; the last spectrum is always drawn.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

// Rounds to whole seconds before splitting, so that 59.6 carries over to 1:00 rather than showing
// 0:60; 3725 gives 1:02:05.
QString duration(double seconds) {
    const auto total = static_cast<long long>(std::llround(seconds));
    const long long hours = total / 3600;
    const long long minutes = (total / 60) % 60;
    const long long secs = total % 60;
    if (hours > 0) {
        return QString::asprintf("%lld:%02lld:%02lld", hours, minutes, secs);
    }
    return QString::asprintf("%lld:%02lld", minutes, secs);
}

}  // namespace

QString BarText(int done, int total, int missing, double spectraPerSecond,
                std::optional<double> secondsLeft) {
    // The division rounds down, so the bar is full only once done reaches total: 7 of 20 fills 7 *
    // 30 / 20 = 10 places. The product is taken in 64 bits so that a large count cannot overflow
    // it; a total of zero gives an empty bar.
    const int filled =
        total > 0 ? static_cast<int>(static_cast<long long>(done) * kBarWidth / total) : 0;
    QString text =
        QStringLiteral("[%1%2] %3/%4  %5 spectra/s")
            .arg(QString(filled, QLatin1Char('#')), QString(kBarWidth - filled, QLatin1Char('.')))
            .arg(done)
            .arg(total)
            .arg(spectraPerSecond, 0, 'f', 1);
    if (secondsLeft && std::isfinite(*secondsLeft)) {
        text += QStringLiteral("  %1 left").arg(duration(*secondsLeft));
    }
    if (missing > 0) text += QStringLiteral("  %1 missing").arg(missing);
    return text;
}

QString SpectrumLine(const QString& what, int index, int total, bool received, int saved) {
    QString text = QStringLiteral("%1 %2 of %3 %4")
                       .arg(what)
                       .arg(index)
                       .arg(total)
                       .arg(received ? QStringLiteral("received") : QStringLiteral("missing"));
    if (saved >= 0) text += QStringLiteral(", %1 saved").arg(saved);
    return text;
}

Progress::Progress(Console& console, ProgressStyle style, QString what,
                   std::function<int()> savedCount)
    : m_console(console),
      m_style(style),
      m_what(std::move(what)),
      m_savedCount(std::move(savedCount)) {}

void Progress::seriesStarted(const spectrum::SeriesInfo& info) {
    m_started = true;
    m_total = info.seriesLength;
    m_averaged = info.kind == spectrum::Kind::Averaged;
    m_received = 0;
    m_missing = 0;
    m_summary.reset();
    m_firstDone = {};
    m_lastDrawn = {};
    if (m_style == ProgressStyle::Bar) m_console.bar(BarText(0, m_total, 0, 0.0, std::nullopt));
}

void Progress::spectrumReceived(const std::shared_ptr<const spectrum::Record>& record) {
    ++m_received;
    update(record->index, true);
}

// The message ends an open bar, and update() may then draw it anew below.
void Progress::spectrumMissing(int index) {
    ++m_missing;
    // Why it did not come is a problem worth a line, even with --quiet.
    m_console.message(QString::fromStdString(measurement::WhyMissing(index, m_averaged).reason));
    update(index, false);
}

void Progress::seriesEnded(const spectrum::SeriesSummary& summary) {
    m_summary = summary;
    if (m_style == ProgressStyle::Bar) m_console.endBar();
}

void Progress::update(int index, bool received) {
    switch (m_style) {
        case ProgressStyle::None:
            return;
        case ProgressStyle::Lines:
            m_console.line(
                SpectrumLine(m_what, index, m_total, received, m_savedCount ? m_savedCount() : -1));
            return;
        case ProgressStyle::Bar: {
            const auto now = Clock::now();
            const int done = m_received + m_missing;
            if (done == 1) m_firstDone = now;
            if (done < m_total && now - m_lastDrawn < kRedrawInterval) return;
            m_lastDrawn = now;
            // The rate counts from the first spectrum on: the wait for the
            // first includes the series' start and says nothing of the pace.
            const double seconds = std::chrono::duration<double>(now - m_firstDone).count();
            // Between done spectra lie done - 1 intervals: 11 in 2 seconds give 10 / 2 = 5.0 per
            // second, and with 21 in all, 10 / 5 = 2 seconds are left. The first spectrum alone
            // gives no pace, hence a rate of 0 and no time left shown. Missing spectra count as
            // done too.
            const double rate = done > 1 && seconds > 0 ? (done - 1) / seconds : 0.0;
            std::optional<double> left;
            if (rate > 0) left = (m_total - done) / rate;
            m_console.bar(BarText(done, m_total, m_missing, rate, left));
            return;
        }
    }
}

}  // namespace acquire
