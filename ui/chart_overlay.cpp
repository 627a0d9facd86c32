#include "ui/chart_overlay.hpp"

#include <QChart>
#include <QEvent>
#include <QFontMetrics>
#include <QGraphicsLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QToolTip>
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

// A path shortened in its middle so that, with the separator the label may
// keep after it, it fits a line of the label of its own.
QString ownLine(const QString& path, const QFontMetrics& metrics, int width) {
    return metrics.elidedText(
        path, Qt::ElideMiddle,
        std::max(1, width - metrics.horizontalAdvance(QStringLiteral(" \u00B7:"))));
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
    connect(view, &SpectrumView::spectrumApplied, this, &ChartOverlay::readAgain);
    // A plot area that moved or resized (the window resized, the axes'
    // labels widened) puts another point under the pointer, and the corner
    // elsewhere. Queued: the chart maps values to the new area only once
    // its layout has been carried out, after the signal.
    connect(view->chart(), &QChart::plotAreaChanged, this, &ChartOverlay::readAgain,
            Qt::QueuedConnection);
}

void ChartOverlay::readAgain() {
    // While the layout settles the plot area may pass a size that leaves the
    // pointer outside it for a moment: the readout comes back with the next.
    if (m_pointerIn) showReadout(readoutAt(m_pointer));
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
        .arg(at->x(), 0, 'f', m_xDecimals)
        .arg(m_xUnit)
        .arg(QString::number(at->y(), 'g', 6));
}

void ChartOverlay::setStatus(const QString& seriesLine, const QString& note,
                             const QString& failure) {
    if (seriesLine.isEmpty() && note.isEmpty() && failure.isEmpty()) {
        m_status->hide();
        makeRoom(0);
        return;
    }
    // The series line loses the middle of its folder (the part the operator
    // knows best) so that it keeps clear of the readout's corner; a failure
    // keeps its words and loses the middle of its path; a note is a sentence
    // for the operator and wraps onto further lines instead. What is cut
    // stays in the tooltip.
    const int room = std::max(1, background().width() - 2 * kMargin - kReadoutRoom);
    const QFontMetrics metrics = m_status->fontMetrics();
    QStringList lines;
    QStringList whole;
    if (!seriesLine.isEmpty()) {
        lines << elideSeriesLine(seriesLine, metrics, room);
        whole << seriesLine;
    }
    if (!failure.isEmpty()) {
        lines << elideFailure(failure, metrics, room);
        whole << failure;
    }
    if (!note.isEmpty()) {
        lines << note;
        whole << note;
    }
    m_status->setWordWrap(true);
    m_status->setText(lines.join(QLatin1Char('\n')));
    m_status->setToolTip(whole.join(QLatin1Char('\n')));
    const int height = m_status->heightForWidth(room);
    m_status->resize(room, height);
    makeRoom(height);
    place();
    m_status->show();
}

QString ChartOverlay::elideFailure(const QString& failure, const QFontMetrics& metrics, int width) {
    if (metrics.horizontalAdvance(failure) <= width) return failure;
    const QString separator = QStringLiteral(": ");
    const qsizetype verb = failure.indexOf(QStringLiteral("Cannot save"));
    const qsizetype headEnd = failure.indexOf(separator, std::max<qsizetype>(verb, 0));
    const qsizetype tailStart = failure.lastIndexOf(separator);
    if (headEnd < 0 || tailStart <= headEnd) return failure;  // wraps whole
    // The words in front of the path ("cannot write ") stay whole too.
    const qsizetype path = failure.indexOf(QLatin1Char('/'), headEnd + separator.size());
    const qsizetype middleStart = path >= 0 && path < tailStart ? path : headEnd + separator.size();
    const QString head = failure.left(middleStart);
    const QString tail = failure.mid(tailStart);
    const int left = width - metrics.horizontalAdvance(head + tail);
    const QString middle = failure.mid(head.size(), tailStart - head.size());
    if (left >= metrics.horizontalAdvance(QStringLiteral("\u2026xx"))) {
        return head + metrics.elidedText(middle, Qt::ElideMiddle, left) + tail;
    }
    // Too narrow for the words and the path on one line: the label wraps
    // the words, and the path, shortened to a line of its own, keeps the
    // reason after it from being pushed out of sight.
    if (path < 0 || path >= tailStart) return failure;
    return head + ownLine(middle, metrics, width) + tail;
}

QString ChartOverlay::elideSeriesLine(const QString& line, const QFontMetrics& metrics, int width) {
    if (metrics.horizontalAdvance(line) <= width) return line;
    // The folder is the one part with a path: it runs from its first '/' to
    // the next separator of the line's parts.
    const QString separator = QStringLiteral(" \u00B7 ");
    const qsizetype path = line.indexOf(QLatin1Char('/'));
    if (path < 0) return line;  // wraps whole
    qsizetype pathEnd = line.indexOf(separator, path);
    if (pathEnd < 0) pathEnd = line.size();
    const QString head = line.left(path);
    const QString tail = line.mid(pathEnd);
    const int left = width - metrics.horizontalAdvance(head + tail);
    const QString folder = line.mid(path, pathEnd - path);
    // Too narrow for the words and the folder on one line: the label wraps
    // the words, the folder takes a line of its own.
    if (left < metrics.horizontalAdvance(QStringLiteral("\u2026xx"))) {
        return head + ownLine(folder, metrics, width) + tail;
    }
    return head + metrics.elidedText(folder, Qt::ElideMiddle, left) + tail;
}

void ChartOverlay::makeRoom(int statusHeight) {
    QChart* chart = m_view->chart();
    QMargins margins = chart->margins();
    if (m_baseTopMargin < 0) m_baseTopMargin = margins.top();
    // One line has always stood above the plot area without reaching its
    // tick labels; every further line moves the plot area down by its height.
    const int oneLine = m_status->fontMetrics().lineSpacing();
    const int top = m_baseTopMargin + std::max(0, statusHeight - oneLine);
    if (margins.top() == top) return;
    margins.setTop(top);
    chart->setMargins(margins);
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
                m_pointerIn = true;
                showReadout(readoutAt(m_pointer));
                break;
            case QEvent::Leave:
                m_pointerIn = false;
                showReadout({});
                break;
            case QEvent::Resize:
                place();
                break;
            case QEvent::ToolTip: {
                // The status line lets the mouse through to the chart, so the
                // viewport shows its whole text when the pointer rests on it.
                const auto* help = static_cast<QHelpEvent*>(event);
                if (m_status->isVisible() && m_status->geometry().contains(help->pos())) {
                    QToolTip::showText(help->globalPos(), m_status->toolTip(), m_viewport,
                                       m_status->geometry());
                    return true;
                }
                break;
            }
            default:
                break;
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace ui
