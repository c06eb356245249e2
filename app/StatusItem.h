#pragma once

#include <QDeadlineTimer>
#include <QObject>
#include <QPoint>
#include <QString>
#include <QTimer>

#include <memory>

class QDBusServiceWatcher;
class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace corvane {

class StatusNotifierItem;

// Where the menu opens from: the panel's StatusNotifierItem wherever a StatusNotifierWatcher is on the session bus
// (registered again each time a watcher appears, such as a panel started late or restarted), else an XEmbed tray
// icon, or, on a desktop without a tray, a small window titled "Corvane" so the program stays usable.
class StatusItem : public QObject {
    Q_OBJECT
public:
    // trayWaitMilliseconds: how long to look for a tray that is not there yet before the window
    // appears; at login the panel may start after the program.
    StatusItem(QMenu& menu, const QString& name, int trayWaitMilliseconds = 0, QObject* parent = nullptr);
    ~StatusItem() override;

    bool isTrayIcon() const { return m_tray != nullptr || m_item != nullptr; }
    QWidget* fallbackWindow() const { return m_window.get(); }
    QSystemTrayIcon* trayIcon() const { return m_tray.get(); }
    StatusNotifierItem* statusNotifierItem() const { return m_item.get(); }

    // Brings the program back in front of the user: the window shown and raised, or the tray's
    // menu opened where the desktop lets a program open it.
    void reveal();

    // A short message beside the tray icon; nothing where there is no tray.
    void showMessage(const QString& text);

    // The program's icon: its own SVG, or the theme's password icon.
    static QIcon icon();

private:
    void lookForTray();
    void showTrayIcon();
    void showStatusNotifierItem();
    void showWindow();
    void popUpMenu(QPoint at);

    QMenu& m_menu;
    QString m_name;
    QTimer m_trayPoll;
    QDeadlineTimer m_trayDeadline;
    std::unique_ptr<QDBusServiceWatcher> m_panelWatcher;
    std::unique_ptr<StatusNotifierItem> m_item;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    std::unique_ptr<QWidget> m_window;
};

} // namespace corvane
