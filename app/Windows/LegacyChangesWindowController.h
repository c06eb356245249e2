#pragma once

#include "Windows/HostedWindowController.h"
#include "data/LegacyChanges.h"

#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QLayout;
class QPushButton;
class QVBoxLayout;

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
    // The import entries with their introduction and notes.
    void buildImports(QVBoxLayout& column);
    QLayout* makeImportEntry(const LegacyChanges::Import& change, QWidget* list);
    QWidget* makeButtonRow();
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

} // namespace corvane
