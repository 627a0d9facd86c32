#include "acquire/acquisition.hpp"

#include <unistd.h>

#include <QSocketNotifier>
#include <utility>
#include <vector>

#include "acquire/analysis_outputs.hpp"
#include "acquire/progress.hpp"
#include "export/saver.hpp"
#include "link/port_list.hpp"
#include "link/serial_device.hpp"
#include "processing/processing.hpp"
#include "sim/instrument.hpp"

namespace acquire {

namespace {

/// The largest averages echo an Averaged_Data message can carry (16 bits).
constexpr std::uint32_t kMaxEchoedAverages = 65535;

/// Says once on the console when the dark or reference in use was taken with
/// other settings than the series, as the window's status line does.
class MismatchNote final : public spectrum::SpectrumConsumer {
  public:
    MismatchNote(Console& console, const processing::Settings& settings)
        : m_console(console), m_settings(settings) {}
    void spectrumReceived(const std::shared_ptr<const spectrum::Record>& record) override {
        const spectrum::Record* dark =
            processing::NeedsDark(m_settings.mode) ? m_settings.dark.get() : nullptr;
        const spectrum::Record* reference =
            processing::NeedsReference(m_settings.mode) ? m_settings.reference.get() : nullptr;
        const std::string note = processing::SettingsMismatch(*record, dark, reference);
        if (note == m_said) return;
        m_said = note;
        if (!note.empty()) m_console.message(QString::fromStdString(note));
    }

  private:
    Console& m_console;
    const processing::Settings& m_settings;
    std::string m_said;
};

/// Keeps the spectra of a series, for the mean that becomes the dark: each as
/// the instrument averaged it, as the files keep it.
class Collector final : public spectrum::SpectrumConsumer {
  public:
    void spectrumReceived(const std::shared_ptr<const spectrum::Record>& record) override {
        records.push_back(spectrum::WithEchoedAverages(record));
    }
    std::vector<std::shared_ptr<const spectrum::Record>> records;
};

/// Adds consumers to the measurement for as long as it lives, in the order given.
class Consumers {
  public:
    Consumers(measurement::Measurement& measurement,
              std::initializer_list<spectrum::SpectrumConsumer*> consumers)
        : m_measurement(measurement), m_consumers(consumers) {
        for (auto* consumer : m_consumers) m_measurement.addConsumer(consumer);
    }
    ~Consumers() {
        for (auto* consumer : m_consumers) m_measurement.removeConsumer(consumer);
    }
    Consumers(const Consumers&) = delete;
    Consumers& operator=(const Consumers&) = delete;

  private:
    measurement::Measurement& m_measurement;
    std::vector<spectrum::SpectrumConsumer*> m_consumers;
};

QString fromStd(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

Acquisition::Acquisition(Options options, Console& console, bool stderrIsTerminal,
                         bool stdinIsTerminal)
    : m_options(std::move(options)),
      m_console(console),
      m_stderrIsTerminal(stderrIsTerminal),
      m_stdinIsTerminal(stdinIsTerminal),
      m_sink(console),
      m_measurement(m_panel) {
    m_sink.onMessage = [this](const QString&) { onMessage(); };
    m_sink.reword = [this](const QString& text) { return reword(text); };
    m_panel.setParameterText(measurement::Parameter::IntegrationTime, m_options.integrationTime);
    m_panel.setParameterText(measurement::Parameter::Averages, m_options.averages);
    m_panel.setParameterText(measurement::Parameter::Measurements, m_options.measurements);
}

Acquisition::~Acquisition() = default;

int Acquisition::run() {
    const platform::ScopedMessageSink sink(m_sink);
    if (auto code = checkSettings()) return *code;
    if (auto code = connect()) return *code;
    if (auto code = prepareFolder()) return *code;
    if (auto code = checkAnalysis()) return *code;
    if (auto code = findIntegrationTime()) return *code;
    if (auto code = takeDark()) return *code;
    return acquireSeries();
}

void Acquisition::interrupt() {
    if (!m_interrupted) m_console.message(QStringLiteral("interrupted; the series ends here"));
    m_interrupted = true;
    if (m_prompt) m_prompt->quit();
    m_measurement.CloseCommunication();
}

void Acquisition::onMessage() {
    const std::optional<measurement::Reason> reason = m_measurement.reasonShown();
    // Without a port there is nothing to wait for: the sequence ends at the
    // open error instead of running out the reply waits on a closed port.
    if (reason == measurement::Reason::PortNotPresent) {
        m_portFailed = true;
    } else if (reason && measurement::PortNotOpened(*reason)) {
        m_portFailed = true;
        m_measurement.CloseCommunication();
    } else {
        // Every other box of the sequences reports a failure: an error in
        // the instrument's replies, a failed write, the line lost.
        ++m_problems;
    }
}

QString Acquisition::reword(const QString& text) const {
    // The window's advice to reconnect has no button here: the run ends.
    if (m_measurement.reasonShown() == measurement::Reason::LineLost) {
        return QStringLiteral("The line to COM1 (%1) was lost. No further spectra can come.")
            .arg(comlink::devicePath());
    }
    return text;
}

std::optional<int> Acquisition::checkSettings() {
    if (auto code = checkParameters()) return code;
    if (auto code = loadProcessingFiles()) return code;
    // Only checked here: the folder is made once the instrument is there, so
    // that a port that cannot be opened leaves nothing behind.
    if (auto checked = exporting::CheckFolder(m_options.outDir.toStdString()); !checked) {
        m_console.message(fromStd(checked.error().message));
        return kExitUsage;
    }
    return std::nullopt;
}

std::optional<int> Acquisition::prepareFolder() {
    if (auto prepared = exporting::PrepareFolder(m_options.outDir.toStdString()); !prepared) {
        m_console.message(fromStd(prepared.error().message));
        m_measurement.CloseCommunication();
        return kExitUsage;
    }
    return std::nullopt;
}

std::optional<int> Acquisition::loadProcessingFiles() {
    const auto load = [this](const QString& path, const char* what,
                             std::optional<exporting::SpectrumFile>& file) -> bool {
        if (path.isEmpty()) return true;
        auto loaded = exporting::LoadSpectrumFile(path.toStdString());
        if (!loaded) {
            m_console.message(QStringLiteral("%1 %2: %3")
                                  .arg(QLatin1String(what), path, fromStd(loaded.error().message)));
            return false;
        }
        file = *std::move(loaded);
        return true;
    };
    if (!load(m_options.darkFile, "dark", m_darkFile) ||
        !load(m_options.referenceFile, "reference", m_referenceFile)) {
        return kExitUsage;
    }
    if (m_darkFile) m_dark = std::make_shared<const spectrum::Record>(m_darkFile->record);
    if (m_referenceFile) {
        m_reference = std::make_shared<const spectrum::Record>(m_referenceFile->record);
    }
    return std::nullopt;
}

std::optional<int> Acquisition::checkParameters() {
    // The same reading the scan does; it refuses the texts before anything is
    // opened, with the window's own words.
    try {
        if (!m_measurement.ReadMeasurementParameters()) return kExitUsage;
    } catch (const measurement::FloatingPointOverflow& error) {
        platform::ShowError(QString::fromLocal8Bit(error.what()) + QLatin1Char('.'));
        return kExitUsage;
    }
    // The echo in every averaged spectrum is 16 bits wide: a larger number
    // could never be confirmed, and values computed with it would be wrong.
    const std::uint32_t averages = m_measurement.fields().NumAverages;
    if (averages > kMaxEchoedAverages) {
        m_console.message(QStringLiteral("%1 averages cannot be used: the instrument echoes at "
                                         "most %2 averages and so could never confirm %1.")
                              .arg(averages)
                              .arg(kMaxEchoedAverages));
        return kExitUsage;
    }
    return std::nullopt;
}

std::optional<int> Acquisition::connect() {
    if (m_options.simulate) {
        // On its own thread, so that its long replies never hold up the sequences.
        m_instrument = std::make_unique<sim::Instrument>();
        if (const auto started = m_instrument->start(); !started) {
            m_console.message(QStringLiteral("cannot start the simulated instrument: %1")
                                  .arg(fromStd(started.error().message)));
            return kExitPortFailed;
        }
        m_options.port = QString::fromStdString(m_instrument->slavePath());
        if (!m_options.quiet) {
            m_console.message(QStringLiteral("simulated instrument on %1").arg(m_options.port));
        }
    }
    // A stable /dev/serial/by-id name opens its device under the device's own
    // name, so that the port's lock file is the one every program uses.
    comlink::setDiagnosticName(QStringLiteral("specscan-acquire"));
    // A lost line is reported once, by the sequence, in this program's words.
    comlink::setLineLossDiagnostic(false);
    comlink::setDevicePath(comlink::ResolvePortPath(m_options.port));

    if (m_interrupted) return kExitMissing;
    m_measurement.RunConnectionSequence();
    if (m_portFailed) return kExitPortFailed;
    // Interrupted, or the line was lost: the port is closed and no scan can start.
    if (m_interrupted || !m_panel.startScanEnabled()) return kExitMissing;
    if (auto code = checkReadings()) return code;

    // A dark or reference from a file must have been taken with this calibration.
    const auto axis = m_measurement.wavelengthAxis();
    for (const auto& [file, what] :
         {std::pair{&m_darkFile, "dark"}, std::pair{&m_referenceFile, "reference"}}) {
        if (!*file) continue;
        if (auto matched = exporting::CheckCalibration(**file, *axis); !matched) {
            m_console.message(QStringLiteral("%1 %2: %3")
                                  .arg(QLatin1String(what),
                                       what == std::string_view("dark") ? m_options.darkFile
                                                                        : m_options.referenceFile,
                                       fromStd(matched.error().message)));
            return kExitUsage;
        }
    }
    return std::nullopt;
}

std::optional<int> Acquisition::checkReadings() {
    const measurement::ConnectionReadings& read = m_measurement.connectionReadings();
    if (!read.answered) {
        // Both waits ran out in silence: a scan would only wait out its own.
        m_console.message(
            QStringLiteral("No instrument answered on COM1 (%1).").arg(comlink::devicePath()));
        return kExitMissing;
    }
    if (read.identified) {
        if (!m_options.quiet && !m_panel.serialNumber().isEmpty()) {
            m_console.message(QStringLiteral("instrument %1").arg(m_panel.serialNumber()));
        }
    } else {
        m_incomplete = true;
        m_console.message(QStringLiteral(
            "No serial number was read: the files are named with \"unknown\" in its place."));
    }
    // The window's note for a chart at 0 nm; the coefficients of a reply
    // taken on its size alone may be all zero too.
    if (!read.calibrated || m_measurement.wavelengthAxis()->uncalibrated()) {
        m_incomplete = true;
        m_console.message(QStringLiteral("No calibration was read: every wavelength is 0 nm."));
    }
    return std::nullopt;
}

std::optional<int> Acquisition::takeDark() {
    if (m_options.takeDark <= 0) return std::nullopt;
    m_console.message(QStringLiteral("taking a dark of %1 spectra: keep the light source covered")
                          .arg(m_options.takeDark));
    Collector collector;
    Progress progress(m_console,
                      m_options.quiet      ? ProgressStyle::None
                      : m_stderrIsTerminal ? ProgressStyle::Bar
                                           : ProgressStyle::Lines,
                      QStringLiteral("dark spectrum"));
    m_panel.setParameterText(measurement::Parameter::Measurements,
                             QString::number(m_options.takeDark));
    // The simulated instrument has no operator to cover it: its shutter blocks
    // the light for the dark instead.
    if (m_instrument) m_instrument->setShutterClosed(true);
    {
        const Consumers consumers(m_measurement, {&progress, &collector});
        m_measurement.RunScanSequence();
    }
    m_panel.setParameterText(measurement::Parameter::Measurements, m_options.measurements);
    if (m_instrument) m_instrument->setShutterClosed(false);
    if (m_interrupted || !m_panel.startScanEnabled()) return kExitMissing;

    auto mean = processing::MeanOf(collector.records);
    if (!mean) {
        m_console.message(QStringLiteral("no dark: %1").arg(fromStd(mean.error().message)));
        return kExitMissing;
    }
    m_dark = std::make_shared<const spectrum::Record>(*std::move(mean));
    const bool wait = m_stdinIsTerminal && !m_options.noPrompt;
    m_console.message(QStringLiteral("dark taken from %1 of %2 spectra: uncover the light source%3")
                          .arg(collector.records.size())
                          .arg(m_options.takeDark)
                          .arg(wait ? QStringLiteral(" and press Enter") : QString()));
    if (wait) waitForEnter();
    if (m_interrupted) return kExitMissing;
    return std::nullopt;
}

void Acquisition::waitForEnter() {
    QEventLoop loop;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &loop, [&loop, &input] {
        // Everything typed up to the line end is taken; end of input goes on too.
        char byte = 0;
        const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
        if (n <= 0 || byte == '\n') {
            input.setEnabled(false);
            loop.quit();
        }
    });
    m_prompt = &loop;
    loop.exec();
    m_prompt = nullptr;
}

int Acquisition::acquireSeries() {
    exporting::Saver::Settings settings;
    settings.folder = m_options.outDir.toStdString();
    settings.formats = m_options.formats;
    processing::Settings processing;
    processing.mode = m_options.mode;
    processing.boxcarHalfWidth = m_options.boxcarHalfWidth;
    processing.dark = m_dark;
    processing.reference = m_reference;
    const bool processed = m_dark || m_reference ||
                           m_options.mode != spectrum::DisplayMode::Counts ||
                           m_options.boxcarHalfWidth > 0;
    if (processed) {
        // One processing for the whole series: every file holds the same units.
        settings.processSeries = [processing](const spectrum::SeriesInfo&) {
            return std::optional(exporting::Saver::SeriesProcessing{
                processing::Describe(processing), processing::Frozen(processing)});
        };
    }
    // The peaks and trend files are written by the Saver's thread, after the
    // spectrum files, under the one stem it reserves for the series; their
    // failures are told and counted by the Saver with the spectra's.
    AnalysisWriter analysisWriter(m_options.analysis, m_options.boxcarHalfWidth,
                                  [this](const QString& message) { m_console.message(message); });
    if (m_options.analysis.any()) settings.companion = &analysisWriter;
    exporting::Saver saver(std::move(settings), [this](const std::string& message) {
        m_console.message(fromStd(message));
    });
    Progress progress(m_console,
                      m_options.quiet      ? ProgressStyle::None
                      : m_stderrIsTerminal ? ProgressStyle::Bar
                                           : ProgressStyle::Lines,
                      QStringLiteral("spectrum"),
                      [&saver] { return saver.counters().spectraWritten; });
    MismatchNote mismatch(m_console, processing);
    {
        // The progress line of a spectrum is out before the spectrum is queued
        // for saving, so no file is on disk that the lines do not account for.
        const Consumers consumers(m_measurement, {&progress, &mismatch, &saver});
        try {
            m_measurement.RunScanSequence();
        } catch (const measurement::FloatingPointOverflow& error) {
            platform::ShowError(QString::fromLocal8Bit(error.what()) + QLatin1Char('.'));
        }
    }
    saver.finish();

    const auto counters = saver.counters();
    if (!progress.summary()) {
        m_console.message(QStringLiteral("no series was started"));
        return kExitMissing;
    }
    const spectrum::SeriesSummary& summary = *progress.summary();
    const bool complete = summary.received == summary.seriesLength &&
                          counters.spectraWritten == summary.received && counters.errors == 0;
    if (!complete || !m_options.quiet) {
        QString text = QStringLiteral("%1 of %2 spectra saved in %3")
                           .arg(counters.spectraWritten)
                           .arg(summary.seriesLength)
                           .arg(m_options.outDir);
        if (summary.missing > 0) text += QStringLiteral(", %1 missing").arg(summary.missing);
        if (summary.notReached() > 0) {
            text += QStringLiteral(", %1 not reached").arg(summary.notReached());
        }
        m_console.message(text);
    }
    // Every spectrum saved is not enough: the instrument must also have
    // confirmed what the files claim.
    return complete && m_problems == 0 && !m_incomplete ? kExitSaved : kExitMissing;
}

}  // namespace acquire
