/*
 * Drives the dark, reference, display mode, boxcar and x axis choices of the chart's menu and
 * turns them into what the chart shows. Menu actions and public methods change m_settings or the
 * checked axis and then call apply. That hands the chart a new presenter, whose callbacks come
 * back to processedFor and frozenProcessing here, and saves the choices. The constructor replays
 * the saved choices with saving held off, and the destructor takes the callbacks back while the
 * window still lives.
 */
#include "ui/lab_controls.hpp"

#include <QAction>
#include <QActionGroup>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QValueAxis>

#include "export/files.hpp"
#include "export/formats.hpp"
#include "platform/messages.hpp"
#include "ui/chart_controller.hpp"
#include "ui/chart_menu.hpp"
#include "ui/form1.hpp"
#include "ui/handler_boundary.hpp"
#include "ui/spectrum_presenter.hpp"
#include "ui/spectrum_view.hpp"

namespace ui {

namespace {

using spectrum::DisplayMode;
using spectrum::Record;

// Whether a stored dark or reference was taken with the calibration of record.
bool sameCalibration(const Record& stored, const Record& record) {
    // With both axes present their coefficients decide. Otherwise the pointers are compared, which
    // holds just when both are null: two spectra without an axis count as alike, one with and one
    // without do not.
    return stored.axis && record.axis ? stored.axis->matches(record.axis->coefficients())
                                      : stored.axis == record.axis;
}

int modeIndex(DisplayMode mode) {
    return static_cast<int>(mode);
}

}  // namespace

LabControls::LabControls(TForm1& window, const QString& settingsFile)
    : m_window(window), m_windowAlive(&window), m_stored(settingsFile) {
    auto item = [this](const QString& text) { return new QAction(text, this); };
    m_storeDark = item(tr("Store Dark"));
    m_clearDark = item(tr("Clear Dark"));
    m_loadDark = item(tr("Load Dark..."));
    m_storeReference = item(tr("Store Reference"));
    m_clearReference = item(tr("Clear Reference"));
    m_loadReference = item(tr("Load Reference..."));
    m_modes = new QActionGroup(this);
    for (const spectrum::DisplayModeInfo& info : spectrum::kDisplayModes) {
        const DisplayMode mode = info.mode;
        QAction* a = item(QString::fromUtf8(info.menuText));
        a->setCheckable(true);
        m_modes->addAction(a);
        m_modeActions[modeIndex(mode)] = a;
        // A click sends triggered, setChecked does not, so setMode can move the check mark without
        // being called again.
        connect(a, &QAction::triggered, this, [this, mode] {
            const QString refusal = setMode(mode);
            if (!refusal.isEmpty()) runHandler([&] { platform::ShowMessage(refusal); });
        });
    }
    m_modeActions[modeIndex(DisplayMode::Counts)]->setChecked(true);
    m_boxcar = item(tr("Boxcar..."));
    m_axes = new QActionGroup(this);
    m_wavelengthAxis = item(tr("Wavelength (nm)"));
    m_pixelAxis = item(tr("Pixel"));
    for (QAction* a : {m_wavelengthAxis, m_pixelAxis}) {
        a->setCheckable(true);
        m_axes->addAction(a);
    }
    // The check mark is the only store of the axis choice: pixelAxis reads it back, so it must be
    // set before the first apply.
    m_wavelengthAxis->setChecked(true);

    connect(m_storeDark, &QAction::triggered, this, [this] { store(Slot::Dark); });
    connect(m_storeReference, &QAction::triggered, this, [this] { store(Slot::Reference); });
    connect(m_clearDark, &QAction::triggered, this, &LabControls::clearDark);
    connect(m_clearReference, &QAction::triggered, this, &LabControls::clearReference);
    connect(m_loadDark, &QAction::triggered, this, [this] { askFile(Slot::Dark); });
    connect(m_loadReference, &QAction::triggered, this, [this] { askFile(Slot::Reference); });
    connect(m_boxcar, &QAction::triggered, this, &LabControls::askBoxcar);
    connect(m_wavelengthAxis, &QAction::triggered, this, [this] { setPixelAxis(false); });
    connect(m_pixelAxis, &QAction::triggered, this, [this] { setPixelAxis(true); });

    ChartController& chart = m_window.chartController();
    chart.menu().addSection(tr("Dark and Reference"),
                            {m_storeDark, m_clearDark, m_loadDark, m_storeReference,
                             m_clearReference, m_loadReference});
    QList<QAction*> display(std::begin(m_modeActions), std::end(m_modeActions));
    display << m_boxcar;
    chart.menu().addSection(tr("Display"), display);
    chart.menu().addSection(tr("X Axis"), {m_wavelengthAxis, m_pixelAxis});
    // A newly shown spectrum does not call updateEnabled, so the Store entries are brought up to
    // date when the menu is about to open.
    connect(&chart.menu(), &ChartMenu::aboutToShow, this, &LabControls::updateEnabled);
    m_window.measurement().addConsumer(this);

    restore();
    // The first apply that may save, since restore holds saving off. It writes back what could be
    // restored: a dark whose file has gone is saved with an empty name and is not looked for at
    // the next start.
    apply();
    updateEnabled();
}

LabControls::~LabControls() {
    // The window may have gone first (its chart and measurement with it):
    // then nothing of it is left to tidy.
    if (!m_windowAlive) return;
    m_window.measurement().removeConsumer(this);
    ChartController& chart = m_window.chartController();
    chart.setStatusNote({});
    // The presenter's callbacks capture this object, so the chart has to drop it before the object
    // goes.
    chart.setPresenter(nullptr);
}

QAction* LabControls::modeAction(DisplayMode mode) const {
    return m_modeActions[modeIndex(mode)];
}

bool LabControls::pixelAxis() const {
    return m_pixelAxis->isChecked();
}

QString LabControls::yAxisTitle(DisplayMode mode) {
    return QString::fromUtf8(spectrum::InfoOf(mode).axisTitle);
}

QString LabControls::storeDark() {
    return store(Slot::Dark);
}

QString LabControls::storeReference() {
    return store(Slot::Reference);
}

void LabControls::clearDark() {
    clear(Slot::Dark);
}

void LabControls::clearReference() {
    clear(Slot::Reference);
}

QString LabControls::loadDark(const QString& path) {
    return load(Slot::Dark, path, false);
}

QString LabControls::loadReference(const QString& path) {
    return load(Slot::Reference, path, false);
}

// Returns an empty text when the mode was taken, otherwise the reason it was refused, with
// m_settings and the chart left as they were.
QString LabControls::setMode(DisplayMode mode) {
    const auto available = processing::CheckModeAvailable(mode, m_settings.dark != nullptr,
                                                          m_settings.reference != nullptr);
    if (!available) {
        // The click has already checked the refused mode's action, and the group holds one check
        // at a time, so checking the current mode again puts the mark back.
        modeAction(m_settings.mode)->setChecked(true);
        return QString::fromStdString(available.error().message);
    }
    m_settings.mode = mode;
    modeAction(mode)->setChecked(true);
    apply();
    return {};
}

QString LabControls::setBoxcar(int halfWidth) {
    const auto checked = processing::CheckBoxcarHalfWidth(halfWidth);
    if (!checked) return QString::fromStdString(checked.error().message);
    m_settings.boxcarHalfWidth = halfWidth;
    apply();
    return {};
}

void LabControls::setPixelAxis(bool pixel) {
    (pixel ? m_pixelAxis : m_wavelengthAxis)->setChecked(true);
    apply();
}

// No value means the record is shown as its counts. Counts with half-width 0 has nothing to
// compute; Counts with half-width 2 goes on to Process, as the boxcar still applies.
std::optional<spectrum::ProcessedSpectrum> LabControls::processedFor(const Record& record) const {
    if (m_settings.mode == DisplayMode::Counts && m_settings.boxcarHalfWidth == 0) {
        return std::nullopt;
    }
    if (!refusalFor(record).isEmpty()) return std::nullopt;
    auto processed = processing::Process(record, m_settings);
    if (!processed) return std::nullopt;
    return *std::move(processed);
}

// processedFor follows the settings as they change; this one fixes them. The hook holds its own
// copy, whose shared pointers keep the dark and reference alive after a Clear Dark, and it does
// not touch this object.
std::optional<SpectrumPresenter::FrozenProcessing> LabControls::frozenProcessing() const {
    if (m_settings.mode == DisplayMode::Counts && m_settings.boxcarHalfWidth == 0) {
        return std::nullopt;
    }
    const processing::Settings settings = m_settings;
    processing::Hook compute =
        [settings, process = processing::Frozen(settings)](
            const Record& record) -> std::optional<spectrum::ProcessedSpectrum> {
        // Refused as the chart refuses it: the counts are shown, the files keep no processed
        // values.
        for (const auto& stored :
             {processing::NeedsDark(settings.mode) ? settings.dark : nullptr,
              processing::NeedsReference(settings.mode) ? settings.reference : nullptr}) {
            // A spectrum the mode does not need stands as null in the list and is passed over, so
            // a dark from another calibration does not stop a mode that uses only the reference.
            if (stored && !sameCalibration(*stored, record)) return std::nullopt;
        }
        return process(record);
    };
    return SpectrumPresenter::FrozenProcessing{processing::Describe(settings), std::move(compute)};
}

// Gives the first reason found, the dark before the reference and the pixel count before the
// calibration. A dark of 2048 values against a spectrum of 1024 is refused for its size, and
// neither its calibration nor the reference is looked at.
QString LabControls::refusalFor(const Record& record) const {
    auto check = [&](const std::shared_ptr<const Record>& stored, const QString& what) {
        if (!stored) return QString();
        if (stored->values.size() != record.values.size()) {
            return tr("The %1 has %2 pixels, the spectrum %3: the counts are shown.")
                .arg(what)
                .arg(stored->values.size())
                .arg(record.values.size());
        }
        if (!sameCalibration(*stored, record)) {
            return tr("The %1 was taken with another calibration: the counts are shown.").arg(what);
        }
        return QString();
    };
    const DisplayMode mode = m_settings.mode;
    QString refusal;
    if (processing::NeedsDark(mode)) refusal = check(m_settings.dark, tr("dark"));
    if (refusal.isEmpty() && processing::NeedsReference(mode)) {
        refusal = check(m_settings.reference, tr("reference"));
    }
    return refusal;
}

void LabControls::spectrumReceived(const std::shared_ptr<const Record>&) {
    updateNote();
}

// Keeps the record behind the curve, shared rather than copied, not the values processed from it.
// The returned text is empty once the record is kept, also when writing its file failed.
QString LabControls::store(Slot slot) {
    const std::shared_ptr<const Record> shown = m_window.chartController().shownRecord();
    const bool dark = slot == Slot::Dark;
    if (!shown) {
        return dark ? tr("No spectrum is shown to store as the dark.")
                    : tr("No spectrum is shown to store as the reference.");
    }
    // A copy in our own folder lets the next start offer it again; without
    // one it is kept for this run only.
    const auto copy = exporting::WriteSpectrumCopy(m_stored.dataFolder().toStdString(),
                                                   dark ? "dark" : "reference", shown);
    // The file is there, and named, even when only the folder's flush failed.
    const QString file = QString::fromStdString(copy ? copy->string() : copy.error().path.string());
    keep(slot, shown, file);
    return {};
}

// A failed load leaves the slot's present spectrum and file name as they were. quiet leaves out
// the comparison with the spectrum on show; restore passes true, the menu, loadDark and
// loadReference pass false.
QString LabControls::load(Slot slot, const QString& path, bool quiet) {
    const QString what = slot == Slot::Dark ? tr("dark") : tr("reference");
    auto loaded = exporting::LoadSpectrumFile(path.toStdString());
    if (!loaded) {
        return tr("The %1 was not loaded: %2")
            .arg(what, QString::fromStdString(loaded.error().message));
    }
    const std::shared_ptr<const Record> shown = m_window.chartController().shownRecord();
    // With no spectrum shown, or one without an axis, there is nothing to compare with yet;
    // refusalFor makes the comparison later, when a record is to be processed.
    if (!quiet && shown && shown->axis) {
        if (auto matched = exporting::CheckCalibration(*loaded, *shown->axis); !matched) {
            return tr("The %1 was not loaded: %2")
                .arg(what, QString::fromStdString(matched.error().message));
        }
    }
    // The absolute path is kept, so the file is found again even when the next start has another
    // working directory.
    keep(slot, std::make_shared<const Record>(std::move(loaded->record)),
         QFileInfo(path).absoluteFilePath());
    return {};
}

// Forgets the spectrum and its file name; the file stays on disk. apply saves the empty name, so
// the next start does not bring the spectrum back.
void LabControls::clear(Slot slot) {
    if (slot == Slot::Dark) {
        m_settings.dark.reset();
        m_darkFile.clear();
    } else {
        m_settings.reference.reset();
        m_referenceFile.clear();
    }
    // A mode that lacks what was cleared falls back to the counts.
    if (!processing::ModeAvailable(m_settings.mode, m_settings.dark != nullptr,
                                   m_settings.reference != nullptr)) {
        // Set directly, as setMode would call apply once more. The fallback has to come before the
        // apply below, which reads the mode for the titles and the saved settings.
        m_settings.mode = DisplayMode::Counts;
        modeAction(DisplayMode::Counts)->setChecked(true);
    }
    updateEnabled();
    apply();
}

// The one place where a spectrum and its file name enter a slot, so that the two stay a pair.
void LabControls::keep(Slot slot, std::shared_ptr<const Record> record, const QString& file) {
    if (slot == Slot::Dark) {
        m_settings.dark = std::move(record);
        m_darkFile = file;
    } else {
        m_settings.reference = std::move(record);
        m_referenceFile = file;
    }
    updateEnabled();
    apply();
}

void LabControls::askFile(Slot slot) {
    const QString title = slot == Slot::Dark ? tr("Load Dark") : tr("Load Reference");
    // The formats whose files read back as a whole spectrum.
    auto* dialog = new QFileDialog(&m_window, title, m_stored.loadFolder(),
                                   QString::fromStdString(exporting::LoadSpectrumFilters()));
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // fileSelected comes only when a file is accepted, so a cancelled dialog changes nothing. The
    // folder is remembered before the load, so a refused file still moves the starting folder of
    // the next dialog.
    connect(dialog, &QFileDialog::fileSelected, this, [this, slot](const QString& path) {
        m_stored.setLoadFolder(QFileInfo(path).absolutePath());
        const QString refusal = load(slot, path, false);
        if (!refusal.isEmpty()) runHandler([&] { platform::ShowMessage(refusal); });
    });
    // Not exec(): a running series goes on while the dialog is open.
    dialog->open();
}

void LabControls::askBoxcar() {
    auto* dialog = new QInputDialog(&m_window);
    dialog->setWindowTitle(tr("Boxcar"));
    dialog->setInputMode(QInputDialog::IntInput);
    dialog->setLabelText(tr("Half-width in pixels (%1 to %2):")
                             .arg(processing::kMinBoxcarHalfWidth)
                             .arg(processing::kMaxBoxcarHalfWidth));
    dialog->setIntRange(processing::kMinBoxcarHalfWidth, processing::kMaxBoxcarHalfWidth);
    dialog->setIntValue(m_settings.boxcarHalfWidth);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QInputDialog::intValueSelected, this, [this](int value) {
        const QString refusal = setBoxcar(value);
        if (!refusal.isEmpty()) runHandler([&] { platform::ShowMessage(refusal); });
    });
    dialog->open();
}

// Derives everything afresh from m_settings and the checked axis, so a caller changes its setting
// first and then calls this.
void LabControls::apply() {
    ChartController& chart = m_window.chartController();
    // Processed values are noisy where the light is weak: the axes hold their
    // range instead of following every spectrum. Counts range as they always did.
    m_window.Chart1->setHoldRanges(m_settings.mode != DisplayMode::Counts);
    // Ratios blow up where the reference is dim, at the ends of the
    // spectrum: their y axis follows the bulk of the points.
    m_window.Chart1->setYRangeFromBulk(m_settings.mode == DisplayMode::Transmission ||
                                       m_settings.mode == DisplayMode::Absorbance);
    // The points over the axis chosen, of the values of the mode chosen; the
    // presenter asks for them when it shows a record, so it follows the
    // dark and reference stored meanwhile.
    chart.setPresenter(std::make_unique<SpectrumPresenter>(
        pixelAxis() ? XAxis::Pixel : XAxis::Wavelength,
        [this](const Record& record) { return processedFor(record); },
        [this] { return frozenProcessing(); }));
    m_window.Chart1->axisX()->setTitleText(pixelAxis() ? QStringLiteral("Pixel")
                                                       : QStringLiteral("Wavelength [nm]"));
    m_window.Chart1->axisY()->setTitleText(yAxisTitle(m_settings.mode));
    updateNote();
    // While restore runs the state is only partly back: after the dark is loaded the reference's
    // name is still empty, and saving then would overwrite the stored one.
    if (!m_restoring) save();
}

void LabControls::updateEnabled() {
    const bool shown = m_window.chartController().shownRecord() != nullptr;
    const bool dark = m_settings.dark != nullptr;
    const bool reference = m_settings.reference != nullptr;
    m_storeDark->setEnabled(shown);
    m_storeReference->setEnabled(shown);
    m_clearDark->setEnabled(dark);
    m_clearReference->setEnabled(reference);
    for (const spectrum::DisplayModeInfo& info : spectrum::kDisplayModes) {
        const DisplayMode mode = info.mode;
        modeAction(mode)->setEnabled(processing::ModeAvailable(mode, dark, reference));
    }
}

// Builds the note afresh from the record on show; with none the note is empty and the old one is
// taken down.
void LabControls::updateNote() {
    QStringList lines;
    if (const auto record = m_window.chartController().shownRecord()) {
        if (record->axis && record->axis->uncalibrated() && !pixelAxis()) {
            lines << tr(
                "No calibration was read: every wavelength is 0 nm. Choose Pixel under "
                "X Axis in the chart's menu.");
        } else if (!record->calibrationRead) {
            // A reconnect whose calibration read failed: the chart keeps the
            // wavelengths of the calibration read before, the files get none.
            lines << tr(
                "No calibration was read by this connection: the wavelengths shown are those "
                "of the calibration read before, and saved files carry none.");
        }
        const QString refusal = refusalFor(*record);
        if (!refusal.isEmpty()) {
            lines << refusal;
        } else {
            const DisplayMode mode = m_settings.mode;
            const Record* dark = processing::NeedsDark(mode) ? m_settings.dark.get() : nullptr;
            const Record* reference =
                processing::NeedsReference(mode) ? m_settings.reference.get() : nullptr;
            // A mismatch is told only in the note and does not hold back the curve as a refusal
            // does: processedFor asks for refusals alone.
            const std::string mismatch = processing::SettingsMismatch(*record, dark, reference);
            if (!mismatch.empty()) lines << QString::fromStdString(mismatch);
        }
    }
    const QString note = lines.join(QLatin1Char('\n'));
    // A running series would otherwise set the same text again with every spectrum.
    if (note == m_note) return;
    m_note = note;
    m_window.chartController().setStatusNote(m_note);
}

void LabControls::save() const {
    m_stored.save(
        {m_settings.mode, m_settings.boxcarHalfWidth, pixelAxis(), m_darkFile, m_referenceFile});
}

// The spectra come back before the mode, as setMode refuses a mode whose dark or reference is
// missing. Refusals are dropped here: with the reference file gone, a stored mode that needs it is
// refused and the mode stays as it was.
void LabControls::restore() {
    const LabSettings::Stored stored = m_stored.load();
    m_restoring = true;
    // A stored spectrum comes back only while its file is still there and
    // still reads as ours.
    for (Slot slot : {Slot::Dark, Slot::Reference}) {
        const QString& file = slot == Slot::Dark ? stored.darkFile : stored.referenceFile;
        if (!file.isEmpty() && QFileInfo(file).isFile()) load(slot, file, true);
    }
    if (stored.mode) setMode(*stored.mode);
    if (stored.boxcar) setBoxcar(*stored.boxcar);
    setPixelAxis(stored.pixelAxis);
    m_restoring = false;
}

}  // namespace ui
