/*
 * Reads and writes the remembered lab state through QSettings. Each call opens its own store and
 * drops it on return, so nothing is cached here and a later load reads the store again. The path
 * given at construction picks the store for every call. load and save must agree on the key names
 * inside the group, while the load folder lives under its own key outside it.
 */
#include "ui/lab_settings.hpp"

#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace ui {

namespace {

const QString kGroup = QStringLiteral("processing");
const QString kLoadFolderKey = QStringLiteral("dialogs/loadFolder");

}  // namespace

std::unique_ptr<QSettings> UserSettings() {
    return std::make_unique<QSettings>(QStringLiteral("specscan"), QStringLiteral("specscan"));
}

LabSettings::LabSettings(QString settingsFile) : m_settingsFile(std::move(settingsFile)) {}

std::unique_ptr<QSettings> LabSettings::open() const {
    // A given path is read and written as INI on every platform, not in the native format.
    return m_settingsFile.isEmpty()
               ? UserSettings()
               : std::make_unique<QSettings>(m_settingsFile, QSettings::IniFormat);
}

LabSettings::Stored LabSettings::load() const {
    const std::unique_ptr<QSettings> settings = open();
    settings->beginGroup(kGroup);
    Stored stored;
    stored.darkFile = settings->value(QStringLiteral("darkFile")).toString();
    stored.referenceFile = settings->value(QStringLiteral("referenceFile")).toString();
    // The settings file names a mode by its command word.
    stored.mode = spectrum::ModeFromCommandWord(
        settings->value(QStringLiteral("mode")).toString().toStdString());
    // toInt answers 0 for missing or non-numeric text, so the flag tells that from a stored 0:
    // "abc" leaves the boxcar unset, "0" sets it to 0.
    bool isNumber = false;
    const int boxcar = settings->value(QStringLiteral("boxcar")).toInt(&isNumber);
    if (isNumber) stored.boxcar = boxcar;
    stored.pixelAxis =
        settings->value(QStringLiteral("xAxis")).toString() == QLatin1String("pixel");
    settings->endGroup();
    return stored;
}

void LabSettings::save(const Stored& stored) const {
    const std::unique_ptr<QSettings> settings = open();
    settings->beginGroup(kGroup);
    // Values that are not set are written as defaults, Counts and 0, so both keys exist after a
    // save.
    settings->setValue(
        QStringLiteral("mode"),
        QString::fromLatin1(
            spectrum::InfoOf(stored.mode.value_or(spectrum::DisplayMode::Counts)).commandWord));
    settings->setValue(QStringLiteral("boxcar"), stored.boxcar.value_or(0));
    settings->setValue(QStringLiteral("xAxis"),
                       stored.pixelAxis ? QStringLiteral("pixel") : QStringLiteral("wavelength"));
    settings->setValue(QStringLiteral("darkFile"), stored.darkFile);
    settings->setValue(QStringLiteral("referenceFile"), stored.referenceFile);
    settings->endGroup();
}

QString LabSettings::loadFolder() const {
    return open()->value(kLoadFolderKey).toString();
}

void LabSettings::setLoadFolder(const QString& folder) const {
    open()->setValue(kLoadFolderKey, folder);
}

QString LabSettings::dataFolder() const {
    // For example, a settings file /home/lab/a.ini gives /home/lab; the folder is only named here,
    // not created.
    if (!m_settingsFile.isEmpty()) return QFileInfo(m_settingsFile).absolutePath();
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}

}  // namespace ui
