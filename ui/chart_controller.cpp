#include "ui/chart_controller.hpp"

#include <QAction>
#include <QApplication>
#include <QChart>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QImage>
#include <QLegend>
#include <QLegendMarker>
#include <QMenu>
#include <QPainter>
#include <QSaveFile>
#include <QScatterSeries>
#include <QSettings>
#include <QSvgGenerator>
#include <QTimer>
#include <QValueAxis>

#include "export/files.hpp"
#include "export/formats.hpp"
#include "platform/clock.hpp"
#include "platform/messages.hpp"
#include "ui/chart_menu.hpp"
#include "ui/chart_overlay.hpp"
#include "ui/fast_line_series.hpp"
#include "ui/form1.hpp"
#include "ui/handler_boundary.hpp"
#include "ui/lab_settings.hpp"
#include "ui/push_button.hpp"
#include "ui/spectrum_view.hpp"

namespace ui {

namespace {

// The format Save Spectrum As offers first: the registry's first with a
// dialog filter.
const exporting::FileFormat& firstSaveFormat() {
    for (const exporting::FileFormat& format : exporting::FileFormats()) {
        if (!format.perSeries && !format.dialogFilter.empty()) return format;
    }
    return exporting::FileFormats().front();
}

const QString kPngFilter = QStringLiteral("PNG image (*.png)");
const QString kSvgFilter = QStringLiteral("SVG image (*.svg)");

// A marker in a colour well apart from the line's red.
const QColor kMarkerColour(0, 90, 255);
constexpr qreal kMarkerSize = 6.0;
// How soon a repeat looks again while another sequence still runs.
constexpr int kRepeatRetryMs = 50;

// The folder each file dialog opened in last.
const QString kSpectrumFolderKey = QStringLiteral("dialogs/spectrumFolder");
const QString kImageFolderKey = QStringLiteral("dialogs/imageFolder");

std::unique_ptr<QSettings> settings() {
    return UserSettings();
}

// The path with the suffix of the chosen filter when the operator typed none.
QString withSuffix(const QString& path, const QString& suffix) {
    return QFileInfo(path).suffix().isEmpty() ? path + QLatin1Char('.') + suffix : path;
}

}  // namespace

ChartController::ChartController(TForm1& window)
    : m_window(window),
      m_menu(new ChartMenu(&window)),
      m_overlay(new ChartOverlay(window.Chart1)),
      m_presenter(std::make_unique<SpectrumPresenter>()),
      m_statusTimer(new QTimer(this)) {
    m_statusTimer->setSingleShot(true);
    m_statusTimer->setInterval(kStatusIntervalMs);
    connect(m_statusTimer, &QTimer::timeout, this, [this] {
        if (m_statusDue) updateStatusSoon();
    });
    SpectrumView* view = window.Chart1;
    view->viewport()->installEventFilter(this);
    connect(view, &SpectrumView::spectrumApplied, this, &ChartController::applyMarkers);

    connect(m_menu->saveSpectrumAs(), &QAction::triggered, this, &ChartController::askSpectrumPath);
    connect(m_menu->saveImageAs(), &QAction::triggered, this, &ChartController::askImagePath);
    connect(m_menu->copyData(), &QAction::triggered, this, [this] { copyData(); });
    connect(m_menu->stopSeries(), &QAction::triggered, this,
            [this] { m_window.measurement().StopSeries(); });
    updateEnabled();
    window.measurement().addConsumer(this);
    // The autosave hears every record after the chart.
    m_autosave = std::make_unique<AutosaveController>(
        window, *m_menu, m_status, [this]() -> const SpectrumPresenter& { return *m_presenter; },
        [this] { updateStatus(); });
    m_autosave->restore();
}

ChartController::~ChartController() {
    m_window.measurement().removeConsumer(this);
    // The autosave goes next: what it has queued is written after the window
    // has gone.
    m_autosave.reset();
}

void ChartController::askSpectrumPath() {
    if (!m_shown) return;
    const auto stored = settings();
    auto* dialog = new QFileDialog(
        &m_window, tr("Save Spectrum As"),
        stored->value(kSpectrumFolderKey, AutosaveController::rememberedFolder()).toString(),
        QString::fromStdString(exporting::SaveFilters()));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The name the autosave would give it, for a start.
    dialog->selectFile(QString::fromStdString(exporting::SpectrumFileName(
        exporting::SeriesStem(m_shown->hostTimeMs, m_shown->serialNumber), m_shown->index,
        firstSaveFormat().extension)));
    // The spectrum shown when the item was chosen is the one saved.
    connect(dialog, &QFileDialog::fileSelected, this,
            [this, dialog, record = m_shown](const QString& chosen) {
                const auto [path, format] = spectrumTarget(
                    chosen,
                    exporting::FormatOfDialogFilter(dialog->selectedNameFilter().toStdString()));
                settings()->setValue(kSpectrumFolderKey, QFileInfo(path).absolutePath());
                const std::shared_ptr<const spectrum::Record> shown = m_shown;
                m_shown = record;
                const QString error = saveSpectrumTo(path, *format);
                m_shown = shown;
                if (!error.isEmpty()) runHandler([&] { platform::ShowMessage(error); });
            });
    dialog->open();
}

ChartController::SpectrumFormat ChartController::formatOfName(const QString& path) {
    return exporting::FormatOfExtension(QFileInfo(path).suffix().toStdString());
}

std::pair<QString, ChartController::SpectrumFormat> ChartController::spectrumTarget(
    const QString& chosen, SpectrumFormat filter) {
    if (const SpectrumFormat typed = formatOfName(chosen)) return {chosen, typed};
    if (!filter) filter = &firstSaveFormat();
    // A name like "run.2" keeps its dot: the filter's extension goes after it.
    return {chosen + QString::fromUtf8(filter->extension), filter};
}

QString ChartController::saveSpectrumTo(const QString& path,
                                        const exporting::FileFormat& format) const {
    if (!m_shown) return tr("The spectrum was not saved: no spectrum is shown.");
    // No file claims a calibration that the present connection did not read,
    // nor values averaged over a number of exposures the instrument did not take.
    const std::shared_ptr<const spectrum::Record> record = spectrum::ForFiles(m_shown);
    const exporting::SavedSpectrum saved{record, m_presenter->processed(*record)};
    const std::string bytes = format.write(saved);
    // Written beside the file and renamed over it once whole on disk.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(bytes.data(), static_cast<qint64>(bytes.size())) !=
            static_cast<qint64>(bytes.size()) ||
        !file.commit()) {
        return tr("The spectrum was not saved: %1 cannot be written (%2).")
            .arg(QDir::toNativeSeparators(path), file.errorString());
    }
    return {};
}

void ChartController::setPresenter(std::unique_ptr<SpectrumPresenter> presenter) {
    m_presenter = presenter ? std::move(presenter) : std::make_unique<SpectrumPresenter>();
    m_overlay->setXUnit(m_presenter->xUnit(), m_presenter->xDecimals());
    // The axes may now mean something else (pixels, wavelengths, another
    // mode's values): a range held for the old meaning says nothing.
    m_window.Chart1->rangeAfresh();
    m_window.Chart1->setXSpansExactly(m_presenter->xAxis() == XAxis::Pixel);
    presentAgain();
}

void ChartController::presentAgain() {
    if (m_shown) show(*m_shown);
}

void ChartController::show(const spectrum::Record& record) {
    Presentation shown = m_presenter->present(record);
    m_pendingMarkers = std::move(shown.saturated);
    m_window.Chart1->showSpectrum(std::move(shown.line), shown.xExtent);
}

void ChartController::applyMarkers() {
    // The markers go with the spectrum the chart has just taken: the newest
    // one handed to it, as for the line.
    if (!m_markers) {
        if (m_pendingMarkers.isEmpty()) return;
        // Made with the first saturated spectrum, so the chart of a window
        // that never saw one holds its line alone.
        QChart* chart = m_window.Chart1->chart();
        m_markers = new QScatterSeries;
        m_markers->setName(QStringLiteral("Saturated"));
        m_markers->setMarkerShape(QScatterSeries::MarkerShapeCircle);
        m_markers->setMarkerSize(kMarkerSize);
        m_markers->setColor(kMarkerColour);
        m_markers->setBorderColor(kMarkerColour);
        m_markers->setUseOpenGL(false);
        chart->addSeries(m_markers);
        m_markers->attachAxis(m_window.Chart1->axisX());
        m_markers->attachAxis(m_window.Chart1->axisY());
        // The legend names the overlays only, also when the markers come
        // after them.
        for (QLegendMarker* marker : chart->legend()->markers(m_markers)) marker->setVisible(false);
    }
    m_markers->replace(m_pendingMarkers);
}

void ChartController::openMenu(QPoint globalPos) {
    updateEnabled();
    m_menu->popup(globalPos);
}

void ChartController::openMenuFromKeyboard() {
    if (m_menu->menu()->isVisible()) return;
    SpectrumView* view = m_window.Chart1;
    openMenu(view->mapToGlobal(view->rect().center()));
}

bool ChartController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window.Chart1->viewport() && event->type() == QEvent::ContextMenu) {
        openMenu(static_cast<QContextMenuEvent*>(event)->globalPos());
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void ChartController::updateEnabled() {
    const bool shown = m_shown != nullptr;
    m_menu->saveSpectrumAs()->setEnabled(shown);
    m_menu->saveImageAs()->setEnabled(shown);
    m_menu->copyData()->setEnabled(shown);
    m_menu->stopSeries()->setEnabled(m_window.measurement().seriesRunning());
}

void ChartController::updateStatusSoon() {
    // During a series the line changes with every spectrum. It is read by eye,
    // and every change repaints the chart under it, so it changes at most a
    // few times a second; the end of a series and notes show at once.
    if (m_statusTimer->isActive()) {
        m_statusDue = true;
        return;
    }
    updateStatus();
    m_statusTimer->start();
}

void ChartController::updateStatus() {
    m_statusDue = false;
    m_autosave->updateCounts();
    m_overlay->setStatus(m_status.line(), m_statusNote, m_status.failure());
}

void ChartController::setPortInUse(const QString& sentence) {
    m_status.setPortInUse(sentence);
    updateStatus();
}

void ChartController::setStatusNote(const QString& note) {
    m_statusNote = note;
    updateStatus();
}

std::int64_t ChartController::nowMs() const {
    // The clock the sequences wait on, so that the pace shown is that of the
    // series' own time (and tests that drive a fake clock see a steady one).
    return platform::clock().tickCount();
}

QString ChartController::copyData() const {
    if (!m_shown) return {};
    const QString text = tabSeparated(m_presenter->present(*m_shown).line);
    QGuiApplication::clipboard()->setText(text);
    return text;
}

void ChartController::askImagePath() {
    auto* dialog = new QFileDialog(&m_window, tr("Save Image As"),
                                   settings()->value(kImageFolderKey).toString(),
                                   kPngFilter + QStringLiteral(";;") + kSvgFilter);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::fileSelected, this, [this, dialog](const QString& chosen) {
        const QString suffix = dialog->selectedNameFilter() == kSvgFilter ? QStringLiteral("svg")
                                                                          : QStringLiteral("png");
        settings()->setValue(kImageFolderKey, QFileInfo(chosen).absolutePath());
        const QString error = saveImageTo(withSuffix(chosen, suffix));
        if (!error.isEmpty()) runHandler([&] { platform::ShowMessage(error); });
    });
    // Not exec(): the series goes on while the dialog is open.
    dialog->open();
}

QString ChartController::saveImageTo(const QString& path) const {
    SpectrumView* view = m_window.Chart1;
    view->flush();
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix != QLatin1String("png") && suffix != QLatin1String("svg")) {
        return tr("The image was not saved: choose a name ending in .png or .svg.");
    }
    // The chart as the view shows it, without the text laid over it.
    const QSize size = view->viewport()->size();
    const QRectF source = view->mapToScene(view->viewport()->rect()).boundingRect();
    const QRectF target(QPointF(0, 0), QSizeF(size));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return tr("The image was not saved: %1 cannot be written (%2).")
            .arg(QDir::toNativeSeparators(path), file.errorString());
    }
    bool written = true;
    if (suffix == QLatin1String("svg")) {
        QSvgGenerator svg;
        svg.setOutputDevice(&file);
        svg.setSize(size);
        svg.setViewBox(QRect(QPoint(0, 0), size));
        svg.setTitle(QStringLiteral("Spectrum"));
        QPainter painter(&svg);
        view->scene()->render(&painter, target, source);
        written = painter.end();
    } else {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        view->scene()->render(&painter, target, source);
        painter.end();
        written = image.save(&file, "PNG");
    }
    if (!written || !file.commit()) {
        return tr("The image was not saved: %1 cannot be written (%2).")
            .arg(QDir::toNativeSeparators(path), file.errorString());
    }
    return {};
}

void ChartController::seriesStarted(const spectrum::SeriesInfo& info) {
    m_status.started(info.seriesLength, nowMs());
    updateStatus();
    updateEnabled();
}

void ChartController::spectrumReceived(const std::shared_ptr<const spectrum::Record>& record) {
    m_shown = record;
    show(*record);
    m_status.received(record->index, record->saturatedCount, nowMs());
    updateStatusSoon();
    updateEnabled();
}

void ChartController::spectrumMissing(int index) {
    m_status.missing(index);
    updateStatusSoon();
}

void ChartController::seriesEnded(const spectrum::SeriesSummary& summary) {
    m_status.ended(summary);
    updateStatus();
    updateEnabled();
    repeatIfDue(summary);
}

void ChartController::repeatIfDue(const spectrum::SeriesSummary& summary) {
    // Only a series that ran to its end repeats: stopping it, Close
    // Communication, the program's end or a lost line end the repeats.
    if (!m_menu->repeatScan()->isChecked() || summary.end != spectrum::SeriesEnd::Completed) {
        return;
    }
    scheduleRepeat(0);
}

void ChartController::scheduleRepeat(int delayMs) {
    // The scan sequence is still unwinding here; the next one starts from the
    // event loop, with the parameters in the boxes, as a click would. Close
    // Communication meanwhile greys Start Scan and so ends the repeats.
    QTimer::singleShot(delayMs, this, [this] {
        if (!m_menu->repeatScan()->isChecked()) return;
        if (m_window.measurement().sequenceRunning()) {
            scheduleRepeat(kRepeatRetryMs);
            return;
        }
        if (m_window.startScanEnabled()) m_window.SingleScanBtnClick(m_window.SingleScanBtn);
    });
}

}  // namespace ui
