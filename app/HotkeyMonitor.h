#pragma once

#include "Clock.h"
#include "settings/Settings.h"

#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QSet>

#include <functional>
#include <memory>

namespace corvane {

class AccountStore;
class CodeClipboard;
class GlobalKeys;

// Ten global hot keys, the chosen modifiers plus a digit 0-9; a press fills the code of the
// account at that list position into the focused window (or only copies it without XTest).
class HotkeyMonitor : public QObject {
    Q_OBJECT
public:
    HotkeyMonitor(AccountStore& store, CodeClipboard& clipboard, Clock clock = now, QObject* parent = nullptr);
    ~HotkeyMonitor() override; // stops

    // Registers the ten keys; afterwards failedDigits() names those the X server refused.
    void start(HotkeyModifiers modifiers);
    void stop();
    bool isStarted() const;
    // Ascending; left as it was by stop().
    const QList<int>& failedDigits() const;
    // Whether filling may type for the user (the X server offers XTest); otherwise keys only copy.
    static bool canType();
    // How a key is named on account lines and in alerts: "{symbols}+{digit}".
    static QString keyText(HotkeyModifiers modifiers, int digit);

protected:
    // For tests: other keys than the desktop's, a beep they can hear and a clock they set.
    HotkeyMonitor(AccountStore& store, CodeClipboard& clipboard, std::unique_ptr<GlobalKeys> keys,
                  std::function<void()> beep, Clock clock, QObject* parent = nullptr);

private:
    void fill(int index);
    void pasteWhenReleased(int digit, QDeadlineTimer deadline, std::function<void()> restore);
    // Ignores further presses of the digit until its key has been let go.
    void ignoreUntilReleased(int digit);

    AccountStore& m_store;
    CodeClipboard& m_clipboard;
    std::unique_ptr<GlobalKeys> m_keys;
    std::function<void()> m_beep;
    Clock m_clock;
    bool m_started = false;
    // A fill waits for the keys to be released before it types the paste.
    bool m_waitingToPaste = false;
    // Digits whose key is still down since the press that filled: auto-repeat presses of them are not new fills,
    // which would take the code itself for the text to bring back.
    QSet<int> m_heldDigits;
    QList<int> m_failedDigits;
};

} // namespace corvane
