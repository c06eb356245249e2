/*
 * Builds menu items whose actions run from a zero-delay timer instead of inside the triggered
 * signal, which lets the menu close first. The context object bounds both the connection and the
 * timer: once it is destroyed, a pending action is dropped.
 */
#include "MenuItems.h"

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QTimer>

namespace corvane::MenuItems {

QAction* addCommand(QMenu& menu, const QString& title, QObject* context, std::function<void()> action,
                    std::optional<char> key) {
    QAction* item = menu.addAction(title);
    if (action) {
        QObject::connect(item, &QAction::triggered, context,
                         [context, action = std::move(action)] { QTimer::singleShot(0, context, action); });
    }
    // Counts from Qt::Key_A, so key must be a lower-case letter: 'c' gives Key_A + 2, which is
    // Ctrl+C.
    if (key)
        item->setShortcut(QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_A + (*key - 'a'))));
    return item;
}

QAction* addChoice(QMenu& menu, const QString& title, const QVariant& choice, QObject* context,
                   std::function<void(const QAction*)> action) {
    QAction* item = menu.addAction(title);
    item->setData(choice);
    item->setCheckable(true);
    onTriggered(item, context, std::move(action));
    return item;
}

void onTriggered(QAction* item, QObject* context, std::function<void(const QAction*)> action) {
    QObject::connect(item, &QAction::triggered, context, [item, context, action = std::move(action)] {
        // The guarded pointer covers the gap between the signal and the timer, in which a menu
        // rebuild could delete the item.
        QTimer::singleShot(0, context, [item = QPointer(item), action] {
            if (item)
                action(item);
        });
    });
}

void addSection(QMenu& menu, const QString& title) {
    menu.addAction(title)->setEnabled(false);
}

QString literal(const QString& text) {
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        // A&B becomes A&&B, which the menu draws as A&B.
        if (c == u'&')
            shown += QStringLiteral("&&");
        else if (c.category() == QChar::Other_Control)
            shown += u' ';
        else
            shown += c;
    }
    return shown;
}

} // namespace corvane::MenuItems
