#pragma once

#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

class QAction;
class QMenu;
class QObject;

namespace corvane::MenuItems {

// A command item; its action runs once the menu has closed, so its alerts and windows open on their
// own. Without an action the item only shows its title. key: Ctrl plus that letter.
QAction* addCommand(QMenu& menu, const QString& title, QObject* context, std::function<void()> action,
                    std::optional<char> key = std::nullopt);
// A checkable item carrying its choice as data; its action gets the item once the menu has closed.
QAction* addChoice(QMenu& menu, const QString& title, const QVariant& choice, QObject* context,
                   std::function<void(const QAction*)> action);
// Runs action with the item once the menu has closed, unless the item is gone by then.
void onTriggered(QAction* item, QObject* context, std::function<void(const QAction*)> action);
// A disabled title that opens a group of items.
void addSection(QMenu& menu, const QString& title);
// Text of the user's own (an account's name) as a menu shows it literally: '&' would otherwise mark a mnemonic,
// and a tab would split the line into a label and a shortcut column.
QString literal(const QString& text);

} // namespace corvane::MenuItems
