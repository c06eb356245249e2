/*
 * Runs the two password questions of PasswordPrompt against a scripted desktop in place of real
 * dialogs. A test first queues answers, a button plus the texts of the secure fields, then calls
 * the prompt and examines the alerts that the desktop recorded. The answers must be queued before
 * the call, because the prompt gets them while it runs. Where a test also checks that the
 * desktop's unexpected list is empty, it proves that the prompt asked for nothing beyond the
 * script.
 */
#include "PasswordPrompt.h"

#include "ScriptedDesktop.h"

#include <QTest>

using namespace corvane;

namespace {

// These texts are the fixed parts of the alerts. The tests join them with newlines in the order in
// which the prompt must show them.
const QString hint = QStringLiteral("也就是导出这份加密备份时设置的密码。");
const QString minimum = QStringLiteral("密码至少需要 8 个字符。");
const QString noRecovery = QStringLiteral("忘记密码就无法恢复这份备份，Corvane 不保存密码。");

} // namespace

class PasswordPromptTest : public QObject {
    Q_OBJECT

private slots:
    void passwordAsksInformationallyWithTheHint() {
        ScriptedDesktop desktop;
        // firstButton is the confirming one: the button list checked below starts with 导入, and 取消
        // comes second.
        desktop.answer(firstButton, {QStringLiteral("correct horse")});
        QCOMPARE(PasswordPrompt(desktop).password(QStringLiteral("Corvane.cvbackup")), QStringLiteral("correct horse"));

        QCOMPARE(desktop.alerts.size(), 1);
        const Alert& alert = desktop.alerts.first();
        QCOMPARE(alert.style, AlertStyle::informational);
        QCOMPARE(alert.message, QStringLiteral("输入「Corvane.cvbackup」的密码"));
        QCOMPARE(alert.informative, hint);
        QCOMPARE(alert.secureFields, QStringList{QStringLiteral("密码")});
        QCOMPARE(alert.buttons, (QStringList{QStringLiteral("导入"), QStringLiteral("取消")}));
        QVERIFY(desktop.unexpected.isEmpty());
    }

    void passwordAfterAnErrorIsAWarningShowingIt() {
        ScriptedDesktop desktop;
        desktop.answer(firstButton, {QStringLiteral("x")});
        const QString error = QStringLiteral("密码不对，或者文件已损坏。");
        // The error takes the place of the hint and does not stand beside it, and the alert turns
        // from informational to warning.
        QCOMPARE(PasswordPrompt(desktop).password(QStringLiteral("a.cvbackup"), error), QStringLiteral("x"));
        QCOMPARE(desktop.alerts.first().style, AlertStyle::warning);
        QCOMPARE(desktop.alerts.first().informative, error);
    }

    void passwordEmptyIsPassedOnAndCancelGivesNothing() {
        ScriptedDesktop desktop;
        desktop.answer(firstButton, {QString()});
        // The text typed before cancelling must be dropped: the second call below returns nullopt,
        // not this string.
        desktop.answer(secondButton, {QStringLiteral("typed but cancelled")});
        const PasswordPrompt prompt(desktop);
        const std::optional<QString> empty = prompt.password(QStringLiteral("a.cvbackup"));
        // An empty password and a cancelled prompt are different results. The caller gets an empty
        // string for the first and no value for the second, so it must test has_value() and not
        // only isEmpty().
        QVERIFY(empty.has_value());
        QVERIFY(empty->isEmpty());
        QCOMPARE(prompt.password(QStringLiteral("a.cvbackup")), std::nullopt);
        QVERIFY(desktop.unexpected.isEmpty());
    }

    void newPasswordLoopsUntilTheRulesAreMet() {
        ScriptedDesktop desktop;
        // Each queued answer uses up one round. "seven77" has 7 characters and is too short,
        // "eight888" against "eight889" is long enough but differs, and the third pair passes.
        // That makes three alerts.
        desktop.answer(firstButton, {QStringLiteral("seven77"), QStringLiteral("seven77")});
        desktop.answer(firstButton, {QStringLiteral("eight888"), QStringLiteral("eight889")});
        desktop.answer(firstButton, {QStringLiteral("eight888"), QStringLiteral("eight888")});
        QCOMPARE(PasswordPrompt(desktop).newPassword(), QStringLiteral("eight888"));
        QVERIFY(desktop.unexpected.isEmpty());
        QCOMPARE(desktop.alerts.size(), 3);

        const Alert& first = desktop.alerts[0];
        QCOMPARE(first.style, AlertStyle::informational);
        QCOMPARE(first.message, QStringLiteral("为加密备份设置密码"));
        // The first round has no error line. Later rounds put the reason for the refusal in front
        // of the same two sentences, so the rules stay visible.
        QCOMPARE(first.informative, minimum + QLatin1Char('\n') + noRecovery);
        QCOMPARE(first.secureFields, (QStringList{QStringLiteral("密码"), QStringLiteral("再次输入密码")}));
        QCOMPARE(first.buttons, (QStringList{QStringLiteral("继续"), QStringLiteral("取消")}));

        QCOMPARE(desktop.alerts[1].style, AlertStyle::warning);
        QCOMPARE(desktop.alerts[1].informative,
                 QStringLiteral("密码太短。") + QLatin1Char('\n') + minimum + QLatin1Char('\n') + noRecovery);
        QCOMPARE(desktop.alerts[2].style, AlertStyle::warning);
        QCOMPARE(desktop.alerts[2].informative, QStringLiteral("两次输入的密码不一致。") + QLatin1Char('\n') + minimum +
                                                    QLatin1Char('\n') + noRecovery);
    }

    // The rows lie on both sides of the minimum of 8 and differ in how many code units a character
    // takes.
    void newPasswordCountsCharactersAsTheBackupDoes_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("seven letters are too short") << QStringLiteral("abcdefg") << false;
        QTest::newRow("eight letters are enough") << QStringLiteral("abcdefgh") << true;
        // Eight emoji are sixteen UTF-16 units; counted as characters they are still eight.
        QTest::newRow("seven emoji are too short although they are fourteen code units")
            << QStringLiteral("😀😀😀😀😀😀😀") << false;
        QTest::newRow("eight emoji are enough") << QStringLiteral("😀😀😀😀😀😀😀😀") << true;
        // Each character is an "e" followed by U+0301, so the string has 14 code units and also 14
        // code points. Counting either would accept it; counting what the reader sees gives 7.
        QTest::newRow("seven letters with combining accents are seven characters")
            << QStringLiteral("e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301") << false;
    }
    void newPasswordCountsCharactersAsTheBackupDoes() {
        QFETCH(QString, password);
        QFETCH(bool, accepted);
        ScriptedDesktop desktop;
        desktop.answer(firstButton, {password, password});
        // A refused password makes the prompt ask again, so a cancel must be waiting for that
        // second round. For an accepted one it stays in the queue.
        desktop.answer(secondButton);
        const std::optional<QString> result = PasswordPrompt(desktop).newPassword();
        QCOMPARE(result.has_value(), accepted);
        QCOMPARE(desktop.alerts.size(), accepted ? 1 : 2);
        if (!accepted)
            QVERIFY(desktop.alerts[1].informative.startsWith(QStringLiteral("密码太短。\n")));
        if (accepted)
            QCOMPARE(desktop.alertAnswers.size(), 1); // the cancel answer was never needed
    }

    void newPasswordCancelledAfterAnErrorGivesNothing() {
        ScriptedDesktop desktop;
        desktop.answer(firstButton, {QStringLiteral("short"), QStringLiteral("short")});
        desktop.answer(secondButton);
        QCOMPARE(PasswordPrompt(desktop).newPassword(), std::nullopt);
        // The first alert is refused for its length, "short" having 5 characters, and the second,
        // which shows the error, is the one cancelled.
        QCOMPARE(desktop.alerts.size(), 2);
        QVERIFY(desktop.unexpected.isEmpty());
    }
};

QTEST_MAIN(PasswordPromptTest)
#include "PasswordPromptTest.moc"
