/*
 * Runs the window that offers an older version's account changes for import, together with the
 * menu commands that find and settle those changes. All tests but the last build a Fixture from
 * three inputs: the recorded baseline, the present content of cv.secrets and the account names in
 * the store. check() compares them and opens the window from the event loop; clicks then change
 * the store, the baseline on disk or neither. Answers to alerts have to be queued on the scripted
 * desktop before the click that leads to them. Results that arrive after the click has returned
 * are awaited with the QTRY macros.
 */
#include "Windows/LegacyChangesWindowController.h"
#include "LegacyChangesCommands.h"

#include "accounts/AccountStore.h"
#include "data/LegacyBaseline.h"
#include "data/LegacyData.h"
#include "storage/AccountsFile.h"

#include "ScriptedDesktop.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace corvane;

namespace {

// Secret and issuer are the same for every name, so two results differ just in the label:
// urlOf("B") and urlOf("B2") are different strings, which is how a changed URL is staged. The name
// goes in without percent-encoding, so entries such as "New & Shiny" are given a plain label of
// their own.
QString urlOf(const QString& secretName) {
    return QStringLiteral("otpauth://totp/%1?secret=JBFHX9CSUMMI2IFV&issuer=Acme").arg(secretName);
}

// A data folder whose "cv.secrets" was migrated as baseline and then changed to legacy by the older
// version, a real store (in a folder of its own, so either can fail alone) with the given accounts,
// the scripted desktop and the commands the status menu holds.
struct Fixture {
    // Members are destroyed in reverse order of declaration: the commands go before the store and
    // the desktop they were given, and the store goes before its folder is deleted. Keep this
    // order when adding members.
    ScriptedDesktop desktop;
    QTemporaryDir data;
    QTemporaryDir accountsFolder;
    std::unique_ptr<AccountStore> store;
    std::unique_ptr<LegacyChangesCommands> commands;
    // Counts the calls of the commands' change callback. Its initialiser runs before the
    // constructor body, so the count is already 0 when the commands are created.
    int changes = 0;

    // Baseline and cv.secrets are both on disk before the commands exist, so a later check() meets
    // a finished state. Each account gets urlOf(name), so an entry with the same name and urlOf of
    // it agrees with the account. The callback captures this, so a Fixture has to stay where it
    // was constructed.
    Fixture(const LegacyDictionary& baseline, const LegacyDictionary& legacy, const QStringList& accounts) {
        store = AccountsFile::openStore(accountsFolder.path());
        for (const QString& name : accounts)
            store->add(name, urlOf(name));
        LegacyBaseline::record(baseline, data.path());
        LegacyData::writeDictionary(legacy, secretsPath());
        commands = std::make_unique<LegacyChangesCommands>(desktop, *store, data.path(), [this] { ++changes; });
    }

    QString secretsPath() const { return QDir(data.path()).filePath(QStringLiteral("cv.secrets")); }
    QString baselinePath() const { return QDir(data.path()).filePath(QLatin1String(LegacyBaseline::fileName)); }
    // Reads the file again on each call, so a test sees what was really saved and not what the
    // commands hold in memory. The load result is dereferenced unchecked: call this while the data
    // folder still exists.
    LegacyBaseline baseline() const { return *LegacyBaseline::load(data.path()); }

    // Looks for changes as the menu does at start and lets the queued window open.
    void check() {
        commands->check();
        QCoreApplication::processEvents();
    }
    LegacyChangesWindowController* controller() const { return commands->window(); }
    bool showing() const { return controller()->isShowing(); }
    // Gives null both for a missing widget and for a missing window, so that a test can assert
    // that a button is absent. Make sure that the window is showing first, or such an assertion
    // holds for the wrong reason.
    template <typename T = QPushButton> T* find(const char* name) const {
        QWidget* window = controller()->window();
        return window ? window->findChild<T*>(QLatin1String(name)) : nullptr;
    }
    // Press and release are delivered before this returns, so direct effects such as the closing
    // of the window can be checked at once, while queued ones need a QTRY macro. A missing button
    // ends the whole test program with its name instead of a null access.
    void click(const char* button) const {
        QPushButton* found = find(button);
        if (!found)
            qFatal("no button named %s", button);
        QTest::mouseClick(found, Qt::LeftButton);
    }
    // A click on the box itself; the row is wider than its text, and a click beside the text does nothing.
    static void toggle(QCheckBox* box) {
        // The style decides where the indicator lies, so the style is asked for its rectangle with
        // the state of this very box. A fixed offset would miss the indicator under a style with
        // other margins.
        QStyleOptionButton option;
        option.initFrom(box);
        const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
        QTest::mouseClick(box, Qt::LeftButton, {}, indicator.center());
    }
    // Needs an open window, as do boxTexts() and captions(): unlike find(), none of them checks
    // the window for null.
    QList<QCheckBox*> boxes() const {
        return controller()->window()->findChildren<QCheckBox*>(QStringLiteral("entry"));
    }
    QStringList boxTexts() const {
        QStringList texts;
        for (QCheckBox* box : boxes())
            texts.append(box->text());
        return texts;
    }
    QStringList captions() const {
        QStringList texts;
        for (QLabel* label : controller()->window()->findChildren<QLabel*>(QStringLiteral("caption")))
            texts.append(label->text());
        return texts;
    }
    // Asks the live store and not its file, so after a failed save it shows what the store kept in
    // memory.
    QStringList storedNames() const {
        QStringList names;
        for (const Account& account : store->accounts())
            names.append(account.name);
        return names;
    }
};

} // namespace

// QTest calls each private slot as a test of its own, and a slot ending in _data fills the table
// for the slot it is named after. The class has no fields, so the tests share nothing and can be
// run singly.
class LegacyChangesWindowControllerTest : public QObject {
    Q_OBJECT

private slots:
    void nothingChangedShowsNothing() {
        // One dictionary serves as the baseline and as the present content, so the comparison
        // comes out empty.
        const LegacyDictionary legacy{{"A", urlOf("A")}, {"B", urlOf("B")}};
        Fixture f(legacy, legacy, {"A", "B"});
        f.check();
        QVERIFY(!f.commands->changes());
        QVERIFY(!f.commands->noticeTitle());
        QVERIFY(!f.showing());
        QCOMPARE(f.changes, 0);
        QVERIFY(f.desktop.alerts.isEmpty());
    }

    // Differing from the baseline is not enough to be offered. No account is called "Copy of B",
    // but the entry's URL without its trailing whitespace is that of account B, so there is
    // nothing to import.
    void changesThatNeedNothingOnlyMoveTheBaselineOn() {
        // Added in the older version, but the account is here already (its URL differs only in spaces).
        Fixture f({{"A", urlOf("A")}}, {{"A", urlOf("A")}, {"Copy of B", urlOf("B") + QStringLiteral(" \n")}},
                  {"A", "B"});
        f.check();
        QVERIFY(!f.commands->changes());
        QVERIFY(!f.showing());
        // The entry entered the saved baseline although no window was shown and nobody decided
        // anything.
        QVERIFY(f.baseline().entries.contains(QStringLiteral("Copy of B")));
        // Found again at the next start: nothing, since the baseline has moved on.
        f.check();
        QVERIFY(!f.commands->changes());
    }

    void foundChangesOpenTheWindowOnceTheStartHasFinished() {
        // Against the baseline, A is unchanged, B has another URL, item10 and item2 are new and
        // Gone is missing. That makes four changes, the number in the notice title, of which three
        // can be imported.
        Fixture f({{"A", urlOf("A")}, {"B", urlOf("B")}, {"Gone", urlOf("Gone")}},
                  {{"A", urlOf("A")}, {"B", urlOf("B2")}, {"item10", urlOf("i10")}, {"item2", urlOf("i2")}},
                  {"A", "B", "Gone"});
        f.commands->check();
        QVERIFY(f.commands->changes());
        // check() reports the changes at once but leaves the opening to the event loop, so the
        // window may not be there yet.
        QVERIFY(!f.showing());
        QCoreApplication::processEvents();
        QVERIFY(f.showing());
        QCOMPARE(f.desktop.activations, 1);

        QCOMPARE(f.commands->noticeTitle().value_or(QString()), QStringLiteral("处理旧版本的改动（4）…"));
        QWidget* window = f.controller()->window();
        QCOMPARE(window->windowTitle(), QStringLiteral("旧版本的改动"));
        QCOMPARE(window->findChild<QLabel*>(QStringLiteral("heading"))->text(),
                 QStringLiteral("回退期间，旧版本改动过账号"));
        QCOMPARE(window->findChild<QLabel*>(QStringLiteral("intro"))->text(),
                 QStringLiteral("你回退到 Corvane 0.1.x 期间，它的数据文件 cv.secrets "
                                "有以下改动。新版本不会自动同步这些改动，请选择要导入的账号。"));
        // Numbers within names are compared by value. Plain character order would put item10
        // before item2, because 1 sorts before 2.
        QCOMPARE(f.boxTexts(), (QStringList{"B", "item2", "item10"}));
        for (QCheckBox* box : f.boxes())
            QVERIFY(box->isChecked());
        // B clashes with the account B, so it comes in under another name.
        QCOMPARE(f.captions(), (QStringList{"0.1.x 里改过 URL，将导入为「B (0.1.x)」，不会覆盖同名的现有账号",
                                            "0.1.x 里新增", "0.1.x 里新增"}));
        QVERIFY(window->findChild<QLabel*>(QStringLiteral("renameNote")));
        QCOMPARE(window->findChild<QLabel*>(QStringLiteral("removed"))->text(),
                 QStringLiteral(
                     "以下账号在 0.1.x 里被删除了，但新版本里仍然保留。如果不再需要，可以在「管理」窗口里删除：Gone"));
        QVERIFY(!window->findChild<QScrollArea*>(QStringLiteral("importScroll")));
        QVERIFY(f.find("ignore"));
        QVERIFY(f.find("later"));
        QVERIFY(f.find("import")->isDefault());
        QVERIFY(f.find("import")->isEnabled());
        // The acknowledge button belongs to the form of the window that has nothing to import.
        QVERIFY(!f.find("acknowledge"));
        QVERIFY(f.desktop.unexpected.isEmpty());
    }

    void anImportUnderItsOwnNameNeedsNoNote() {
        Fixture f({{"A", urlOf("A")}}, {{"A", urlOf("A")}, {"New & Shiny", urlOf("N")}}, {"A"});
        f.check();
        QCOMPARE(f.boxes().size(), 1);
        // A single & in a check box text marks a shortcut key and is not drawn, so a literal one
        // has to be doubled.
        QCOMPARE(f.boxes().first()->text(), QStringLiteral("New && Shiny"));
        QCOMPARE(f.captions(), QStringList{QStringLiteral("0.1.x 里新增")});
        QVERIFY(!f.controller()->window()->findChild<QLabel*>(QStringLiteral("renameNote")));
        QVERIFY(!f.controller()->window()->findChild<QLabel*>(QStringLiteral("removed")));
    }

    void onlyRemovedAccountsAreAcknowledged() {
        // B is the same on both sides while A and C are gone from the older file: two changes and
        // no import. The window therefore drops the intro, the boxes and the ignore and import
        // buttons.
        Fixture f({{"A", urlOf("A")}, {"B", urlOf("B")}, {"C", urlOf("C")}}, {{"B", urlOf("B")}}, {"A", "B", "C"});
        f.check();
        QVERIFY(f.showing());
        QCOMPARE(f.commands->noticeTitle().value_or(QString()), QStringLiteral("处理旧版本的改动（2）…"));
        QWidget* window = f.controller()->window();
        QCOMPARE(window->findChild<QLabel*>(QStringLiteral("removed"))->text(),
                 QStringLiteral(
                     "以下账号在 0.1.x 里被删除了，但新版本里仍然保留。如果不再需要，可以在「管理」窗口里删除：A、C"));
        QVERIFY(!window->findChild<QLabel*>(QStringLiteral("intro")));
        QVERIFY(f.boxes().isEmpty());
        QVERIFY(!f.find("ignore"));
        QVERIFY(!f.find("import"));
        QCOMPARE(f.find("later")->text(), QStringLiteral("稍后"));
        QCOMPARE(f.find("acknowledge")->text(), QStringLiteral("知道了"));
        QVERIFY(f.find("acknowledge")->isDefault());

        QTest::keyClick(window, Qt::Key_Return);
        QVERIFY(!f.showing());
        // The window closes with the key press, but the changes may be settled only later from the
        // event loop, hence the wait.
        QTRY_VERIFY(!f.commands->changes());
        QVERIFY(!f.commands->noticeTitle());
        // Acknowledging makes the older file's content the new baseline, so just B is left in it.
        // The store still holds A, B and C: a removal in the older version is reported and not
        // carried out.
        QCOMPARE(f.baseline().entries.keys(), QStringList{QStringLiteral("B")});
        QCOMPARE(f.storedNames(), (QStringList{"A", "B", "C"}));
        QCOMPARE(f.changes, 1);
        QVERIFY(f.desktop.alerts.isEmpty());
    }

    void aLongListScrolls_data() {
        QTest::addColumn<int>("imports");
        QTest::addColumn<bool>("scrolls");
        // Six is the largest number shown without a scroll area, so the rows of this table stand
        // on both sides of that limit.
        QTest::newRow("six imports are shown directly") << 6 << false;
        QTest::newRow("seven imports scroll") << 7 << true;
        QTest::newRow("eight imports scroll") << 8 << true;
    }

    void aLongListScrolls() {
        QFETCH(int, imports);
        QFETCH(bool, scrolls);
        LegacyDictionary legacy;
        for (int i = 0; i < imports; ++i)
            legacy.insert(QStringLiteral("Entry %1").arg(i), urlOf(QStringLiteral("E%1").arg(i)));
        // With an empty baseline and an empty store each entry counts as an addition, so the
        // number of boxes equals the number of entries.
        Fixture f({}, legacy, {});
        f.check();
        QCOMPARE(f.boxes().size(), imports);
        auto* scroll = f.controller()->window()->findChild<QScrollArea*>(QStringLiteral("importScroll"));
        QCOMPARE(scroll != nullptr, scrolls);
        if (scroll) {
            QCOMPARE(scroll->height(), 300);
            QCOMPARE(scroll->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
            for (QCheckBox* box : f.boxes())
                QVERIFY(scroll->isAncestorOf(box));
        }
    }

    void uncheckingEveryBoxDisablesTheImport() {
        Fixture f({}, {{"A", urlOf("A")}, {"B", urlOf("B")}}, {});
        f.check();
        for (QCheckBox* box : f.boxes())
            f.toggle(box);
        // The selection is a set of entry names, and the import button follows it: disabled when
        // the last name leaves, enabled again as soon as one returns.
        QVERIFY(f.controller()->view()->selected().isEmpty());
        QVERIFY(!f.find("import")->isEnabled());
        // Return reaches no disabled button.
        QTest::keyClick(f.controller()->window(), Qt::Key_Return);
        QVERIFY(f.showing());
        QVERIFY(f.commands->changes());

        f.toggle(f.boxes().last());
        QVERIFY(f.find("import")->isEnabled());
        QCOMPARE(f.controller()->view()->selected(), QSet<QString>{QStringLiteral("B")});
        QVERIFY(f.desktop.alerts.isEmpty());
    }

    void importingSomeEntriesSettlesAllOfThem() {
        Fixture f({{"A", urlOf("A")}},
                  {{"A", urlOf("A")}, {"Git", urlOf("Git")}, {"Mail", urlOf("Mail")}, {"Web", urlOf("Web")}}, {"A"});
        f.check();
        QCOMPARE(f.boxTexts(), (QStringList{"Git", "Mail", "Web"}));
        // While the window was open, an account named Git appeared: the import is worked out again.
        f.store->add(QStringLiteral("Git"), urlOf(QStringLiteral("Other")));
        // Web, the last box, is left out, so Git and Mail make up the two records in the success
        // message.
        f.toggle(f.boxes().last());
        f.desktop.answer(firstButton);
        f.click("import");

        QVERIFY(!f.showing());
        // The result is shown once the click has finished, not while its window is being taken down.
        QVERIFY(f.desktop.alerts.isEmpty());
        QTRY_COMPARE(f.desktop.alerts.size(), 1);
        QCOMPARE(f.desktop.alerts.first().message, QStringLiteral("成功导入 2 条记录"));
        QCOMPARE(f.desktop.alerts.first().style, AlertStyle::informational);
        // The account that appeared meanwhile keeps the name Git, so the imported entry gets the
        // suffix. The URL at index 2 proves that the entry from the older file went there and did
        // not replace the other account.
        QCOMPARE(f.storedNames(), (QStringList{"A", "Git", "Git (0.1.x)", "Mail"}));
        QCOMPARE(f.store->accounts()[2].url, urlOf(QStringLiteral("Git")));
        QVERIFY(!f.commands->changes());
        QVERIFY(!f.commands->noticeTitle());
        QCOMPARE(f.changes, 1);
        // The entry left out is not offered again.
        f.check();
        QVERIFY(!f.commands->changes());
        QVERIFY(!f.showing());
        QVERIFY(f.desktop.unexpected.isEmpty());
    }

    void aFailedImportKeepsTheChanges_data() {
        QTest::addColumn<bool>("baselineFails");
        QTest::addColumn<QStringList>("names");
        // The rows follow the order of the two writes: accounts first, then the baseline. If the
        // second write fails, New is already in the store; if the first one fails, neither place
        // has changed.
        QTest::newRow("the baseline cannot be written after the accounts were added")
            << true << QStringList{"A", "New"};
        QTest::newRow("the store cannot save, and the baseline stays as it was") << false << QStringList{"A"};
    }

    void aFailedImportKeepsTheChanges() {
        QFETCH(bool, baselineFails);
        QFETCH(QStringList, names);
        Fixture f({{"A", urlOf("A")}}, {{"A", urlOf("A")}, {"New", urlOf("New")}}, {"A"});
        f.check();
        // Has to be read before the folders are touched. In the row where the store fails, the
        // file is compared with these bytes afterwards.
        const QByteArray baselineBefore = [&] {
            QFile file(f.baselinePath());
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        // Without its folder nothing can be written there.
        QTemporaryDir& broken = baselineFails ? f.data : f.accountsFolder;
        QVERIFY(QDir(broken.path()).removeRecursively());
        f.desktop.answer(firstButton);
        f.click("import");

        QVERIFY(!f.showing());
        QTRY_COMPARE(f.desktop.alerts.size(), 1);
        const Alert alert = f.desktop.alerts.first();
        QCOMPARE(alert.message, QStringLiteral("导入失败"));
        QCOMPARE(alert.style, AlertStyle::warning);
        // The text has to name the file that could not be written, which tells the two failures
        // apart.
        QVERIFY2(alert.informative.contains(baselineFails ? QLatin1String(LegacyBaseline::fileName)
                                                          : QLatin1String("accounts.json")),
                 qPrintable(alert.informative));
        QCOMPARE(f.storedNames(), names);
        // The callback runs after a failed import too, in both rows, so the count is 1 even where
        // the store gained nothing.
        QCOMPARE(f.changes, 1);
        QVERIFY(f.commands->changes());
        QCOMPARE(f.commands->noticeTitle().value_or(QString()), QStringLiteral("处理旧版本的改动（1）…"));
        if (!baselineFails) {
            QFile file(f.baselinePath());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), baselineBefore);
        }
        // Still offered from the notice item.
        f.commands->present();
        // present() offers the changes found earlier without another check. In the baseline row
        // New is in the store by now and is listed all the same.
        QVERIFY(f.showing());
        QCOMPARE(f.boxTexts(), QStringList{QStringLiteral("New")});
    }

    void ignoringAsksFirst() {
        Fixture f({}, {{"A", urlOf("A")}}, {});
        f.check();
        // The second button is the cancel button. The confirmation is answered within the click,
        // so its alert is there as soon as click() returns.
        f.desktop.answer(secondButton);
        f.click("ignore");
        QCOMPARE(f.desktop.alerts.size(), 1);
        const Alert confirmation = f.desktop.alerts.first();
        QCOMPARE(confirmation.message, QStringLiteral("忽略这些改动？"));
        QCOMPARE(confirmation.informative,
                 QStringLiteral("以后不会再提示这些改动。它们仍保存在 cv.secrets 里，但运行 cleanup.sh "
                                "清理之后就无法再导入了。"));
        QCOMPARE(confirmation.buttons, (QStringList{"忽略", "取消"}));
        // Dismissed: nothing changed.
        QVERIFY(f.showing());
        QVERIFY(f.commands->changes());
        QVERIFY(f.baseline().entries.isEmpty());

        f.desktop.answer(firstButton);
        f.click("ignore");
        QVERIFY(!f.showing());
        QTRY_VERIFY(!f.commands->changes());
        // Ignoring settles the entry through the baseline alone: A is recorded there and the store
        // stays empty.
        QCOMPARE(f.baseline().entries.keys(), QStringList{QStringLiteral("A")});
        QVERIFY(f.store->accounts().isEmpty());
        QCOMPARE(f.changes, 1);
        QVERIFY(f.desktop.unexpected.isEmpty());
    }

    void laterOrEscapeOnlyCloses() {
        Fixture f({{"Gone", urlOf("Gone")}}, {{"A", urlOf("A")}, {"B", urlOf("B")}}, {"Gone"});
        f.check();
        // A is unchecked before closing so that the later check means something: had the choice
        // been kept, the reopened window would show A unchecked.
        f.toggle(f.boxes().first());
        f.click("later");
        QVERIFY(!f.showing());
        QCOMPARE(f.commands->noticeTitle().value_or(QString()), QStringLiteral("处理旧版本的改动（3）…"));

        // Reopened from the notice item: a fresh window with everything chosen again.
        QTRY_VERIFY(!f.controller()->window());
        f.commands->present();
        QVERIFY(f.showing());
        for (QCheckBox* box : f.boxes())
            QVERIFY(box->isChecked());
        // The key goes to a check box and not to the window itself, so Escape has to work with the
        // focus inside the list.
        QTest::keyClick(f.boxes().first(), Qt::Key_Escape);
        QVERIFY(!f.showing());
        QVERIFY(f.commands->changes());
        QVERIFY(f.store->accounts().size() == 1);
        QCOMPARE(f.changes, 0);
        QVERIFY(f.desktop.alerts.isEmpty());
    }

    void aFailedAcknowledgementKeepsTheChanges() {
        Fixture f({{"A", urlOf("A")}, {"B", urlOf("B")}}, {{"B", urlOf("B")}}, {"A", "B"});
        f.check();
        // Without the data folder the baseline cannot be written, and that is the one write an
        // acknowledgement needs.
        QVERIFY(QDir(f.data.path()).removeRecursively());
        f.desktop.answer(firstButton);
        f.click("acknowledge");
        QVERIFY(!f.showing());
        QTRY_COMPARE(f.desktop.alerts.size(), 1);
        QCOMPARE(f.desktop.alerts.first().message, QStringLiteral("出错了"));
        QVERIFY(f.desktop.alerts.first().informative.contains(QLatin1String(LegacyBaseline::fileName)));
        QVERIFY(f.commands->changes());
        QCOMPARE(f.commands->noticeTitle().value_or(QString()), QStringLiteral("处理旧版本的改动（1）…"));
        // Unlike a failed import, a failed acknowledgement does not run the callback.
        QCOMPARE(f.changes, 0);
    }

    void theWindowIsEmptyWhenNoChangesWait() {
        ScriptedDesktop desktop;
        int calls = 0;
        // Built without the commands, so that the supplier of changes can return an empty
        // optional. Both action callbacks raise the same counter, so a count of 0 shows that
        // neither ran.
        LegacyChangesWindowController controller(
            desktop, [] { return std::optional<LegacyChanges>(); }, [&](QSet<QString>) { ++calls; }, [&] { ++calls; });
        controller.present();
        QVERIFY(controller.isShowing());
        QVERIFY(!controller.view());
        QVERIFY(controller.window()->findChildren<QPushButton*>().isEmpty());
        QCOMPARE(calls, 0);
    }
};

// Supplies main() with a QApplication. The class with Q_OBJECT is defined in a source file, so the
// moc output has to be included below it, or its meta-object code would be missing at link time.
QTEST_MAIN(LegacyChangesWindowControllerTest)
#include "LegacyChangesWindowControllerTest.moc"
