/*
 * Reads the command line's analysis options, writes the peaks and trend files that accompany a
 * saved series, and finds an integration time before the series begins. The options travel in one
 * AnalysisOptions: checkAnalysis tests its trend against the connected instrument's axis,
 * findIntegrationTime uses its target, and an AnalysisWriter then follows the series. The writer
 * expects seriesStarted, then spectrumSaved for the spectra, then seriesEnded, because the stem,
 * columns and open files carry over from one call to the next. Failures gather in one list, which
 * each of these calls hands to its caller and empties.
 */
#include "acquire/analysis_outputs.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

#include "acquire/acquisition.hpp"
#include "analysis/files.hpp"
#include "export/formats.hpp"
#include "export/saved_spectrum.hpp"

namespace acquire {

namespace {

// Handled outside QCommandLineParser, whose options either need a value or take none, while the
// target here may be left out.
const QString kAutoOption = QStringLiteral("--auto-integration-time");

QString fromStd(const std::string& text) {
    return QString::fromStdString(text);
}

/// Keeps the spectra of a series.
class Collector final : public spectrum::SpectrumConsumer {
  public:
    // The record is kept as received, without the echoed averages that the dark's collector
    // applies: the search reads only its values and its saturated count.
    void spectrumReceived(const std::shared_ptr<const spectrum::Record>& record) override {
        records.push_back(record);
    }
    std::vector<std::shared_ptr<const spectrum::Record>> records;
};

// Leaves autoTarget untouched when the text is refused.
outcome::Result<void> readTarget(const QString& text, AnalysisOptions& options) {
    bool ok = false;
    const double target = text.trimmed().toDouble(&ok);
    // Text that is not a number is checked as -1.0, so it is refused through the same CheckTarget
    // message as a number out of range.
    const auto checked = analysis::CheckTarget(ok ? target : -1.0);
    if (!checked) {
        return outcome::Fail(QStringLiteral("--auto-integration-time: '%1' is not a target. %2")
                                 .arg(text, fromStd(checked.error().message))
                                 .toStdString());
    }
    options.autoTarget = target;
    return {};
}

}  // namespace

QString AnalysisUsage() {
    // The default of 0.8 is plain text here, while the parsing uses analysis::kDefaultTarget:
    // change the two together.
    return QStringLiteral(
        "Analysis (on the values the files plot):\n"
        "  --peaks                  a -peaks.csv file beside every spectrum and a\n"
        "                           -series-peaks.csv file for the series\n"
        "  --trend LIST             a -trend.csv file following one to four wavelengths\n"
        "                           or bands, e.g. 450,550:10 (a band 10 nm wide at 550 nm)\n"
        "  --auto-integration-time [TARGET]\n"
        "                           first find the integration time that brings the\n"
        "                           highest point to TARGET of full scale (default 0.8)\n"
        "                           without saturating, and run the series with it\n");
}

// Removes the option and its target from the list, so that a parser given the remaining arguments
// does not meet them. The scan starts at 1 to pass over the program name, and when the option is
// repeated the last target wins.
outcome::Result<void> TakeAutoIntegrationArgument(QStringList& arguments,
                                                  AnalysisOptions& options) {
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a == kAutoOption) {
            arguments.removeAt(i);
            // After the removal, index i holds what followed the option. Anything that starts with
            // a dash counts as the next option, so "--auto-integration-time --peaks" takes the
            // default target and leaves --peaks in place.
            if (i < arguments.size() && !arguments[i].startsWith(QLatin1Char('-'))) {
                const QString target = arguments.takeAt(i);
                if (auto read = readTarget(target, options); !read) return read;
            } else {
                options.autoTarget = analysis::kDefaultTarget;
            }
            // Steps back because the list has shrunk. With the option at 1, "0.6" at 2 and
            // "--peaks" at 3, both removals bring "--peaks" to 1; i goes to 0 and the loop's
            // increment returns it to 1.
            --i;
        } else if (a.startsWith(kAutoOption + QLatin1Char('='))) {
            // The target is copied out before the removal, since a refers to the list element that
            // removeAt takes away. An empty target after the equals sign is no number and is
            // refused.
            const QString target = a.mid(kAutoOption.size() + 1);
            arguments.removeAt(i);
            if (auto read = readTarget(target, options); !read) return read;
            --i;
        }
    }
    return {};
}

AnalysisParserOptions AddAnalysisOptions(QCommandLineParser& parser) {
    // The value name LIST is what makes --trend require a value; --peaks has none and is a plain
    // switch.
    AnalysisParserOptions names{
        QCommandLineOption(QStringLiteral("peaks")),
        QCommandLineOption(QStringLiteral("trend"), QString(), QStringLiteral("LIST"))};
    parser.addOption(names.peaks);
    parser.addOption(names.trend);
    return names;
}

// The parser must have processed the arguments already, with the same option objects that
// AddAnalysisOptions returned. The auto target is not touched here.
outcome::Result<void> ReadAnalysisOptions(const QCommandLineParser& parser,
                                          const AnalysisParserOptions& names,
                                          AnalysisOptions& options) {
    options.peaks = parser.isSet(names.peaks);
    if (parser.isSet(names.trend)) {
        auto list = analysis::ParseTrendSpec(parser.value(names.trend).toStdString());
        if (!list) return outcome::Fail("--trend: " + list.error().message);
        options.trend = *std::move(list);
    }
    return {};
}

// Gives the shortest decimal text that reads back as the same float, with a point in every locale:
// 0.1f becomes "0.1", not a long expansion of its binary value.
QString IntegrationTimeText(float ms) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, ms);
    // to_chars writes no terminating zero, so the length comes from the end pointer it returns.
    return QString::fromLatin1(buffer, int(result.ptr - buffer));
}

AnalysisWriter::AnalysisWriter(AnalysisOptions options, int boxcarHalfWidth,
                               MessageCallback message)
    : m_options(std::move(options)), m_message(std::move(message)) {
    m_peakOptions.boxcarHalfWidth = boxcarHalfWidth;
}

// Only the trend depends on the axis, so without one there is nothing that can be refused.
outcome::Result<void> AnalysisWriter::prepare(const spectrum::WavelengthAxis& axis) {
    if (m_options.trend.empty()) return {};
    return resolveTrend(axis);
}

outcome::Result<void> AnalysisWriter::resolveTrend(const spectrum::WavelengthAxis& axis) {
    auto columns = analysis::ResolveTrend(m_options.trend, axis.values());
    // The columns are replaced on failure too, so none from an earlier axis remain. Empty columns
    // later keep the trend file from being created.
    m_columns = columns ? *std::move(columns) : std::vector<analysis::TrendColumn>();
    if (!columns) return outcome::Fail("--trend: " + columns.error().message);
    return {};
}

void AnalysisWriter::report(const char* kind, std::string message) {
    m_failures.push_back({kind, std::move(message)});
}

// The pointers refer to this object's own writers. sync and seriesEnded both go through this list,
// so a further series file belongs here as well.
std::vector<AnalysisWriter::SeriesFile> AnalysisWriter::seriesFiles() {
    return {{&m_seriesPeaks, kSeriesPeaksFile, "the peaks of the series"},
            {&m_trend, kTrendFile, "the trend of the series"}};
}

// Only resets the state and resolves the trend. The series files wait for the first saved
// spectrum, because their headers are built from its metadata.
exporting::CompanionFailures AnalysisWriter::seriesStarted(const std::filesystem::path& folder,
                                                           const std::string& stem,
                                                           const spectrum::SeriesInfo& info) {
    m_folder = folder;
    m_info = info;
    m_stem = stem;
    m_headersWritten = false;
    m_withoutPeaks = 0;
    if (!m_options.trend.empty() && info.axis) {
        if (auto resolved = resolveTrend(*info.axis); !resolved) {
            report(kTrendFile, resolved.error().message);
        }
    }
    // Returns the gathered failures and leaves the list empty, so that none is reported twice.
    return std::exchange(m_failures, {});
}

exporting::CompanionFailures AnalysisWriter::spectrumSaved(const exporting::SavedSpectrum& saved) {
    const spectrum::Record* record = saved.record.get();
    if (!record) return {};
    const std::vector<double>& values = exporting::PlottedValues(saved);
    const std::string hostTime = exporting::IsoTime(record->hostTimeMs);
    const double seconds = analysis::SecondsSince(m_info.startedMs, record->hostTimeMs);
    const std::string index = std::to_string(record->index);

    if (!m_headersWritten) {
        // Set before the files are created, so a failed creation is reported once and not tried
        // again at the next spectrum. Rows are appended only to a file that is open.
        m_headersWritten = true;
        const auto seriesFields = exporting::MetadataFields(exporting::MetadataOf(saved), false);
        const std::string seriesName = exporting::SeriesFileName(m_stem);
        if (m_options.peaks) {
            const auto created = m_seriesPeaks.create(
                m_folder, analysis::NameBeside(seriesName, analysis::kSeriesPeaksSuffix),
                analysis::WriteSeriesPeaksHeader(seriesFields, m_peakOptions));
            if (!created) {
                report(kSeriesPeaksFile,
                       "Cannot save the peaks of the series: " + created.error().message + ".");
            }
        }
        if (!m_columns.empty()) {
            std::vector<analysis::TrendItem> items;
            for (const auto& c : m_columns) items.push_back(c.item);
            const auto created =
                m_trend.create(m_folder, analysis::NameBeside(seriesName, analysis::kTrendSuffix),
                               analysis::WriteTrendHeader(seriesFields, items));
            if (!created) {
                report(kTrendFile,
                       "Cannot save the trend of the series: " + created.error().message + ".");
            }
        }
    }

    if (m_options.peaks) {
        const auto peaks =
            analysis::FindPeaks(values, record->coefficients(), m_peakOptions, record->saturated);
        // The count rises only for a spectrum without peaks, and only the first one is announced.
        // Of three such spectra the first gives a message and the other two are just counted;
        // seriesEnded then reports 3. The order of the conditions matters for this.
        if (peaks.empty() && m_withoutPeaks++ == 0 && m_message) {
            m_message(QStringLiteral("spectrum %1: %2")
                          .arg(record->index)
                          .arg(fromStd(analysis::NoPeaksMessage(peaks, m_peakOptions))));
        }
        const auto fields = exporting::MetadataFields(exporting::MetadataOf(saved));
        // Written even when no peak was found, so every saved spectrum has its peaks file unless
        // the write fails. A failure here does not keep the rows out of the series' file below.
        const auto written = exporting::WriteFileSafely(
            m_folder,
            analysis::NameBeside(exporting::SpectrumFileName(m_stem, record->index, ".csv"),
                                 analysis::kPeaksSuffix),
            analysis::WritePeaksCsv(fields, m_peakOptions, peaks));
        if (!written) {
            report(kPeaksFiles, "Cannot save the peaks of spectrum " + index + ": " +
                                    written.error().message + ".");
        }
        if (m_seriesPeaks.isOpen()) {
            const auto appended = m_seriesPeaks.append(
                analysis::WriteSeriesPeaksRows(record->index, hostTime, seconds, peaks));
            if (!appended) {
                report(kSeriesPeaksFile,
                       "Cannot save the peaks of spectrum " + index +
                           " in the series' peaks file: " + appended.error().message + ".");
            }
        }
    }
    if (m_trend.isOpen()) {
        const auto v = analysis::TrendValues(values, m_columns);
        const auto appended =
            m_trend.append(analysis::WriteTrendRow(record->index, hostTime, seconds, v));
        if (!appended) {
            report(kTrendFile, "Cannot save spectrum " + index +
                                   " in the trend file: " + appended.error().message + ".");
        }
    }
    return std::exchange(m_failures, {});
}

bool AnalysisWriter::dirty() const {
    return m_seriesPeaks.dirty() || m_trend.dirty();
}

// One file's failure does not stop the sync of the other.
exporting::CompanionFailures AnalysisWriter::sync() {
    for (const SeriesFile& file : seriesFiles()) {
        if (const auto synced = file.writer->sync(); !synced) {
            report(file.kind,
                   "Cannot save " + std::string(file.what) + ": " + synced.error().message + ".");
        }
    }
    return std::exchange(m_failures, {});
}

exporting::CompanionFailures AnalysisWriter::seriesEnded() {
    for (const SeriesFile& file : seriesFiles()) {
        if (!file.writer->isOpen()) continue;
        if (const auto closed = file.writer->close(); !closed) {
            report(file.kind,
                   "Cannot save " + std::string(file.what) + ": " + closed.error().message + ".");
        }
    }
    // A single spectrum without peaks was already named when it was saved, so the total is told
    // only from two on.
    if (m_withoutPeaks > 1 && m_message) {
        m_message(QStringLiteral("%1 spectra had no peak above the threshold").arg(m_withoutPeaks));
    }
    return std::exchange(m_failures, {});
}

// ---- the acquisition's analysis steps ----

std::optional<int> Acquisition::checkAnalysis() {
    // The axis comes from the connection, so run() calls this after connect().
    const auto axis = m_measurement.wavelengthAxis();
    if (!axis) return std::nullopt;
    // A temporary writer used only for its check: prepare() looks at the trend alone, so the half
    // width of 0 and the empty message callback have no effect, and no file is created.
    AnalysisWriter writer(m_options.analysis, 0, {});
    if (const auto prepared = writer.prepare(*axis); !prepared) {
        m_console.message(fromStd(prepared.error().message));
        return kExitUsage;
    }
    return std::nullopt;
}

std::optional<int> Acquisition::findIntegrationTime() {
    if (!m_options.analysis.autoTarget) return std::nullopt;
    bool ok = false;
    // A copy, since replace() changes the string in place. A decimal comma is accepted: "12,5"
    // starts the search at 12.5 ms.
    QString typed = m_options.integrationTime.trimmed();
    const float start = typed.replace(QLatin1Char(','), QLatin1Char('.')).toFloat(&ok);
    analysis::AutoIntegrationOptions options;
    options.target = *m_options.analysis.autoTarget;
    // Each trial scan needs just one spectrum; the box gets the user's number back once the search
    // is over.
    m_panel.setParameterText(measurement::Parameter::Measurements, QStringLiteral("1"));
    // Runs one whole scan at the given time. Interruption, overflow and a scan without spectra all
    // come back as failed results, which lets the search end in the ordinary way.
    const analysis::TakeSpectrum take = [this](float ms) -> outcome::Result<analysis::Exposure> {
        if (m_interrupted) return outcome::Fail("interrupted");
        m_panel.setParameterText(measurement::Parameter::IntegrationTime, IntegrationTimeText(ms));
        Collector collector;
        std::string error;
        {
            m_measurement.addConsumer(&collector);
            try {
                // A box shown during a trial counts in m_problems like any other, so it also
                // affects the exit code of the whole run.
                m_measurement.RunScanSequence();
            } catch (const measurement::FloatingPointOverflow& overflow) {
                error = overflow.what();
            }
            // The collector is local, so it must leave the measurement before it is destroyed. The
            // overflow is caught above so that this line is reached then too.
            m_measurement.removeConsumer(&collector);
        }
        if (error.empty() && collector.records.empty()) {
            error = m_interrupted ? "interrupted" : "no spectrum arrived";
        }
        if (!error.empty()) return outcome::Fail(std::move(error));
        const spectrum::Record& r = *collector.records.back();
        analysis::Exposure exposure;
        exposure.values = r.values;
        exposure.saturatedCount = r.saturatedCount;
        if (!m_options.quiet) {
            m_console.message(
                QStringLiteral("integration time %1 ms: highest point %2 counts%3")
                    .arg(IntegrationTimeText(ms))
                    .arg(r.values.empty() ? 0.0
                                          : *std::max_element(r.values.begin(), r.values.end()))
                    .arg(r.saturatedCount > 0 ? QStringLiteral(", saturated") : QString()));
        }
        return exposure;
    };
    const auto result = analysis::FindIntegrationTime(ok ? start : 0.0f, take, options);
    m_panel.setParameterText(measurement::Parameter::Measurements, m_options.measurements);
    m_console.message(fromStd(result.message));
    // Tested before the result, so that an interrupted search exits as missing spectra and not as
    // a usage error.
    if (m_interrupted) return kExitMissing;
    if (!result.integrationTimeMs) {
        m_panel.setParameterText(measurement::Parameter::IntegrationTime,
                                 m_options.integrationTime);
        return kExitUsage;
    }
    // Stored in the options as well as in the box, so both hold the time in use. run() takes the
    // dark after this step, so the dark and the series share the time found.
    m_options.integrationTime = IntegrationTimeText(*result.integrationTimeMs);
    m_panel.setParameterText(measurement::Parameter::IntegrationTime, m_options.integrationTime);
    return std::nullopt;
}

}  // namespace acquire
