/*
 * Drives the hot-key, start-at-login and language items of the menu through a StatusMenuController
 * and reads the results from the settings, the files on disk and the recorded alerts. init()
 * empties both temporary folders and opens new stores; a test then prepares settings or files and
 * only afterwards builds its controller, which has to find them already in place. The launch
 * function handed over in StatusMenuEnvironment records the command line instead of starting
 * anything, and answers to alerts are queued on the ScriptedDesktop before the click that raises
 * them. Checked marks are read between menuWillOpen() and menuDidClose(). The Exec value, the
 * failure text and the relaunch script are also tested directly, without a controller.
 */
#include "AccountLines.h"
#include "HotkeyMonitor.h"
#include "Language.h"
#include "ScriptedDesktop.h"
#include "StatusMenuController.h"
#include "accounts/AccountStore.h"
#include "data/LegacyPreferences.h"
#include "desktop/LoginItem.h"
#include "desktop/Pasteboard.h"
#include "desktop/Relaunch.h"
#include "settings/SettingsStore.h"
#include "storage/AccountsFile.h"

#include "ScopedEnvironment.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace corvane;
using namespace corvane::testing;

namespace {

// Added under two names in the hot-key test, which then reads the second line, so the store has to
// take the same URL twice.
const QString validURL = QStringLiteral("otpauth://totp/Example:alice?secret=JBFHX9CSUMMI2IFV&issuer=Example");
// Names two files below m_config: the domain file, with .json appended, and the autostart entry,
// with .desktop appended.
const QString identifier = QStringLiteral("org.corvane.PreferencesTest");
// Compared as text and not run. It holds no space or reserved character, so it appears in the Exec
// line without quotes.
const QString executable = QStringLiteral("/opt/Corvane.app/Contents/MacOS/corvane");
// Comes back as the number in "kill -0 4242" of the expected relaunch command. Since the launch is
// only recorded, no process with this number is looked up.
constexpr qint64 processID = 4242;

// Joins the titles of all checked items, so that one comparison also proves that exactly one is
// checked: none gives an empty text, and two give "关闭, Ctrl+Alt + 0–9", which matches no expected
// title.
QString checkedTitle(const QList<QAction*>& items) {
    QStringList checked;
    for (const QAction* item : items) {
        if (item->isChecked())
            checked.append(item->text());
    }
    return checked.join(QStringLiteral(", "));
}

} // namespace

// Controllers hold on to the desktop, the stores and the launch function of this object. They are
// therefore locals of the tests, gone before init() replaces the stores for the next one.
class StatusMenuPreferencesTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_data;
    // Plays the user's configuration folder: the domain file lies directly in it, the desktop
    // entries in its autostart subfolder.
    QTemporaryDir m_config;
    // Optional because the variable can be set only once m_config is known to be valid, and is
    // given back at a fixed point, in cleanupTestCase().
    std::optional<ScopedEnvironment> m_configHome;
    std::unique_ptr<AccountStore> m_store;
    std::unique_ptr<SettingsStore> m_settings;
    ScriptedDesktop m_desktop;
    QList<QStringList> m_launches; // the program first, then its arguments
    // What the recorded launch reports back; false plays a program that could not be started.
    bool m_launchSucceeds = true;

    // The values are given by position and must stay in the order of the fields. An empty
    // bundleIdentifier plays a program that runs outside a bundle.
    StatusMenuEnvironment environment(const QString& bundleIdentifier = identifier) {
        return StatusMenuEnvironment{
            bundleIdentifier,
            executable,
            processID,
            m_config.path(),
            m_config.filePath(QStringLiteral("autostart")),
            [this](const QString& program, const QStringList& arguments) {
                // Recorded before the result is returned, so a launch that is made to fail is
                // counted too. Program and arguments go into one list, which lets a single
                // comparison cover the whole command.
                m_launches.append(QStringList{program} + arguments);
                return m_launchSucceeds;
            },
        };
    }

    // Hot keys that are enabled in the settings start while the controller is being built, so
    // settings and files have to be ready before this call.
    std::unique_ptr<StatusMenuController> makeController(const QString& bundleIdentifier = identifier) {
        return std::make_unique<StatusMenuController>(m_desktop, *m_store, *m_settings, m_data.path(), 1, nullptr,
                                                      environment(bundleIdentifier));
    }

    // Fixed to the default identifier; a controller made with another one does not belong to this
    // file.
    QString domainPath() const { return m_config.filePath(identifier + QStringLiteral(".json")); }

    // A failed QVERIFY here marks the test as failed but returns only from this helper, not from
    // the test that called it. The file is flushed and closed when it goes out of scope, before a
    // controller reads it.
    void writeDomain(const QJsonObject& domain) {
        QFile file(domainPath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(domain).toJson());
    }

    // A missing file, an unreadable one and broken JSON all give an empty object. A test that
    // expects a key to be absent should therefore also look for one that must still be there.
    QJsonObject readDomain() const {
        QFile file(domainPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }

private slots:
    void initTestCase() {
        QVERIFY(m_data.isValid());
        QVERIFY(m_config.isValid());
        // The program's own locations, in case anything reaches for them, stay inside the test.
        m_configHome.emplace("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    }

    void cleanupTestCase() { m_configHome.reset(); }

    // The configuration folder is removed as a whole because tests leave subfolders in it, one of
    // them in the place of the domain file. It has to be made again, as QTemporaryDir creates its
    // folder only once.
    void init() {
        for (const QString& name : QDir(m_data.path()).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(m_data.filePath(name));
        QDir(m_config.path()).removeRecursively();
        QVERIFY(QDir().mkpath(m_config.path()));
        // Opened after the old files are gone, so that no accounts or settings of the previous
        // test are read.
        m_store = AccountsFile::openStore(m_data.path());
        m_settings = std::make_unique<SettingsStore>(m_data.path(), AppEnvironmentDefaults{17304, false});
        // Assigned in place: alerts, queued answers and counts start afresh while the object keeps
        // its address.
        m_desktop = ScriptedDesktop();
        m_launches.clear();
        m_launchSucceeds = true;
    }

    void cleanup() { QVERIFY2(m_desktop.unexpected.isEmpty(), qPrintable(m_desktop.unexpected.join(u'\n'))); }

    void hotkeysStartWithTheProgramWhenEnabled_data() {
        QTest::addColumn<bool>("enabled");
        QTest::newRow("enabled hot keys are registered at start") << true;
        QTest::newRow("disabled hot keys are not") << false;
    }

    void hotkeysStartWithTheProgramWhenEnabled() {
        QFETCH(bool, enabled);
        // Set before the controller exists, because the test is about what happens during its
        // construction.
        m_settings->setHotkeysEnabled(enabled);
        const auto controller = makeController();
        QCOMPARE(controller->hotkeys().isStarted(), enabled);
        // Keys that fail at start are only reported when the user chooses.
        QVERIFY(m_desktop.alerts.isEmpty());
    }

    // Goes from off to Ctrl+Alt and back to off, checking at each stop the settings, the monitor,
    // the checked item and the key names on the account lines.
    void theHotkeyChoiceIsCheckedStoredAndFollowedByTheLines() {
        m_store->add(QStringLiteral("a"), validURL);
        m_store->add(QStringLiteral("b"), validURL);
        const auto controller = makeController();
        const QList<QAction*>& items = controller->preferences().hotkeyChoiceItems();
        // The indexes below rely on this order: 0 is off and 3 is Ctrl+Alt.
        QCOMPARE(items.size(), 4);
        controller->menuWillOpen();
        // Nothing has been stored yet, and a missing choice shows as off.
        QCOMPARE(checkedTitle(items), QStringLiteral("关闭"));
        QCOMPARE(AccountLines::keyLabel(controller->accountLines().items()[1]), QString());
        controller->menuDidClose();

        // Outside X11 and without a shortcut service on the bus (here the offscreen platform without a bus, as
        // under sway) no key is ours to register: no alert, the submenu says how to bind them.
        controller->preferences().hotkeyChoiceClicked(items[3]);
        // One click stores both the modifiers and the enabled flag.
        QCOMPARE(m_settings->settings().hotkeyModifiers, std::optional(HotkeyModifiers::controlOption));
        QCOMPARE(m_settings->settings().hotkeysEnabled, std::optional(true));
        // Started does not mean that keys are registered: here the monitor is started, yet the
        // account line read below carries no key name.
        QVERIFY(controller->hotkeys().isStarted());
        QVERIFY(m_desktop.alerts.isEmpty());
        // Read while the menu is closed, so the click itself must have left both items visible
        // without waiting for the next opening.
        QVERIFY(controller->preferences().bindingNoteItem()->isVisible());
        QVERIFY(controller->preferences().copyBindingsItem()->isVisible());
        controller->menuWillOpen();
        QCOMPARE(checkedTitle(items), QStringLiteral("Ctrl+Alt + 0–9"));
        // A key that is not registered is not named.
        QCOMPARE(AccountLines::keyLabel(controller->accountLines().items()[1]), QString());
        controller->menuDidClose();

        controller->preferences().hotkeyChoiceClicked(items[0]); // 关闭
        QCOMPARE(m_settings->settings().hotkeysEnabled, std::optional(false));
        // Switching off clears only the flag. The modifiers stay stored, so the last choice is not
        // lost.
        QCOMPARE(m_settings->settings().hotkeyModifiers, std::optional(HotkeyModifiers::controlOption));
        QVERIFY(!controller->hotkeys().isStarted());
        QVERIFY(m_desktop.alerts.isEmpty());
        controller->menuWillOpen();
        QCOMPARE(checkedTitle(items), QStringLiteral("关闭"));
        QCOMPARE(AccountLines::keyLabel(controller->accountLines().items()[0]), QString());
        QCOMPARE(AccountLines::keyLabel(controller->accountLines().items()[1]), QString());
        controller->menuDidClose();
    }

    void enabledHotkeysWithoutAStoredChoiceCheckTheDefaultKeys() {
        // Stores the flag alone. The modifiers remain unset, and the item for Ctrl+Alt+Super has
        // to stand in for them.
        m_settings->setHotkeysEnabled(true);
        const auto controller = makeController();
        controller->menuWillOpen();
        QCOMPARE(checkedTitle(controller->preferences().hotkeyChoiceItems()), QStringLiteral("Ctrl+Alt+Super + 0–9"));
        controller->menuDidClose();
    }

    // The modifiers travel as int and are cast back to HotkeyModifiers in the test. The second row
    // shows that the prefix is repeated for each digit: 3, 4 and 5 give three full key names, not
    // one prefix with three digits.
    void theFailedKeysAreNamedWithTheirModifiers_data() {
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QList<int>>("digits");
        QTest::addColumn<QString>("text");
        QTest::newRow("one key another program holds")
            << int(HotkeyModifiers::controlOptionCommand) << QList<int>{3}
            << QStringLiteral("Ctrl+Alt+Super+3 已被其他程序占用，可换一组修饰键。");
        QTest::newRow("several keys are joined with the enumeration comma")
            << int(HotkeyModifiers::shiftCommand) << QList<int>{3, 4, 5}
            << QStringLiteral("Shift+Super+3、Shift+Super+4、Shift+Super+5 已被其他程序占用，可换一组修饰键。");
    }

    // Calls the text function directly, so these cases need neither an X server nor a key that is
    // really taken.
    void theFailedKeysAreNamedWithTheirModifiers() {
        QFETCH(int, modifiers);
        QFETCH(QList<int>, digits);
        QFETCH(QString, text);
        QCOMPARE(PreferenceItems::hotkeyFailureText(HotkeyModifiers(modifiers), digits), text);
    }

    void startAtLoginWritesAndRemovesTheAutostartEntry() {
        const auto controller = makeController();
        // The entry is named after the bundle identifier, so it can be found again for the second
        // click, which removes it.
        const QString entry = m_config.filePath(QStringLiteral("autostart/") + identifier + QStringLiteral(".desktop"));
        controller->menuWillOpen();
        QVERIFY(controller->preferences().launchAtLoginItem()->isEnabled());
        QVERIFY(!controller->preferences().launchAtLoginItem()->isChecked());
        controller->menuDidClose();

        controller->preferences().launchAtLoginClicked();
        QFile file(entry);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        file.close();
        QVERIFY(text.startsWith("[Desktop Entry]\n"));
        QVERIFY(text.contains("\nType=Application\n"));
        // The line breaks on both sides pin the key to the start of its line and the path to the
        // end, so neither quotes nor extra arguments would pass.
        QVERIFY(text.contains("\nExec=" + executable.toUtf8() + "\n"));
        // An entry with Hidden=true is ignored by the desktop. The whole text is searched, so the
        // executable's path must not contain this word either.
        QVERIFY(!text.contains("Hidden"));
        controller->menuWillOpen();
        QVERIFY(controller->preferences().launchAtLoginItem()->isChecked());
        controller->menuDidClose();

        controller->preferences().launchAtLoginClicked();
        // Switching off deletes the file rather than marking it hidden.
        QVERIFY(!QFile::exists(entry));
        controller->menuWillOpen();
        QVERIFY(!controller->preferences().launchAtLoginItem()->isChecked());
        controller->menuDidClose();
        QVERIFY(m_desktop.alerts.isEmpty());
    }

    void anEntryTheDesktopSwitchedOffCountsAsOff() {
        QVERIFY(QDir().mkpath(m_config.filePath(QStringLiteral("autostart"))));
        const QString entry = m_config.filePath(QStringLiteral("autostart/") + identifier + QStringLiteral(".desktop"));
        QFile file(entry);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The blanks around the equals sign are allowed in desktop entries, so a reader that looks
        // for "Hidden=true" letter by letter would wrongly take this entry as on.
        file.write("[Desktop Entry]\nType=Application\nExec=corvane\nHidden = true\n");
        file.close();
        const auto controller = makeController();
        controller->menuWillOpen();
        QVERIFY(!controller->preferences().launchAtLoginItem()->isChecked());
        controller->menuDidClose();

        // The click goes by the state shown, not by whether the file exists: the entry is there
        // but off, so it must be switched on instead of deleted.
        controller->preferences().launchAtLoginClicked(); // switches it on again
        controller->menuWillOpen();
        QVERIFY(controller->preferences().launchAtLoginItem()->isChecked());
        controller->menuDidClose();
    }

    void aFailedStartAtLoginIsShown() {
        // A file where the autostart folder should be.
        QFile blocker(m_config.filePath(QStringLiteral("autostart")));
        // With a plain file of this name the folder cannot be created, so writing the entry fails
        // even for a user with full rights.
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const auto controller = makeController();
        // Queued before the click, because the alert comes up and is answered inside
        // launchAtLoginClicked().
        m_desktop.answer(firstButton);
        controller->preferences().launchAtLoginClicked();
        QCOMPARE(m_desktop.alerts.size(), 1);
        QCOMPARE(m_desktop.alerts.first().style, AlertStyle::warning);
        QCOMPARE(m_desktop.alerts.first().message, QStringLiteral("设置开机启动失败"));
        // The alert names the path that is in the way.
        QVERIFY(m_desktop.alerts.first().informative.contains(QStringLiteral("autostart")));
        controller->menuWillOpen();
        // After the failure the item shows the state on disk, not the state that was wished for.
        QVERIFY(!controller->preferences().launchAtLoginItem()->isChecked());
        controller->menuDidClose();
    }

    void theExecValueFollowsTheDesktopEntryQuoting_data() {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("value");
        QTest::newRow("a plain path stands as it is")
            << QStringLiteral("/usr/lib/corvane/Corvane.app/Contents/MacOS/corvane")
            << QStringLiteral("/usr/lib/corvane/Corvane.app/Contents/MacOS/corvane");
        // The space forces the double quotes; the characters inside them stay as they are.
        QTest::newRow("a path with a space is quoted")
            << QStringLiteral("/home/a b/Corvane.app/Contents/MacOS/corvane")
            << QStringLiteral("\"/home/a b/Corvane.app/Contents/MacOS/corvane\"");
        // Two layers apply. The dollar sign first becomes backslash and dollar for the quoted
        // argument; then that backslash is doubled for the file's string value, leaving two
        // backslashes before the dollar. The double quote and the back quote go the same way.
        QTest::newRow("quotes, dollars and back quotes are escaped inside the quotes")
            << QStringLiteral("/x/\"$`y") << QStringLiteral("\"/x/\\\\\"\\\\$\\\\`y\"");
        // One backslash becomes two in the argument layer, and each of those becomes two in the
        // file layer, so four stand in the result.
        QTest::newRow("a backslash is escaped for the argument and again for the file")
            << QStringLiteral("/x\\y") << QStringLiteral("\"/x\\\\\\\\y\"");
        // 100% turns into 100%%. The percent sign alone does not call for quotes.
        QTest::newRow("a percent sign is doubled so it is no field code")
            << QStringLiteral("/opt/100%/corvane") << QStringLiteral("/opt/100%%/corvane");
        // The line break is written as a backslash followed by the letter n, so the value stays on
        // one line of the file. The argument is quoted as well.
        QTest::newRow("a line break cannot end the value") << QStringLiteral("/x\ny") << QStringLiteral("\"/x\\ny\"");
    }

    void theExecValueFollowsTheDesktopEntryQuoting() {
        // Declares a local variable that hides the constant of the same name, so the path of the
        // row is tested and not the one at the top.
        QFETCH(QString, executable);
        QFETCH(QString, value);
        QCOMPARE(LoginItem::execValue(executable), value);
    }

    void outsideABundleStartAtLoginAndTheLanguageAreUnavailable() {
        // The null text is the empty bundle identifier, which stands for a program outside a
        // bundle.
        const auto controller = makeController(QString());
        controller->menuWillOpen();
        QVERIFY(!controller->preferences().launchAtLoginItem()->isEnabled());
        for (const QAction* item : controller->preferences().languageChoiceItems())
            QVERIFY(!item->isEnabled());
        controller->menuDidClose();
        // Called directly, past the disabled item, so the method itself has to refuse to write an
        // entry.
        controller->preferences().launchAtLoginClicked();
        // QDir::isEmpty() is also true for a folder that does not exist, so this holds whether or
        // not autostart was created.
        QVERIFY(QDir(m_config.filePath(QStringLiteral("autostart"))).isEmpty());
    }

    // The first language of the list decides: zh-TW before en checks Chinese, en-GB before zh-Hans
    // checks English. A value that is not a list of texts counts as no pin as a whole, so in the
    // last row the valid zh-Hans does not help.
    void theLanguageItemsCheckThePin_data() {
        QTest::addColumn<QJsonValue>("languages"); // undefined: no key
        QTest::addColumn<QString>("checked");
        QTest::newRow("without a pin the system decides")
            << QJsonValue(QJsonValue::Undefined) << QStringLiteral("跟随系统");
        QTest::newRow("a Traditional Chinese pin checks Simplified Chinese")
            << QJsonValue(QJsonArray{"zh-TW", "en"}) << QStringLiteral("简体中文");
        QTest::newRow("a Simplified Chinese pin checks Simplified Chinese")
            << QJsonValue(QJsonArray{"zh-Hans"}) << QStringLiteral("简体中文");
        QTest::newRow("English first checks English")
            << QJsonValue(QJsonArray{"en-GB", "zh-Hans"}) << QStringLiteral("English");
        QTest::newRow("any other language checks English") << QJsonValue(QJsonArray{"fr"}) << QStringLiteral("English");
        QTest::newRow("an empty list is no pin") << QJsonValue(QJsonArray{}) << QStringLiteral("跟随系统");
        QTest::newRow("a text instead of a list is no pin") << QJsonValue("zh-Hans") << QStringLiteral("跟随系统");
        QTest::newRow("a list with a number is no pin")
            << QJsonValue(QJsonArray{"zh-Hans", 1}) << QStringLiteral("跟随系统");
    }

    void theLanguageItemsCheckThePin() {
        QFETCH(QJsonValue, languages);
        QFETCH(QString, checked);
        QJsonObject domain{{QStringLiteral("CVLegacyPreferencesCarriedOver"), QJsonArray{"AppleLanguages"}}};
        // An undefined value plays a missing key; the domain then holds just the carried-over
        // list.
        if (!languages.isUndefined())
            domain.insert(QStringLiteral("AppleLanguages"), languages);
        writeDomain(domain);
        const auto controller = makeController();
        controller->menuWillOpen();
        QCOMPARE(checkedTitle(controller->preferences().languageChoiceItems()), checked);
        controller->menuDidClose();

        // Choosing what is already in effect changes nothing and asks nothing.
        for (const QAction* item : controller->preferences().languageChoiceItems()) {
            // Clicks the item that is already checked, whichever one the row expects.
            if (item->text() == checked)
                controller->preferences().languageChoiceClicked(item);
        }
        QVERIFY(m_desktop.alerts.isEmpty());
        // The whole domain is compared. With zh-TW and en pinned, a click on 简体中文 must not rewrite
        // the list to zh-Hans, and the malformed rows must not lose their value by a click on
        // 跟随系统.
        QCOMPARE(readDomain(), domain);
    }

    // Takes the three items in turn with three outcomes: English with the restart put off, Chinese
    // with a restart, and the system's language with a restart whose launch fails.
    void choosingALanguagePinsItAndRestartsOnlyWhenAsked() {
        writeDomain({{QStringLiteral("CVLegacyPreferencesCarriedOver"), QJsonArray{"AppleLanguages"}}});
        const auto controller = makeController();
        const QList<QAction*>& items = controller->preferences().languageChoiceItems();
        QCOMPARE(items.size(), 3);

        m_desktop.answer(secondButton); // 稍后
        controller->preferences().languageChoiceClicked(items[2]);
        QCOMPARE(m_desktop.alerts.size(), 1);
        const Alert restart = m_desktop.alerts.first();
        QCOMPARE(restart.style, AlertStyle::warning);
        QCOMPARE(restart.message, QStringLiteral("重新启动 Corvane 后生效"));
        QVERIFY(restart.informative.isEmpty());
        QCOMPARE(restart.buttons, (QStringList{QStringLiteral("立即重启"), QStringLiteral("稍后")}));
        // The pin is written although the restart was put off; the answer decides only about the
        // restart. The other key of the domain has to survive the write.
        QCOMPARE(readDomain().value(QStringLiteral("AppleLanguages")), QJsonValue(QJsonArray{"en"}));
        QCOMPARE(readDomain().value(QStringLiteral("CVLegacyPreferencesCarriedOver")),
                 QJsonValue(QJsonArray{"AppleLanguages"}));
        QVERIFY(m_launches.isEmpty());
        QCOMPARE(m_desktop.terminations, 0);
        // The start of the program reads the same pin.
        QCOMPARE(Language::pinned(identifier), QStringList{QStringLiteral("en")});
        controller->menuWillOpen();
        QCOMPARE(checkedTitle(items), QStringLiteral("English"));
        controller->menuDidClose();

        m_desktop.answer(firstButton); // 立即重启
        controller->preferences().languageChoiceClicked(items[1]);
        QCOMPARE(readDomain().value(QStringLiteral("AppleLanguages")), QJsonValue(QJsonArray{"zh-Hans"}));
        QCOMPARE(m_launches.size(), 1);
        // The path follows the script as its own argument, so the shell sees it as $0 and it needs
        // no quoting inside the script. kill -0 sends no signal; it only asks whether process 4242
        // still exists, and the loop asks again every 0.2 seconds.
        QCOMPARE(m_launches.first(),
                 (QStringList{QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                              QStringLiteral("while kill -0 4242 2>/dev/null; do sleep 0.2; done; exec \"$0\""),
                              executable}));
        QCOMPARE(m_desktop.terminations, 1);

        // Following the system again removes the pin, and a launch that fails still quits.
        m_launchSucceeds = false;
        m_desktop.answer(firstButton);
        controller->preferences().languageChoiceClicked(items[0]);
        QVERIFY(!readDomain().contains(QStringLiteral("AppleLanguages")));
        // Guards the line above: an unreadable file would give an empty object, in which
        // AppleLanguages is missing as well.
        QVERIFY(readDomain().contains(QStringLiteral("CVLegacyPreferencesCarriedOver")));
        QVERIFY(!Language::pinned(identifier));
        // The failed launch was attempted and recorded, and the program was still told to quit.
        QCOMPARE(m_launches.size(), 2);
        QCOMPARE(m_desktop.terminations, 2);
    }

    void aPinThatCannotBeWrittenIsShown() {
        // A folder where the domain file should be.
        QVERIFY(QDir().mkpath(domainPath()));
        const auto controller = makeController();
        m_desktop.answer(firstButton);
        controller->preferences().languageChoiceClicked(controller->preferences().languageChoiceItems()[2]);
        QCOMPARE(m_desktop.alerts.size(), 1);
        QCOMPARE(m_desktop.alerts.first().message, QStringLiteral("设置语言失败"));
        QVERIFY(!m_desktop.alerts.first().informative.isEmpty());
        // The queued answer went to the error alert. No question about a restart followed, because
        // a pin that was not stored gives no reason for one.
        QVERIFY(m_launches.isEmpty());
        QCOMPARE(m_desktop.terminations, 0);
    }

    // Runs the real script in a real shell, since the other test only compares its text.
    void theRelaunchScriptWaitsForTheProcessThenStartsTheProgram() {
        // A stand-in for the program that records whether the old process was still there.
        QProcess old;
        // Plays the old program. It is killed below, so the 60 seconds are only an upper limit.
        old.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        QVERIFY(old.waitForStarted());
        const QString marker = m_config.filePath(QStringLiteral("started"));
        const QString program = m_config.filePath(QStringLiteral("corvane"));
        QFile script(program);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // %1 becomes the old process's number and %2 the marker's path. $# is the number of
        // arguments the program was started with, which must be 0.
        script.write(QStringLiteral("#!/bin/sh\nif kill -0 %1 2>/dev/null; then state=alive; else state=gone; fi\n"
                                    "echo \"$state $#\" > '%2'\n")
                         .arg(old.processId())
                         .arg(marker)
                         .toUtf8());
        // The file must be closed before it is run: its text has to be on disk, and Linux refuses
        // to execute a file that is open for writing.
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        QProcess relaunch;
        relaunch.start(QString::fromLatin1(Relaunch::shell), Relaunch::arguments(old.processId(), program));
        QVERIFY(relaunch.waitForStarted());
        // Only shows that the program did not start at once. The real proof is the word the
        // program writes about the old process.
        QVERIFY(!QFile::exists(marker));
        old.kill();
        // Also collects the dead child. A killed process that nobody has collected still answers
        // kill -0 and would keep the loop waiting.
        QVERIFY(old.waitForFinished());
        // The script replaces its shell by exec, so this process ends when the program ends, and
        // the marker is complete by then.
        QVERIFY(relaunch.waitForFinished(10000));
        QFile result(marker);
        QVERIFY(result.open(QIODevice::ReadOnly));
        QCOMPARE(result.readAll(), QByteArray("gone 0\n"));
    }

    // Uses the real environment of the test process, where initTestCase() has pointed
    // XDG_CONFIG_HOME at m_config.
    void theRunningProgramsLocationsFollowXDGConfigHome() {
        const StatusMenuEnvironment running = StatusMenuEnvironment::ofRunningProgram();
        QCOMPARE(running.userDefaultsDirectory, m_config.path());
        QCOMPARE(running.autostartDirectory, m_config.filePath(QStringLiteral("autostart")));
        QCOMPARE(running.processID, QCoreApplication::applicationPid());
        QCOMPARE(running.executable, QCoreApplication::applicationFilePath());
        QVERIFY(running.bundleIdentifier.isEmpty()); // the test does not run from a bundle
    }
};

QTEST_MAIN(StatusMenuPreferencesTest)
#include "StatusMenuPreferencesTest.moc"
