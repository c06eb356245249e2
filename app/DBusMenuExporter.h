#pragma once

#include <QDBusVariant>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

class QAction;
class QDBusArgument;
class QMenu;

namespace corvane {

// (ia{sv}av): an item, its properties and its children, each child a variant holding the same structure.
struct DBusMenuLayoutItem {
    int id = 0;
    QVariantMap properties;
    QList<DBusMenuLayoutItem> children;
};

// (ia{sv}): the properties of one item; (ias): the names of the properties an item no longer has.
struct DBusMenuItem {
    int id = 0;
    QVariantMap properties;
};
struct DBusMenuItemKeys {
    int id = 0;
    QStringList properties;
};

// (isvu): one event of a group a panel sends at once.
struct DBusMenuEvent {
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};

// D-Bus finds the types of the exported methods by the names written there: the lists are spelled out in them.
using DBusMenuItemList = QList<DBusMenuItem>;
using DBusMenuItemKeysList = QList<DBusMenuItemKeys>;
using DBusMenuEventList = QList<DBusMenuEvent>;

// A QMenu published on the session bus as com.canonical.dbusmenu, the menu a StatusNotifierItem names: panels
// read its items and send the clicks back, which trigger the QActions. Id 0 is the menu itself; an action keeps
// its id as long as it lives. A changed action is announced alone (ItemsPropertiesUpdated with only what changed,
// so a second-by-second refresh of the codes costs little); an added or removed action announces a new layout.
class DBusMenuExporter : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

public:
    explicit DBusMenuExporter(QMenu& menu, QObject* parent = nullptr);

    static void registerTypes();

    uint version() const { return 3; }
    QString textDirection() const;
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

    // The properties a panel shows for an action; empty for an action that is not (or no longer) in the menu.
    static QVariantMap propertiesOf(const QAction& action);
    // A menu text with Qt's "&" mnemonics in dbusmenu's "_" form.
    static QString label(const QString& text);

public slots:
    Q_SCRIPTABLE uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                                corvane::DBusMenuLayoutItem& layout);
    Q_SCRIPTABLE QList<corvane::DBusMenuItem> GetGroupProperties(const QList<int>& ids,
                                                                 const QStringList& propertyNames);
    Q_SCRIPTABLE QDBusVariant GetProperty(int id, const QString& name);
    Q_SCRIPTABLE void Event(int id, const QString& eventId, const QDBusVariant& data, uint timestamp);
    Q_SCRIPTABLE QList<int> EventGroup(const QList<corvane::DBusMenuEvent>& events);
    Q_SCRIPTABLE bool AboutToShow(int id);
    Q_SCRIPTABLE QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors);

signals:
    Q_SCRIPTABLE void ItemsPropertiesUpdated(const QList<corvane::DBusMenuItem>& updatedProps,
                                             const QList<corvane::DBusMenuItemKeys>& removedProps);
    Q_SCRIPTABLE void LayoutUpdated(uint revision, int parent);
    Q_SCRIPTABLE void ItemActivationRequested(int id, uint timestamp);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int idOf(QAction* action);
    QMenu* menuOf(int id) const;
    DBusMenuLayoutItem layoutOf(int id, QMenu* menu, int depth, const QStringList& names);
    void watch(QMenu& menu);
    void actionChanged(QAction* action);
    void announceChanges();
    bool handleEvent(int id, const QString& eventId);

    QMenu& m_menu;
    int m_nextId = 1;
    QHash<QObject*, int> m_ids;
    QHash<int, QPointer<QAction>> m_actions;
    // What the panels were last told of each item, to announce only what differs.
    QHash<int, QVariantMap> m_announced;
    QSet<QObject*> m_changed;
    QSet<QObject*> m_watchedMenus;
    bool m_layoutChanged = false;
    uint m_revision = 1;
    QTimer m_announce;
};

} // namespace corvane

Q_DECLARE_METATYPE(corvane::DBusMenuLayoutItem)
Q_DECLARE_METATYPE(corvane::DBusMenuItem)
Q_DECLARE_METATYPE(corvane::DBusMenuItemKeys)
Q_DECLARE_METATYPE(corvane::DBusMenuEvent)
