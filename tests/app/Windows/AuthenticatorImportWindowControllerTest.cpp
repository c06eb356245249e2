/*
 * Drives the authenticator import window by clicks, keys, drops and clipboard text, and checks the
 * rows, messages and alerts it shows and the accounts that end up in the store. A test usually
 * builds a Fixture, feeds codes in through the paste button, the file panel, a drop or the model,
 * then reads the rows back from the widgets. Widgets are found by object name, so those names are
 * part of the contract with the window. An answer for the closing alert is scripted before a
 * successful import is started. The alert itself, like the removal of a closed window, arrives
 * through the event loop, which is why such checks wait for it.
 */
#include "Windows/AuthenticatorImportWindowController.h"

#include "accounts/AccountStore.h"
#include "storage/AccountsFile.h"

#include "AuthenticatorImportTestSupport.h"
#include "ScriptedDesktop.h"

#include <QApplication>
#include <QCheckBox>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

using namespace corvane;
using namespace corvane::testing;

namespace {

// Colours are compared exactly, so the window has to paint errors and warnings with precisely
// these values.
const QColor red(0xD7, 0x26, 0x26);
const QColor orange(0xD9, 0x6A, 0x00);

// The three links carry different secrets. An account is recognised by its secret, so sharing one
// would turn new accounts into known ones in the tests that import all three.
const QString mailLink = otpauthLink(QStringLiteral("Mail"), hello);
const QString bankLink = otpauthLink(QStringLiteral("Bank"), digits);
const QString shopLink = otpauthLink(QStringLiteral("Shop"), letters);

// One candidate's row as the user sees it.
struct RowView {
    // The pointers belong to the window and are only good while it keeps this row; after a change
    // that rebuilds the rows, call rows() again.
    QCheckBox* selected;
    QLineEdit* name;
    QLabel* details;
    QLabel* status;
};

// The colour the text is drawn in.
QColor textColour(const QWidget* widget) {
    // Going through the widget's own role covers both ways to colour a label: another role from
    // the same palette, or a changed palette entry.
    return widget->palette().color(widget->foregroundRole());
}

// The window over a store in a temporary data directory, presented, with what onImported saw.
struct Fixture {
    // The desktop and the store are handed to the controller, so they are declared before it:
    // members are destroyed in reverse order, and the controller has to go first.
    ScriptedDesktop desktop;
    TemporaryStore data;
    ImageFolder images;
    std::unique_ptr<AuthenticatorImportWindowController> controller;
    // Counts the calls of onImported. The callback captures this, so a Fixture has to stay where
    // it was built.
    int imported = 0;

    explicit Fixture(const QList<ImportEntry>& stored = {}) {
        // Stored accounts go in before present(), so the session finds them when it compares
        // candidates.
        for (const auto& [name, url] : stored)
            data.store->add(name, url);
        controller =
            std::make_unique<AuthenticatorImportWindowController>(desktop, *data.store, [this] { ++imported; });
        controller->present();
    }

    // Ends the test program when the widget is missing, so callers can use the result unchecked.
    // The window must exist: once a closed window has been cleared, window() is null until the
    // next present().
    template <typename T> T* find(const char* name) const {
        T* widget = controller->window()->findChild<T*>(QLatin1String(name));
        if (!widget)
            qFatal("no widget named %s", name);
        return widget;
    }
    QPushButton* button(const char* name) const { return find<QPushButton>(name); }
    QLabel* label(const char* name) const { return find<QLabel>(name); }
    // Asks whether the widget would be visible if the window were, so the answer does not depend
    // on the window system having shown it yet.
    bool shows(const QWidget* widget) const { return widget->isVisibleTo(controller->window()); }
    void click(const char* name) const { QTest::mouseClick(button(name), Qt::LeftButton); }

    // Reads the rows afresh at each call, in the order of the window's child widgets; the tests
    // index them as the order in which the codes were read. Unlike find(), a missing part comes
    // back as a null pointer.
    QList<RowView> rows() const {
        QList<RowView> rows;
        for (QWidget* row : controller->window()->findChildren<QWidget*>(QStringLiteral("candidate"))) {
            rows.append({row->findChild<QCheckBox*>("selected"), row->findChild<QLineEdit*>("name"),
                         row->findChild<QLabel*>("details"), row->findChild<QLabel*>("status")});
        }
        return rows;
    }
    QStringList batchLines() const {
        QStringList lines;
        for (QLabel* line : controller->window()->findChildren<QLabel*>(QStringLiteral("batch")))
            lines.append(line->text());
        return lines;
    }

    // Takes the user's path, clipboard first and then the button. Links are separated by line
    // breaks, one candidate for each.
    void pasteText(const QString& text) {
        QGuiApplication::clipboard()->setText(text);
        click("paste");
    }

    // Sends a drag of the data over the drop zone and drops it there; answers whether the zone took the drop.
    bool dropOnZone(const QMimeData& mime, Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction) {
        // Qt passes a drop on to the widget that accepted the drag's enter event, so the enter has
        // to be sent first. If the zone refuses it, the drop stays unaccepted, which is how it was
        // constructed.
        QWidget* zone = find<QWidget>("dropZone");
        const QPointF centre = QPointF(zone->rect().center());
        QDragEnterEvent enter(centre.toPoint(), actions, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(zone, &enter);
        QDropEvent drop(centre, actions, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(zone, &drop);
        // Being accepted is not enough: a drop reported as a move would tell the source program
        // that it may remove its original.
        return drop.isAccepted() && drop.dropAction() == Qt::CopyAction;
    }
};

} // namespace

class AuthenticatorImportWindowControllerTest : public QObject {
    Q_OBJECT

private slots:
    // The clipboard outlives a Fixture, so it is emptied before each test and each data row;
    // otherwise one could paste what an earlier one left behind.
    void init() { QGuiApplication::clipboard()->clear(); }

    void theWindowOpensEmpty() {
        Fixture f;
        QWidget* window = f.controller->window();
        QCOMPARE(window->windowTitle(), QStringLiteral("从其他验证器导入"));
        // A fixed-size window would have both widths equal, so a larger maximum shows that this
        // one can be resized.
        QVERIFY(window->maximumWidth() > window->minimumWidth());
        QVERIFY(window->minimumWidth() >= 600 && window->minimumHeight() >= 480);
        QCOMPARE(f.label("header")->text(),
                 QStringLiteral("支持 Google Authenticator「转移账号」生成的二维码，以及 otpauth:// 链接。"
                                "Microsoft Authenticator 和 Authy 无法导出账号。安卓版 Google Authenticator "
                                "不能截图，可以用另一台设备拍下二维码，再传到这台电脑。"));
        QCOMPARE(f.label("dropHint")->text(), QStringLiteral("把二维码图片拖到这里"));
        QCOMPARE(f.button("chooseImages")->text(), QStringLiteral("选择图片…"));
        QCOMPARE(f.button("paste")->text(), QStringLiteral("粘贴"));
        QCOMPARE(f.button("cancel")->text(), QStringLiteral("取消"));
        QCOMPARE(f.button("import")->text(), QStringLiteral("导入 0 个账号"));
        // The default button is what Return triggers, also from within a name field;
        // returnImportsAndEscapeCancels relies on it.
        QVERIFY(f.button("import")->isDefault());
        QVERIFY(!f.button("import")->isEnabled());
        // label() has already established that the widget exists, so this checks that it is hidden
        // and not that it is absent.
        QVERIFY(!f.shows(f.label("message")));
        QVERIFY(!f.shows(f.label("nameIssue")));
        QVERIFY(!f.shows(f.find<QScrollArea>("candidates")));
        QVERIFY(f.batchLines().isEmpty());
        QVERIFY(f.controller->model());
        QVERIFY(f.desktop.unexpected.isEmpty());
    }

    void eachRowShowsItsCandidatesState() {
        Fixture f({{QStringLiteral("Stored"), otpauthLink(QStringLiteral("Stored"), hello)}});
        // In row order: a stored secret under another name, a new secret under a stored name, a
        // counter-based account, and a new one. The first two together show that the secret
        // decides whether an account exists, while a clash of names only leads to a rename.
        f.pasteText(otpauthLink(QStringLiteral("Old%20phone"), hello) + "\n" +
                    otpauthLink(QStringLiteral("Stored"), digits) + "\n" +
                    transferCode({{transfer1.bytes, "counter", "Acme", 0, 0, 1}}) + "\n" +
                    otpauthLink(QStringLiteral("Fresh"), letters) + "&issuer=Acme&digits=8");

        const QList<RowView> rows = f.rows();
        QCOMPARE(rows.size(), 4);
        // A stored account: the stored name in orange, unticked, still tickable.
        QCOMPARE(rows[0].name->text(), QStringLiteral("Old phone"));
        // The text gives the name the account has in the store, not the one in the link, so the
        // user can find it there.
        QCOMPARE(rows[0].status->text(), QStringLiteral("已存在：Stored"));
        QCOMPARE(textColour(rows[0].status), orange);
        QVERIFY(!rows[0].selected->isChecked());
        QVERIFY(rows[0].selected->isEnabled());
        // A taken name: the variant, and the name first proposed in orange.
        QCOMPARE(rows[1].name->text(), QStringLiteral("Stored (2)"));
        QCOMPARE(rows[1].status->text(), QStringLiteral("已改名（「Stored」已被使用）"));
        QCOMPARE(textColour(rows[1].status), orange);
        QVERIFY(rows[1].selected->isChecked());
        QCOMPARE(rows[1].details->text(), QStringLiteral("SHA1 · 6 位 · 30 秒"));
        // Counter-based: in red, nothing to tick or name.
        QCOMPARE(rows[2].name->text(), QStringLiteral("Acme:counter"));
        QCOMPARE(rows[2].status->text(), QStringLiteral("不支持"));
        QCOMPARE(textColour(rows[2].status), red);
        QVERIFY(!rows[2].selected->isEnabled());
        QVERIFY(!rows[2].name->isEnabled());
        QCOMPARE(rows[2].details->text(), QStringLiteral("Acme · 按次数计数的验证码（HOTP），暂不支持"));
        // New: in the secondary colour, issuer and summary below the name.
        QCOMPARE(rows[3].status->text(), QStringLiteral("新账号"));
        // Taken from the window's palette, so it follows the desktop's theme, unlike the fixed red
        // and orange.
        const QColor secondary = f.controller->window()->palette().color(QPalette::PlaceholderText);
        QCOMPARE(textColour(rows[3].status), secondary);
        QCOMPARE(textColour(rows[0].details), secondary);
        // The digits=8 appended to the link shows up here, against the 6 in row 1, and the issuer
        // is put in front.
        QCOMPARE(rows[3].details->text(), QStringLiteral("Acme · SHA1 · 8 位 · 30 秒"));
        QCOMPARE(rows[3].name->placeholderText(), QStringLiteral("名称"));

        // The button counts the ticked rows only.
        QCOMPARE(f.button("import")->text(), QStringLiteral("导入 2 个账号"));
        QVERIFY(f.button("import")->isEnabled());
        // Rows 1 and 3 start ticked, which makes 2; ticking the stored account in row 0 makes 3.
        QTest::mouseClick(rows[0].selected, Qt::LeftButton);
        QCOMPARE(f.button("import")->text(), QStringLiteral("导入 3 个账号"));
        // The box is disabled, so the click changes neither it nor the count.
        QTest::mouseClick(rows[2].selected, Qt::LeftButton);
        QVERIFY(!rows[2].selected->isChecked());
        QCOMPARE(f.button("import")->text(), QStringLiteral("导入 3 个账号"));

        // The message counts everything that was read, including the stored and the unsupported
        // account, so it says 4 while the button says 3.
        QCOMPARE(f.label("message")->text(), QStringLiteral("读到 4 个账号。"));
        QVERIFY(textColour(f.label("message")) != red);
    }

    void nameIssuesHoldTheImportBack() {
        Fixture f;
        f.pasteText(mailLink + "\n" + bankLink);
        // Fetched once and used to the end of the test: the edits and ticks below must leave the
        // row widgets in place, or these pointers would dangle.
        const QList<RowView> rows = f.rows();
        QCOMPARE(rows.size(), 2);
        QLabel* issue = f.label("nameIssue");
        QPushButton* import = f.button("import");

        rows[1].name->setFocus();
        rows[1].name->selectAll();
        QTest::keyClick(rows[1].name, Qt::Key_Backspace);
        QVERIFY(f.shows(issue));
        // Rows are numbered from 1 for the user, so rows[1] is reported as row 2.
        QCOMPARE(issue->text(), QStringLiteral("第 2 行的名称为空。"));
        QCOMPARE(textColour(issue), red);
        QVERIFY(!import->isEnabled());

        // Typing goes on in the same field: the row is not rebuilt under the cursor.
        QTest::keyClicks(rows[1].name, QStringLiteral("Mail"));
        QCOMPARE(rows[1].name->text(), QStringLiteral("Mail"));
        // The store is empty here; the clash is with the candidate in row 1, so names have to be
        // unique among the ticked rows as well.
        QCOMPARE(issue->text(), QStringLiteral("第 2 行的名称「Mail」已被使用。"));
        QVERIFY(!import->isEnabled());
        QTest::keyClicks(rows[1].name, QStringLiteral(" 2"));
        QVERIFY(!f.shows(issue));
        QVERIFY(import->isEnabled());

        rows[0].name->selectAll();
        // A name made only of spaces counts as empty.
        QTest::keyClicks(rows[0].name, QStringLiteral("   "));
        QCOMPARE(issue->text(), QStringLiteral("第 1 行的名称为空。"));
        QVERIFY(!import->isEnabled());
        // Unticking the row with the blank name lets the other one go.
        QTest::mouseClick(rows[0].selected, Qt::LeftButton);
        QVERIFY(!f.shows(issue));
        QVERIFY(import->isEnabled());
        QCOMPARE(import->text(), QStringLiteral("导入 1 个账号"));

        f.desktop.answer(firstButton);
        f.click("import");
        // The edited name is the one stored, and the unticked account is left out.
        QCOMPARE(f.data.names(), QStringList{"Mail 2"});
    }

    // Two independent conditions in all four combinations, because each adds its own line to the
    // alert and the order of the lines matters when both apply.
    void importingAddsTheTickedAccounts_data() {
        QTest::addColumn<bool>("fromFiles");
        QTest::addColumn<bool>("nameTakenMeanwhile");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("informative");
        QTest::newRow("pasted links are reported without further lines")
            << false << false << QStringLiteral("成功导入 3 条记录") << QString();
        QTest::newRow("accounts read from image files bring the warning about the images")
            << true << false << QStringLiteral("成功导入 3 条记录")
            << QStringLiteral("导入用的图片里含有密钥，用完请删除。");
        QTest::newRow("a name another window took meanwhile is counted as skipped")
            << false << true << QStringLiteral("成功导入 2 条记录") << QStringLiteral("1 条因标识已存在而跳过。");
        QTest::newRow("both lines, the skipped one first")
            << true << true << QStringLiteral("成功导入 2 条记录")
            << QStringLiteral("1 条因标识已存在而跳过。\n导入用的图片里含有密钥，用完请删除。");
    }

    void importingAddsTheTickedAccounts() {
        QFETCH(bool, fromFiles);
        QFETCH(bool, nameTakenMeanwhile);
        QFETCH(QString, message);
        QFETCH(QString, informative);
        Fixture f;
        if (fromFiles) {
            // One image with three QR codes: all of them have to be read from the single file.
            const QString path = f.images.save("export.png", {mailLink, bankLink, shopLink});
            if (path.isEmpty())
                QSKIP("the qrencode tool is needed for QR images");
            // The path is what the scripted file panel returns, so it is queued before the click
            // that opens the panel.
            f.desktop.openPanelAnswers.enqueue({path});
            f.click("chooseImages");
        } else {
            f.pasteText(mailLink + "\n" + bankLink + "\n" + shopLink);
        }
        QCOMPARE(f.rows().size(), 3);
        // Stored after the rows were built, so the candidate still carries the name Bank. The
        // secret differs, so only the name clashes; at this point the account is skipped and not
        // renamed, which leaves 3 - 1 = 2 imported.
        if (nameTakenMeanwhile)
            f.data.store->add(QStringLiteral("Bank"), otpauthLink(QStringLiteral("Bank"), quick));
        f.desktop.answer(firstButton);
        f.click("import");

        // The callback runs once per import, not once per account.
        QCOMPARE(f.imported, 1);
        QVERIFY(!f.controller->isShowing());
        QTRY_COMPARE(f.desktop.alerts.size(), 1);
        const Alert alert = f.desktop.alerts.first();
        QCOMPARE(alert.style, AlertStyle::informational);
        QCOMPARE(alert.message, message);
        QCOMPARE(alert.informative, informative);
        QVERIFY(f.desktop.unexpected.isEmpty());

        QStringList names = f.data.names();
        // The order depends on the data row: a Bank stored meanwhile comes before Mail, an
        // imported one after it.
        names.sort();
        QCOMPARE(names, (QStringList{"Bank", "Mail", "Shop"}));
        // Shop is imported last in every data row, so it is the last account with or without the
        // early Bank.
        const Account shop = f.data.store->accounts().last();
        QCOMPARE(shop.url, shopLink);
        // Opens the directory as a second store, which shows that the accounts reached the disk
        // and not only the store in memory.
        QCOMPARE(AccountsFile::openStore(f.data.directory.path())->count(), 3);
    }

    void droppingTwoImagesOfAThreeCodeExport() {
        Fixture f;
        // The last two arguments are the number of codes in the export and this code's position
        // counted from 0. Positions 0 and 2 of 3 are supplied, so the user is told that code 2 is
        // missing.
        const QString first = f.images.save(
            "1.png", {transferCode({{transfer1.bytes, "alice", "Acme"}, {transfer2.bytes, "bob", ""}}, 3, 0)});
        const QString third = f.images.save("3.png", {transferCode({{transfer3.bytes, "carol", ""}}, 3, 2)});
        if (first.isEmpty() || third.isEmpty())
            QSKIP("the qrencode tool is needed for QR images");
        QMimeData files;
        files.setUrls({QUrl::fromLocalFile(first), QUrl::fromLocalFile(third)});
        QVERIFY(f.dropOnZone(files));

        // The rows may appear only after the drop has returned, so the check waits for them.
        QTRY_COMPARE(f.rows().size(), 3);
        QCOMPARE(f.batchLines(), QStringList{"Google Authenticator 导出共 3 张二维码，还差第 2 张。"});
        // An incomplete export is only pointed out; the accounts already read can be imported.
        QCOMPARE(f.button("import")->text(), QStringLiteral("导入 3 个账号"));

        f.desktop.answer(firstButton);
        f.click("import");
        QTRY_COMPARE(f.desktop.alerts.size(), 1);
        QCOMPARE(f.desktop.alerts.first().message, QStringLiteral("成功导入 3 条记录"));
        QCOMPARE(f.desktop.alerts.first().informative, QStringLiteral("导入用的图片里含有密钥，用完请删除。"));
        QCOMPARE(f.data.names(), (QStringList{"Acme:alice", "bob", "carol"}));
    }

    void theBatchLinesFollowEveryExport() {
        Fixture f;
        // The last argument tells exports apart. Export 9 has position 1 of 2, so code 1 is
        // missing; export 3 has positions 0 and 2 of 4, so codes 2 and 4 are missing; export 5 is
        // complete with its single code. Export 3 is listed before export 9, although it was read
        // later.
        f.controller->model()->add(
            {transferCode({{transfer1.bytes, "a", ""}}, 2, 1, 9), transferCode({{transfer2.bytes, "b", ""}}, 4, 0, 3),
             transferCode({{transfer3.bytes, "c", ""}}, 4, 2, 3), transferCode({{transfer4.bytes, "d", ""}}, 1, 0, 5)});
        // Ascending by export, a one-code export never listed.
        QCOMPARE(f.batchLines(), (QStringList{"Google Authenticator 导出共 4 张二维码，还差第 2、4 张。",
                                              "Google Authenticator 导出共 2 张二维码，还差第 1 张。"}));
        // Position 0 completes export 9, although it brings an account that was already read. The
        // line then changes to say so and does not disappear.
        f.controller->model()->add({transferCode({{transfer1.bytes, "a", ""}}, 2, 0, 9)});
        QCOMPARE(f.batchLines(), (QStringList{"Google Authenticator 导出共 4 张二维码，还差第 2、4 张。",
                                              "Google Authenticator 导出的 2 张二维码都已读取。"}));
    }

    void theDropZoneTakesFilesAndImagesOnly_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("actions");
        QTest::addColumn<bool>("taken");
        // The column is an int, so the flags are converted here and turned back into
        // Qt::DropActions in the test.
        const int copyOrMove = int(Qt::CopyAction | Qt::MoveAction);
        QTest::newRow("a file is taken as a copy") << "file" << copyOrMove << true;
        QTest::newRow("an image from another program is taken") << "image" << int(Qt::CopyAction) << true;
        QTest::newRow("text is refused") << "text" << copyOrMove << false;
        // The same file as in the first row: the only difference is that the source does not offer
        // a copy.
        QTest::newRow("a file that can only be moved is refused") << "file" << int(Qt::MoveAction) << false;
    }

    void theDropZoneTakesFilesAndImagesOnly() {
        QFETCH(QString, kind);
        QFETCH(int, actions);
        QFETCH(bool, taken);
        Fixture f;
        const QString path = f.images.save("code.png", {mailLink});
        if (path.isEmpty())
            QSKIP("the qrencode tool is needed for QR images");
        QMimeData mime;
        if (kind == "file")
            mime.setUrls({QUrl::fromLocalFile(path)});
        else if (kind == "image")
            mime.setData("image/png", ImageFolder::encodedImage({mailLink}));
        else
            mime.setText(mailLink);

        QWidget* zone = f.find<QWidget>("dropZone");
        QDragEnterEvent enter(zone->rect().center(), Qt::DropActions(actions), &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(zone, &enter);
        QCOMPARE(enter.isAccepted(), taken);
        if (taken)
            QCOMPARE(enter.dropAction(), Qt::CopyAction);
        // Ends this first drag before dropOnZone starts one of its own.
        QDragLeaveEvent leave;
        QApplication::sendEvent(zone, &leave);

        QCOMPARE(f.dropOnZone(mime, Qt::DropActions(actions)), taken);
        if (taken)
            QTRY_COMPARE(f.rows().size(), 1);
        // Gives a late read the chance to add a row, so that a refused drop is not passed merely
        // because the check came too early.
        QCoreApplication::processEvents();
        QCOMPARE(f.rows().size(), taken ? 1 : 0);
    }

    void thePasteKeyReadsTheClipboardOutsideTheNameFields() {
        Fixture f;
        // Window shortcuts need the window to be the active one.
        QVERIFY(QTest::qWaitForWindowActive(f.controller->window()));
        QGuiApplication::clipboard()->setText(mailLink);
        // Focus goes to a widget that does not use the paste key itself, so the key reaches the
        // window's shortcut.
        f.button("chooseImages")->setFocus();
        QTest::keySequence(QApplication::focusWidget(), QKeySequence::Paste);
        QCOMPARE(f.rows().size(), 1);

        QLineEdit* name = f.rows().first().name;
        name->setFocus();
        name->selectAll();
        // Plain text that is no link: it can only end up in the name field. The unchanged row
        // count and message below show that the window did not read the clipboard as well.
        QGuiApplication::clipboard()->setText(QStringLiteral("Work mail"));
        QCOMPARE(QApplication::focusWidget(), name);
        QTest::keySequence(name, QKeySequence::Paste);
        QCOMPARE(name->text(), QStringLiteral("Work mail"));
        // The pasted name has to reach the model too, since the import works from the candidates.
        QCOMPARE(f.controller->model()->importer().candidates().first().name, QStringLiteral("Work mail"));
        QCOMPARE(f.rows().size(), 1);
        QCOMPARE(f.label("message")->text(), QStringLiteral("读到 1 个账号。"));

        // The window's paste command does the same as the button.
        QGuiApplication::clipboard()->setText(bankLink);
        f.controller->paste();
        QCOMPARE(f.rows().size(), 2);
    }

    void returnImportsAndEscapeCancels() {
        Fixture f;
        f.pasteText(mailLink);
        QLineEdit* name = f.rows().first().name;
        // The key goes to the name field, so this also shows that the field does not keep Escape
        // to itself.
        QTest::keyClick(name, Qt::Key_Escape);
        QVERIFY(!f.controller->isShowing());
        QCOMPARE(f.data.store->count(), 0);
        QCOMPARE(f.imported, 0);

        // Waits until the closed window is gone, so that present() builds a new one with an empty
        // session.
        QTRY_VERIFY(!f.controller->window());
        f.controller->present();
        f.pasteText(mailLink);
        f.desktop.answer(firstButton);
        // Return in a name field presses the default button, so the import runs without a click.
        QTest::keyClick(f.rows().first().name, Qt::Key_Return);
        QCOMPARE(f.imported, 1);
        QCOMPARE(f.data.names(), QStringList{"Mail"});
        QTRY_COMPARE(f.desktop.alerts.size(), 1);
    }

    void returnDoesNothingWhileTheImportIsHeldBack() {
        Fixture f;
        f.pasteText(mailLink);
        QLineEdit* name = f.rows().first().name;
        name->selectAll();
        // Deleting the selected text leaves the name empty, which disables the import button;
        // Return then has nothing to press.
        QTest::keyClick(name, Qt::Key_Delete);
        QTest::keyClick(name, Qt::Key_Return);
        // Lets queued events run first, so that a close or an alert arriving late would still be
        // caught.
        QCoreApplication::processEvents();
        QVERIFY(f.controller->isShowing());
        QCOMPARE(f.data.store->count(), 0);
        QVERIFY(f.desktop.alerts.isEmpty());
    }

    void aReopenedWindowStartsAFreshSession() {
        Fixture f;
        f.pasteText(mailLink + "\n" + bankLink);
        QCOMPARE(f.rows().size(), 2);
        // Watched, not compared by address: a new session may be allocated where the old one was.
        const QPointer<AuthenticatorImportModel> first = f.controller->model();
        f.click("cancel");
        QTRY_VERIFY(!f.controller->window());
        // The session went with the window's content.
        QTRY_VERIFY(!f.controller->model());
        // model() being null only says that the controller has let go; the QPointer shows that the
        // session object was really destroyed.
        QTRY_VERIFY(!first);

        f.data.store->add(QStringLiteral("Mail"), mailLink);
        f.controller->present();
        QVERIFY(f.controller->model());
        QVERIFY(f.rows().isEmpty());
        QVERIFY(!f.shows(f.label("message")));
        QCOMPARE(f.button("import")->text(), QStringLiteral("导入 0 个账号"));
        // The new session knows the account stored meanwhile.
        f.pasteText(mailLink);
        QCOMPARE(f.rows().first().status->text(), QStringLiteral("已存在：Mail"));
    }

    void theAddWindowsTransferCodesGoToTheOpenWindow() {
        // Built without a Fixture, which would present the window at once: here the model has to
        // be absent until present() is called.
        ScriptedDesktop desktop;
        TemporaryStore data;
        AuthenticatorImportWindowController controller(desktop, *data.store, [] {});
        QVERIFY(!controller.model());
        // As the status menu hands them on: present, then the whole list of payloads.
        controller.present();
        // The model takes transfer codes and plain links in one list, and the rows keep the order
        // of the list.
        QVERIFY(controller.model()->add({transferCode({{transfer1.bytes, "alice", "Acme"}}), shopLink}));
        const auto rows = controller.window()->findChildren<QLineEdit*>(QStringLiteral("name"));
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0]->text(), QStringLiteral("Acme:alice"));
        QCOMPARE(rows[1]->text(), QStringLiteral("Shop"));
    }

    void aFailingImportKeepsTheWindowOpenWithTheError() {
        Fixture f;
        f.pasteText(mailLink);
        // The data directory cannot take the file: a folder stands where it goes.
        QVERIFY(QDir(f.data.directory.path()).mkpath(QStringLiteral("accounts.json/in-the-way")));
        // No answer is scripted, because a failure is reported in the window's message line and
        // not by an alert.
        f.click("import");
        QCoreApplication::processEvents();

        QVERIFY(f.controller->isShowing());
        QVERIFY(f.shows(f.label("message")));
        QVERIFY(!f.label("message")->text().isEmpty());
        QCOMPARE(textColour(f.label("message")), red);
        // An account that could not be saved must not stay in the store's memory either.
        QCOMPARE(f.data.store->count(), 0);
        QCOMPARE(f.imported, 0);
        QVERIFY(f.desktop.alerts.isEmpty());
        // The candidate is kept, so the user can try again without reading the code a second time.
        QCOMPARE(f.rows().size(), 1);
    }
};

QTEST_MAIN(AuthenticatorImportWindowControllerTest)
#include "AuthenticatorImportWindowControllerTest.moc"
