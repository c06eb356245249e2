#pragma once

#include "Windows/HostedWindowController.h"
#include "data/LegacyChanges.h"

#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QPushButton;

namespace corvane {

class DesktopServices;

// The legacy changes window's content: the entries to import with their check boxes (all chosen
// at first), the accounts the older version deleted, and the choice of what to do.
class LegacyChangesView : public QWidget {
    Q_OBJECT
public:
    // From this many imports on, the list scrolls inside a fixed height.
    static constexpr int scrollingImports = 7;

    LegacyChangesView(DesktopServices& desktop, LegacyChanges changes, std::function<void(QSet<QString>)> onImport,
                      std::function<void()> onAcknowledge, std::function<void()> onLater, QWidget* parent = nullptr);

    // The chosen entry names.
    const QSet<QString>& selected() const { return m_selected; }

private:
    void toggled(const QString& name, bool checked);
    void confirmIgnore();

    DesktopServices& m_desktop;
    LegacyChanges m_changes;
    std::function<void(QSet<QString>)> m_onImport;
    std::function<void()> m_onAcknowledge;
    std::function<void()> m_onLater;
    QSet<QString> m_selected;
    QPushButton* m_import = nullptr;
};

// The "旧版本的改动" window. changes gives what is shown each time the window is built (an empty
// window when it gives nothing); the window closes before onImport (with the chosen entry names)
// or onAcknowledge runs.
class LegacyChangesWindowController : public HostedWindowController {
    Q_OBJECT
public:
    LegacyChangesWindowController(DesktopServices& desktop, std::function<std::optional<LegacyChanges>()> changes,
                                  std::function<void(QSet<QString>)> onImport, std::function<void()> onAcknowledge,
                                  QObject* parent = nullptr);

    QString title() const override;
    // The content of the open window, or null (also while it shows no changes).
    LegacyChangesView* view() const;

protected:
    QWidget* makeContent(std::function<void()> close) override;

private:
    std::function<std::optional<LegacyChanges>()> m_changes;
    std::function<void(QSet<QString>)> m_onImport;
    std::function<void()> m_onAcknowledge;
};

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
