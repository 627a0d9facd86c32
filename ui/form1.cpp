#include "ui/form1.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QResizeEvent>
#include <QTimer>
#include <QValueAxis>
#include <limits>

#include "link/serial_device.hpp"
#include "platform/event_pump.hpp"
#include "ui/chart_controller.hpp"
#include "ui/fast_line_series.hpp"
#include "ui/handler_boundary.hpp"
#include "ui/push_button.hpp"
#include "ui/spectrum_view.hpp"

namespace ui {

TForm1* Form1 = nullptr;

namespace {

constexpr int kFontPixels = 11;
// The controls' fixed sizes fit their texts in a narrow sans-serif face; the
// default family here is wider, so it is narrowed until every text fits its control.
constexpr int kFontStretch = 78;

template <typename W>
W* place(W* widget, const char* name, int left, int top, int width, int height) {
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

QLabel* label(QWidget* parent, const char* name, const QString& text, int left, int top, int width,
              int height) {
    auto* l = place(new QLabel(text, parent), name, left, top, width, height);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return l;
}

QLineEdit* edit(QWidget* parent, const char* name, const QString& text, int left, int top,
                int width, int height) {
    auto* e = place(new QLineEdit(text, parent), name, left, top, width, height);
    e->setMaxLength(std::numeric_limits<int>::max());  // no limit of its own on what is typed
    return e;
}

PushButton* button(QWidget* parent, const char* name, const QString& text, int left, int top,
                   int width, int height) {
    auto* b = place(new PushButton(text, parent), name, left, top, width, height);
    b->setAutoDefault(false);
    b->setDefault(false);
    return b;
}

// Setting a box to the text it already has must leave its cursor, selection
// and undo history alone; QLineEdit::setText would reset them.
void setTextIfChanged(QLineEdit* box, const QString& text) {
    if (box->text() != text) box->setText(text);
}

}  // namespace

QString formatFixed51(double value, const QLocale& locale) {
    // ASCII digits, and the operator's decimal separator (a full stop where
    // the locale gives none).
    QString text = QString::asprintf("%5.1f", value);
    const QString separator = locale.decimalPoint();
    if (!separator.isEmpty()) text.replace(QLatin1Char('.'), separator);
    return text;
}

QString formatInt20(int value) {
    return QString::asprintf("%2.0d", value);
}

TForm1::TForm1(QWidget* parent) : QWidget(parent), m_measurement(*this) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Form1"));
    setWindowIcon(QIcon(QStringLiteral(":/specscan/specscan.png")));
    QFont windowFont = font();
    windowFont.setPixelSize(kFontPixels);
    windowFont.setStretch(kFontStretch);
    setFont(windowFont);
    // The position is that of the outer frame (move() on a window not yet
    // shown places its frame); the size is fitted to the frame in fitFrame().
    resize(kGeometry.size());
    move(kGeometry.topLeft());
    // Smaller, the window would hide controls (Start Scan first of all).
    setMinimumSize(m_designedClient);

    // Created in a fixed order, which is also their stacking order: a later
    // control lies above an earlier one.
    Label4 = label(this, "Label4", QStringLiteral("Timestamp:"), 512, 32, 54, 13);
    Label5 = label(this, "Label5", QStringLiteral("Serial Number:"), 176, 32, 69, 13);
    Chart1 = place(new SpectrumView(this), "Chart1", kChartGeometry.left(), kChartGeometry.top(),
                   kChartGeometry.width(), kChartGeometry.height());
    Series1 = Chart1->series();
    GroupBox1 = place(new QGroupBox(QStringLiteral("Measurement Parameters"), this), "GroupBox1",
                      24, 160, 153, 185);
    Label1 = label(GroupBox1, "Label1", QStringLiteral("Integration Time [ms]"), 16, 32, 98, 13);
    Label2 = label(GroupBox1, "Label2", QStringLiteral("Number of Averages"), 16, 80, 97, 13);
    Label3 = label(GroupBox1, "Label3", QStringLiteral("Number of Measurements"), 16, 128, 121, 13);
    EdtIntTime = edit(GroupBox1, "EdtIntTime", QStringLiteral("5.0"), 16, 52, 57, 21);
    EdtAvg = edit(GroupBox1, "EdtAvg", QStringLiteral("1"), 16, 100, 57, 21);
    EdtNrms = edit(GroupBox1, "EdtNrms", QStringLiteral("1"), 16, 148, 57, 21);
    open_comm_btn =
        button(this, "open_comm_btn", QStringLiteral("Open Communication"), 24, 24, 121, 25);
    SingleScanBtn = button(this, "SingleScanBtn", QStringLiteral("Start Scan"), 416, 24, 75, 25);
    Edit1 = edit(this, "Edit1", QString(), 576, 24, 105, 21);
    Edit2 = edit(this, "Edit2", QString(), 256, 24, 81, 21);
    close_comm_btn =
        button(this, "close_comm_btn", QStringLiteral("Close Communication"), 24, 64, 121, 25);

    // Tab order: the group's boxes, then Open Communication, Edit1, Start Scan,
    // Edit2, Close Communication; the chart, the group and the labels take no focus.
    GroupBox1->setFocusPolicy(Qt::NoFocus);
    setTabOrder(EdtIntTime, EdtAvg);
    setTabOrder(EdtAvg, EdtNrms);
    setTabOrder(EdtNrms, open_comm_btn);
    setTabOrder(open_comm_btn, Edit1);
    setTabOrder(Edit1, SingleScanBtn);
    setTabOrder(SingleScanBtn, Edit2);
    setTabOrder(Edit2, close_comm_btn);

    connect(open_comm_btn, &QPushButton::clicked, this,
            [this] { open_comm_btnClick(open_comm_btn); });
    connect(SingleScanBtn, &QPushButton::clicked, this,
            [this] { SingleScanBtnClick(SingleScanBtn); });
    connect(close_comm_btn, &QPushButton::clicked, this,
            [this] { close_comm_btnClick(close_comm_btn); });

    m_chart = std::make_unique<ChartController>(*this);
    // A port held by another program says so in a box that names no one: the
    // status line tells the window's user which program it is.
    comlink::setPortInUseListener(
        [this](const QString& sentence) { m_chart->setPortInUse(sentence); });

    Form1 = this;
    runHandler([this] { FormCreate(this); });
}

TForm1::~TForm1() {
    if (Form1 == this) comlink::setPortInUseListener(nullptr);
    m_chart.reset();
    if (Form1 == this) Form1 = nullptr;
}

void TForm1::FormCreate(QObject*) {
    // The chart's title, legend and axis titles are set where the chart is built.
    EdtIntTime->setText(formatFixed51(5.0, QLocale()));
    EdtAvg->setText(formatInt20(1));
    EdtNrms->setText(formatInt20(1));
    SingleScanBtn->setEnabled(false);
}

void TForm1::FormShow(QObject*) {
    open_comm_btn->setFocus(Qt::OtherFocusReason);
}

void TForm1::open_comm_btnClick(QObject*) {
    runHandler([this] { m_measurement.RunConnectionSequence(); });
}

void TForm1::SingleScanBtnClick(QObject*) {
    runHandler([this] { m_measurement.RunScanSequence(); });
}

void TForm1::close_comm_btnClick(QObject*) {
    runHandler([this] { m_measurement.CloseCommunication(); });
}

QLineEdit* TForm1::box(measurement::Parameter which) const {
    switch (which) {
        case measurement::Parameter::IntegrationTime:
            return EdtIntTime;
        case measurement::Parameter::Averages:
            return EdtAvg;
        case measurement::Parameter::Measurements:
            return EdtNrms;
    }
    return EdtIntTime;
}

QString TForm1::parameterText(measurement::Parameter which) const {
    return box(which)->text();
}

void TForm1::setParameterText(measurement::Parameter which, const QString& text) {
    setTextIfChanged(box(which), text);
}

void TForm1::setSerialNumber(const QString& text) {
    setTextIfChanged(Edit2, text);
}

void TForm1::setTimestamp(const QString& text) {
    setTextIfChanged(Edit1, text);
}

void TForm1::setStartScanEnabled(bool enabled) {
    setButtonEnabled(SingleScanBtn, enabled);
}

bool TForm1::startScanEnabled() const {
    return SingleScanBtn->isEnabled();
}

void TForm1::setOpenEnabled(bool enabled) {
    setButtonEnabled(open_comm_btn, enabled);
    // Open Communication is greyed exactly while a sequence runs: the window
    // shows it is busy (a silent instrument keeps it so for 10 s per reply),
    // and Close Communication still takes a click meanwhile.
    if (enabled) {
        unsetCursor();
    } else {
        setCursor(Qt::BusyCursor);
    }
}

void TForm1::setButtonEnabled(PushButton* button, bool enabled) {
    if (button->isEnabled() == enabled) return;
    if (!enabled) {
        // Qt would move the focus off a disabled button to the next control,
        // an edit box with its text selected, where the next key typed would
        // replace the serial number or the timestamp. While the sequence runs
        // the focus rests nowhere instead, and the button gets it back when
        // the sequence ends, unless the operator has put it somewhere
        // meanwhile. The window's own focus child is compared, not the
        // application's: a message box may have just closed and the window
        // not be active again yet, and setFocus then takes effect when it is.
        const bool hadFocus = focusWidget() == button;
        if (hadFocus) button->clearFocus();
        button->setEnabled(false);
        if (hadFocus) {
            m_focusLostBy = button;
            m_focusMovedTo = focusWidget();
        }
        return;
    }
    button->setEnabled(true);
    if (m_focusLostBy == button) {
        if (focusWidget() == m_focusMovedTo) button->setFocus(Qt::OtherFocusReason);
        m_focusLostBy = nullptr;
        m_focusMovedTo = nullptr;
    }
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous()) return;  // the window manager restoring it is no new show
    runHandler([this] { FormShow(this); });
    QTimer::singleShot(0, this, &TForm1::fitFrame);
}

void TForm1::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    fitFrame();
}

void TForm1::fitFrame() {
    // Under a window manager the frame is added around the client area: size the
    // client so that the outer frame comes out at the window's size and place.
    if (m_frameFitted || !isVisible()) return;
    const QRect frame = frameGeometry();
    const QRect client = geometry();
    if (frame.size() == client.size()) return;  // no frame (yet)
    m_frameFitted = true;
    const int dw = frame.width() - client.width();
    const int dh = frame.height() - client.height();
    m_designedClient = QSize(kGeometry.width() - dw, kGeometry.height() - dh);
    setMinimumSize(m_designedClient);
    resize(m_designedClient);
    move(kGeometry.topLeft());
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The chart takes whatever the window gains over its designed size, so
    // that the controls above and left of it stay where they are.
    if (!Chart1) return;
    const QSize gained = event->size() - m_designedClient;
    Chart1->resize((kChartGeometry.size() + gained).expandedTo(kChartGeometry.size()));
}

void TForm1::keyPressEvent(QKeyEvent* event) {
    // The Menu key opens the chart's menu from wherever the focus is, as the
    // chart itself never takes the focus. An edit box keeps the key for its
    // own menu where the platform makes one of it.
    if (event->key() == Qt::Key_Menu) {
        m_chart->openMenuFromKeyboard();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TForm1::contextMenuEvent(QContextMenuEvent* event) {
    // A menu request from the keyboard that no control took.
    if (event->reason() == QContextMenuEvent::Keyboard) {
        m_chart->openMenuFromKeyboard();
        event->accept();
        return;
    }
    QWidget::contextMenuEvent(event);
}

void TForm1::closeEvent(QCloseEvent* event) {
    runHandler([this] {
        // This window's own session ends, not whichever was created last.
        m_measurement.WindowClosing();
    });
    event->accept();
    emit closed();
}

}  // namespace ui
