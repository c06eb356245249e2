/*
 * Carries the changes of an older version from detection to a settled state. check() compares the
 * data directory with the store's accounts and keeps a non-empty result in m_changes; the notice
 * title, the window and both ways of settling work from that one value. importChanges() and
 * acknowledge() clear it only on success, so after a failure the notice and the window still have
 * something to show.
 */
#include "LegacyChangesCommands.h"

#include "DesktopServices.h"
#include "Windows/LegacyChangesWindowController.h"
#include "accounts/AccountStore.h"
#include "data/LegacyBaseline.h"
#include "formats/BackupFiles.h"

#include <QPointer>

namespace corvane {

LegacyChangesCommands::LegacyChangesCommands(DesktopServices& desktop, AccountStore& store, QString dataDirectory,
                                             std::function<void()> onChange, QObject* parent)
    : QObject(parent), m_desktop(desktop), m_store(store), m_dataDirectory(std::move(dataDirectory)),
      m_onChange(std::move(onChange)) {}

std::optional<QString> LegacyChangesCommands::noticeTitle() const {
    if (!m_changes)
        return std::nullopt;
    // The number covers both lists: 3 accounts to import and 2 removed ones show as 5.
    return tr("处理旧版本的改动（%1）…").arg(m_changes->imports.size() + m_changes->removed.size());
}

void LegacyChangesCommands::check() {
    std::optional<LegacyChanges> found = LegacyChanges::detect(m_dataDirectory, m_store.accounts());
    if (!found)
        return;
    if (found->isEmpty()) {
        // Nothing to offer: the baseline moves on so the same differences are not compared again.
        try {
            LegacyBaseline::record(found->legacy, m_dataDirectory);
        } catch (const Error&) {
        }
        return;
    }
    m_changes = std::move(found);
    // Queued, so the window opens from the event loop after check() has returned. The changes may
    // have been settled by then, hence the second test.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_changes)
                present();
        },
        Qt::QueuedConnection);
}

void LegacyChangesCommands::importChanges(const QSet<QString>& names) {
    if (!m_changes)
        return;
    int added = 0;
    try {
        added = m_changes->importAccounts(names, m_store, m_dataDirectory);
    } catch (const Error& error) {
        if (m_onChange)
            m_onChange();
        showAlert(m_desktop, BackupFiles::importFailed(), error.description(), AlertStyle::warning);
        return;
    }
    // Cleared before the callback, so a menu rebuilt there already gets no title from
    // noticeTitle().
    m_changes.reset();
    if (m_onChange)
        m_onChange();
    showAlert(m_desktop, BackupFiles::importedMessage(added), {}, AlertStyle::informational);
}

void LegacyChangesCommands::acknowledge() {
    if (!m_changes)
        return;
    try {
        m_changes->acknowledge(m_dataDirectory);
    } catch (const Error& error) {
        showAlert(m_desktop, tr("出错了"), error.description(), AlertStyle::warning);
        return;
    }
    m_changes.reset();
    if (m_onChange)
        m_onChange();
}

void LegacyChangesCommands::present() {
    window()->present();
}

LegacyChangesWindowController* LegacyChangesCommands::window() {
    if (!m_window) {
        // The window is a child, destroyed only in QObject's destructor, when m_changes no longer
        // exists. The guarded pointer is null by then, so a late callback does nothing.
        QPointer<LegacyChangesCommands> self(this);
        m_window = new LegacyChangesWindowController(
            m_desktop, [self] { return self ? self->m_changes : std::nullopt; },
            [self](QSet<QString> names) {
                if (self)
                    self->importChanges(names);
            },
            [self] {
                if (self)
                    self->acknowledge();
            },
            this);
    }
    return m_window;
}

} // namespace corvane
