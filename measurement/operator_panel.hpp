#pragma once

#include <QString>

namespace measurement {

/// The three parameter boxes.
enum class Parameter { IntegrationTime, Averages, Measurements };

/// What the sequences need of the window. The window implements it with
/// widgets; tests implement it with plain fields.
class OperatorPanel {
  public:
    virtual ~OperatorPanel() = default;
    /// The text of a parameter box as shown.
    virtual QString parameterText(Parameter box) const = 0;
    /// Sets a parameter box; setting the text it already has changes nothing.
    virtual void setParameterText(Parameter box, const QString& text) = 0;
    /// The serial-number box (Edit2).
    virtual void setSerialNumber(const QString& text) = 0;
    /// The timestamp box (Edit1).
    virtual void setTimestamp(const QString& text) = 0;
    /// Enables or disables Start Scan.
    virtual void setStartScanEnabled(bool enabled) = 0;
    virtual bool startScanEnabled() const = 0;
    /// Enables or disables Open Communication (greyed while a sequence runs).
    virtual void setOpenEnabled(bool enabled) = 0;
};

}  // namespace measurement
