#pragma once

// Stands in for the window's chart: takes every record the scan publishes and
// notes it in the panel's log, so that a test sees in one list where the
// spectrum comes among the boxes, the timestamp and the buttons.

#include <QList>
#include <QPointF>
#include <cmath>
#include <memory>
#include <vector>

#include "spectrum/consumer.hpp"
#include "tests/measurement/fake_panel.hpp"

namespace measurementtest {

class FakeChart final : public spectrum::SpectrumConsumer {
  public:
    explicit FakeChart(FakePanel& panel) : m_panel(panel) {}

    /// Every record received, in order.
    std::vector<std::shared_ptr<const spectrum::Record>> records;

    int spectraShown() const { return static_cast<int>(records.size()); }

    /// What the window plots of the last record: the wavelength of pixel i and
    /// its value, pixel by pixel, where both are finite numbers.
    QList<QPointF> spectrum() const {
        QList<QPointF> points;
        if (records.empty()) return points;
        const spectrum::Record& r = *records.back();
        for (std::size_t i = 0; i < r.values.size(); ++i) {
            const double x = (*r.axis)[i];
            const double y = r.values[i];
            if (std::isfinite(x) && std::isfinite(y)) points.append(QPointF(x, y));
        }
        return points;
    }

    void spectrumReceived(const std::shared_ptr<const spectrum::Record>& record) override {
        records.push_back(record);
        m_panel.log << QStringLiteral("spectrum %1").arg(record->values.size());
    }

  private:
    FakePanel& m_panel;
};

}  // namespace measurementtest
