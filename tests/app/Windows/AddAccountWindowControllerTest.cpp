/*
 * Works the add-account form through its real widgets, over an account store in memory and a
 * desktop whose open panel answers are queued in advance. Each test builds its own Fixture, which
 * opens the window at once. Text, clicks and pictures go in through the fixture's helpers, and
 * results come back from the form, the store and two callbacks: one counts added accounts, the
 * other receives migration links. A picture with an ordinary link fills the form, while one with
 * migration links alone leaves through the second callback and closes the window. After closing,
 * the window pointer is cleared with a delay, so tests wait for that before they present it again.
 */
#include "Windows/AddAccountWindowController.h"

#include "accounts/AccountStore.h"
#include "formats/QRCodeScanner.h"

#include "FormatsTestSupport.h"
#include "ScriptedDesktop.h"
#include "Thrown.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace corvane;
using namespace corvane::testing;

namespace {

const QString mailURL = QStringLiteral("otpauth://totp/Mail?secret=JBFHX9CSUMMI2IFV&issuer=Acme");
const QString bankURL = QStringLiteral("otpauth://totp/ACME%20Co:john@example.com?secret=JBFHX9CSUMMI2IFV&issuer=ACME");

class DiskFull : public Error {
public:
    QString description() const override { return QStringLiteral("disk full"); }
};

// Keeps the accounts in a list. A failing save throws before it assigns, so the stored list stays
// as it was, like a disk that refused the write.
class MemoryStorage : public AccountStorage {
public:
    QList<Account> stored;
    bool failSaves = false;

    QList<Account> load() override { return stored; }
    void save(const QList<Account>& accounts) override {
        if (failSaves)
            throw DiskFull();
        stored = accounts;
    }
};

// The accounts differ only in their name, so two links with different names give two different QR
// codes.
QString migrationLink(const QByteArray& name) {
    return migrationURL(migrationPayload({MigrationAccount{"Hello!\xDE\xAD\xBE\xEF", name, "Acme"}}));
}

// A store over memory holding one account named "Mail", the scripted desktop and the window,
// with what its callbacks received.
struct Fixture {
    ScriptedDesktop desktop;
    // Owned by the store from the fixture's constructor on. The plain pointer stays so that tests
    // can switch failSaves, and it is valid only as long as the store lives.
    MemoryStorage* storage = new MemoryStorage;
    std::unique_ptr<AccountStore> store;
    // Declared after the desktop and the store it refers to, so it is destroyed before them.
    std::unique_ptr<AddAccountWindowController> controller;
    int added = 0;
    QList<QStringList> migrationCodes;
    QTemporaryDir images;
    QString imagePath;

    Fixture() {
        // Filled before the store is built, so the store finds this account when it loads. Its
        // name is the one the duplicate test collides with.
        storage->stored = {Account{QUuid::createUuid(), QStringLiteral("Mail"), mailURL}};
        store = std::make_unique<AccountStore>(std::unique_ptr<AccountStorage>(storage));
        // The callbacks capture this, so a Fixture has to stay where it was built and must not be
        // copied or moved.
        controller = std::make_unique<AddAccountWindowController>(
            desktop, *store, [this] { ++added; }, [this](QStringList links) { migrationCodes.append(links); });
        controller->present();
    }

    // Looks the widget up on every call, because a window presented again has new widgets and a
    // kept pointer would dangle. Call it only while the window exists. A wrong name ends the whole
    // test program through qFatal, not just the current test.
    template <typename T = QLineEdit> T* find(const char* name) const {
        T* widget = controller->window()->findChild<T*>(QLatin1String(name));
        if (!widget)
            qFatal("no widget named %s", name);
        return widget;
    }
    QLineEdit* url() const { return find("url"); }
    QLineEdit* name() const { return find("name"); }
    QLabel* error() const { return find<QLabel>("error"); }
    // Asks whether the label would show if the window did, so the answer does not depend on the
    // window itself being on screen.
    bool errorShown() const { return error()->isVisibleTo(controller->window()); }
    void click(const char* button) const { QTest::mouseClick(find<QPushButton>(button), Qt::LeftButton); }

    // Saves a PNG of the texts' QR codes side by side (none: a blank picture) and scripts the
    // open panel to choose it.
    bool chooseImageOf(const QStringList& texts) {
        QList<QImage> codes;
        for (const QString& text : texts) {
            codes.append(qrImage(text));
            if (codes.last().isNull())
                return false;
        }
        imagePath = QDir(images.path()).filePath(QStringLiteral("codes.png"));
        if (!composed(codes, {200, 200}).save(imagePath, "PNG"))
            return false;
        desktop.openPanelAnswers.enqueue({imagePath});
        return true;
    }
};

} // namespace

class AddAccountWindowControllerTest : public QObject {
    Q_OBJECT

private slots:
    void theWindowShowsAnEmptyForm() {
        Fixture f;
        QCOMPARE(f.controller->window()->windowTitle(), QStringLiteral("添加认证"));
        // Equal minimum and maximum sizes mean the window cannot be resized.
        QCOMPARE(f.controller->window()->minimumSize(), f.controller->window()->maximumSize());
        QVERIFY(f.url()->text().isEmpty());
        QVERIFY(f.name()->text().isEmpty());
        QVERIFY(!f.errorShown());
        QCOMPARE(f.url()->accessibleName(), QStringLiteral("OTPAuth URL"));
        QCOMPARE(f.name()->accessibleName(), QStringLiteral("标识"));
        QCOMPARE(f.name()->placeholderText(), QStringLiteral("用于在菜单中识别此账号"));
        QCOMPARE(f.find<QPushButton>("scanImage")->text(), QStringLiteral("从二维码图片识别…"));
        QCOMPARE(f.find<QPushButton>("cancel")->text(), QStringLiteral("取消"));
        QCOMPARE(f.find<QPushButton>("add")->text(), QStringLiteral("添加"));
        QVERIFY(f.find<QPushButton>("add")->isDefault());
    }

    void aURLSuggestsTheName_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("name");
        QTest::newRow("a URL with an issuer and an account label suggests the label")
            << bankURL << QStringLiteral("ACME Co:john@example.com");
        QTest::newRow("a URL without a label suggests the issuer")
            << QStringLiteral("otpauth://totp/?secret=JBFHX9CSUMMI2IFV&issuer=Acme") << QStringLiteral("Acme");
        QTest::newRow("spaces around a pasted URL do not matter")
            << QStringLiteral("  otpauth://totp/Bank?secret=JBFHX9CSUMMI2IFV \n") << QStringLiteral("Bank");
        QTest::newRow("a URL that does not parse suggests nothing")
            << QStringLiteral("otpauth://hotp/Bank?secret=JBFHX9CSUMMI2IFV") << QString();
    }

    void aURLSuggestsTheName() {
        QFETCH(QString, url);
        QFETCH(QString, name);
        Fixture f;
        // setText emits textChanged but not textEdited, so the suggestion has to follow a change
        // made by the program as well as typing.
        f.url()->setText(url);
        QCOMPARE(f.name()->text(), name);
    }

    void anEditedNameIsNoLongerReplaced() {
        Fixture f;
        f.url()->setText(bankURL);
        QCOMPARE(f.name()->text(), QStringLiteral("ACME Co:john@example.com"));
        // Sent as key events because QLineEdit reports these, unlike setText, as the user's edits.
        // Backspace takes the "m" from ".com" and the typed text follows, which gives ".coM
        // (work)".
        QTest::keyClick(f.name(), Qt::Key_Backspace);
        QTest::keyClicks(f.name(), QStringLiteral("M (work)"));
        QCOMPARE(f.name()->text(), QStringLiteral("ACME Co:john@example.coM (work)"));

        f.url()->setText(mailURL);
        QCOMPARE(f.name()->text(), QStringLiteral("ACME Co:john@example.coM (work)"));
        f.url()->clear();
        QCOMPARE(f.name()->text(), QStringLiteral("ACME Co:john@example.coM (work)"));
    }

    void clearingTheURLClearsANameThatWasNeverEdited() {
        Fixture f;
        // Typed key by key, so the form sees many unfinished URLs on the way. Only the suggestion
        // for the complete one is checked.
        QTest::keyClicks(f.url(), mailURL);
        QCOMPARE(f.name()->text(), QStringLiteral("Mail"));
        f.url()->selectAll();
        QTest::keyClick(f.url(), Qt::Key_Delete);
        QVERIFY(f.name()->text().isEmpty());
    }

    void addingStoresTheAccountAndClosesTheWindow() {
        Fixture f;
        f.url()->setText(QStringLiteral(" ") + bankURL + QStringLiteral(" "));
        // The URL fills in a suggestion, which is cleared before the test types its own name. Both
        // texts carry outer spaces, and the account must be stored without them.
        f.name()->clear();
        QTest::keyClicks(f.name(), QStringLiteral("  Bank  "));
        f.click("add");

        QCOMPARE(f.added, 1);
        QCOMPARE(f.store->count(), 2);
        const Account account = f.store->accounts().last();
        QCOMPARE(account.name, QStringLiteral("Bank"));
        QCOMPARE(account.url, bankURL);
        QVERIFY(!f.controller->isShowing());
        // isShowing turns false at once, but the window object goes later, when the event loop
        // runs.
        QTRY_VERIFY(!f.controller->window());
        QVERIFY(f.migrationCodes.isEmpty());
        QVERIFY(f.desktop.unexpected.isEmpty());
    }

    void aFailedAddShowsTheErrorAndKeepsTheWindowOpen_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("storageFails");
        QTest::addColumn<QString>("error");
        // Three spaces count as empty, so the name is trimmed before it is checked. The URL is
        // valid here, which leaves the name as the only reason to fail.
        QTest::newRow("an empty name") << bankURL << QStringLiteral("   ") << false << QStringLiteral("标识不能为空。");
        QTest::newRow("a name that is taken")
            << bankURL << QStringLiteral("Mail") << false << QStringLiteral("已存在名为「Mail」的记录，请换一个标识。");
        // The expected text is taken from the parser's own error, so this row keeps up when its
        // wording changes.
        const QString invalid =
            failureOf<OTPAuthURLError>([] { OTPAuthURL::parse(QStringLiteral("otpauth://totp/Bank?secret=1")); });
        QTest::newRow("a URL with a bad secret")
            << QStringLiteral("otpauth://totp/Bank?secret=1") << QStringLiteral("Bank") << false << invalid;
        QTest::newRow("storage that cannot save")
            << bankURL << QStringLiteral("Bank") << true << QStringLiteral("disk full");
    }

    void aFailedAddShowsTheErrorAndKeepsTheWindowOpen() {
        QFETCH(QString, url);
        QFETCH(QString, name);
        QFETCH(bool, storageFails);
        QFETCH(QString, error);
        // Stops a row whose expected text came out empty, since that could match a label without
        // any text.
        QVERIFY(!error.isEmpty());
        Fixture f;
        f.storage->failSaves = storageFails;
        // The URL goes in first because it suggests a name, which the row's own name then
        // replaces.
        f.url()->setText(url);
        f.name()->setText(name);
        f.click("add");

        QVERIFY(f.errorShown());
        QCOMPARE(f.error()->text(), error);
        QCOMPARE(f.added, 0);
        // Still only "Mail". When saving throws, the new account must not stay behind in the store
        // either.
        QCOMPARE(f.store->count(), 1);
        // Lets a queued close run first; without this the window might still count as open only
        // because the event had not arrived.
        QCoreApplication::processEvents();
        QVERIFY(f.controller->isShowing());
        QCOMPARE(f.url()->text(), url);
    }

    void typingClearsTheError() {
        Fixture f;
        // An empty form is the quickest way to an error. It is raised twice, since typing in
        // either field has to clear it.
        f.click("add");
        QVERIFY(f.errorShown());
        QTest::keyClicks(f.name(), QStringLiteral("B"));
        QVERIFY(!f.errorShown());

        f.click("add");
        QVERIFY(f.errorShown());
        QTest::keyClicks(f.url(), QStringLiteral("o"));
        QVERIFY(!f.errorShown());
    }

    void returnAddsAndEscapeCancels() {
        Fixture f;
        f.url()->setText(bankURL);
        // Return reaches the default button, and the name is the one suggested by the URL, so
        // nothing else has to be filled in.
        QTest::keyClick(f.url(), Qt::Key_Return);
        QCOMPARE(f.added, 1);
        QVERIFY(!f.controller->isShowing());

        // Wait for the old window to go before presenting again, so that the helpers find the
        // widgets of the new form.
        QTRY_VERIFY(!f.controller->window());
        f.controller->present();
        f.url()->setText(mailURL);
        f.name()->setText(QStringLiteral("Other"));
        QTest::keyClick(f.name(), Qt::Key_Escape);
        QVERIFY(!f.controller->isShowing());
        QCOMPARE(f.added, 1);
        // "Mail" and the account added by Return. The one typed before Escape was dropped.
        QCOMPARE(f.store->count(), 2);
    }

    void aReopenedWindowStartsWithAnEmptyForm() {
        Fixture f;
        f.url()->setText(mailURL);
        f.name()->selectAll();
        QTest::keyClick(f.name(), Qt::Key_Backspace); // edited, and empty
        // Leaves three things behind for the new form to lose: a URL, a name marked as edited, and
        // a visible error.
        f.click("add");
        QVERIFY(f.errorShown());
        f.click("cancel");
        QTRY_VERIFY(!f.controller->window());

        f.controller->present();
        QVERIFY(f.url()->text().isEmpty());
        QVERIFY(f.name()->text().isEmpty());
        QVERIFY(!f.errorShown());
        // The edited name went with the old form: a new URL suggests again.
        f.url()->setText(bankURL);
        QCOMPARE(f.name()->text(), QStringLiteral("ACME Co:john@example.com"));
    }

    void theOpenPanelAsksForOneImage() {
        Fixture f;
        // An empty list is what a cancelled panel returns.
        f.desktop.openPanelAnswers.enqueue({});
        f.click("scanImage");
        QCOMPARE(f.desktop.openPanels.size(), 1);
        const OpenPanel panel = f.desktop.openPanels.first();
        QVERIFY(!panel.multipleSelection);
        QCOMPARE(panel.nameFilters.size(), 1);
        QVERIFY(panel.nameFilters.first().contains(QStringLiteral("*.png")));
        QVERIFY(panel.nameFilters.first().contains(QStringLiteral("*.jpg")));
        // Cancelled: nothing changes.
        QVERIFY(f.url()->text().isEmpty());
        QVERIFY(!f.errorShown());
        QVERIFY(f.controller->isShowing());
    }

    void aQRImageFillsTheForm_data() {
        QTest::addColumn<QStringList>("codes");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("name");
        const QString capitals = QStringLiteral("OTPAUTH://totp/Shout?secret=JBFHX9CSUMMI2IFV");
        QTest::newRow("an otpauth link goes into the form")
            << QStringList{bankURL} << bankURL << QStringLiteral("ACME Co:john@example.com");
        // The migration link comes first in the list and still loses. It is not passed to the
        // import either, as the test checks that no codes were handed over.
        QTest::newRow("an otpauth link beside a migration link wins over it")
            << QStringList{migrationLink("alice"), mailURL} << mailURL << QStringLiteral("Mail");
        // The scheme is compared without regard to case, but the text goes into the field
        // unchanged, still in capitals.
        QTest::newRow("a scheme in capital letters is taken as it was read")
            << QStringList{capitals} << capitals << QStringLiteral("Shout");
    }

    void aQRImageFillsTheForm() {
        QFETCH(QStringList, codes);
        QFETCH(QString, url);
        QFETCH(QString, name);
        Fixture f;
        if (!f.chooseImageOf(codes))
            QSKIP("the qrencode tool is needed for QR images");
        f.click("scanImage");
        QCOMPARE(f.url()->text(), url);
        QCOMPARE(f.name()->text(), name);
        QVERIFY(!f.errorShown());
        QVERIFY(f.migrationCodes.isEmpty());
        QCoreApplication::processEvents();
        QVERIFY(f.controller->isShowing());
        QVERIFY(f.desktop.unexpected.isEmpty());
    }

    void migrationLinksAloneGoToTheImportAndCloseTheWindow() {
        Fixture f;
        const QStringList links{migrationLink("alice"), migrationLink("bob")};
        if (!f.chooseImageOf(links))
            QSKIP("the qrencode tool is needed for QR images");
        f.click("scanImage");

        QCOMPARE(f.migrationCodes.size(), 1);
        QStringList handed = f.migrationCodes.first();
        // The whole list as the scanner read it, in its order.
        QCOMPARE(handed, QRCodeScanner::payloadsInImageAt(f.imagePath));
        // The order in which the scanner finds the codes is its own affair, so both lists are
        // sorted to check that each link arrived exactly once.
        handed.sort();
        QStringList expected = links;
        expected.sort();
        QCOMPARE(handed, expected);
        QVERIFY(!f.controller->isShowing());
        QTRY_VERIFY(!f.controller->window());
        QCOMPARE(f.added, 0);
    }

    void anImageWithoutAnOTPAuthCodeShowsTheError_data() {
        QTest::addColumn<QStringList>("codes");
        QTest::newRow("a picture without QR codes") << QStringList{};
        // This code is readable but holds no otpauth link, and it has to end in the same error as
        // a picture with no code.
        QTest::newRow("a QR code of a web address") << QStringList{QStringLiteral("https://example.com/")};
    }

    void anImageWithoutAnOTPAuthCodeShowsTheError() {
        QFETCH(QStringList, codes);
        Fixture f;
        if (!f.chooseImageOf(codes))
            QSKIP("the qrencode tool is needed for QR images");
        // Filled in before the scan, so the test can see that a failed one leaves the form's text
        // alone.
        f.url()->setText(mailURL);
        f.click("scanImage");
        QVERIFY(f.errorShown());
        QCOMPARE(f.error()->text(), QStringLiteral("图片中没有找到 otpauth:// 二维码。"));
        QCOMPARE(f.url()->text(), mailURL);
        QVERIFY(f.migrationCodes.isEmpty());
        QCoreApplication::processEvents();
        QVERIFY(f.controller->isShowing());
    }
};

QTEST_MAIN(AddAccountWindowControllerTest)
#include "AddAccountWindowControllerTest.moc"
