#pragma once

#include <QByteArray>
#include <QDBusObjectPath>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QString>

class QMenu;

namespace corvane {

class DBusMenuExporter;

// (iiay): one size of the icon, ARGB32 pixels in network byte order.
struct StatusNotifierPixmap {
    int width = 0;
    int height = 0;
    QByteArray pixels;
};
using StatusNotifierPixmaps = QList<StatusNotifierPixmap>;

// (sa(iiay)ss): the icon and texts a panel shows when the pointer rests on the item.
struct StatusNotifierToolTip {
    QString iconName;
    StatusNotifierPixmaps pixmaps;
    QString title;
    QString text;
};

} // namespace corvane

Q_DECLARE_METATYPE(corvane::StatusNotifierPixmap)
Q_DECLARE_METATYPE(corvane::StatusNotifierToolTip)

namespace corvane {

// The program's icon in the panels that host StatusNotifierItems (KDE, waybar, GNOME's AppIndicator extension,
// xfce4-panel), with its menu exported beside it. The item says it is a menu, so a left click opens the menu in
// the panel itself: on Wayland a program cannot open a menu of its own without an input event in its window.
class StatusNotifierItem : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconThemePath READ iconThemePath)
    Q_PROPERTY(QString IconName READ noIconName)
    Q_PROPERTY(QList<corvane::StatusNotifierPixmap> IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ noIconName)
    Q_PROPERTY(QString AttentionIconName READ noIconName)
    Q_PROPERTY(corvane::StatusNotifierToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)

public:
    StatusNotifierItem(QMenu& menu, QString title, const QIcon& icon, QObject* parent = nullptr);
    ~StatusNotifierItem() override;

    // Puts the item and its menu on the session bus; false when the bus refuses them.
    bool publish();
    // Asks the StatusNotifierWatcher now on the bus to show the item; a new watcher must be asked again.
    void registerWithWatcher();
    // A desktop notification, for where no menu can be opened for the user.
    void showMessage(const QString& text);

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const;
    QString title() const { return m_title; }
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    QString iconThemePath() const { return {}; }
    // The icon is sent as pixels (IconPixmap): it is in no icon theme.
    QString noIconName() const { return {}; }
    StatusNotifierPixmaps iconPixmap() const { return m_pixmaps; }
    StatusNotifierToolTip toolTip() const { return {{}, {}, m_title, {}}; }
    bool itemIsMenu() const { return true; }
    QDBusObjectPath menu() const;

public slots:
    Q_SCRIPTABLE void Activate(int x, int y);
    Q_SCRIPTABLE void ContextMenu(int x, int y);
    Q_SCRIPTABLE void SecondaryActivate(int x, int y);
    Q_SCRIPTABLE void Scroll(int delta, const QString& orientation);

signals:
    Q_SCRIPTABLE void NewTitle();
    Q_SCRIPTABLE void NewIcon();
    Q_SCRIPTABLE void NewToolTip();
    Q_SCRIPTABLE void NewStatus(const QString& status);
    // A panel asked for the menu at a point of the screen (0, 0 when it did not say where).
    void menuRequested(QPoint at);

private:
    void askWatcher(int attemptsLeft);

    QString m_title;
    QString m_service;
    StatusNotifierPixmaps m_pixmaps;
    DBusMenuExporter* m_exporter;
    bool m_published = false;
};

} // namespace corvane
