/*
 * Drives the menu entries that check for updates against a feed answered from a table, a clock the
 * tests move by hand and a desktop that records alerts and opened addresses. Before each test init
 * renews the settings, the desktop and the answers; the test fills in the answers, and makeItems
 * builds the object under test around them. The injected functions read the fixture's members at
 * call time, so a test can change an answer, the time or the team identifier between two calls on
 * the same object. Results are read from the request count, the recorded alerts, the stored
 * settings and the menu items.
 */
#include "UpdateItems.h"

#include "ScriptedDesktop.h"
#include "settings/SettingsStore.h"

#include <QAction>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace corvane;

namespace {

const QString feed = QStringLiteral("https://feed.test/latest");
const QString compatURL = QStringLiteral("https://dl.test/compat.json");

// Joins the JSON from plain text without escaping, so the tag must hold no quotes or backslashes.
// The package is named Corvane-1.4.0.zip whatever the tag says.
QByteArray release(const QString& tag, bool withCompat, bool withPackage = true) {
    QByteArray assets;
    if (withCompat)
        assets += "{\"name\":\"compat.json\",\"browser_download_url\":\"" + compatURL.toUtf8() + "\"}";
    if (withPackage) {
        // The comma belongs only between two assets. Without compat.json the list would otherwise
        // start with one and the answer would not parse as JSON.
        if (!assets.isEmpty())
            assets += ',';
        assets += "{\"name\":\"Corvane-1.4.0.zip\",\"browser_download_url\":\"https://dl.test/Corvane-1.4.0.zip\"}";
    }
    return "{\"tag_name\":\"" + tag.toUtf8() + "\",\"html_url\":\"https://example.org/o/r/releases/tag/" +
           tag.toUtf8() + "\",\"assets\":[" + assets + "]}";
}

} // namespace

class UpdateItemsTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    ScriptedDesktop m_desktop;
    // Handed to the items by reference, so it has to outlive them. The items are locals of each
    // test and are gone before init puts a new store here.
    std::unique_ptr<SettingsStore> m_settings;
    QMenu m_menu;
    // What the fake feed answers, and how often it was asked.
    QHash<QString, FetchResult> m_answers;
    int m_fetches = 0;
    // In seconds. init does not set it back, so time added by one test is still there in the next;
    // compare with m_now or with a remembered value, not with the starting number.
    Instant m_now = 1'800'000'000;
    // Empty plays the development build, a value plays a signed copy.
    std::optional<QString> m_team;

    // The running version must be one that AppVersion::parse accepts, since the result is
    // dereferenced without a check.
    std::unique_ptr<UpdateItems> makeItems(const QString& running = QStringLiteral("1.3.0")) {
        UpdateEnvironment environment;
        environment.version = *AppVersion::parse(running);
        environment.feedURL = QUrl(feed);
        // Completes before it returns, so a test can look at the outcome right after starting a
        // check. An address missing from m_answers gets a 404, and requests for compat.json count
        // in m_fetches as well as those for the feed.
        environment.fetch = [this](const QUrl& url, std::function<void(FetchResult)> completion) {
            ++m_fetches;
            completion(m_answers.value(url.toString(), FetchResult{nullptr, 404, {}}));
        };
        environment.clock = [this] { return m_now; };
        QDir().mkpath(m_dir.filePath(QStringLiteral("apps/Corvane.app")));
        environment.controller.bundle =
            AppBundle{m_dir.filePath(QStringLiteral("apps/Corvane.app")),
                      {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("org.corvane.Corvane")},
                       {QStringLiteral("CFBundleShortVersionString"), running}}};
        environment.controller.teamIdentifier = [this](const AppBundle&) { return m_team; };
        environment.controller.cachesDirectory = m_dir.filePath(QStringLiteral("caches"));
        auto items =
            std::make_unique<UpdateItems>(m_desktop, *m_settings, 1, std::move(environment), [] { return false; });
        // The menu is shared by the tests, so the entries of the previous items have to go before
        // new ones are added.
        m_menu.clear();
        items->addNoticeItem(m_menu);
        items->addItems(m_menu);
        items->refresh();
        return items;
    }

private slots:
    // Qt Test calls this before each test and each data row. The settings file is removed before
    // the new store is built, so a choice saved by the last test cannot be loaded again.
    void init() {
        m_desktop = ScriptedDesktop();
        QFile::remove(m_dir.filePath(QStringLiteral("settings.json")));
        m_settings = std::make_unique<SettingsStore>(m_dir.path(), AppEnvironmentDefaults{17304, true});
        m_answers.clear();
        m_fetches = 0;
        m_team.reset();
    }

    void automaticChecksOnlyWhenChosen() {
        const auto items = makeItems();
        items->scheduleUpdateChecks(60);
        QVERIFY(!items->updateTimer());
        QVERIFY(!items->automaticUpdatesItem()->isChecked());
        // Runs the event loop for a moment, so that a check queued there would show up in the
        // count.
        QTest::qWait(50);
        QCOMPARE(m_fetches, 0);

        // Choosing it turns the setting on and checks at once.
        m_answers.insert(feed, {nullptr, 200, release("v1.3.0", false)});
        items->automaticUpdatesClicked();
        QCOMPARE(m_settings->settings().automaticUpdateChecks, std::optional<bool>(true));
        QVERIFY(items->automaticUpdatesItem()->isChecked());
        QVERIFY(items->updateTimer());
        QTRY_COMPARE(m_fetches, 1);
        // The timer ticks every 3,600,000 ms, which is one hour. Whether a tick asks the feed
        // depends on the age of the last check, which theTimerChecksOnceADay covers.
        QCOMPARE(items->updateTimer()->interval(), 3600 * 1000);
        QCOMPARE(items->lastUpdateCheck(), std::optional<Instant>(m_now));
        QVERIFY(m_desktop.alerts.isEmpty());

        items->automaticUpdatesClicked();
        QCOMPARE(m_settings->settings().automaticUpdateChecks, std::optional<bool>(false));
        QVERIFY(!items->updateTimer());
        QVERIFY(!items->automaticUpdatesItem()->isChecked());
    }

    // The limit is 23 hours, not 24. The fetches column counts the first check too, so 1 means the
    // second tick stayed quiet and 2 means it asked again.
    void theTimerChecksOnceADay_data() {
        QTest::addColumn<double>("hoursLater");
        QTest::addColumn<int>("fetches");
        QTest::newRow("22 hours after a check: nothing") << 22.0 << 1;
        QTest::newRow("22 hours 59 minutes after a check: nothing") << 22.0 + 59.0 / 60 << 1;
        QTest::newRow("23 hours after a check: a check") << 23.0 << 2;
        QTest::newRow("two days after a check: a check") << 48.0 << 2;
    }
    void theTimerChecksOnceADay() {
        QFETCH(double, hoursLater);
        QFETCH(int, fetches);
        m_answers.insert(feed, {nullptr, 200, release("v1.3.0", false)});
        const auto items = makeItems();
        items->updateTimerFired();
        QTRY_COMPARE(m_fetches, 1);
        m_now += hoursLater * 3600;
        items->updateTimerFired();
        // That nothing more happens cannot be polled for, so the test waits a fixed time before it
        // compares the count.
        QTest::qWait(50);
        QCOMPARE(m_fetches, fetches);
    }

    void aFailedAutomaticCheckIsSilentAndKeepsTheNotice() {
        m_answers.insert(feed, {nullptr, 200, release("v1.4.0", false)});
        const auto items = makeItems();
        items->checkForUpdates(false);
        QVERIFY(items->availableUpdate());
        QVERIFY(m_desktop.alerts.isEmpty());
        QVERIFY(items->updateItem()->isVisible());
        QCOMPARE(items->updateItem()->text(), QStringLiteral("新版本 1.4.0 可用…"));
        const Instant checked = *items->lastUpdateCheck();

        m_answers.insert(feed, {nullptr, 403, "{}"});
        // A day later, so a failed check that wrongly recorded its own time would differ from the
        // remembered one. Only the successful check may set lastUpdateCheck.
        m_now += 86400;
        items->checkForUpdates(false);
        QCOMPARE(m_fetches, 2);
        QVERIFY(m_desktop.alerts.isEmpty());
        QCOMPARE(items->availableUpdate()->version, QStringLiteral("1.4.0"));
        QCOMPARE(items->lastUpdateCheck(), std::optional<Instant>(checked));

        // A user's check says why it failed.
        items->checkForUpdatesClicked();
        QCOMPARE(m_desktop.alerts.size(), 1);
        QCOMPARE(m_desktop.alerts[0].message, QStringLiteral("检查更新失败"));
        QCOMPARE(m_desktop.alerts[0].informative, QStringLiteral("GitHub 返回了错误（HTTP 403），请稍后再试。"));
        QCOMPARE(m_desktop.alerts[0].style, AlertStyle::warning);
    }

    void aUsersCheckWhenUpToDate() {
        // The tag has two parts and the running version three. 1.3 has to compare equal to 1.3.0,
        // or the user would be offered the version already running.
        m_answers.insert(feed, {nullptr, 200, release("v1.3", false)});
        const auto items = makeItems();
        items->checkForUpdatesClicked();
        QCOMPARE(m_desktop.alerts.size(), 1);
        QCOMPARE(m_desktop.alerts[0].message, QStringLiteral("已是最新版本"));
        QCOMPARE(m_desktop.alerts[0].informative, QStringLiteral("Corvane 1.3.0 是目前最新的版本。"));
        QCOMPARE(m_desktop.alerts[0].style, AlertStyle::informational);
        QVERIFY(!items->updateItem()->isVisible());
    }

    void theOfferNamesNoticesAndBlockers() {
        // Compatibility unknown: no install button, and the explanation closes the text.
        m_team = QStringLiteral("team");
        m_answers.insert(feed, {nullptr, 200, release("v1.4.0", false)});
        const auto items = makeItems();
        // The answer is set before the click because the alert is raised and answered during the
        // call.
        m_desktop.answer(firstButton);
        items->checkForUpdatesClicked();
        QCOMPARE(m_desktop.alerts.size(), 1);
        Alert alert = m_desktop.alerts[0];
        QCOMPARE(alert.message, QStringLiteral("Corvane 1.4.0 已发布"));
        QCOMPARE(alert.buttons, (QStringList{"查看发布页面", "稍后"}));
        QCOMPARE(alert.informative,
                 QStringLiteral("你现在使用的是 1.3.0。\n\n无法确认这个版本的兼容性，升级前请先阅读发布说明。\n\n"
                                "这个版本不能在 App 里直接安装，请用安装包里的 install.sh 安装，它会先备份。"));
        QCOMPARE(m_desktop.openedURLs, QList<QUrl>{QUrl("https://example.org/o/r/releases/tag/v1.4.0")});

        // Below the minimum: the link goes to the minimum's page.
        m_answers.insert(feed, {nullptr, 200, release("v1.4.0", true)});
        // The running 1.3.0 is below the minimum 1.3.5, so 1.4.0 is blocked, and the page opened
        // is that of v1.3.5 instead of v1.4.0.
        m_answers.insert(compatURL, {nullptr, 200, "{\"dataFormat\":1,\"minUpgradeFrom\":\"1.3.5\"}"});
        m_desktop.answer(firstButton);
        items->checkForUpdatesClicked();
        alert = m_desktop.alerts.last();
        QCOMPARE(alert.style, AlertStyle::warning);
        QCOMPARE(alert.buttons, (QStringList{"查看 1.3.5 的发布页面", "稍后"}));
        QVERIFY(alert.informative.contains(
            QStringLiteral("⚠️ 不能从当前版本直接升级到 1.4.0，请先升级到 1.3.5。")));
        QCOMPARE(m_desktop.openedURLs.last(), QUrl("https://example.org/o/r/releases/tag/v1.3.5"));

        // A clean release to a development build: the page only, with the reason.
        m_team.reset();
        m_answers.insert(compatURL, {nullptr, 200, "{\"dataFormat\":1}"});
        m_desktop.answer(secondButton);
        items->checkForUpdatesClicked();
        alert = m_desktop.alerts.last();
        QCOMPARE(alert.buttons, (QStringList{"查看发布页面", "稍后"}));
        QVERIFY(alert.informative.endsWith(QStringLiteral("这一份不是正式发布的版本，不能自动更新。")));

        // The same release to a signed copy that may replace itself: offered for installation.
        m_team = QStringLiteral("team");
        // With the install button in front, "later" moves from second to third place. Choosing it
        // keeps the test from starting a download.
        m_desktop.answer(thirdButton);
        // The same items object refused to install a moment ago. It offers it now because the team
        // identifier is asked for again and not remembered from the earlier offer.
        items->updateItemClicked();
        alert = m_desktop.alerts.last();
        QCOMPARE(alert.buttons, (QStringList{"下载并安装", "查看发布页面", "稍后"}));
        QCOMPARE(alert.informative, QStringLiteral("你现在使用的是 1.3.0。"));
        QCOMPARE(alert.style, AlertStyle::informational);
        QVERIFY(m_desktop.unexpected.isEmpty());
    }
};

QTEST_MAIN(UpdateItemsTest)
#include "UpdateItemsTest.moc"
