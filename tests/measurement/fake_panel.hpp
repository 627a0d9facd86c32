#pragma once

// An operator panel of plain fields that logs every change in order, so a test
// sees what the window would have shown and when.

#include <QString>
#include <QStringList>

#include "measurement/operator_panel.hpp"

namespace measurementtest {

class FakePanel final : public measurement::OperatorPanel {
  public:
    // The three parameter boxes, with the texts the window starts with.
    QString integrationTimeText = QStringLiteral("  5.0");
    QString averagesText = QStringLiteral(" 1");
    QString measurementsText = QStringLiteral(" 1");

    QString serialNumber;
    QString timestamp;
    bool startScan = false;
    bool open = true;
    QStringList log;  ///< "timestamp -1", "startScan off", ... (FakeChart adds "spectrum 2048")

    QString parameterText(measurement::Parameter box) const override { return text(box); }
    void setParameterText(measurement::Parameter box, const QString& value) override {
        text(box) = value;
    }
    void setSerialNumber(const QString& value) override {
        serialNumber = value;
        log << QStringLiteral("serial ") + value;
    }
    void setTimestamp(const QString& value) override {
        timestamp = value;
        log << QStringLiteral("timestamp ") + value;
    }
    void setStartScanEnabled(bool enabled) override {
        startScan = enabled;
        log << (enabled ? QStringLiteral("startScan on") : QStringLiteral("startScan off"));
    }
    bool startScanEnabled() const override { return startScan; }
    void setOpenEnabled(bool enabled) override {
        open = enabled;
        log << (enabled ? QStringLiteral("open on") : QStringLiteral("open off"));
    }

    QString& text(measurement::Parameter box) {
        switch (box) {
            case measurement::Parameter::IntegrationTime:
                return integrationTimeText;
            case measurement::Parameter::Averages:
                return averagesText;
            case measurement::Parameter::Measurements:
                break;
        }
        return measurementsText;
    }
    const QString& text(measurement::Parameter box) const {
        return const_cast<FakePanel*>(this)->text(box);
    }
};

}  // namespace measurementtest
