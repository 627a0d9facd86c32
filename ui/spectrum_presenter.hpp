#pragma once

// The one place where a spectrum record becomes what the chart shows: the
// points of the red line and the points of its saturated pixels. The window
// hands every record it shows through its presenter; processing (dark,
// reference, display modes, another x axis) takes part by installing a
// presenter of its own (ChartController::setPresenter).

#include <QList>
#include <QPointF>
#include <QString>
#include <optional>

#include "processing/processing.hpp"
#include "spectrum/processed.hpp"
#include "spectrum/record.hpp"

namespace ui {

/// What the chart shows of one record.
struct Presentation {
    /// The line's points in pixel order, finite points only.
    QList<QPointF> line;
    /// The points of the saturated pixels among them, in pixel order.
    QList<QPointF> saturated;
};

/// Turns a record into the chart's points. The plain presenter shows the
/// plotted values over the wavelength axis, exactly the points the scan hands
/// to the window.
class SpectrumPresenter {
  public:
    virtual ~SpectrumPresenter() = default;
    /// The points to show for a record.
    virtual Presentation present(const spectrum::Record& record) const;
    /// What was plotted in place of the record's own values, for the files;
    /// nullopt when the record's values are plotted as they are.
    virtual std::optional<spectrum::ProcessedSpectrum> processed(
        const spectrum::Record& record) const {
        (void)record;
        return std::nullopt;
    }
    /// The processing of the files of a series that starts now, fixed for the
    /// whole series: what it is and what computes it.
    struct FrozenProcessing {
        spectrum::ProcessedSpectrum described;
        processing::Hook compute;
    };
    /// nullopt when the files keep the records' own values.
    virtual std::optional<FrozenProcessing> frozenProcessing() const { return std::nullopt; }
    /// The unit of the x values in the readout ("nm").
    virtual QString xUnit() const { return QStringLiteral("nm"); }
};

/// The points as text a spreadsheet pastes as two columns: x, a tab, y, one
/// line per point, numbers in their shortest exact form with a full stop.
QString tabSeparated(const QList<QPointF>& points);

}  // namespace ui
