#pragma once

// The one place where a spectrum record becomes what the chart shows: the
// points of the red line and the points of its saturated pixels, built once
// per record. What a point's x is (the wavelength or the pixel) and what its y
// is (the record's own values or processed ones, by the display mode) are
// given to the presenter; the loop that pairs them is the same for every
// choice. The window's chart shows every record through its presenter
// (ChartController::setPresenter); the lab controls install one with their
// axis and processing.

#include <QList>
#include <QPointF>
#include <QString>
#include <functional>
#include <optional>
#include <utility>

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
    /// The least and greatest x of the record's pixels, with a value or not;
    /// none when no pixel has a finite x.
    std::optional<std::pair<double, double>> xExtent;
};

/// What a point's x is.
enum class XAxis {
    Wavelength,  ///< the wavelength of its pixel, in nm, from the record's axis
    Pixel,       ///< its pixel, 0 to 2047
};

/// Turns a record into the chart's points: point i is (x of pixel i, y of
/// pixel i), left out when either is not a finite number. The plain presenter
/// shows the record's own values over the wavelength axis.
class SpectrumPresenter final {
  public:
    /// The values shown in place of the record's own; nullopt when the
    /// record's own values are shown.
    using Values = processing::Hook;
    /// The processing of the files of a series that starts now, fixed for the
    /// whole series: what it is and what computes it.
    struct FrozenProcessing {
        spectrum::ProcessedSpectrum described;
        processing::Hook compute;
    };
    /// The processing a series starting now keeps; nullopt when the files keep
    /// the records' own values.
    using Freeze = std::function<std::optional<FrozenProcessing>()>;

    /// The record's own values over the wavelength axis.
    SpectrumPresenter() = default;
    /// x from the axis chosen, y from values (none: the record's own), and
    /// the series' processing from freeze (none: no processing).
    SpectrumPresenter(XAxis x, Values values, Freeze freeze = {});

    /// The points to show for a record.
    Presentation present(const spectrum::Record& record) const;
    /// What is shown in place of the record's own values, for the files;
    /// nullopt when the record's values are shown as they are.
    std::optional<spectrum::ProcessedSpectrum> processed(const spectrum::Record& record) const;
    /// The processing of the files of a series that starts now.
    std::optional<FrozenProcessing> frozenProcessing() const;
    XAxis xAxis() const { return m_x; }
    /// The unit of the x values in the readout ("nm" or "px").
    QString xUnit() const;
    /// The decimals of an x value in the readout: none for a pixel.
    int xDecimals() const { return m_x == XAxis::Pixel ? 0 : 2; }

  private:
    XAxis m_x = XAxis::Wavelength;
    Values m_values;
    Freeze m_freeze;
};

/// The points as text a spreadsheet pastes as two columns: x, a tab, y, one
/// line per point, numbers in their shortest exact form with a full stop.
QString tabSeparated(const QList<QPointF>& points);

}  // namespace ui
