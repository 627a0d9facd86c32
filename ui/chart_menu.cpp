#include "ui/chart_menu.hpp"

#include <QAction>
#include <QMenu>
#include <QWidget>

namespace ui {

namespace {

QAction* item(QMenu* menu, const QString& text, const char* name) {
    QAction* action = menu->addAction(text);
    action->setObjectName(QLatin1String(name));
    return action;
}

}  // namespace

ChartMenu::ChartMenu(QWidget* window) : QObject(window), m_menu(new QMenu(window)) {
    m_menu->setObjectName(QStringLiteral("ChartMenu"));
    m_saveSpectrumAs = item(m_menu, tr("Save Spectrum As..."), "SaveSpectrumAs");
    m_saveSpectrumAs->setShortcut(QKeySequence::Save);
    m_saveImageAs = item(m_menu, tr("Save Image As..."), "SaveImageAs");
    m_copyData = item(m_menu, tr("Copy Data"), "CopyData");
    m_saveEveryToFolder = item(m_menu, tr("Save Every Spectrum To Folder..."), "SaveEveryToFolder");
    m_saveEveryToFolder->setCheckable(true);
    m_seriesSeparator = m_menu->addSeparator();
    m_stopSeries = item(m_menu, tr("Stop Series"), "StopSeries");
    m_stopSeries->setShortcut(Qt::Key_Escape);
    m_repeatScan = item(m_menu, tr("Repeat Scan"), "RepeatScan");
    m_repeatScan->setCheckable(true);

    // The shortcuts belong to the window: the chart itself never takes the
    // focus. A greyed item's shortcut is off, so the key goes where it went
    // before (Escape to an edit box, for instance).
    for (QAction* action : {m_saveSpectrumAs, m_stopSeries}) {
        action->setShortcutContext(Qt::WindowShortcut);
        window->addAction(action);
    }
    connect(m_menu, &QMenu::aboutToShow, this, &ChartMenu::aboutToShow);
}

ChartMenu::~ChartMenu() = default;

void ChartMenu::addSection(const QString& title, const QList<QAction*>& actions) {
    // A section goes in front of the series' separator, after the sections
    // added before it.
    m_menu->insertSection(m_seriesSeparator, title);
    m_menu->insertActions(m_seriesSeparator, actions);
}

void ChartMenu::popup(QPoint globalPos) {
    m_menu->popup(globalPos);
}

}  // namespace ui
