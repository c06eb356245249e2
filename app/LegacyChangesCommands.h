#pragma once

#include "data/LegacyChanges.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace corvane {

class AccountStore;
class DesktopServices;
class LegacyChangesWindowController;

// What the status menu does with the changes an older version made to "cv.secrets": it looks for
// them once at start, keeps them until they are imported or dismissed, names them in the notice
// item and owns their window.
class LegacyChangesCommands : public QObject {
    Q_OBJECT
public:
    // onChange runs after an import (whether or not it succeeded) and after the changes were
    // dismissed: the menu rebuilds its account lines and its notice.
    LegacyChangesCommands(DesktopServices& desktop, AccountStore& store, QString dataDirectory,
                          std::function<void()> onChange, QObject* parent = nullptr);

    // The changes still to be handled.
    const std::optional<LegacyChanges>& changes() const { return m_changes; }
    // The notice item's title, "处理旧版本的改动（{count}）…", or nothing while no changes wait.
    std::optional<QString> noticeTitle() const;

    // Looks for changes against the store's accounts. Changes that need nothing from the user only
    // move the baseline on; others are kept and their window opens once the current work is done.
    void check();
    // Adds the chosen entries and settles all changes; reports the outcome in an alert. On failure
    // the changes stay.
    void importChanges(const QSet<QString>& names);
    // Settles the changes without importing; an alert tells of a failure, and the changes stay.
    void acknowledge();
    // The notice item's action: shows the window.
    void present();
    // The window, created on first use.
    LegacyChangesWindowController* window();

private:
    DesktopServices& m_desktop;
    AccountStore& m_store;
    QString m_dataDirectory;
    std::function<void()> m_onChange;
    std::optional<LegacyChanges> m_changes;
    LegacyChangesWindowController* m_window = nullptr; // child, created on first use
};

} // namespace corvane
