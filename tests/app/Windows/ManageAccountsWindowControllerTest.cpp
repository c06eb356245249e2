/*
 * Runs the account management window against a real store in a temporary folder, with real widgets
 * and a desktop that answers alerts from a script. Each test builds a Fixture, which fills the
 * store and opens the window, then acts through clicks, keys, drops or the model and compares
 * three things: the store, the list shown and the number of change callbacks. The list follows
 * changes made elsewhere through the event loop, so after a direct change to the store it may lag
 * until events have run. Moves and edits made in the window itself show at once.
 */
#include "Windows/ManageAccountsWindowController.h"

#include "accounts/AccountStore.h"
#include "accounts/OTPAuthURL.h"
#include "settings/Settings.h"
#include "storage/AccountsFile.h"

#include "ScriptedDesktop.h"
#include "Thrown.h"

#include <QApplication>
#include <QDir>
#include <QDrag>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QWindow>

#include <memory>

using namespace corvane;

namespace {

using corvane::testing::failureOf;

// The label is the one part that varies, so a stored URL can be traced back to the account it was
// made for.
QString urlOf(const QString& name) {
    return QStringLiteral("otpauth://totp/%1?secret=JBFHX9CSUMMI2IFV&issuer=Acme").arg(name);
}

// A real store in a temporary directory holding the named accounts in order, the scripted desktop
// and the window, open, with what its change callback was told.
struct Fixture {
    // Destruction runs in reverse order of declaration: the controller goes first, then the store
    // it works on, then the folder with the store's file, and the desktop last.
    ScriptedDesktop desktop;
    QTemporaryDir directory;
    std::unique_ptr<AccountStore> store;
    std::unique_ptr<ManageAccountsWindowController> controller;
    // The hot key callback reads this on each call, so a test can switch the keys off after the
    // window has been opened.
    bool hotkeysEnabled = true;
    // Counts the change callbacks. Refused and failed edits are reported as well, so this is not
    // the number of successful changes.
    int changes = 0;

    explicit Fixture(const QStringList& names = {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"),
                                                 QStringLiteral("D")},
                     bool hotkeys = true)
        : hotkeysEnabled(hotkeys) {
        store = AccountsFile::openStore(directory.path());
        for (const QString& name : names)
            store->add(name, urlOf(name));
        // The store is filled first, so adding the starting accounts is not counted as a change
        // made in the window. The callbacks capture this, so the Fixture must not be moved.
        controller = std::make_unique<ManageAccountsWindowController>(
            desktop, *store,
            [this](qsizetype at) -> std::optional<QString> {
                // Positions count from 0 and so do the digits: position 9 gives digit 9, while
                // position 10 has no digit and thus no text.
                const std::optional<int> digit = hotkeyDigit(at);
                if (!hotkeysEnabled || !digit)
                    return std::nullopt;
                return QStringLiteral("Ctrl+Alt+Super+%1").arg(*digit);
            },
            [this] { ++changes; });
        controller->present();
    }

    // The view is asked of the controller on each call, since a closed window is destroyed and
    // present() builds another. Do not keep the view, the model or the list across a reopening.
    ManageAccountsView* view() const { return controller->view(); }
    AccountListModel& model() const { return view()->model(); }
    QTreeView* list() const { return view()->list(); }
    // Ends the test program when the widget is missing, so it cannot be used to assert that
    // something is absent.
    template <typename T = QPushButton> T* find(const char* name) const {
        T* widget = controller->window()->findChild<T*>(QLatin1String(name));
        if (!widget)
            qFatal("no widget named %s", name);
        return widget;
    }
    // Goes through QAbstractButton because the arrow buttons are tool buttons and the others are
    // push buttons. Qt ignores clicks on a disabled button, so check enabled() where that matters.
    void click(const char* button) const { QTest::mouseClick(find<QAbstractButton>(button), Qt::LeftButton); }
    bool enabled(const char* button) const { return find<QAbstractButton>(button)->isEnabled(); }

    // What the store holds, as opposed to listedNames(), which reads what the model shows.
    // Comparing the two tells whether the list has caught up.
    QStringList storedNames() const {
        QStringList names;
        for (const Account& account : store->accounts())
            names.append(account.name);
        return names;
    }
    QString rowText(int row, int column = AccountListModel::nameColumn) const {
        return model().index(row, column).data().toString();
    }
    QStringList listedNames() const {
        QStringList names;
        for (int row = 0; row < model().rowCount(); ++row)
            names.append(rowText(row));
        return names;
    }
    // In viewport coordinates and within column 0. Events sent to the window itself need this
    // point converted with inWindow().
    QPoint centreOf(int row) const { return list()->visualRect(model().index(row, 0)).center(); }
    void select(int row) const { QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, centreOf(row)); }
    // The index counts in the model's accounts, which may lag behind the store, so the name is
    // looked up there. An empty string means that nothing is selected.
    QString selectedName() const {
        const std::optional<qsizetype> index = view()->selectedIndex();
        return index ? model().accounts()[*index].name : QString();
    }
    // Where a point of the list's viewport lies in its window, for events that go through the window.
    QPoint inWindow(const QPoint& viewportPoint) const {
        return list()->viewport()->mapTo(controller->window(), viewportPoint);
    }
    QWindow* windowHandle() const { return controller->window()->windowHandle(); }

    // Null when no sheet is open. A closed sheet is hidden at once but is gone only after events
    // have run, hence the waits for null in the tests.
    EditFieldSheet* openSheet() const { return view()->sheet(); }
    // isVisibleTo() tells whether the label itself has been shown within the sheet, so text left
    // in a hidden label does not count as an error. Needs an open sheet.
    QString sheetError() const {
        auto* error = openSheet()->findChild<QLabel*>(QStringLiteral("error"));
        return error->isVisibleTo(openSheet()) ? error->text() : QString();
    }
};

} // namespace

// The class has no fields, and each test has its own Fixture with its own folder, so tests cannot
// affect one another through stored accounts.
class ManageAccountsWindowControllerTest : public QObject {
    Q_OBJECT

private slots:
    void theWindowListsTheAccountsInStoredOrder() {
        Fixture f({QStringLiteral("Mail"), QStringLiteral("Bank"), QStringLiteral("Git")});
        QCOMPARE(f.controller->window()->windowTitle(), QStringLiteral("管理认证"));
        QVERIFY(f.controller->resizable());
        QCOMPARE(f.listedNames(), (QStringList{"Mail", "Bank", "Git"}));
        QCOMPARE(f.find<QLabel>("hint")->text(),
                 QStringLiteral("拖动可调整顺序，前 10 条依次对应全局快捷键 0–9。双击可重命名，右键有更多操作。"));
        // Without a registered key the hint does not speak of keys.
        Fixture withoutKeys({QStringLiteral("Mail")}, false);
        QCOMPARE(withoutKeys.find<QLabel>("hint")->text(),
                 QStringLiteral("拖动可调整顺序。双击可重命名，右键有更多操作。"));
        QCOMPARE(f.find("rename")->text(), QStringLiteral("重命名…"));
        QCOMPARE(f.find("changeURL")->text(), QStringLiteral("修改 URL…"));
        QCOMPARE(f.find("delete")->text(), QStringLiteral("删除…"));
        QCOMPARE(f.find<QToolButton>("moveUp")->toolTip(), QStringLiteral("上移"));
        QCOMPARE(f.find<QToolButton>("moveDown")->toolTip(), QStringLiteral("下移"));
        QVERIFY(f.find("done")->isDefault());
        // Opening the window selects nothing, so the commands that need an account start out
        // disabled.
        QVERIFY(!f.view()->selectedIndex());
        QCOMPARE(f.changes, 0);
    }

    void theFirstTenRowsShowTheirHotKeys_data() {
        QTest::addColumn<bool>("hotkeysEnabled");
        QTest::newRow("with hot keys on, rows 1 to 10 name the digits 0 to 9") << true;
        QTest::newRow("with hot keys off no row names a key") << false;
    }

    void theFirstTenRowsShowTheirHotKeys() {
        QFETCH(bool, hotkeysEnabled);
        QStringList names;
        // Twelve accounts give two rows beyond the ten that have a digit.
        for (int i = 0; i < 12; ++i)
            names.append(QStringLiteral("Account %1").arg(i + 1));
        Fixture f(names);
        // Switched after the window has opened, so the column has to ask the callback when it is
        // read and not keep texts from the start.
        f.hotkeysEnabled = hotkeysEnabled;
        for (int row = 0; row < 12; ++row) {
            const QString expected =
                hotkeysEnabled && row < 10 ? QStringLiteral("Ctrl+Alt+Super+%1").arg(row) : QString();
            QCOMPARE(f.rowText(row, AccountListModel::hotkeyColumn), expected);
        }
    }

    void theButtonsFollowTheSelection() {
        Fixture f;
        for (const char* button : {"rename", "changeURL", "delete", "moveUp", "moveDown"})
            QVERIFY2(!f.enabled(button), button);

        // The first row has no neighbour above and the last row, 3, none below, so one arrow is
        // disabled at either end. Row 2 lies between and has both.
        f.select(0);
        QCOMPARE(f.selectedName(), QStringLiteral("A"));
        QVERIFY(f.enabled("rename") && f.enabled("changeURL") && f.enabled("delete"));
        QVERIFY(!f.enabled("moveUp"));
        QVERIFY(f.enabled("moveDown"));

        f.select(2);
        QVERIFY(f.enabled("moveUp") && f.enabled("moveDown"));

        f.select(3);
        QVERIFY(f.enabled("moveUp"));
        QVERIFY(!f.enabled("moveDown"));
        QCOMPARE(f.changes, 0);
    }

    void theArrowButtonsMoveTheSelectedAccountAndItsHotKeyStaysWithThePosition() {
        // Each name carries its starting row, so N9 begins at row 9, the last one with a digit.
        QStringList names;
        for (int i = 0; i < 12; ++i)
            names.append(QStringLiteral("N%1").arg(i));
        Fixture f(names);

        f.select(9);
        f.click("moveDown");
        // Seen from row 8, the four names show that N9 and N10 changed places and that their
        // neighbours stayed.
        QCOMPARE(f.storedNames().mid(8, 4), (QStringList{"N8", "N10", "N9", "N11"}));
        QCOMPARE(f.listedNames(), f.storedNames());
        QCOMPARE(f.selectedName(), QStringLiteral("N9"));
        QCOMPARE(f.view()->selectedIndex().value_or(-1), qsizetype(10));
        // The key belongs to the place: N10 took digit 9, and N9 has none any more.
        QCOMPARE(f.rowText(9, AccountListModel::hotkeyColumn), QStringLiteral("Ctrl+Alt+Super+9"));
        QCOMPARE(f.rowText(10, AccountListModel::hotkeyColumn), QString());
        QCOMPARE(f.changes, 1);

        // The last but one moved down is last, and then cannot go further.
        f.click("moveDown");
        QCOMPARE(f.storedNames().last(), QStringLiteral("N9"));
        QCOMPARE(f.view()->selectedIndex().value_or(-1), qsizetype(11));
        QVERIFY(!f.enabled("moveDown"));
        QVERIFY(f.enabled("moveUp"));

        // From row 11 back to row 10. This is the third move, and each one was reported once.
        f.click("moveUp");
        QCOMPARE(f.storedNames().mid(9), (QStringList{"N10", "N9", "N11"}));
        QCOMPARE(f.selectedName(), QStringLiteral("N9"));
        QCOMPARE(f.changes, 3);

        f.select(0);
        f.view()->moveSelection(-1); // at the top: nothing to do, not even a save
        QCOMPARE(f.storedNames().first(), QStringLiteral("N0"));
        QCOMPARE(f.changes, 3);
        QVERIFY(f.desktop.unexpected.isEmpty());
    }

    // A drop row names a gap in the list as it stands before the move, and -1 means below the last
    // row. Dragging row 0 to gap 3 takes A out of A, B, C, D and puts it after C, so it ends at
    // row 2 and not at row 3.
    void aDropMovesTheDraggedRowToTheDropPosition_data() {
        QTest::addColumn<int>("dragged");
        QTest::addColumn<int>("dropRow");
        QTest::addColumn<QStringList>("order");
        QTest::newRow("the first row dropped between the third and the fourth becomes third")
            << 0 << 3 << QStringList{"B", "C", "A", "D"};
        QTest::newRow("the last row dropped above the first becomes first")
            << 3 << 0 << QStringList{"D", "A", "B", "C"};
        QTest::newRow("a row dropped below the last row becomes last") << 1 << -1 << QStringList{"A", "C", "D", "B"};
        QTest::newRow("a row dropped right below itself stays") << 1 << 2 << QStringList{"A", "B", "C", "D"};
    }

    void aDropMovesTheDraggedRowToTheDropPosition() {
        QFETCH(int, dragged);
        QFETCH(int, dropRow);
        QFETCH(QStringList, order);
        Fixture f;
        f.select(dragged);
        const QString draggedName = f.selectedName();
        AccountListModel& model = f.model();
        // A selected row delivers an index for each of its columns. Both are passed here, and they
        // have to count as one account, not two. The caller owns the returned data, hence the
        // unique_ptr.
        std::unique_ptr<QMimeData> data(model.mimeData({model.index(dragged, 0), model.index(dragged, 1)}));
        QVERIFY(data);
        QVERIFY(model.canDropMimeData(data.get(), Qt::MoveAction, dropRow, 0, {}));
        QVERIFY(model.dropMimeData(data.get(), Qt::MoveAction, dropRow, 0, {}));

        QCOMPARE(f.storedNames(), order);
        QCOMPARE(f.listedNames(), order);
        QCOMPARE(f.selectedName(), draggedName);
        // The row dropped right below itself is reported too, although the order stays the same.
        // moveSelection() at the top edge, by contrast, reports nothing.
        QCOMPARE(f.changes, 1);
    }

    void aDropOfSomethingElseChangesNothing() {
        Fixture f;
        QMimeData text;
        // The text could pass for a row number, but the data lacks the model's own MIME type, so
        // it is refused.
        text.setText(QStringLiteral("0"));
        QVERIFY(!f.model().dropMimeData(&text, Qt::MoveAction, 0, 0, {}));
        // Accounts that are no longer listed, e.g. from a drag that began before a delete.
        QMimeData stale;
        // The payload is a list of account ids joined by commas. The first one exists and the
        // second is freshly made up: a single unknown id is enough to have the whole drop refused,
        // with no partial move.
        stale.setData(QString::fromLatin1(AccountListModel::rowsMimeType),
                      (f.store->accounts()[2].id.toString(QUuid::WithoutBraces) + QLatin1Char(',') +
                       QUuid::createUuid().toString(QUuid::WithoutBraces))
                          .toLatin1());
        QVERIFY(!f.model().dropMimeData(&stale, Qt::MoveAction, 0, 0, {}));
        QCOMPARE(f.storedNames(), (QStringList{"A", "B", "C", "D"}));
        QCOMPARE(f.changes, 0);
        // Rows refuse drops on themselves, so a drop lands between rows.
        QVERIFY(!(f.model().flags(f.model().index(1, 0)) & Qt::ItemIsDropEnabled));
        // The invalid index stands for the list itself, which has to accept drops, or no gap
        // between rows could be a target.
        QVERIFY(f.model().flags({}) & Qt::ItemIsDropEnabled);
    }

    void namesAreListedLiterally() {
        Fixture f({QStringLiteral("A"), QStringLiteral("B")});
        f.store->rename(f.store->accounts()[0].id, QStringLiteral("<b>AT&T</b>"));
        f.store->rename(f.store->accounts()[1].id, QStringLiteral("left\tright"));
        // The names were changed in the store directly, so the list learns of them through the
        // event loop. Once the first name has arrived the second is there too.
        QTRY_COMPARE(f.rowText(0), QStringLiteral("<b>AT&T</b>"));
        QCOMPARE(f.rowText(1), QStringLiteral("left right"));
        // The tool tip is HTML, so the name has to be escaped in it. Reading it back through a
        // text document gives the original characters just when that was done; otherwise the tags
        // would vanish as markup.
        QTextDocument tip;
        tip.setHtml(f.model().index(0, 0).data(Qt::ToolTipRole).toString());
        QCOMPARE(tip.toPlainText(), QStringLiteral("<b>AT&T</b>"));
    }

    void aChangeElsewhereShowsAtOnceAndMovesGoByIdentity() {
        Fixture f;
        f.select(2);
        QCOMPARE(f.selectedName(), QStringLiteral("C"));
        // The tray deletes B while the window is open.
        f.store->remove(f.store->accounts()[1].id);
        QTRY_COMPARE(f.listedNames(), (QStringList{"A", "C", "D"}));
        // C moved from row 2 to row 1 when B went, and the selection moved along with it.
        QCOMPARE(f.selectedName(), QStringLiteral("C"));
        f.click("moveUp");
        QCOMPARE(f.storedNames(), (QStringList{"C", "A", "D"}));
        QCOMPARE(f.listedNames(), f.storedNames());
        QCOMPARE(f.selectedName(), QStringLiteral("C"));

        // A drag that began before another delete carries an account that is gone: nothing else moves in its place.
        AccountListModel& model = f.model();
        // The order is C, A, D at this point, so the data holds the id of A. A is then removed
        // from the store before the drop.
        std::unique_ptr<QMimeData> data(model.mimeData({model.index(1, 0)}));
        f.store->remove(f.store->accounts()[1].id);
        model.dropMimeData(data.get(), Qt::MoveAction, 0, 0, {});
        // Had the data carried row 1 instead of an id, D would now have been moved to the top.
        QCOMPARE(f.storedNames(), (QStringList{"C", "D"}));
        QTRY_COMPARE(f.listedNames(), f.storedNames());
    }

    void aRealMouseDragMovesTheRow() {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("a real drag needs a platform that carries drags (this test runs again under Xvfb)");
        Fixture f;
        // The events below go through the native window, which has to be on the screen before it
        // can take them.
        QVERIFY(QTest::qWaitForWindowExposed(f.controller->window()));
        QWindow* window = f.windowHandle();
        const QRect third = f.list()->visualRect(f.model().index(2, 0));
        const QPoint start = f.inWindow(f.centreOf(0));
        // Just inside the lower edge of the third row: between it and the fourth.
        const QPoint target = f.inWindow(QPoint(third.center().x(), third.bottom() - 1));

        bool released = false;
        // The drag runs its own event loop from the move that starts it; it is steered from there once it has
        // begun. (A fixed delay could fire first on a loaded machine, start the drag from the steering itself and
        // never schedule the release.)
        QTimer steering;
        // Polls for the QDrag object below the list. Each tick without one does nothing, so the
        // steering cannot begin too early.
        steering.setInterval(20);
        connect(&steering, &QTimer::timeout, window, [&] {
            if (!f.list()->findChild<QDrag*>())
                return;
            steering.stop();
            // Two moves, so that the pointer travels within the target area and does not appear
            // there in a single jump.
            QTest::mouseMove(window, target - QPoint(0, 4));
            QTest::mouseMove(window, target);
            // The release is left to the event loop, which gives the drag time to handle the moves
            // first.
            QTimer::singleShot(100, window, [&] {
                QTest::mouseRelease(window, Qt::LeftButton, {}, target);
                released = true;
            });
        });
        steering.start();
        // The press and a move of 2 pixels come first, then a move well beyond the drag threshold:
        // for a start distance of 10 it ends 24 pixels below the start. The timer must already be
        // running, as the last move may not return until the drag has ended.
        QTest::mousePress(window, Qt::LeftButton, {}, start);
        QTest::mouseMove(window, start + QPoint(0, 2));
        QTest::mouseMove(window, start + QPoint(0, 2 * QApplication::startDragDistance() + 4));
        QTRY_VERIFY(released);

        QTRY_COMPARE(f.storedNames(), (QStringList{"B", "C", "A", "D"}));
        QCOMPARE(f.listedNames(), f.storedNames());
        QCOMPARE(f.selectedName(), QStringLiteral("A"));
        QCOMPARE(f.changes, 1);
        QVERIFY(f.desktop.unexpected.isEmpty());
    }

    void doubleClickOpensTheRenameSheetAndReturnSaves() {
        Fixture f;
        QVERIFY(QTest::qWaitForWindowExposed(f.controller->window()));
        // Sent through the window, so the double click takes the way of real input down to the
        // row.
        QTest::mouseDClick(f.windowHandle(), Qt::LeftButton, {}, f.inWindow(f.centreOf(1)));
        EditFieldSheet* sheet = f.openSheet();
        QVERIFY(sheet);
        QVERIFY(sheet->isVisible());
        QCOMPARE(sheet->windowModality(), Qt::WindowModal);
        QCOMPARE(sheet->field(), EditFieldSheet::Field::name);
        QCOMPARE(sheet->findChild<QLabel*>(QStringLiteral("heading"))->text(), QStringLiteral("重命名"));
        auto* field = sheet->findChild<QLineEdit*>(QStringLiteral("text"));
        QCOMPARE(field->text(), QStringLiteral("B"));
        QCOMPARE(field->accessibleName(), QStringLiteral("标识"));

        field->clear();
        // The surrounding spaces are typed on purpose: the name has to be stored as "Bank".
        QTest::keyClicks(field, QStringLiteral("  Bank "));
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(f.storedNames(), (QStringList{"A", "Bank", "C", "D"}));
        QCOMPARE(f.listedNames(), f.storedNames());
        QCOMPARE(f.changes, 1);
        QVERIFY(!sheet->isVisible());
        QTRY_VERIFY(!f.openSheet());
        QVERIFY(f.controller->isShowing());
        QVERIFY(f.desktop.alerts.isEmpty());
    }

    void aRefusedNameStaysInTheSheet_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("error");
        QTest::newRow("a name another account has")
            << QStringLiteral("C") << QStringLiteral("已存在名为「C」的记录，请换一个标识。");
        // Three spaces are not empty as typed, but nothing is left of them after trimming, so they
        // are refused like an empty name.
        QTest::newRow("a blank name") << QStringLiteral("   ") << QStringLiteral("标识不能为空。");
    }

    void aRefusedNameStaysInTheSheet() {
        QFETCH(QString, name);
        QFETCH(QString, error);
        Fixture f;
        f.select(1);
        f.click("rename");
        EditFieldSheet* sheet = f.openSheet();
        QVERIFY(sheet);
        auto* field = sheet->findChild<QLineEdit*>(QStringLiteral("text"));
        field->setText(name);
        QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("save")), Qt::LeftButton);

        // The refusal is shown within the click, without a wait, and the sheet stays open with the
        // same object.
        QCOMPARE(f.sheetError(), error);
        QVERIFY(sheet->isVisible());
        QCOMPARE(f.openSheet(), sheet);
        // The store's state was reported all the same; the message is the sheet's, not an alert.
        QCOMPARE(f.changes, 1);
        // Gives a queued alert the chance to appear. Without this pass the next check would hold
        // even if one were on its way.
        QCoreApplication::processEvents();
        QVERIFY(f.desktop.alerts.isEmpty());
        QVERIFY(!f.model().errorMessage());

        QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("cancel")), Qt::LeftButton);
        QVERIFY(!sheet->isVisible());
        QTRY_VERIFY(!f.openSheet());
        QCOMPARE(f.storedNames(), (QStringList{"A", "B", "C", "D"}));
        QCoreApplication::processEvents();
        QVERIFY(f.desktop.alerts.isEmpty());
        QCOMPARE(f.selectedName(), QStringLiteral("B"));
    }

    void theURLSheetSavesAValidURL() {
        Fixture f;
        f.select(2);
        f.click("changeURL");
        EditFieldSheet* sheet = f.openSheet();
        QVERIFY(sheet);
        QCOMPARE(sheet->field(), EditFieldSheet::Field::url);
        QCOMPARE(sheet->findChild<QLabel*>(QStringLiteral("heading"))->text(), QStringLiteral("修改 OTPAuth URL"));
        QCOMPARE(sheet->findChild<QLabel*>(QStringLiteral("note"))->text(),
                 QStringLiteral("仅在服务端重新绑定 MFA 后需要修改。"));
        auto* field = sheet->findChild<QPlainTextEdit*>(QStringLiteral("text"));
        QCOMPARE(field->toPlainText(), urlOf(QStringLiteral("C")));
        QCOMPARE(field->placeholderText(), QStringLiteral("otpauth://totp/..."));

        // The digit 1 is not in the Base32 alphabet, which has the letters and 2 to 7, so this
        // secret cannot be decoded.
        const QString invalid = QStringLiteral("otpauth://totp/C?secret=1");
        field->setPlainText(invalid);
        QTest::keyClick(field, Qt::Key_Return);
        // The expected text is taken from the parser itself, so the test does not break when the
        // wording changes. The next check rules out that both are empty.
        QCOMPARE(f.sheetError(), failureOf([&] { OTPAuthURL::parse(invalid); }));
        QVERIFY(!f.sheetError().isEmpty());
        QVERIFY(sheet->isVisible());
        // Return saved; it did not start a new line.
        QCOMPARE(field->toPlainText(), invalid);

        const QString replacement = QStringLiteral("otpauth://totp/C?secret=GEZDGNBVGY3TQOJQ&issuer=Other");
        // Typing replaces the selected text, and the leading space checks that the URL is trimmed
        // before it is stored.
        field->selectAll();
        QTest::keyClicks(field, QStringLiteral(" ") + replacement);
        // Enter on the keypad is a key of its own in Qt, apart from Return, so both have to save.
        QTest::keyClick(field, Qt::Key_Enter);
        QVERIFY(!sheet->isVisible());
        QCOMPARE(f.store->accounts()[2].url, replacement);
        QCOMPARE(f.store->accounts()[2].name, QStringLiteral("C"));
        // One report for the refused URL and one for the saved one.
        QCOMPARE(f.changes, 2);
        QVERIFY(f.desktop.alerts.isEmpty());
    }

    void escapeCancelsEitherSheet_data() {
        QTest::addColumn<bool>("url");
        QTest::newRow("the rename sheet") << false;
        QTest::newRow("the URL sheet") << true;
    }

    void escapeCancelsEitherSheet() {
        QFETCH(bool, url);
        Fixture f;
        f.select(0);
        f.click(url ? "changeURL" : "rename");
        EditFieldSheet* sheet = f.openSheet();
        QVERIFY(sheet);
        // Fetched as a plain QWidget because the field is a line edit in one sheet and a
        // multi-line edit in the other.
        QWidget* field = sheet->findChild<QWidget*>(QStringLiteral("text"));
        QTest::keyClicks(field, QStringLiteral("xyz"));
        QTest::keyClick(field, Qt::Key_Escape);
        QVERIFY(!sheet->isVisible());
        QTRY_VERIFY(!f.openSheet());
        // Compares the whole account, so neither the name nor the URL may have taken up the typed
        // letters.
        QCOMPARE(f.store->accounts()[0], (Account{f.store->accounts()[0].id, "A", urlOf("A")}));
        QCOMPARE(f.changes, 0);
        // The window itself stays open.
        QVERIFY(f.controller->isShowing());
    }

    void theContextMenuWorksOnTheClickedRow() {
        Fixture f;
        QVERIFY(QTest::qWaitForWindowExposed(f.controller->window()));
        f.select(0);
        QStringList titles;
        // Scheduled before the click, so that it runs from the event loop while the menu is open,
        // even if the menu holds up the click until it closes. If no menu appears, titles stays
        // empty and the wait below fails.
        QTimer::singleShot(0, f.controller->window(), [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            for (QAction* action : menu->actions())
                titles.append(action->isSeparator() ? QStringLiteral("-") : action->text());
            // Index 1 is the command that changes the URL. Row 0 is selected and row 2 is clicked,
            // so the account of the sheet shows which of the two the menu used.
            menu->actions().at(1)->trigger();
            menu->close();
        });
        QTest::mouseClick(f.windowHandle(), Qt::RightButton, {}, f.inWindow(f.centreOf(2)));
        QTRY_VERIFY(!titles.isEmpty());
        QCOMPARE(titles, (QStringList{"重命名…", "修改 URL…", "显示二维码…", "-", "删除…"}));
        // The command ran on the row that was clicked, not on the selected one.
        QTRY_VERIFY(f.openSheet());
        QCOMPARE(f.openSheet()->field(), EditFieldSheet::Field::url);
        QCOMPARE(f.openSheet()->accountId(), f.store->accounts()[2].id);
        f.openSheet()->reject();
    }

    void rightClickingEmptySpaceOffersNoMenu() {
        Fixture f({QStringLiteral("A")});
        QVERIFY(QTest::qWaitForWindowExposed(f.controller->window()));
        // Near the lower edge of the viewport, where a list with one row has nothing. The check on
        // the next line makes sure of that, so the test does not pass or fail over a wrong spot.
        const QPoint below(10, f.list()->viewport()->height() - 5);
        QVERIFY(!f.list()->indexAt(below).isValid());
        QVERIFY(!f.view()->makeContextMenu(below));
        QTest::mouseClick(f.windowHandle(), Qt::RightButton, {}, f.inWindow(below));
        QCoreApplication::processEvents();
        QVERIFY(!QApplication::activePopupWidget());
        QVERIFY(!f.view()->findChild<QMenu*>());
    }

    void deletingAsksFirst_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<int>("changes");
        QTest::newRow("cancelled, the account stays") << secondButton << QStringList{"A", "B", "C", "D"} << 0;
        QTest::newRow("confirmed, the account goes") << firstButton << QStringList{"A", "C", "D"} << 1;
    }

    void deletingAsksFirst() {
        QFETCH(int, answer);
        QFETCH(QStringList, names);
        QFETCH(int, changes);
        Fixture f;
        f.select(1);
        // Has to be queued before the click, because the confirmation is asked and answered within
        // it.
        f.desktop.answer(answer);
        f.click("delete");
        QCOMPARE(f.desktop.alerts.size(), 1);
        const Alert confirmation = f.desktop.alerts.first();
        QCOMPARE(confirmation.message, QStringLiteral("删除「B」？"));
        QCOMPARE(confirmation.informative, QStringLiteral("删除后无法恢复，建议先导出备份。"));
        QCOMPARE(confirmation.buttons, (QStringList{"删除", "取消"}));
        QCOMPARE(f.storedNames(), names);
        QCOMPARE(f.listedNames(), names);
        QCOMPARE(f.changes, changes);
        // Lets queued work run and then counts again: neither answer may lead to a second alert.
        QCoreApplication::processEvents();
        QCOMPARE(f.desktop.alerts.size(), 1);
        QVERIFY(f.desktop.unexpected.isEmpty());
        // A deleted selection leaves nothing selected.
        QCOMPARE(f.enabled("delete"), answer != firstButton);
    }

    void deletingAnAccountRemovedMeanwhileShowsTheError() {
        Fixture f;
        f.select(1);
        f.store->remove(f.store->accounts()[1].id); // by another window
        // The list still shows B, because no events have run since the removal. That leaves the
        // stale row that the delete is about to hit.
        QCOMPARE(f.listedNames(), (QStringList{"A", "B", "C", "D"}));
        // Two answers: the first confirms the deletion, the second closes the error alert that
        // follows it.
        f.desktop.answer(firstButton);
        f.desktop.answer(firstButton);
        f.click("delete");
        // The failed delete brings the list up to date within the click, although the account was
        // removed by someone else. The attempt is reported once.
        QCOMPARE(f.listedNames(), (QStringList{"A", "C", "D"}));
        QCOMPARE(f.changes, 1);
        QTRY_COMPARE(f.desktop.alerts.size(), 2);
        const Alert error = f.desktop.alerts.last();
        QCOMPARE(error.message, QStringLiteral("出错了"));
        QCOMPARE(error.informative, QStringLiteral("记录不存在，可能已被删除。"));
        QCOMPARE(error.buttons, QStringList{QStringLiteral("好")});
        QVERIFY(!f.model().errorMessage());
        QVERIFY(!f.view()->selectedIndex());
        // A further pass shows that the error is reported just once and not again from the event
        // loop.
        QCoreApplication::processEvents();
        QCOMPARE(f.desktop.alerts.size(), 2);
    }

    void aStoreThatCannotSaveShowsTheErrorAndKeepsItsOrder() {
        Fixture f;
        f.select(0);
        // Without its folder the accounts file cannot be written.
        QVERIFY(QDir(f.directory.path()).removeRecursively());
        // This answers the error alert, which comes after the click has returned. Moving itself
        // asks nothing.
        f.desktop.answer(firstButton);
        f.click("moveDown");
        // The store has to take its own order back when saving fails, or memory and file would
        // differ until the next save.
        QCOMPARE(f.storedNames(), (QStringList{"A", "B", "C", "D"}));
        QCOMPARE(f.listedNames(), f.storedNames());
        QCOMPARE(f.selectedName(), QStringLiteral("A"));
        QCOMPARE(f.changes, 1);
        QTRY_COMPARE(f.desktop.alerts.size(), 1);
        QCOMPARE(f.desktop.alerts.first().message, QStringLiteral("出错了"));
        QVERIFY(f.desktop.alerts.first().informative.contains(QStringLiteral("accounts.json")));
    }

    void doneClosesAndAReopenedWindowStartsFromTheStore() {
        Fixture f;
        f.select(2);
        // The key is pressed in the list and not on the button, so it has to reach the default
        // button from there.
        QTest::keyClick(f.list(), Qt::Key_Return);
        QVERIFY(!f.controller->isShowing());
        QTRY_VERIFY(!f.controller->window());

        // Added while there is no window, so the reopened one can know of E only by reading the
        // store anew. The earlier selection of C is not restored.
        f.store->add(QStringLiteral("E"), urlOf(QStringLiteral("E")));
        f.controller->present();
        QCOMPARE(f.listedNames(), (QStringList{"A", "B", "C", "D", "E"}));
        QVERIFY(!f.view()->selectedIndex());
        QVERIFY(!f.enabled("delete"));
        f.click("done");
        QVERIFY(!f.controller->isShowing());
        QCOMPARE(f.changes, 0);
    }
};

QTEST_MAIN(ManageAccountsWindowControllerTest)
#include "ManageAccountsWindowControllerTest.moc"
