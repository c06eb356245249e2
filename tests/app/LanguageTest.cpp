/*
 * Checks how the interface language is chosen, whether Qt's own strings follow it, and which help
 * page address results. The language choice is table driven: the data function fills rows and the
 * test of the same name runs for each of them. The translation case changes the application
 * object, so it looks at the untranslated text before it installs anything.
 */
#include "Language.h"
#include "Help.h"

#include <QTest>

using namespace corvane;

class LanguageTest : public QObject {
    Q_OBJECT
private slots:
    void interfaceLanguage_data() {
        QTest::addColumn<QStringList>("system");
        QTest::addColumn<QStringList>("pinned"); // empty: no pin
        QTest::addColumn<bool>("chinese");
        QTest::newRow("simplified Chinese first") << QStringList{"zh-Hans-CN", "en-US"} << QStringList{} << true;
        QTest::newRow("traditional Chinese first") << QStringList{"zh-TW"} << QStringList{} << true;
        // The order of the system list matters: zh-CN behind en-GB gives false.
        QTest::newRow("Chinese second is not enough") << QStringList{"en-GB", "zh-CN"} << QStringList{} << false;
        QTest::newRow("no language at all") << QStringList{} << QStringList{} << false;
        QTest::newRow("a pin to English wins") << QStringList{"zh-CN"} << QStringList{"en"} << false;
        // The pin replaces the system list: de-DE alone would give false, the pinned zh-Hant gives
        // true.
        QTest::newRow("a pin to Chinese wins") << QStringList{"de-DE"} << QStringList{"zh-Hant"} << true;
    }

    void interfaceLanguage() {
        QFETCH(QStringList, system);
        QFETCH(QStringList, pinned);
        QFETCH(bool, chinese);
        // An empty column becomes nullopt, so the call sees a missing pin and not a pin to an
        // empty list.
        QCOMPARE(Language::prefersChinese(system, pinned.isEmpty() ? std::nullopt : std::optional(pinned)), chinese);
    }

    // Qt's own texts (dialog buttons, its file errors) follow the Chinese interface too.
    void qtsOwnTextsAreTranslatedForTheChineseInterface() {
        // This must come before install(): without a translation translate() returns its source
        // text, so the Chinese text below can be put down to install().
        QCOMPARE(QCoreApplication::translate("QIODevice", "file to open is a directory"),
                 QStringLiteral("file to open is a directory"));
        Language::install(*QCoreApplication::instance(), true);
        QCOMPARE(QCoreApplication::translate("QIODevice", "file to open is a directory"),
                 QStringLiteral("要打开的文件是一个目录"));
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("取消"));
    }

    void helpPageFollowsTheLanguage() {
        const QUrl english = readmeURL(unreadableDataSection(), false);
        QVERIFY(english.path().endsWith(QLatin1String("/README.md")));
        QCOMPARE(english.fragment(), QStringLiteral("if-corvane-cant-read-its-data"));
        const QUrl chinese = readmeURL(unreadableDataSection(), true);
        QVERIFY(chinese.path().endsWith(QLatin1String("/README.zh-CN.md")));
        QCOMPARE(chinese.fragment(), QStringLiteral("corvane-无法读取数据时"));
        QVERIFY(!readmeURL(std::nullopt, true).hasFragment());
    }
};

// Translating and building URLs need no GUI, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(LanguageTest)
#include "LanguageTest.moc"
