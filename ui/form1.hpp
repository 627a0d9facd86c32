#pragma once

// The main window: every control at its place with its text and tab order, the
// chart, and the handlers behind the three buttons. It holds no protocol logic:
// the sequences live in measurement::Measurement, which talks back through the
// OperatorPanel that this window implements with its widgets.

#include <QWidget>
#include <memory>

#include "measurement/measurement.hpp"
#include "measurement/operator_panel.hpp"

class QGroupBox;
class QLabel;
class QLineEdit;

namespace ui {

class ChartController;
class FastLineSeries;
class PushButton;
class SpectrumView;

class TForm1 final : public QWidget, public measurement::OperatorPanel {
    Q_OBJECT
  public:
    /// Client area (no window manager) or outer frame (under one).
    static constexpr QRect kGeometry{347, 418, 734, 495};
    /// The chart's place at the designed size. The chart alone grows and
    /// shrinks with the window; every other control keeps its place and size.
    static constexpr QRect kChartGeometry{200, 64, 505, 377};

    /// Builds every control, binds the handlers, runs FormCreate and sets Form1.
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // The controls, in the order they are created (also their stacking order).
    QLabel* Label4;
    QLabel* Label5;
    SpectrumView* Chart1 = nullptr;
    FastLineSeries* Series1;
    QGroupBox* GroupBox1;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLineEdit* EdtIntTime;
    QLineEdit* EdtAvg;
    QLineEdit* EdtNrms;
    PushButton* open_comm_btn;
    PushButton* SingleScanBtn;
    QLineEdit* Edit1;
    QLineEdit* Edit2;
    PushButton* close_comm_btn;

    /// The sequences behind the buttons, with the window's data fields.
    measurement::Measurement& measurement() { return m_measurement; }
    /// The chart's spectra, its context menu, readout and status line.
    ChartController& chartController() { return *m_chart; }

    // The handlers; none of them looks at its sender.
    /// Chart set-up, the initial parameter texts, Start Scan disabled.
    void FormCreate(QObject* Sender);
    /// Gives the keyboard focus to Open Communication.
    void FormShow(QObject* Sender);
    /// Runs the connection sequence.
    void open_comm_btnClick(QObject* Sender);
    /// Runs the scan sequence.
    void SingleScanBtnClick(QObject* Sender);
    /// Disables Start Scan and resets the port, ending a running sequence.
    void close_comm_btnClick(QObject* Sender);

    // measurement::OperatorPanel
    QString parameterText(measurement::Parameter box) const override;
    void setParameterText(measurement::Parameter box, const QString& text) override;
    void setSerialNumber(const QString& text) override;
    void setTimestamp(const QString& text) override;
    void setStartScanEnabled(bool enabled) override;
    bool startScanEnabled() const override;
    void setOpenEnabled(bool enabled) override;

  signals:
    /// The window was closed (its close button, the window manager, a
    /// signal): the program ends, whatever other windows are open.
    void closed();

  protected:
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    QLineEdit* box(measurement::Parameter which) const;
    void setButtonEnabled(PushButton* button, bool enabled);
    void fitFrame();

    measurement::Measurement m_measurement;
    std::unique_ptr<ChartController> m_chart;  ///< after m_measurement: it leaves it first
    PushButton* m_focusLostBy = nullptr;       ///< a button that lost the focus by being disabled
    QWidget* m_focusMovedTo = nullptr;         ///< where the focus went then
    bool m_frameFitted = false;
    /// The client area at the designed size: the window's, less the frame a
    /// window manager puts round it. It is also the smallest the window gets.
    QSize m_designedClient = kGeometry.size();
};

/// The one main window, set when it is created.
extern TForm1* Form1;

/// The text "%5.1f" gives for value, with the locale's decimal separator in
/// place of the full stop (a full stop where the locale gives none); digits
/// stay ASCII.
QString formatFixed51(double value, const QLocale& locale);
/// The text "%2.0d" gives for value.
QString formatInt20(int value);

}  // namespace ui
