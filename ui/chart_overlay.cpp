#include "ui/chart_overlay.hpp"

#include <QChart>
#include <QEvent>
#include <QGraphicsLayout>
#include <QLabel>
#include <QMouseEvent>
#include <algorithm>

#include "ui/fast_line_series.hpp"
#include "ui/spectrum_view.hpp"

namespace ui {

namespace {

constexpr int kMargin = 4;
// The width kept free for the readout at the top right.
constexpr int kReadoutRoom = 120;

QLabel* overlayLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setFocusPolicy(Qt::NoFocus);
    label->setTextFormat(Qt::PlainText);
    label->setAutoFillBackground(false);
    label->setStyleSheet(QStringLiteral("color: #404040;"));
    label->hide();
    return label;
}

}  // namespace

ChartOverlay::ChartOverlay(SpectrumView* view)
    : QObject(view),
      m_view(view),
      m_viewport(view->viewport()),
      m_readout(overlayLabel(view->viewport(), "ChartReadout")),
      m_status(overlayLabel(view->viewport(), "ChartStatus")) {
    // The readout follows the pointer without a button held.
    view->viewport()->setMouseTracking(true);
    view->viewport()->installEventFilter(this);
    // A new spectrum under a pointer that stays put gets its own reading.
    connect(view->series(), &QXYSeries::pointsReplaced, this, [this] {
        if (m_readout->isVisible()) showReadout(readoutAt(m_pointer));
    });
}

QString ChartOverlay::readoutAt(QPoint viewportPos) const {
    QChart* chart = m_view->chart();
    const QPointF inChart = chart->mapFromScene(m_view->mapToScene(viewportPos));
    if (!chart->plotArea().contains(inChart)) return {};
    const QList<QPointF> points = m_view->series()->points();
    if (points.isEmpty()) return {};
    const double x = chart->mapToValue(inChart, m_view->series()).x();
    // The series keeps its points in ascending x: the nearest is next to the
    // first point at or beyond x.
    auto at = std::lower_bound(points.cbegin(), points.cend(), x,
                               [](const QPointF& p, double value) { return p.x() < value; });
    if (at == points.cend() || (at != points.cbegin() && x - std::prev(at)->x() < at->x() - x)) {
        at = std::prev(at);
    }
    return QStringLiteral("%1 %2: %3")
        .arg(at->x(), 0, 'f', 2)
        .arg(m_xUnit)
        .arg(QString::number(at->y(), 'g', 6));
}

void ChartOverlay::setStatus(const QString& seriesLine, const QString& note) {
    if (seriesLine.isEmpty() && note.isEmpty()) {
        m_status->hide();
        return;
    }
    // The series line is shortened in its middle (a long folder name) so that
    // it keeps clear of the readout's corner; a note is a sentence for the
    // operator and wraps onto further lines instead.
    const int room = std::max(1, background().width() - 2 * kMargin - kReadoutRoom);
    QStringList lines;
    if (!seriesLine.isEmpty()) {
        lines << m_status->fontMetrics().elidedText(seriesLine, Qt::ElideMiddle, room);
    }
    if (!note.isEmpty()) lines << note;
    m_status->setWordWrap(true);
    m_status->setText(lines.join(QLatin1Char('\n')));
    m_status->resize(room, m_status->heightForWidth(room));
    place();
    m_status->show();
}

void ChartOverlay::showReadout(const QString& text) {
    if (text.isEmpty()) {
        m_readout->hide();
        return;
    }
    m_readout->setText(text);
    m_readout->adjustSize();
    place();
    m_readout->show();
}

QRect ChartOverlay::background() const {
    // The chart draws its white background inside its layout's margins; the
    // lines stand on it, not across its edge.
    QChart* chart = m_view->chart();
    qreal left = 0, top = 0, right = 0, bottom = 0;
    if (chart->layout()) chart->layout()->getContentsMargins(&left, &top, &right, &bottom);
    const QRectF inChart = chart->rect().adjusted(left, top, -right, -bottom);
    return m_view->mapFromScene(chart->mapToScene(inChart)).boundingRect();
}

void ChartOverlay::place() {
    const QRect area = background();
    m_status->move(area.left() + kMargin, area.top() + 1);
    m_readout->move(area.right() - kMargin - m_readout->width(), area.top() + 1);
}

bool ChartOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_viewport) {
        switch (event->type()) {
            case QEvent::MouseMove:
                m_pointer = static_cast<QMouseEvent*>(event)->position().toPoint();
                showReadout(readoutAt(m_pointer));
                break;
            case QEvent::Leave:
                showReadout({});
                break;
            case QEvent::Resize:
                place();
                break;
            default:
                break;
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace ui
