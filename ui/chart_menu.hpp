#pragma once

// The chart's context menu: what the operator can do with the spectrum shown
// and with the running series. It opens on a right-click on the chart and on
// the Menu key anywhere in the window. Its items are created here; what they
// do is connected by their owner (ChartController). Other parts of the window
// add their own items through addSection().

#include <QList>
#include <QObject>
#include <QPoint>
#include <QString>

class QAction;
class QMenu;
class QWidget;

namespace ui {

class ChartMenu final : public QObject {
    Q_OBJECT
  public:
    /// Creates the menu and its items. window takes the items' shortcuts
    /// (Ctrl+S, Escape), so they work wherever the focus is in it.
    explicit ChartMenu(QWidget* window);
    ~ChartMenu() override;

    QMenu* menu() const { return m_menu; }

    // The items, in menu order.
    QAction* saveSpectrumAs() const { return m_saveSpectrumAs; }
    QAction* saveImageAs() const { return m_saveImageAs; }
    QAction* copyData() const { return m_copyData; }
    QAction* saveEveryToFolder() const { return m_saveEveryToFolder; }
    QAction* stopSeries() const { return m_stopSeries; }
    QAction* repeatScan() const { return m_repeatScan; }

    /// Adds a section of further items, titled, between the spectrum's items
    /// and the series' items; sections follow each other in the order they are
    /// added. The items stay owned by the caller, who keeps their greying up
    /// to date, for instance from the aboutToShow() signal.
    void addSection(const QString& title, const QList<QAction*>& actions);

    /// Opens the menu at a global position without waiting for it to close,
    /// so a running series goes on meanwhile.
    void popup(QPoint globalPos);

  signals:
    /// The menu is about to open: items update their greying.
    void aboutToShow();

  private:
    QMenu* m_menu;
    QAction* m_saveSpectrumAs;
    QAction* m_saveImageAs;
    QAction* m_copyData;
    QAction* m_saveEveryToFolder;
    QAction* m_seriesSeparator;
    QAction* m_stopSeries;
    QAction* m_repeatScan;
};

}  // namespace ui
