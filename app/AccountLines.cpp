/*
 * Keeps a run of menu actions matched to the stored accounts and rewrites their texts once a
 * second. rebuild() settles which lines exist and which account id a line carries in its action
 * data; it and the timed refresh() then both end in showCodes(), which fills the texts by
 * position. A click starts from the id on the line and looks the account up again, so it does not
 * depend on the line's text or place. addLines() and addDeleteItem() have to run before rebuild(),
 * which places lines after the timer item and relabels the delete item.
 */
#include "AccountLines.h"

#include "DesktopServices.h"
#include "Error.h"
#include "HotkeyMonitor.h"
#include "MenuItems.h"
#include "accounts/AccountStore.h"
#include "desktop/CodeClipboard.h"
#include "settings/SettingsStore.h"

#include <QAction>
#include <QActionEvent>
#include <QCoreApplication>
#include <QIcon>
#include <QMenu>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace corvane {

// While the lines of an open menu change, every change would lay the whole menu out again (a
// thousand lines took seconds); this holds the changes back and lays the menu out at most once,
// and not at all when no line changed its length (codes and seconds keep their width), where a
// repaint shows the new texts.
class LayoutOnce : public QObject {
public:
    // Visibility is read once, so the destructor undoes exactly what was set up here. For a hidden
    // menu the filter is not installed and changes reach the menu as usual.
    explicit LayoutOnce(QMenu& menu) : m_menu(menu), m_active(menu.isVisible()) {
        if (m_active)
            m_menu.installEventFilter(this);
    }
    ~LayoutOnce() override {
        if (!m_active)
            return;
        // The filter has to come off first, or eventFilter() would swallow the event sent below
        // and the menu would keep its old layout.
        m_menu.removeEventFilter(this);
        if (m_changed && m_layout) {
            // QMenu lays out its items anew on one such event, so the last changed action stands
            // for those held back before it.
            QActionEvent event(QEvent::ActionChanged, m_changed);
            QCoreApplication::sendEvent(&m_menu, &event);
        } else if (m_changed) {
            m_menu.update();
        }
    }

    // Equal length is taken as equal width: "30 秒后过期" to "29 秒后过期" stays at 7 characters and is
    // only repainted, while "10 秒后过期" to "9 秒后过期" drops to 6 and asks for the layout.
    void setText(QAction& item, const QString& text) {
        if (item.text() == text)
            return;
        m_layout = m_layout || item.text().size() != text.size();
        // QAction sends its change event from within setText(), so the flag is up just while
        // eventFilter() sees that event.
        m_expectingText = true;
        item.setText(text);
        m_expectingText = false;
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // Added and removed actions arrive as other event types and pass through to the menu.
        if (event->type() != QEvent::ActionChanged)
            return false;
        m_changed = static_cast<QActionEvent*>(event)->action();
        // Anything but a new text (an icon, a tool tip, enabling) needs the full layout.
        m_layout = m_layout || !m_expectingText;
        return true;
    }

private:
    QMenu& m_menu;
    bool m_active;
    bool m_layout = false;
    bool m_expectingText = false;
    QPointer<QAction> m_changed;
};

AccountLines::AccountLines(QMenu& menu, DesktopServices& desktop, AccountStore& store, SettingsStore& settings,
                           CodeClipboard& clipboard, Clock clock, QObject* parent)
    : QObject(parent), m_menu(menu), m_desktop(desktop), m_store(store), m_settings(settings), m_clipboard(clipboard),
      m_clock(std::move(clock)) {}

void AccountLines::addLines() {
    m_timerItem = m_menu.addAction(tr("%1 秒后过期").arg(30));
    m_timerItem->setEnabled(false);
    // rebuild() counts on this separator directly after the timer item.
    m_menu.addSeparator();
}

void AccountLines::addDeleteItem() {
    m_deleteItem = MenuItems::addCommand(
        m_menu, tr("删除"), this, [this] { deleteClicked(); }, 'd');
}

std::optional<QString> AccountLines::hotkeyLabel(qsizetype forAccountAt) const {
    const std::optional<int> digit = hotkeyDigit(forAccountAt);
    if (!digit || !m_settings.hotkeysEnabled())
        return std::nullopt;
    // A key that is not registered does nothing: naming it would promise what it does not do.
    if (m_hotkeys && (!m_hotkeys->isStarted() || m_hotkeys->failedDigits().contains(*digit)))
        return std::nullopt;
    return HotkeyMonitor::keyText(m_settings.hotkeyModifiers(), *digit);
}

// Cuts at the first tab and undoes the doubled ampersands that keep a menu from reading a
// mnemonic: "A&&B: 123456" plus a tab and a key label gives "A&B: 123456".
QString AccountLines::title(const QAction* accountItem) {
    return accountItem->text().section(QLatin1Char('\t'), 0, 0).replace(QStringLiteral("&&"), QStringLiteral("&"));
}

QString AccountLines::keyLabel(const QAction* accountItem) {
    return accountItem->text().section(QLatin1Char('\t'), 1);
}

void AccountLines::rebuild() {
    const Instant at = m_clock();
    const QList<AccountCode> codes = m_store.codes(at);
    LayoutOnce layout(m_menu);

    // The lines are kept and relabelled when they can be: a menu of a thousand accounts opens
    // without making a thousand items each time.
    if (codes.isEmpty() || (!m_items.isEmpty() && !m_items.first()->data().isValid())) {
        // A first line without data is the placeholder, which cannot stand for an account. With no
        // accounts left, the old lines go to make room for it.
        for (QAction* item : std::as_const(m_items)) {
            m_menu.removeAction(item);
            // Deletion waits for the event loop because clicked() calls rebuild() while the
            // clicked action is still sending its signal.
            item->deleteLater();
        }
        m_items.clear();
    }
    // It does not matter which lines go, since the ids are dealt out again below.
    while (m_items.size() > codes.size()) {
        QAction* item = m_items.takeLast();
        m_menu.removeAction(item);
        item->deleteLater();
    }
    const QList<QAction*> actions = m_menu.actions();
    // The 2 skips the timer item and its separator. With the timer item at index 0 and 3 kept
    // lines at 2 to 4, new lines go in before index 5.
    const qsizetype insertion = actions.indexOf(m_timerItem) + 2 + m_items.size();
    // A null position makes insertAction() append at the end of the menu.
    QAction* before = insertion < actions.size() ? actions[insertion] : nullptr;
    if (codes.isEmpty()) {
        auto* placeholder = new QAction(tr("暂无记录，点击「添加…」"), &m_menu);
        placeholder->setEnabled(false);
        m_menu.insertAction(before, placeholder);
        m_items.append(placeholder);
    }
    while (m_items.size() < codes.size()) {
        auto* item = new QAction(&m_menu);
        // The handler gets the line and not an account, because a kept line may carry another id
        // after the next rebuild.
        MenuItems::onTriggered(item, this, [this](const QAction* line) { clicked(line); });
        m_menu.insertAction(before, item);
        m_items.append(item);
    }
    for (qsizetype i = 0; i < codes.size(); ++i)
        m_items[i]->setData(codes[i].account.id);
    // Has to follow setData(), as lines without an id are skipped, and gives new lines their icon
    // and tool tip.
    applyDeleteMode();
    showCodes(codes, at, layout);
}

void AccountLines::refresh() {
    refresh(m_clock());
}

// With the timer running and the menu hidden, a menu opened at 1000 is still refreshed at 1060;
// any later call stops the timer and leaves the texts as they are.
void AccountLines::refresh(Instant at) {
    // A panel that draws the exported menu itself may never report it closed.
    if (m_refreshTimer && !m_menu.isVisible() && at - m_openedAt > exportedMenuRefreshLimit) {
        stopRefreshing();
        return;
    }
    LayoutOnce layout(m_menu);
    showCodes(m_store.codes(at), at, layout);
}

void AccountLines::showCodes(const QList<AccountCode>& codes, Instant at, LayoutOnce& layout) {
    std::optional<int64_t> seconds;
    // The first code that has a remaining time speaks for the one countdown line.
    for (const AccountCode& code : codes) {
        if (code.secondsRemaining) {
            seconds = code.secondsRemaining;
            break;
        }
    }
    // Without accounts, or with none that reports a remaining time, the countdown follows a
    // default TOTP.
    if (!seconds)
        seconds = TOTP{}.secondsRemaining(at);
    layout.setText(*m_timerItem, tr("%1 秒后过期").arg(*seconds));

    // A refresh can come after the store changed but before rebuild(), so the two lists may differ
    // in length.
    const qsizetype lines = std::min(codes.size(), m_items.size());
    for (qsizetype i = 0; i < lines; ++i) {
        QAction* item = m_items[i];
        if (!item->data().isValid())
            continue;
        QString text = MenuItems::literal(codes[i].account.name) + QStringLiteral(": ") + codes[i].displayCode();
        // The hot key is only named here (after a tab, where menus show shortcuts); the hot-key
        // monitor owns the key itself.
        if (const auto label = hotkeyLabel(i))
            text += QLatin1Char('\t') + *label;
        layout.setText(*item, text);
    }
}

void AccountLines::applyDeleteMode() {
    m_deleteItem->setText(m_deleteMode ? tr("完成删除") : tr("删除"));
    for (QAction* item : std::as_const(m_items)) {
        if (!item->data().isValid())
            continue;
        item->setToolTip(m_deleteMode ? tr("点击删除认证记录") : tr("点击复制验证码"));
        item->setIcon(QIcon::fromTheme(m_deleteMode ? QStringLiteral("edit-delete") : QStringLiteral("edit-copy")));
    }
}

void AccountLines::startRefreshing() {
    m_openedAt = m_clock();
    // A second call replaces the timer and restarts the time limit, so two timers never tick side
    // by side.
    delete m_refreshTimer;
    m_refreshTimer = new QTimer(this);
    m_refreshTimer->setInterval(1000);
    connect(m_refreshTimer, &QTimer::timeout, this, qOverload<>(&AccountLines::refresh));
    m_refreshTimer->start();
}

void AccountLines::stopRefreshing() {
    delete m_refreshTimer;
    m_refreshTimer = nullptr;
}

bool AccountLines::isRefreshing() const {
    return m_refreshTimer != nullptr;
}

void AccountLines::clicked(const QAction* item) {
    const QUuid id = item->data().toUuid();
    if (id.isNull())
        return;
    const QList<Account> accounts = m_store.accounts();
    const auto account = std::find_if(accounts.cbegin(), accounts.cend(), [&](const Account& a) { return a.id == id; });
    if (account == accounts.cend())
        return;

    if (!m_deleteMode) {
        // The code is computed at the click, because the text on the line may be from the previous
        // tick. A failed code leaves the clipboard as it was.
        const AccountCode code = AccountStore::code(*account, m_clock());
        if (code.succeeded() && code.validUntil)
            m_clipboard.copy(std::get<QString>(code.result), *code.validUntil);
        return;
    }

    Alert confirmation;
    confirmation.style = AlertStyle::warning;
    confirmation.message = tr("删除「%1」？").arg(account->name);
    confirmation.informative = tr("删除后无法恢复，建议先导出备份。");
    confirmation.buttons = {tr("删除"), tr("取消")};
    if (m_desktop.runAlert(confirmation).button == firstButton) {
        try {
            m_store.remove(id);
        } catch (const Error& error) {
            showAlert(m_desktop, tr("删除失败"), error.description(), AlertStyle::warning);
        }
    }
    // Runs after a cancelled or failed deletion too, which brings the lines back in step with the
    // store.
    rebuild();
}

void AccountLines::deleteClicked() {
    m_deleteMode = !m_deleteMode;
    applyDeleteMode();
    if (m_deleteMode) {
        showAlert(m_desktop, tr("已进入删除模式"),
                  tr("请到托盘菜单中点击要删除的记录。\n完成后点击「完成删除」退出删除模式。"),
                  AlertStyle::informational);
    }
}

} // namespace corvane
