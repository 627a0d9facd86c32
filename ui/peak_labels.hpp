#pragma once

// The wavelengths of the peaks written over the chart: each label sits above
// its peak, no label covers another or the status line, and when there is no
// room the most prominent peaks keep theirs. A saturated peak's label says so.
// When the plot area or an axis range changes (a legend appearing or going, a
// resize, a zoom) the labels are placed again at once, not with the next
// spectrum.

#include <QList>
#include <QMetaObject>
#include <QRectF>
#include <QString>
#include <vector>

#include "analysis/peaks.hpp"

class QGraphicsSimpleTextItem;

namespace ui {

class SpectrumView;

class PeakLabels {
  public:
    explicit PeakLabels(SpectrumView* view);
    ~PeakLabels();
    PeakLabels(const PeakLabels&) = delete;
    PeakLabels& operator=(const PeakLabels&) = delete;

    /// What follows the label of a saturated peak.
    static const QString kSaturatedMark;

    /// Labels the peaks; x is their wavelength, or their pixel on the pixel
    /// axis, and a saturated peak says so.
    void show(const std::vector<analysis::Peak>& peaks, bool pixelAxis);
    void clear();
    /// The labels placed, as their texts, in order of prominence.
    QStringList texts() const;
    /// Their rectangles in the view's viewport.
    QList<QRectF> rects() const;

  private:
    void place();
    void removeItems();

    SpectrumView* m_view;
    QList<QGraphicsSimpleTextItem*> m_items;
    std::vector<analysis::Peak> m_peaks;  ///< those labelled, for placing them again
    bool m_pixelAxis = false;
    QList<QMetaObject::Connection> m_follow;
};

}  // namespace ui
