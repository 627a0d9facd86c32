#pragma once

// A window of its own beside the main one: the value at one to four chosen
// wavelengths or bands over the series, against the seconds since the series
// began, in the display mode the chart shows. It follows each spectrum as it
// arrives, keeps the last series' trend until the next one starts, and saves
// it as a trend CSV file.

#include <QList>
#include <QPointF>
#include <QString>
#include <QWidget>
#include <memory>
#include <vector>

#include "analysis/trend.hpp"
#include "spectrum/consumer.hpp"

class QChartView;
class QLineSeries;
class QTimer;
class QValueAxis;

namespace ui {

/// An axis range over lo..hi whose ticks are round: the step is 1, 2 or 5
/// times a power of ten, both ends are multiples of it, and there are at most
/// maxTicks ticks. An empty range (hi <= lo) is widened by half a unit each way.
struct RoundTicks {
    double min = 0;
    double max = 1;
    int ticks = 2;
    int decimals = 0;  ///< what the step needs, e.g. 1 for 0.2
};
RoundTicks RoundTicksFor(double lo, double hi, int maxTicks = 6);

class TrendWindow final : public QWidget {
    Q_OBJECT
  public:
    /// Redraws at most this often; every spectrum's values are kept meanwhile.
    static constexpr int kRedrawIntervalMs = 100;

    explicit TrendWindow(QWidget* parent = nullptr);
    ~TrendWindow() override;

    /// Follows items from now on; refuses (with the sentence why) what the
    /// calibration does not cover, keeping what it followed.
    QString follow(std::vector<analysis::TrendItem> items, const spectrum::WavelengthAxis& axis);
    /// The y-axis title, e.g. "Counts".
    void setValueTitle(const QString& title);

    /// A new series: its points replace the last series' at its first spectrum.
    void seriesStarted(const spectrum::SeriesInfo& info);
    /// A spectrum of the series and the values shown of it.
    void addSpectrum(const spectrum::Record& record, const std::vector<double>& values);
    /// Draws what came since the last redraw now.
    void redraw();

    /// The trend as a trend CSV file.
    QString csv() const;
    /// Writes it to path; empty on success, else the sentence why not.
    QString saveTo(const QString& path) const;

    const std::vector<analysis::TrendColumn>& columns() const { return m_columns; }
    /// The points of column k, as drawn after the next redraw.
    const QList<QPointF>& points(int k) const { return m_points[std::size_t(k)]; }
    QList<QLineSeries*> lines() const { return m_lines; }

  private:
    void askSavePath();

    std::vector<analysis::TrendColumn> m_columns;
    std::vector<QList<QPointF>> m_points;
    QString m_rows;  // the CSV rows of the series so far
    std::vector<std::pair<std::string, std::string>> m_metadata;
    spectrum::SeriesInfo m_info;
    bool m_newSeries = false;
    bool m_metadataTaken = false;
    QChartView* m_view;
    QValueAxis* m_axisX;
    QValueAxis* m_axisY;
    QList<QLineSeries*> m_lines;
    QTimer* m_redraw;
};

}  // namespace ui
