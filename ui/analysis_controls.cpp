/*
 * Adds the analysis items to the chart menu and carries them out on the spectrum shown, while
 * listening to the measurement as one of its consumers. Records of a running series are kept in
 * m_seriesSoFar, so that a trend window opened midway is first filled from them and then fed live.
 * Peaks are not stored but found afresh for each labelling or copy. The integration time search
 * drives the same measurement through the window's edit boxes, and m_searching makes the consumer
 * callbacks here drop its probes.
 */
#include "ui/analysis_controls.hpp"

#include <QAction>
#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <charconv>

#include "analysis/trend.hpp"
#include "measurement/measurement.hpp"
#include "platform/messages.hpp"
#include "ui/chart_controller.hpp"
#include "ui/chart_menu.hpp"
#include "ui/form1.hpp"
#include "ui/handler_boundary.hpp"
#include "ui/lab_controls.hpp"
#include "ui/overlays.hpp"
#include "ui/peak_labels.hpp"
#include "ui/spectrum_view.hpp"
#include "ui/trend_window.hpp"

namespace ui {

namespace {

// The owner becomes the action's QObject parent and deletes it, so the raw action pointers in the
// members need no delete.
QAction* item(QObject* owner, const QString& text, const char* name) {
    auto* action = new QAction(text, owner);
    action->setObjectName(QLatin1String(name));
    return action;
}

/// Keeps the spectra of one probe of the search.
class Collector final : public spectrum::SpectrumConsumer {
  public:
    void spectrumReceived(const std::shared_ptr<const spectrum::Record>& record) override {
        records.push_back(record);
    }
    // Shared ownership keeps the records valid after the collector has left the measurement.
    std::vector<std::shared_ptr<const spectrum::Record>> records;
};

}  // namespace

// std::to_chars without a format picks the shortest text that reads back exactly, whatever the
// locale. 12 gives "12" and gets ".0" appended; 7.3 already has its point; 100000 gives "1e+05",
// which is left alone because ".0" after an exponent would not read back as a number.
QString IntegrationTimeBoxText(float ms) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, ms);
    // to_chars writes no terminating zero, so the length has to come from result.ptr.
    QString text = QString::fromLatin1(buffer, int(result.ptr - buffer));
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'))) {
        text += QLatin1String(".0");
    }
    return text;
}

AnalysisControls::AnalysisControls(TForm1& window, LabControls& lab)
    : QObject(&window),
      m_window(window),
      m_lab(lab),
      m_labels(std::make_unique<PeakLabels>(window.Chart1)),
      m_overlays(std::make_unique<Overlays>(window.Chart1)) {
    m_peaks = item(this, tr("Peaks"), "Peaks");
    m_peaks->setCheckable(true);
    m_copyPeaks = item(this, tr("Copy Peaks"), "CopyPeaks");
    m_trend = item(this, tr("Trend..."), "Trend");
    m_overlay = item(this, tr("Overlay Spectrum..."), "OverlaySpectrum");
    m_clearOverlays = item(this, tr("Clear Overlays"), "ClearOverlays");
    m_autoIntegration = item(this, tr("Auto Integration Time"), "AutoIntegrationTime");
    ChartController& chart = window.chartController();
    chart.menu().addSection(tr("Analysis"), {m_peaks, m_copyPeaks, m_trend, m_overlay,
                                             m_clearOverlays, m_autoIntegration});
    // Port and series state change without notice to this object, so the items are brought up to
    // date each time the menu is about to open.
    connect(&chart.menu(), &ChartMenu::aboutToShow, this, &AnalysisControls::updateEnabled);
    // toggled also fires for setChecked, so a call of setPeaksShown from code passes through this
    // handler just as a click does.
    connect(m_peaks, &QAction::toggled, this, [this](bool on) {
        runHandler([&] {
            setPeaksShown(on);
            // Asked for and none found: say why the chart shows no label.
            if (on && m_window.chartController().shownRecord() && peaks().empty()) {
                platform::ShowMessage(QString::fromStdString(analysis::NoPeaksMessage({}, {})));
            }
        });
    });
    connect(m_copyPeaks, &QAction::triggered, this, [this] {
        runHandler([&] {
            const QString refusal = copyPeaks();
            if (!refusal.isEmpty()) platform::ShowMessage(refusal);
        });
    });
    connect(m_trend, &QAction::triggered, this, [this] { runHandler([&] { askTrend(); }); });
    connect(m_overlay, &QAction::triggered, this, [this] { runHandler([&] { askOverlays(); }); });
    connect(m_clearOverlays, &QAction::triggered, this,
            [this] { runHandler([&] { clearOverlays(); }); });
    connect(m_autoIntegration, &QAction::triggered, this,
            [this] { runHandler([&] { platform::ShowMessage(findIntegrationTime()); }); });
    // Labels follow every spectrum drawn and every change of the plot area.
    connect(window.Chart1, &SpectrumView::spectrumApplied, this, &AnalysisControls::refreshLabels);
    window.measurement().addConsumer(this);
    updateEnabled();
}

// The measurement holds a plain pointer to this consumer, so it must still exist here and let go
// of it before the members are destroyed.
AnalysisControls::~AnalysisControls() {
    m_window.measurement().removeConsumer(this);
}

// Falls back to the record's raw values when the lab controls give no processed result.
std::vector<double> AnalysisControls::shownValues(const spectrum::Record& record) const {
    const auto processed = m_lab.processedFor(record);
    return processed ? processed->values : record.values;
}

// Without a record or its wavelength axis the result is empty. The values may be processed ones,
// but coefficients and saturation are the record's own.
std::vector<analysis::Peak> AnalysisControls::peaks() const {
    const auto& record = m_window.chartController().shownRecord();
    if (!record || !record->axis) return {};
    analysis::PeakOptions options;
    options.boxcarHalfWidth = m_lab.settings().boxcarHalfWidth;
    return analysis::FindPeaks(shownValues(*record), record->coefficients(), options,
                               record->saturated);
}

void AnalysisControls::setPeaksShown(bool shown) {
    // The nested call finds the item already in the wanted state and goes straight to
    // refreshLabels, which ends the recursion after one level.
    if (m_peaks->isChecked() != shown) m_peaks->setChecked(shown);  // toggles back here
    refreshLabels();
}

void AnalysisControls::refreshLabels() {
    if (!m_peaks->isChecked()) {
        m_labels->clear();
        return;
    }
    m_labels->show(peaks(), m_lab.pixelAxis());
}

QString AnalysisControls::copyPeaks() {
    const auto found = peaks();
    // An empty peak list also results when nothing is shown, so this case is told apart first.
    // Either refusal leaves the clipboard untouched.
    if (!m_window.chartController().shownRecord()) return tr("There is no spectrum shown.");
    if (found.empty()) return QString::fromStdString(analysis::NoPeaksMessage(found, {}));
    QGuiApplication::clipboard()->setText(QString::fromStdString(analysis::PeaksTable(found)));
    return {};
}

QString AnalysisControls::openTrend(const QString& list) {
    auto parsed = analysis::ParseTrendSpec(list.toStdString());
    if (!parsed) return QString::fromStdString(parsed.error().message);
    auto axis = m_window.measurement().wavelengthAxis();
    // The axis of the spectrum on the chart takes precedence over the measurement's, so a trend
    // can open even when only the chart has one.
    if (const auto& shown = m_window.chartController().shownRecord(); shown && shown->axis) {
        axis = shown->axis;
    }
    if (!axis || axis->uncalibrated()) {
        return tr("The calibration is not loaded yet: click Open Communication first.");
    }
    // Made on first use and then kept, so later calls give the same window a new list.
    if (!m_trendWindow) m_trendWindow = std::make_unique<TrendWindow>();
    const QString refusal = m_trendWindow->follow(*std::move(parsed), *axis);
    if (!refusal.isEmpty()) return refusal;
    // Remembered only once the window has accepted the list, so a refused one is not proposed the
    // next time.
    m_lastSpec = list;
    m_trendWindow->setValueTitle(LabControls::yAxisTitle(m_lab.settings().mode));
    // Replays the running series in the order a live one arrives: its start, then its spectra,
    // with a single redraw at the end. The processed values are asked for again here, since only
    // the records are kept.
    if (m_series) {
        m_trendWindow->seriesStarted(*m_series);
        for (const auto& record : m_seriesSoFar) {
            m_trendWindow->addSpectrum(*record, shownValues(*record));
        }
        m_trendWindow->redraw();
    }
    m_trendWindow->show();
    m_trendWindow->raise();
    return {};
}

void AnalysisControls::askTrend() {
    QString proposed = m_lastSpec;
    for (;;) {
        bool ok = false;
        const QString list = QInputDialog::getText(
            &m_window, tr("Trend"),
            tr("One to four wavelengths in nm, each with an optional band width\n"
               "(450,550:10 follows 450 nm and the mean over 545 to 555 nm):"),
            QLineEdit::Normal, proposed, &ok);
        if (!ok) return;
        const QString refusal = openTrend(list);
        if (refusal.isEmpty()) return;
        platform::ShowMessage(refusal);
        // Asked again with what was typed, to be mended rather than retyped.
        proposed = list;
    }
}

QString AnalysisControls::addOverlay(const QString& path) {
    const QString refusal = m_overlays->add(path, m_lab.settings().mode, m_lab.pixelAxis());
    updateEnabled();
    return refusal;
}

void AnalysisControls::clearOverlays() {
    m_overlays->clear();
    updateEnabled();
}

// A refused file does not stop the ones after it; the reasons are gathered into one message.
// Cancelling gives an empty list and so does nothing.
void AnalysisControls::askOverlays() {
    const QStringList paths = QFileDialog::getOpenFileNames(
        &m_window, tr("Overlay Spectrum"), QString(),
        tr("Spectrum files (*.csv *.jdx);;Spectrum CSV (*.csv);;JCAMP-DX (*.jdx)"));
    QStringList refusals;
    for (const QString& path : paths) {
        const QString refusal = addOverlay(path);
        if (!refusal.isEmpty()) refusals.append(refusal);
    }
    if (!refusals.isEmpty()) platform::ShowMessage(refusals.join(QLatin1Char('\n')));
}

// Each probe is a real measurement of one spectrum, run with the window's own boxes. What the
// probes would disturb is noted beforehand and put back after the search, whether or not a time
// was found.
QString AnalysisControls::findIntegrationTime(double target) {
    if (!m_window.startScanEnabled() || m_searching) {
        return tr("The integration time can be searched once the port is open and no series runs.");
    }
    // Checked before anything is changed, so a refused target leaves the boxes, autosave and
    // repeat as they were.
    if (const auto checked = analysis::CheckTarget(target); !checked) {
        return QString::fromStdString(checked.error().message);
    }
    m_searching = true;
    // The probes are no series of the operator's: autosave and repeat pause.
    ChartController& chart = m_window.chartController();
    // Read before saving stops, because savingTo is empty afterwards.
    const QString savingTo = chart.autosave().savingTo();
    if (!savingTo.isEmpty()) chart.autosave().stopSavingEvery();
    const bool repeat = chart.menu().repeatScan()->isChecked();
    chart.menu().repeatScan()->setChecked(false);
    const QString intTime = m_window.EdtIntTime->text();
    const QString measurements = m_window.EdtNrms->text();

    bool ok = false;
    QString typed = intTime.trimmed();
    // A decimal comma is accepted: "7,3" becomes "7.3". Text that is no number leaves ok false,
    // and the search then starts from 0.
    const float start = typed.replace(QLatin1Char(','), QLatin1Char('.')).toFloat(&ok);
    analysis::AutoIntegrationOptions options;
    options.target = target;
    const analysis::TakeSpectrum take = [this](float ms) -> outcome::Result<analysis::Exposure> {
        m_window.EdtIntTime->setText(IntegrationTimeBoxText(ms));
        m_window.EdtNrms->setText(QStringLiteral("1"));
        Collector collector;
        // The collector is local to this probe, so it has to be removed again before the lambda
        // returns, also after an overflow. That is why the exception is turned into an error text
        // here instead of passing through.
        m_window.measurement().addConsumer(&collector);
        std::string error;
        try {
            m_window.measurement().RunScanSequence();
        } catch (const measurement::FloatingPointOverflow& overflow) {
            error = overflow.what();
        }
        m_window.measurement().removeConsumer(&collector);
        if (error.empty() && collector.records.empty()) error = "no spectrum arrived.";
        if (!error.empty()) return outcome::Fail(std::move(error));
        analysis::Exposure exposure;
        // The last record counts if several arrived, and its raw values are judged, not the
        // processed ones the chart may show.
        exposure.values = collector.records.back()->values;
        exposure.saturatedCount = collector.records.back()->saturatedCount;
        return exposure;
    };
    const auto result = analysis::FindIntegrationTime(ok ? start : 0.0f, take, options);
    m_window.EdtNrms->setText(measurements);
    // Without a result the box gets back the exact text it had, not a reformatted number.
    m_window.EdtIntTime->setText(
        result.integrationTimeMs ? IntegrationTimeBoxText(*result.integrationTimeMs) : intTime);
    // Repeat and autosave come back only after the last probe, so no probe is repeated or saved.
    chart.menu().repeatScan()->setChecked(repeat);
    if (!savingTo.isEmpty()) chart.autosave().saveEveryTo(savingTo);
    m_searching = false;
    return QString::fromStdString(result.message);
}

void AnalysisControls::updateEnabled() {
    const bool shown = m_window.chartController().shownRecord() != nullptr;
    // Enabled for any spectrum shown, even one without peaks; copyPeaks then answers with the
    // reason.
    m_copyPeaks->setEnabled(shown);
    m_clearOverlays->setEnabled(m_overlays->count() > 0);
    m_autoIntegration->setEnabled(m_window.startScanEnabled() && !m_searching);
}

void AnalysisControls::seriesStarted(const spectrum::SeriesInfo& info) {
    if (m_searching) return;  // the search's probes are no series of the operator's
    m_series = info;
    m_seriesSoFar.clear();
    if (m_trendWindow) m_trendWindow->seriesStarted(info);
}

void AnalysisControls::spectrumReceived(const std::shared_ptr<const spectrum::Record>& record) {
    if (m_searching) return;
    if (m_series) {
        m_seriesSoFar.push_back(record);
        // Once the limit is passed the oldest record goes: the 2001st spectrum pushes out the
        // first.
        if (m_seriesSoFar.size() > kSeriesKept) m_seriesSoFar.pop_front();
    }
    // Outside a series nothing is kept for replay, but an existing trend window still gets the
    // spectrum, even while hidden.
    if (m_trendWindow) m_trendWindow->addSpectrum(*record, shownValues(*record));
}

void AnalysisControls::seriesEnded(const spectrum::SeriesSummary&) {
    if (m_searching) return;
    // An ended series is the trend window's own to keep.
    m_series.reset();
    // A trend window opened from now on starts without these spectra.
    m_seriesSoFar.clear();
}

}  // namespace ui
