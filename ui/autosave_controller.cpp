#include "ui/autosave_controller.hpp"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QSettings>
#include <QTimer>

#include "export/files.hpp"
#include "platform/messages.hpp"
#include "ui/chart_menu.hpp"
#include "ui/form1.hpp"
#include "ui/handler_boundary.hpp"
#include "ui/lab_settings.hpp"
#include "ui/series_status.hpp"
#include "ui/spectrum_presenter.hpp"

namespace ui {

namespace {

// Where the window keeps what it remembers between starts.
const QString kSaveFolderKey = QStringLiteral("autosave/folder");
const QString kSaveEveryKey = QStringLiteral("autosave/enabled");
// How often the status line looks at spectra still waiting to be saved.
constexpr int kSavePollMs = 250;

std::unique_ptr<QSettings> settings() {
    return UserSettings();
}

std::filesystem::path toPath(const QString& folder) {
    return std::filesystem::path(folder.toStdString());
}

}  // namespace

AutosaveController::AutosaveController(TForm1& window, ChartMenu& menu, SeriesStatus& status,
                                       std::function<const SpectrumPresenter&()> presenter,
                                       std::function<void()> statusChanged)
    : m_window(window),
      m_menu(menu),
      m_status(status),
      m_presenter(std::move(presenter)),
      m_statusChanged(std::move(statusChanged)),
      m_savePoll(new QTimer(this)) {
    m_savePoll->setSingleShot(true);
    m_savePoll->setInterval(kSavePollMs);
    connect(m_savePoll, &QTimer::timeout, this, [this] { m_statusChanged(); });
    connect(m_menu.saveEveryToFolder(), &QAction::triggered, this, [this](bool checked) {
        if (checked) {
            askFolder();
        } else {
            stopSavingEvery();
        }
    });
}

AutosaveController::~AutosaveController() {
    if (m_saver) m_window.measurement().removeConsumer(&m_saver->consumer());
    Autosave::retire(std::move(m_saver));
}

void AutosaveController::restore() {
    const auto stored = settings();
    if (!stored->value(kSaveEveryKey, false).toBool()) return;
    const QString folder = stored->value(kSaveFolderKey).toString();
    // Saving was on when the program last ended: it stays on when its folder
    // still takes files, and the status line says why when it does not.
    QString error = folder.isEmpty() ? tr("no folder was chosen") : saveEveryTo(folder);
    if (!error.isEmpty()) saveFailed(error);
}

QString AutosaveController::rememberedFolder() {
    return settings()->value(kSaveFolderKey).toString();
}

QString AutosaveController::saveEveryTo(const QString& folder) {
    if (folder.isEmpty()) return tr("Spectra are not saved: no folder was chosen.");
    if (const auto prepared = exporting::PrepareFolder(toPath(folder)); !prepared) {
        return QString::fromStdString(prepared.error().message);
    }
    stopSavingEvery();
    exporting::Saver::Settings saving;
    saving.folder = toPath(folder);
    // Every spectrum of a series is saved with the processing it started
    // with, so that the series file's rows are all in the units of its header.
    saving.processSeries =
        [this](const spectrum::SeriesInfo&) -> std::optional<exporting::Saver::SeriesProcessing> {
        auto frozen = m_presenter().frozenProcessing();
        if (!frozen) return std::nullopt;
        return exporting::Saver::SeriesProcessing{std::move(frozen->described),
                                                  std::move(frozen->compute)};
    };
    // Told on the writing thread; the status line is the window's. The
    // autosave disarms the callback before it is retired, so this controller
    // is alive whenever it is called.
    m_saver = m_factory(saving, [this](const std::string& message) {
        const QString text = QString::fromStdString(message);
        QMetaObject::invokeMethod(
            this, [this, text] { saveFailed(text); }, Qt::QueuedConnection);
    });
    m_window.measurement().addConsumer(&m_saver->consumer());
    m_menu.saveEveryToFolder()->setChecked(true);
    m_status.setSavingTo(QDir::toNativeSeparators(folder));
    const auto stored = settings();
    stored->setValue(kSaveFolderKey, folder);
    stored->setValue(kSaveEveryKey, true);
    m_statusChanged();
    return {};
}

void AutosaveController::stopSavingEvery() {
    m_menu.saveEveryToFolder()->setChecked(false);
    // A failure of the saving switched off says nothing any more.
    if (!m_status.failure().isEmpty()) {
        m_status.clearSaveError();
        m_statusChanged();
    }
    if (!m_saver) return;
    m_window.measurement().removeConsumer(&m_saver->consumer());
    // Its queue is written on a thread of its own: the window goes on at once.
    Autosave::retire(std::move(m_saver));
    m_status.setSavingTo({});
    settings()->setValue(kSaveEveryKey, false);
    m_statusChanged();
}

QString AutosaveController::savingTo() const {
    return m_saver ? QString::fromStdString(m_saver->folder().string()) : QString();
}

void AutosaveController::updateCounts() {
    if (m_saver) {
        const Autosave::Counters counters = m_saver->counters();
        m_status.setSaveCounts(counters.notSaved, counters.backlog);
        // Spectra still waiting change the line without a spectrum arriving.
        if (counters.backlog > 0 && !m_savePoll->isActive()) m_savePoll->start();
    } else {
        m_status.setSaveCounts(0, 0);
    }
}

void AutosaveController::saveFailed(const QString& message) {
    m_status.setSaveError(message);
    m_statusChanged();
}

void AutosaveController::askFolder() {
    // The item is checked once a folder is taken, not before.
    m_menu.saveEveryToFolder()->setChecked(m_saver != nullptr);
    auto* dialog =
        new QFileDialog(&m_window, tr("Save Every Spectrum To Folder"), rememberedFolder());
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& folder) {
        const QString error = saveEveryTo(folder);
        if (!error.isEmpty()) runHandler([&] { platform::ShowMessage(error); });
    });
    dialog->open();
}

}  // namespace ui
