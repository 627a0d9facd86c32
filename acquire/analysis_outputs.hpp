#pragma once

// The analysis the headless program adds to a series: --peaks (a peaks file
// beside every spectrum and one for the series), --trend LIST (a trend file
// for the series) and --auto-integration-time [TARGET] (the integration time
// found before the series), all on the values the files plot.

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "analysis/auto_integration.hpp"
#include "analysis/peaks.hpp"
#include "analysis/trend.hpp"
#include "export/files.hpp"
#include "export/saver.hpp"
#include "outcome/result.hpp"
#include "spectrum/consumer.hpp"

namespace acquire {

/// What the command line asks of the analysis.
struct AnalysisOptions {
    bool peaks = false;
    std::vector<analysis::TrendItem> trend;  ///< empty: no trend
    std::optional<double> autoTarget;        ///< set: find the integration time first

    bool any() const { return peaks || !trend.empty(); }
};

/// The options' lines of --help.
QString AnalysisUsage();

/// Takes --auto-integration-time and its optional TARGET (the next argument
/// when it does not start with '-', or "=TARGET") out of arguments, which the
/// command-line parser cannot read as an optional value; fails with a refusal.
outcome::Result<void> TakeAutoIntegrationArgument(QStringList& arguments, AnalysisOptions& options);

/// --peaks and --trend LIST, added to a parser.
struct AnalysisParserOptions {
    QCommandLineOption peaks;
    QCommandLineOption trend;
};
AnalysisParserOptions AddAnalysisOptions(QCommandLineParser& parser);
/// Reads them after parsing; fails with a refusal.
outcome::Result<void> ReadAnalysisOptions(const QCommandLineParser& parser,
                                          const AnalysisParserOptions& names,
                                          AnalysisOptions& options);

/// The integration time as the box takes it: the shortest text that reads back
/// to the same float32, a full stop as decimal separator.
QString IntegrationTimeText(float ms);

/// Writes the peaks and trend files of a series on the Saver's thread, from
/// the values the spectrum files hold, under the stem the Saver reserved for
/// the series' own files. What it cannot write goes back to the Saver, which
/// tells it once per kind of file and counts it with the spectra's failures.
class AnalysisWriter final : public exporting::SeriesCompanion {
  public:
    /// Notes that are not failures (spectra without peaks); called on the
    /// Saver's thread.
    using MessageCallback = std::function<void(const QString&)>;
    AnalysisWriter(AnalysisOptions options, int boxcarHalfWidth, MessageCallback message);

    /// Resolves the trend on the calibration in use; fails with a refusal.
    outcome::Result<void> prepare(const spectrum::WavelengthAxis& axis);

    exporting::CompanionFailures seriesStarted(const std::filesystem::path& folder,
                                               const std::string& stem,
                                               const spectrum::SeriesInfo& info) override;
    exporting::CompanionFailures spectrumSaved(const exporting::SavedSpectrum& saved) override;
    bool dirty() const override;
    exporting::CompanionFailures sync() override;
    exporting::CompanionFailures seriesEnded() override;

    /// The kinds of file whose failures the Saver tells once per series each.
    static constexpr const char* kPeaksFiles = "peaks";
    static constexpr const char* kSeriesPeaksFile = "series peaks";
    static constexpr const char* kTrendFile = "trend";

  private:
    /// Resolves the trend's columns on axis; they are empty when it fails.
    outcome::Result<void> resolveTrend(const spectrum::WavelengthAxis& axis);
    /// The series-wide files, with their kind and their name in sentences.
    struct SeriesFile {
        exporting::SeriesWriter* writer;
        const char* kind;
        const char* what;
    };
    std::vector<SeriesFile> seriesFiles();
    void report(const char* kind, std::string message);

    AnalysisOptions m_options;
    std::filesystem::path m_folder;
    MessageCallback m_message;
    analysis::PeakOptions m_peakOptions;
    std::vector<analysis::TrendColumn> m_columns;
    spectrum::SeriesInfo m_info;
    std::string m_stem;
    exporting::SeriesWriter m_seriesPeaks;
    exporting::SeriesWriter m_trend;
    bool m_headersWritten = false;
    int m_withoutPeaks = 0;
    exporting::CompanionFailures m_failures;  ///< of the call in progress
};

}  // namespace acquire
