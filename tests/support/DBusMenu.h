#pragma once

// The menu a tray program exports over D-Bus (com.canonical.dbusmenu), read and driven with the calls a panel
// makes: AboutToShow, GetLayout and Event. Tests that include this link Qt6::DBus.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QVariantMap>

struct MenuNode {
    int id = 0;
    QVariantMap properties;
    QList<MenuNode> children;

    QString label() const { return properties.value(QStringLiteral("label")).toString(); }
    bool enabled() const { return properties.value(QStringLiteral("enabled"), true).toBool(); }
    bool checked() const { return properties.value(QStringLiteral("toggle-state")).toInt() == 1; }
    bool checkable() const { return properties.contains(QStringLiteral("toggle-type")); }

    // Depth first, the first item whose label matches.
    const MenuNode* find(const QRegularExpression& label) const {
        for (const MenuNode& child : children) {
            if (label.match(child.label()).hasMatch())
                return &child;
            if (const MenuNode* found = child.find(label))
                return found;
        }
        return nullptr;
    }

    // (ia{sv}av): an item, its properties and its children, each child a variant holding the same structure.
    static MenuNode read(const QDBusArgument& argument) {
        MenuNode node;
        argument.beginStructure();
        argument >> node.id >> node.properties;
        argument.beginArray();
        while (!argument.atEnd()) {
            QDBusVariant child;
            argument >> child;
            node.children.append(read(child.variant().value<QDBusArgument>()));
        }
        argument.endArray();
        argument.endStructure();
        return node;
    }
};

// The exported menu of one program on the session bus.
class DBusMenu {
public:
    DBusMenu() = default;
    DBusMenu(QString service, QString path) : m_service(std::move(service)), m_path(std::move(path)) {}

    QDBusMessage call(const QString& method, const QVariantList& arguments) const {
        QDBusMessage call =
            QDBusMessage::createMethodCall(m_service, m_path, QStringLiteral("com.canonical.dbusmenu"), method);
        call.setArguments(arguments);
        return QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
    }

    bool isValid() const { return !m_service.isEmpty() && !m_path.isEmpty(); }

    // The whole menu as it is now; empty when the program does not answer.
    MenuNode layout() const {
        if (!isValid())
            return {};
        const QDBusMessage reply = call(QStringLiteral("GetLayout"), {0, -1, QStringList{}});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2)
            return {};
        return MenuNode::read(reply.arguments().at(1).value<QDBusArgument>());
    }

    // What a panel sends: "clicked" on an item, "closed" on the menu (id 0). Whether the program answered.
    bool send(int id, const QString& kind) const {
        return call(QStringLiteral("Event"), {id, kind, QVariant::fromValue(QDBusVariant(QString())), 0u}).type() ==
               QDBusMessage::ReplyMessage;
    }

private:
    QString m_service;
    QString m_path;
};
