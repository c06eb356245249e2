/*
 * Serves the actions of a QMenu over D-Bus as numbered items and turns the events sent back into
 * QAction triggers. Reading a layout hands out ids, watches the submenus it descends into and
 * records in m_announced what was told. Later changes arrive through QAction::changed or the event
 * filter, collect in m_changed and m_layoutChanged, and leave as one signal when a zero-interval
 * timer fires, or at once from AboutToShow. The stream operators define the wire form, so
 * registerTypes has to run before values of these types travel.
 */
#include "DBusMenuExporter.h"

#include <QAction>
#include <QActionGroup>
#include <QBuffer>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>

namespace corvane {

// Each child goes out as a variant, because a D-Bus signature cannot contain itself. Marshalling
// the wrapped child comes back through this operator, so the tree is written depth first.
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuLayoutItem& item) {
    argument.beginStructure();
    argument << item.id << item.properties;
    // The element type is given up front so that an item without children still writes an array
    // with the signature av.
    argument.beginArray(QMetaType::fromType<QDBusVariant>());
    for (const DBusMenuLayoutItem& child : item.children)
        argument << QDBusVariant(QVariant::fromValue(child));
    argument.endArray();
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuLayoutItem& item) {
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.beginArray();
    item.children.clear();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        // A structure inside a variant arrives as a still packed QDBusArgument, so the cast
        // unpacks it with this same operator, one level deeper.
        item.children.append(qdbus_cast<DBusMenuLayoutItem>(child.variant().value<QDBusArgument>()));
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItem& item) {
    argument.beginStructure();
    argument << item.id << item.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItem& item) {
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItemKeys& item) {
    argument.beginStructure();
    argument << item.id << item.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItemKeys& item) {
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuEvent& event) {
    argument.beginStructure();
    argument << event.id << event.eventId << event.data << event.timestamp;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuEvent& event) {
    argument.beginStructure();
    argument >> event.id >> event.eventId >> event.data >> event.timestamp;
    argument.endStructure();
    return argument;
}

namespace {

// An empty list of names means no filtering. Names an item lacks are left out rather than sent
// with an invalid value.
QVariantMap only(const QVariantMap& properties, const QStringList& names) {
    if (names.isEmpty())
        return properties;
    QVariantMap chosen;
    for (const QString& name : names) {
        if (properties.contains(name))
            chosen.insert(name, properties.value(name));
    }
    return chosen;
}

QByteArray png(const QIcon& icon) {
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    icon.pixmap(16, 16).save(&buffer, "PNG");
    return data;
}

} // namespace

void DBusMenuExporter::registerTypes() {
    qDBusRegisterMetaType<DBusMenuLayoutItem>();
    qDBusRegisterMetaType<DBusMenuItem>();
    qDBusRegisterMetaType<DBusMenuItemList>();
    qDBusRegisterMetaType<DBusMenuItemKeys>();
    qDBusRegisterMetaType<DBusMenuItemKeysList>();
    qDBusRegisterMetaType<DBusMenuEvent>();
    qDBusRegisterMetaType<DBusMenuEventList>();
}

DBusMenuExporter::DBusMenuExporter(QMenu& menu, QObject* parent) : QObject(parent), m_menu(menu) {
    registerTypes();
    // Single shot with no delay: a burst of changes ends in one call of announceChanges when
    // control returns to the event loop.
    m_announce.setSingleShot(true);
    m_announce.setInterval(0);
    connect(&m_announce, &QTimer::timeout, this, &DBusMenuExporter::announceChanges);
    watch(m_menu);
}

QString DBusMenuExporter::textDirection() const {
    return QGuiApplication::layoutDirection() == Qt::RightToLeft ? QStringLiteral("rtl") : QStringLiteral("ltr");
}

// Turns "&File_1" into "_File__1": the ampersand becomes the mnemonic mark, and the real
// underscore is doubled so that it is not taken for one. "A && B" becomes "A & B", and a single
// ampersand at the very end stays as it is.
QString DBusMenuExporter::label(const QString& text) {
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'_') {
            shown += QStringLiteral("__");
        } else if (c == u'&' && i + 1 < text.size()) {
            // "&&" is a literal ampersand, "&x" marks x as the mnemonic.
            shown += text.at(i + 1) == u'&' ? u'&' : u'_';
            if (text.at(i + 1) == u'&')
                ++i;
        } else {
            shown += c;
        }
    }
    return shown;
}

QVariantMap DBusMenuExporter::propertiesOf(const QAction& action) {
    QVariantMap properties;
    properties.insert(QStringLiteral("visible"), action.isVisible());
    if (action.isSeparator()) {
        properties.insert(QStringLiteral("type"), QStringLiteral("separator"));
        return properties;
    }
    properties.insert(QStringLiteral("label"), label(action.text()));
    properties.insert(QStringLiteral("enabled"), action.isEnabled());
    if (action.isCheckable()) {
        const bool radio = action.actionGroup() && action.actionGroup()->isExclusive();
        properties.insert(QStringLiteral("toggle-type"), radio ? QStringLiteral("radio") : QStringLiteral("checkmark"));
        properties.insert(QStringLiteral("toggle-state"), action.isChecked() ? 1 : 0);
    }
    if (action.menu())
        properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
    const QIcon icon = action.icon();
    if (!icon.name().isEmpty())
        properties.insert(QStringLiteral("icon-name"), icon.name());
    else if (!icon.isNull())
        properties.insert(QStringLiteral("icon-data"), png(icon));
    return properties;
}

// The first call for an action assigns the next id and connects its signals; later calls return
// early, so the connections are made once. Ids only count up, so one that belonged to a deleted
// action is not given to another.
int DBusMenuExporter::idOf(QAction* action) {
    if (const auto known = m_ids.constFind(action); known != m_ids.constEnd())
        return *known;
    const int id = m_nextId++;
    m_ids.insert(action, id);
    m_actions.insert(id, action);
    connect(action, &QAction::changed, this, [this, action] { actionChanged(action); });
    connect(action, &QObject::destroyed, this, [this, id](QObject* gone) {
        // By the time destroyed arrives the QAction part is gone, so the pointer serves only as a
        // key and the id comes from the capture.
        m_ids.remove(gone);
        m_actions.remove(id);
        m_announced.remove(id);
        m_changed.remove(gone);
    });
    return id;
}

// Gives null both for an unknown id and for an action without a submenu; callers treat the two
// alike.
QMenu* DBusMenuExporter::menuOf(int id) const {
    if (id == 0)
        return &m_menu;
    const QAction* action = m_actions.value(id);
    return action ? action->menu() : nullptr;
}

void DBusMenuExporter::watch(QMenu& menu) {
    if (m_watchedMenus.contains(&menu))
        return;
    m_watchedMenus.insert(&menu);
    menu.installEventFilter(this);
    connect(&menu, &QObject::destroyed, this, [this](QObject* gone) { m_watchedMenus.remove(gone); });
}

bool DBusMenuExporter::eventFilter(QObject*, QEvent* event) {
    if (event->type() == QEvent::ActionAdded || event->type() == QEvent::ActionRemoved) {
        m_layoutChanged = true;
        m_announce.start();
    }
    return false;
}

void DBusMenuExporter::actionChanged(QAction* action) {
    m_changed.insert(action);
    m_announce.start();
}

// Sends what changed since the panels last heard: a new layout when actions came or went, else the changed
// properties of the changed actions only.
void DBusMenuExporter::announceChanges() {
    m_announce.stop();
    DBusMenuItemList updated;
    DBusMenuItemKeysList removed;
    for (QObject* changed : std::as_const(m_changed)) {
        const int id = m_ids.value(changed);
        const QAction* action = m_actions.value(id);
        // Without an earlier record there is nothing to compare, and a panel gets the present
        // state of such an action when it asks for it.
        if (!action || !m_announced.contains(id))
            continue;
        const QVariantMap before = m_announced.value(id);
        const QVariantMap now = propertiesOf(*action);
        // A submenu that came or went changes the structure.
        if (before.contains(QStringLiteral("children-display")) != now.contains(QStringLiteral("children-display")))
            m_layoutChanged = true;
        DBusMenuItem update{id, {}};
        DBusMenuItemKeys gone{id, {}};
        // If before held enabled = true and an icon-name, and now holds only enabled = false,
        // update gets enabled = false and gone gets icon-name.
        for (auto property = now.constBegin(); property != now.constEnd(); ++property) {
            if (before.value(property.key()) != property.value())
                update.properties.insert(property.key(), property.value());
        }
        for (auto property = before.constBegin(); property != before.constEnd(); ++property) {
            if (!now.contains(property.key()))
                gone.properties.append(property.key());
        }
        // Recorded even when the layout signal below goes out in place of the two lists, since
        // panels answer that signal by reading the items again.
        m_announced.insert(id, now);
        if (!update.properties.isEmpty())
            updated.append(update);
        if (!gone.properties.isEmpty())
            removed.append(gone);
    }
    m_changed.clear();
    if (m_layoutChanged) {
        m_layoutChanged = false;
        // m_revision starts at 1, so the first announced revision is 2, and GetLayout then returns
        // the same number. Parent 0 reports the whole menu as changed.
        emit LayoutUpdated(++m_revision, 0);
    } else if (!updated.isEmpty() || !removed.isEmpty()) {
        emit ItemsPropertiesUpdated(updated, removed);
    }
}

// A negative depth is passed down unchanged and reads the whole tree. Depth 0 stops at the item
// itself, and depth 1 adds its direct children, which are read with 0.
DBusMenuLayoutItem DBusMenuExporter::layoutOf(int id, QMenu* menu, int depth, const QStringList& names) {
    DBusMenuLayoutItem item{id, {}, {}};
    if (id == 0) {
        item.properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
    } else if (const QAction* action = m_actions.value(id)) {
        const QVariantMap properties = propertiesOf(*action);
        // The full set is recorded even if the panel asked for a few names only, so that later
        // comparisons cover every property.
        m_announced.insert(id, properties);
        item.properties = only(properties, names);
    }
    if (!menu || depth == 0)
        return item;
    // A submenu is watched from its first read; until then, actions added to it or removed from it
    // raise no layout signal.
    watch(*menu);
    const QList<QAction*> actions = menu->actions();
    for (QAction* action : actions)
        item.children.append(layoutOf(idOf(action), action->menu(), depth < 0 ? depth : depth - 1, names));
    return item;
}

uint DBusMenuExporter::GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                                 DBusMenuLayoutItem& layout) {
    layout = layoutOf(parentId, menuOf(parentId), recursionDepth, propertyNames);
    return m_revision;
}

// An empty id list means every action that has been given an id so far. Unknown ids are left out
// of the answer.
DBusMenuItemList DBusMenuExporter::GetGroupProperties(const QList<int>& ids, const QStringList& propertyNames) {
    DBusMenuItemList items;
    for (const int id : ids.isEmpty() ? m_actions.keys() : ids) {
        if (const QAction* action = m_actions.value(id)) {
            const QVariantMap properties = propertiesOf(*action);
            m_announced.insert(id, properties);
            items.append({id, only(properties, propertyNames)});
        }
    }
    return items;
}

QDBusVariant DBusMenuExporter::GetProperty(int id, const QString& name) {
    const QAction* action = m_actions.value(id);
    return QDBusVariant(action ? propertiesOf(*action).value(name) : QVariant());
}

// False means only that the id is unknown. A click on a disabled action or on the menu itself, or
// an event name not handled here, has no effect but still counts as accepted.
bool DBusMenuExporter::handleEvent(int id, const QString& eventId) {
    QAction* action = m_actions.value(id);
    if (id != 0 && !action)
        return false;
    if (eventId == QLatin1String("clicked") && action && action->isEnabled()) {
        // The actions of the menu run their work queued, after the panel has closed its menu.
        action->trigger();
    } else if (eventId == QLatin1String("closed")) {
        // There is no AboutToHide method: a closed menu ends what AboutToShow began.
        if (QMenu* menu = menuOf(id))
            emit menu->aboutToHide();
    }
    return true;
}

void DBusMenuExporter::Event(int id, const QString& eventId, const QDBusVariant&, uint) {
    handleEvent(id, eventId);
}

QList<int> DBusMenuExporter::EventGroup(const DBusMenuEventList& events) {
    QList<int> idErrors;
    for (const DBusMenuEvent& event : events) {
        if (!handleEvent(event.id, event.eventId))
            idErrors.append(event.id);
    }
    return idErrors;
}

bool DBusMenuExporter::AboutToShow(int id) {
    QMenu* menu = menuOf(id);
    if (!menu)
        return false;
    // Directly connected slots run inside this emit, and actions they add to or remove from a
    // watched menu reach eventFilter at once, so the flag read below already shows them.
    emit menu->aboutToShow();
    // The panel reads the menu right after this answer: what the opening refresh changed is announced first.
    const bool changed = m_layoutChanged;
    announceChanges();
    return changed;
}

// Ids without a menu go to idErrors; of the others only those for which AboutToShow answers true
// are returned, so an id may end up in neither list.
QList<int> DBusMenuExporter::AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) {
    QList<int> updatesNeeded;
    for (const int id : ids) {
        if (!menuOf(id))
            idErrors.append(id);
        else if (AboutToShow(id))
            updatesNeeded.append(id);
    }
    return updatesNeeded;
}

} // namespace corvane
