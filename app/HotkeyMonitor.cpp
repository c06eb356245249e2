#include "HotkeyMonitor.h"

#include "accounts/AccountStore.h"
#include "data/AppBundle.h"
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

// The keys of the desktop, owned in a shortcut service by the bundle identifier, as the program's other desktop
// entries are.
std::unique_ptr<GlobalKeys> bundleGlobalKeys() {
    const AppBundle bundle = AppBundle::ofExecutable(QCoreApplication::applicationFilePath());
    const QString identifier = bundle.text(QStringLiteral("CFBundleIdentifier"));
    const QString name = bundle.text(QStringLiteral("CFBundleName"));
    return desktopGlobalKeys(identifier.isEmpty() ? QStringLiteral("corvane") : identifier,
                             name.isEmpty() ? QStringLiteral("Corvane") : name);
}

} // namespace

HotkeyMonitor::HotkeyMonitor(AccountStore& store, CodeClipboard& clipboard, Clock clock, QObject* parent)
    : HotkeyMonitor(store, clipboard, bundleGlobalKeys(), &QApplication::beep, std::move(clock), parent) {}

HotkeyMonitor::HotkeyMonitor(AccountStore& store, CodeClipboard& clipboard, std::unique_ptr<GlobalKeys> keys,
                             std::function<void()> beep, Clock clock, QObject* parent)
    : HotkeyMonitor(store, clipboard, std::move(keys), nullptr, std::move(beep), std::move(clock), parent) {
    // Only where the keys cannot paste, so that an X11 session makes no connection it does not use.
    if (!m_keys->canType())
        m_typer = desktopCodeTyper();
}

HotkeyMonitor::HotkeyMonitor(AccountStore& store, CodeClipboard& clipboard, std::unique_ptr<GlobalKeys> keys,
                             std::unique_ptr<CodeTyper> typer, std::function<void()> beep, Clock clock, QObject* parent)
    : QObject(parent), m_store(store), m_clipboard(clipboard), m_keys(std::move(keys)), m_typer(std::move(typer)),
      m_beep(std::move(beep)), m_clock(std::move(clock)) {}

HotkeyMonitor::~HotkeyMonitor() {
    stop();
}

void HotkeyMonitor::start(HotkeyModifiers modifiers) {
    stop();
    m_failedDigits = m_keys->grab(modifiers, [this](int digit) { pressed(digit); });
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
    return desktopGlobalKeys()->canType() || desktopCodeTyper();
}

void HotkeyMonitor::pressed(int digit) {
    // Holding the keys repeats the press; the fill still waiting for their release serves it.
    if (m_waitingForRelease || m_heldDigits.contains(digit))
        return;
    ignoreUntilReleased(digit);
    fill(digit);
}

void HotkeyMonitor::fill(int index, Filled filled) {
    if (!filled)
        filled = [](FillOutcome) {};
    if (m_waitingForRelease) {
        filled(FillOutcome::busy);
        return;
    }
    const QList<Account> accounts = m_store.accounts();
    if (index < 0 || index >= accounts.size()) {
        m_beep();
        filled(FillOutcome::noCode);
        return;
    }
    const AccountCode code = AccountStore::code(accounts.at(index), m_clock());
    if (!code.succeeded() || !code.validUntil) {
        m_beep();
        filled(FillOutcome::noCode);
        return;
    }
    const QString text = std::get<QString>(code.result);
    const Instant validUntil = *code.validUntil;
    const QDeadlineTimer deadline(releaseWaitMilliseconds, Qt::PreciseTimer);
    if (m_keys->canType()) {
        // While the digit is down the grab would take the paste back, and a held modifier would change it.
        whenReleased(index, deadline, [this, restore = m_clipboard.copyForPasting(text, validUntil), filled]() mutable {
            m_keys->typePaste();
            // The restore holds the clipboard only weakly, so it may outlive this monitor.
            QTimer::singleShot(restoreDelayMilliseconds, Qt::PreciseTimer, QCoreApplication::instance(),
                               std::move(restore));
            filled(FillOutcome::typed);
        });
    } else if (m_typer) {
        // On Wayland the keys answer that nothing is held, for no client can read the keyboard there: the typer
        // keeps held modifiers out of its digits itself.
        whenReleased(index, deadline, [this, text, validUntil, filled] {
            if (m_typer->type(text))
                filled(FillOutcome::typed);
            else
                copyInstead(text, validUntil, filled);
        });
    } else {
        copyInstead(text, validUntil, filled);
    }
}

void HotkeyMonitor::whenReleased(int digit, QDeadlineTimer deadline, std::function<void()> then) {
    if (m_keys->keysHeld(digit) && !deadline.hasExpired()) {
        m_waitingForRelease = true;
        QTimer::singleShot(releaseCheckMilliseconds, Qt::PreciseTimer, this,
                           [this, digit, deadline, then = std::move(then)]() mutable {
                               whenReleased(digit, deadline, std::move(then));
                           });
        return;
    }
    m_waitingForRelease = false;
    then();
}

void HotkeyMonitor::copyInstead(const QString& code, Instant validUntil, const Filled& filled) {
    m_clipboard.copy(code, validUntil);
    emit onlyCopied();
    filled(FillOutcome::copied);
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
