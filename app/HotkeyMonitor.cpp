#include "HotkeyMonitor.h"

#include "accounts/AccountStore.h"
#include "desktop/CodeClipboard.h"
#include "desktop/GlobalKeys.h"

#include <QApplication>
#include <QTimer>

namespace corvane {

namespace {

// How long the paste waits for the user to let go of the keys, and how often it looks.
constexpr int releaseWaitMilliseconds = 1000;
constexpr int releaseCheckMilliseconds = 20;
// How long after the paste the earlier clipboard text comes back.
constexpr int restoreDelayMilliseconds = 1000;

} // namespace

HotkeyMonitor::HotkeyMonitor(AccountStore& store, CodeClipboard& clipboard, Clock clock, QObject* parent)
    : HotkeyMonitor(store, clipboard, desktopGlobalKeys(), &QApplication::beep, std::move(clock), parent) {}

HotkeyMonitor::HotkeyMonitor(AccountStore& store, CodeClipboard& clipboard, std::unique_ptr<GlobalKeys> keys,
                             std::function<void()> beep, Clock clock, QObject* parent)
    : QObject(parent), m_store(store), m_clipboard(clipboard), m_keys(std::move(keys)), m_beep(std::move(beep)),
      m_clock(std::move(clock)) {}

HotkeyMonitor::~HotkeyMonitor() {
    stop();
}

void HotkeyMonitor::start(HotkeyModifiers modifiers) {
    stop();
    m_failedDigits = m_keys->grab(modifiers, [this](int digit) { fill(digit); });
    m_started = true;
}

void HotkeyMonitor::stop() {
    m_keys->ungrab();
    m_started = false;
}

bool HotkeyMonitor::isStarted() const {
    return m_started;
}

const QList<int>& HotkeyMonitor::failedDigits() const {
    return m_failedDigits;
}

bool HotkeyMonitor::canType() {
    return desktopGlobalKeys()->canType();
}

void HotkeyMonitor::fill(int index) {
    // Holding the keys repeats the press; the paste still waiting for their release serves it.
    if (m_waitingToPaste || m_heldDigits.contains(index))
        return;
    ignoreUntilReleased(index);
    const QList<Account> accounts = m_store.accounts();
    if (index < 0 || index >= accounts.size()) {
        m_beep();
        return;
    }
    const AccountCode code = AccountStore::code(accounts.at(index), m_clock());
    if (!code.succeeded() || !code.validUntil) {
        m_beep();
        return;
    }
    const QString& text = std::get<QString>(code.result);
    if (!m_keys->canType()) {
        m_clipboard.copy(text, *code.validUntil);
        return;
    }
    pasteWhenReleased(index, QDeadlineTimer(releaseWaitMilliseconds, Qt::PreciseTimer),
                      m_clipboard.copyForPasting(text, *code.validUntil));
}

void HotkeyMonitor::pasteWhenReleased(int digit, QDeadlineTimer deadline, std::function<void()> restore) {
    // While the digit is down the grab would take the paste back, and a held modifier would change it.
    if (m_keys->keysHeld(digit) && !deadline.hasExpired()) {
        m_waitingToPaste = true;
        QTimer::singleShot(releaseCheckMilliseconds, Qt::PreciseTimer, this,
                           [this, digit, deadline, restore = std::move(restore)]() mutable {
                               pasteWhenReleased(digit, deadline, std::move(restore));
                           });
        return;
    }
    m_waitingToPaste = false;
    m_keys->typePaste();
    // The restore holds the clipboard only weakly, so it may outlive this monitor.
    QTimer::singleShot(restoreDelayMilliseconds, Qt::PreciseTimer, QCoreApplication::instance(), std::move(restore));
}

void HotkeyMonitor::ignoreUntilReleased(int digit) {
    m_heldDigits.insert(digit);
    QTimer::singleShot(releaseCheckMilliseconds, Qt::PreciseTimer, this, [this, digit] {
        if (m_keys->digitHeld(digit))
            ignoreUntilReleased(digit);
        else
            m_heldDigits.remove(digit);
    });
}

QString HotkeyMonitor::keyText(HotkeyModifiers modifiers, int digit) {
    return symbols(modifiers) + QLatin1Char('+') + QString::number(digit);
}

} // namespace corvane
