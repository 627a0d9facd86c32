/*
 * Tallies one series as its events arrive and builds the status line from the tallies on request.
 * started() resets the counts, received() and missing() advance them, and ended() replaces them
 * with the summary's. text() joins the series line and the saving failure, while line() leaves the
 * failure out. Nothing is cached or signalled here, so the text has to be asked for again after a
 * change.
 */
#include "ui/series_status.hpp"

#include <QStringList>

namespace ui {

// The folder, the save counts and the port sentence survive a new series; they change only through
// their own setters. m_end keeps its old value too, but seriesLine() does not read it while
// m_running is true.
void SeriesStatus::started(int length, std::int64_t nowMs) {
    m_active = true;
    m_running = true;
    m_length = length;
    m_at = 0;
    m_received = 0;
    m_missing = 0;
    m_saturated = 0;
    m_firstMs = nowMs;
    m_lastMs = nowMs;
    m_saveError.clear();
}

void SeriesStatus::received(int index, int saturated, std::int64_t nowMs) {
    // Tested before the count goes up: the pace is timed from the first spectrum, so the wait
    // before it does not lower the rate.
    if (m_received == 0) m_firstMs = nowMs;
    ++m_received;
    m_at = index;
    m_saturated = saturated;
    m_lastMs = nowMs;
}

void SeriesStatus::missing(int index) {
    ++m_missing;
    m_at = index;
}

void SeriesStatus::ended(const spectrum::SeriesSummary& summary) {
    m_running = false;
    // The summary's counts replace those tallied here; m_saturated stays that of the last spectrum
    // received.
    m_received = summary.received;
    m_missing = summary.missing;
    m_length = summary.seriesLength;
    m_end = summary.end;
}

void SeriesStatus::setSaveError(const QString& message) {
    // The first reason is kept, and later ones are dropped until started() or clearSaveError()
    // empties it.
    if (m_saveError.isEmpty()) m_saveError = message;
}

void SeriesStatus::setSaveCounts(int notSaved, int backlog) {
    m_notSaved = notSaved;
    m_backlog = backlog;
}

QString SeriesStatus::text() const {
    const QString series = line();
    const QString failed = failure();
    // When either part is empty, this gives the other alone, without a separator.
    if (series.isEmpty() || failed.isEmpty()) return series + failed;
    return series + QStringLiteral(" \u00B7 ") + failed;
}

QString SeriesStatus::failure() const {
    return m_saveError.isEmpty() ? QString() : QStringLiteral("saving failed: %1").arg(m_saveError);
}

QString SeriesStatus::line() const {
    const QString series = seriesLine();
    if (m_portInUse.isEmpty() || series.isEmpty()) return m_portInUse + series;
    return m_portInUse + QStringLiteral(" \u00B7 ") + series;
}

QString SeriesStatus::seriesLine() const {
    if (!m_active) return {};
    // A series that ran to its end with nothing to report leaves the chart
    // as it was before series had a status line.
    if (!m_running && m_end == spectrum::SeriesEnd::Completed && m_missing == 0 &&
        m_saturated == 0 && m_folder.isEmpty() && m_saveError.isEmpty() && m_notSaved == 0 &&
        m_backlog == 0) {
        return {};
    }
    QStringList parts;
    if (m_running) {
        parts << QStringLiteral("spectrum %1 of %2").arg(m_at).arg(m_length);
        // The pace from the first spectrum to the last one received.
        if (m_received >= 2 && m_lastMs > m_firstMs) {
            // Spectra are one more than the intervals between them: 11 received from 1000 to 3000
            // ms give 10 * 1000 / 2000 = 5.0 spectra/s.
            const double perSecond = (m_received - 1) * 1000.0 / double(m_lastMs - m_firstMs);
            parts << QStringLiteral("%1 spectra/s").arg(perSecond, 0, 'f', 1);
        }
        parts << QStringLiteral("%1 missing").arg(m_missing);
    } else {
        parts << QStringLiteral("%1 of %2 spectra received").arg(m_received).arg(m_length);
        parts << QStringLiteral("%1 missing").arg(m_missing);
        switch (m_end) {
            case spectrum::SeriesEnd::Completed:
                break;
            case spectrum::SeriesEnd::Stopped:
                parts << QStringLiteral("stopped");
                break;
            case spectrum::SeriesEnd::CutShort:
                parts << QStringLiteral("cut short");
                break;
            case spectrum::SeriesEnd::LineLost:
                parts << QStringLiteral("line lost");
                break;
        }
    }
    if (m_saturated == 1) parts << QStringLiteral("1 pixel saturated");
    if (m_saturated > 1) parts << QStringLiteral("%1 pixels saturated").arg(m_saturated);
    if (!m_folder.isEmpty()) {
        parts << (m_running ? QStringLiteral("saving to %1") : QStringLiteral("saved to %1"))
                     .arg(m_folder);
    }
    if (m_backlog > 0) parts << QStringLiteral("%1 waiting to be saved").arg(m_backlog);
    if (m_notSaved == 1) parts << QStringLiteral("1 spectrum not saved");
    if (m_notSaved > 1) parts << QStringLiteral("%1 spectra not saved").arg(m_notSaved);
    return parts.join(QStringLiteral(" \u00B7 "));
}

}  // namespace ui
