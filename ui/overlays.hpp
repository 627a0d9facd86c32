#pragma once

// Spectra from files drawn over the live one, for comparison: each in a colour
// of its own (never the live line's red), named in a legend by its file. A
// file is drawn on its own wavelengths, whatever its calibration; one whose
// values are in other units than the chart shows is refused. The y axis
// holds the overlays as it holds the spectrum; the legend names the overlays
// only.

#include <QColor>
#include <QList>
#include <QString>

#include "spectrum/processed.hpp"

class QLineSeries;

namespace ui {

class SpectrumView;

class Overlays {
  public:
    explicit Overlays(SpectrumView* view);
    ~Overlays();
    Overlays(const Overlays&) = delete;
    Overlays& operator=(const Overlays&) = delete;

    /// Draws the spectrum of a spectrum CSV or JCAMP-DX file of ours. Empty on
    /// success, else the sentence why it was refused (nothing changes then).
    QString add(const QString& path, spectrum::DisplayMode mode, bool pixelAxis);
    /// Removes every overlay.
    void clear();
    int count() const { return int(m_series.size()); }
    const QList<QLineSeries*>& series() const { return m_series; }

  private:
    void removeAll();
    void updateLegend();
    /// The chart's automatic ranges hold the overlays drawn.
    void rangeAxes();

    SpectrumView* m_view;
    QList<QLineSeries*> m_series;
};

/// What the y values of a display mode are: counts, percent or absorbance.
QString UnitsOf(spectrum::DisplayMode mode);

}  // namespace ui
