/*
 * Drives the import model through its public calls and checks what a user would notice: accounts
 * found, message, whether it counts as an error, and what happens to the clipboard and the store.
 * Material enters by pasting, image files, the file panel, a direct list of links or a drop, and
 * gathers as candidates in the model's importer until importSelected() writes them to the store.
 * The tests share the real application clipboard, so their order of copying, pasting and importing
 * matters. Tests that depend on a QR picture mostly skip when the encoder yields nothing.
 */
#include "Windows/AuthenticatorImportModel.h"

#include "accounts/AccountStore.h"
#include "accounts/OTPAuthURL.h"
#include "storage/AccountsFile.h"

#include "AuthenticatorImportTestSupport.h"
#include "ScriptedDesktop.h"
#include "Thrown.h"

#include <QTest>

using namespace corvane;
using namespace corvane::testing;

namespace {

// The same wording is expected for a line of prose, for a QR code holding a web address and for a
// refused add(), so the tests share one copy of it.
QString notAnAccount() {
    return QStringLiteral("这不是验证器账号的二维码或链接。");
}

// Takes the expected text from the parser itself, so a row using it follows the parser's wording
// instead of repeating it. The link passed in has to be one that parse() rejects.
QString otpauthError(const QString& link) {
    return failureOf<OTPAuthURLError>([&] { OTPAuthURL::parse(link); });
}

// Carries a fixed description that must reach the model's message word for word when a save fails.
class DiskFull : public Error {
public:
    QString description() const override { return QStringLiteral("disk full"); }
};

// Storage that holds the list in memory and refuses to save once told to.
class RefusingStorage : public AccountStorage {
public:
    // Starts off so that a test can fill the model first and make only a later save fail.
    bool refuse = false;
    // The list from the last save that went through.
    QList<Account> stored;

    QList<Account> load() override { return stored; }
    void save(const QList<Account>& accounts) override {
        // Throwing ahead of the assignment leaves the earlier list untouched, as a failed write
        // should.
        if (refuse)
            throw DiskFull();
        stored = accounts;
    }
};

// The model over a store in a temporary data directory, with images of QR codes made on demand.
struct Fixture {
    // The desktop and the store are declared ahead of the model, which is built on both. Members
    // are destroyed in reverse order, so the model goes first and never outlives them.
    ScriptedDesktop desktop;
    TemporaryStore data;
    ImageFolder images;
    // Held by pointer so that it can be built after the store is filled, and destroyed early by
    // the test of a late drop.
    std::unique_ptr<AuthenticatorImportModel> model;

    // Puts the given accounts into the store before the model exists, so the model meets them as
    // accounts that were already there.
    explicit Fixture(const QList<ImportEntry>& stored = {}) {
        for (const auto& [name, url] : stored)
            data.store->add(name, url);
        model = std::make_unique<AuthenticatorImportModel>(desktop, *data.store);
    }

    // Keeps the importer's order, so comparing the result checks the order of reading as well as
    // the names.
    QStringList candidateNames() const {
        QStringList names;
        for (const ImportCandidate& candidate : model->importer().candidates())
            names.append(candidate.name);
        return names;
    }
    // Turns "no message" into an empty string. A test that must tell the two apart asks the model
    // directly.
    QString message() const { return model->message().value_or(QString()); }
};

// Three links with different names, so that when a test mixes sources the candidate name shows
// which one was read.
const QString mailLink = otpauthLink(QStringLiteral("Mail"), hello);
const QString bankLink = otpauthLink(QStringLiteral("Bank"), digits);
const QString shopLink = otpauthLink(QStringLiteral("Shop"), letters);

// One transfer link holding two accounts. The one with an issuer turns up as "Acme:alice", the one
// with an empty issuer as plain "bob".
QString twoAccountCode() {
    return transferCode({{transfer1.bytes, "alice", "Acme"}, {transfer2.bytes, "bob", ""}});
}

} // namespace

// Qt Test runs the private slots. A slot ending in _data fills the table for the slot of the same
// name, which then runs once for each row.
class AuthenticatorImportModelTest : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test function and again before each data row. The clipboard belongs to the
    // whole process, so without this a row could read what the one before it left there.
    void init() { QGuiApplication::clipboard()->clear(); }

    // "earlier" lists texts pasted before the one under test. "remembered" says whether the model
    // notes the clipboard's change count, which later decides whether an import clears it.
    void pastingText_data() {
        QTest::addColumn<QStringList>("earlier");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("isError");
        QTest::addColumn<bool>("remembered");
        QTest::addColumn<QStringList>("candidates");

        // Of the four lines, two are accounts, one is blank and passed over, and one is prose. The
        // count comes first and the fault below it; having read something keeps it from being an
        // error.
        QTest::newRow("two links and a line of prose read both accounts and name the prose, not in red")
            << QStringList{} << mailLink + "\nsee you at lunch\n\n" + bankLink << "读到 2 个账号。\n" + notAnAccount()
            << false << true << QStringList{"Mail", "Bank"};
        // The spaces around the link must not make it a different one. Nothing new is added, yet
        // the clipboard is still remembered because it does hold an account.
        QTest::newRow("the same link again has been read already, not in red")
            << QStringList{mailLink} << " " + mailLink + " " << QStringLiteral("这些账号已经读过了。") << false << true
            << QStringList{"Mail"};
        QTest::newRow("only prose is not an account, in red, and the clipboard is not remembered")
            << QStringList{} << QStringLiteral("see you at lunch") << notAnAccount() << true << false << QStringList{};
        // Both lines fail for the same reason, and equal reasons are merged into one line.
        QTest::newRow("two lines of prose name the fault once")
            << QStringList{} << QStringLiteral("one\ntwo") << notAnAccount() << true << false << QStringList{};
        QTest::newRow("a damaged transfer link says why, in red")
            << QStringList{} << QStringLiteral("otpauth-migration://offline?data=*")
            << MigrationError::invalidData().description() << true << false << QStringList{};
        const QString badLink = QStringLiteral("otpauth://totp/Bad?secret=1");
        // One good link is enough to make the result a success: the count of 1 comes first, then
        // the parser's reason for the bad link.
        QTest::newRow("a damaged link beside a good one shows both lines, not in red")
            << QStringList{} << badLink + "\n" + shopLink << "读到 1 个账号。\n" + otpauthError(badLink) << false
            << true << QStringList{"Shop"};
        QTest::newRow("a transfer link reads all its accounts")
            << QStringList{} << twoAccountCode() << QStringLiteral("读到 2 个账号。") << false << true
            << QStringList{"Acme:alice", "bob"};
        QTest::newRow("blank text counts as an empty clipboard")
            << QStringList{} << QStringLiteral(" \n\t ") << QStringLiteral("剪贴板里没有图片或链接。") << true << false
            << QStringList{};
        // The null string matters here: pastingText() clears the clipboard for a null text and
        // sets any other, even a blank one.
        QTest::newRow("an empty clipboard says so")
            << QStringList{} << QString() << QStringLiteral("剪贴板里没有图片或链接。") << true << false
            << QStringList{};
    }

    void pastingText() {
        QFETCH(QStringList, earlier);
        QFETCH(QString, text);
        QFETCH(QString, message);
        QFETCH(bool, isError);
        QFETCH(bool, remembered);
        QFETCH(QStringList, candidates);
        // Guards the table itself. An empty expected message would match a model that said nothing
        // at all, because Fixture::message() maps both to an empty string.
        QVERIFY(!message.isEmpty() && !message.startsWith(QLatin1Char('\n')));
        Fixture f;
        for (const QString& before : earlier) {
            QGuiApplication::clipboard()->setText(before);
            f.model->paste();
        }
        // Tests for null, not for empty, so the row with blank text really puts its spaces on the
        // clipboard.
        if (text.isNull())
            QGuiApplication::clipboard()->clear();
        else
            QGuiApplication::clipboard()->setText(text);
        f.model->paste();

        QCOMPARE(f.message(), message);
        QCOMPARE(f.model->messageIsError(), isError);
        QCOMPARE(f.model->clipboardChangeCount().has_value(), remembered);
        QCOMPARE(f.candidateNames(), candidates);
        // Pasted text never counts as image files, whatever the row.
        QVERIFY(!f.model->readFiles());
    }

    // Pairs the type announced on the clipboard with the format name handed to the image encoder;
    // the two have to agree.
    void pastingImageData_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("format");
        QTest::newRow("a PNG screenshot") << QStringLiteral("image/png") << QByteArray("PNG");
        QTest::newRow("a TIFF screenshot") << QStringLiteral("image/tiff") << QByteArray("TIFF");
    }

    void pastingImageData() {
        QFETCH(QString, type);
        QFETCH(QByteArray, format);
        // An empty result means no QR picture could be made. QSKIP then leaves out just this row.
        const QByteArray image = ImageFolder::encodedImage({twoAccountCode()}, format.constData());
        if (image.isEmpty())
            QSKIP("the qrencode tool is needed for QR images");
        Fixture f;
        putOnClipboard({{type, image}});
        f.model->paste();

        QCOMPARE(f.candidateNames(), (QStringList{"Acme:alice", "bob"}));
        QCOMPARE(f.message(), QStringLiteral("读到 2 个账号。"));
        QVERIFY(!f.model->messageIsError());
        QVERIFY(f.model->clipboardChangeCount().has_value());
        // Image bytes are no files the user has to delete afterwards.
        QVERIFY(!f.model->readFiles());
    }

    // Each format carries a different account, so the candidate names reveal which format was
    // picked.
    void pngComesBeforeTiffAndImagesBeforeText() {
        const QByteArray png = ImageFolder::encodedImage({mailLink});
        const QByteArray tiff = ImageFolder::encodedImage({bankLink}, "TIFF");
        if (png.isEmpty() || tiff.isEmpty())
            QSKIP("the qrencode tool is needed for QR images");
        Fixture f;
        // All three formats are offered at once, with TIFF listed ahead of PNG, so the order of
        // listing cannot be what makes PNG win.
        putOnClipboard({{"image/tiff", tiff}, {"image/png", png}, {"text/plain", shopLink.toUtf8()}});
        f.model->paste();
        QCOMPARE(f.candidateNames(), QStringList{"Mail"});

        // With PNG gone, TIFF must win over the text. The second paste adds to the first, hence
        // "Mail" and "Bank" but no "Shop".
        putOnClipboard({{"image/tiff", tiff}, {"text/plain", shopLink.toUtf8()}});
        f.model->paste();
        QCOMPARE(f.candidateNames(), (QStringList{"Mail", "Bank"}));
    }

    // Separates two failures: a picture in which no code was found, and a code that was read but
    // holds no account.
    void pastedImagesWithoutAccounts_data() {
        QTest::addColumn<QStringList>("codes");
        QTest::addColumn<QString>("message");
        QTest::newRow("a picture without QR codes") << QStringList{} << QStringLiteral("图片里没有找到二维码。");
        QTest::newRow("a QR code of a web address") << QStringList{"https://example.com/"} << notAnAccount();
    }

    void pastedImagesWithoutAccounts() {
        QFETCH(QStringList, codes);
        QFETCH(QString, message);
        const QByteArray image = ImageFolder::encodedImage(codes);
        if (image.isEmpty())
            QSKIP("the qrencode tool is needed for QR images");
        Fixture f;
        putOnClipboard({{"image/png", image}});
        f.model->paste();
        QCOMPARE(f.message(), message);
        QVERIFY(f.model->messageIsError());
        // Nothing usable was found, so a later import has no claim on this clipboard.
        QVERIFY(!f.model->clipboardChangeCount());
        QVERIFY(f.candidateNames().isEmpty());
    }

    void pastedFileReferencesAreReadAsImages() {
        Fixture f;
        const QString first = f.images.save("first.png", {mailLink});
        const QString second = f.images.save("second.jpg", {bankLink}, "JPEG");
        if (first.isEmpty() || second.isEmpty())
            QSKIP("the qrencode tool is needed for QR images");
        // As a file manager copies files: the references, and their paths as text.
        putOnClipboard({{"text/plain", (first + "\n" + second).toUtf8()}},
                       {QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)});
        // The clipboard also holds the paths as text. Read as text they would yield no accounts,
        // so finding both shows that the references came first.
        f.model->paste();

        QCOMPARE(f.candidateNames(), (QStringList{"Mail", "Bank"}));
        QVERIFY(f.model->readFiles());
        // The files stay the user's: the clipboard only held their names.
        QVERIFY(!f.model->clipboardChangeCount());
    }

    // The address is passed over and not fetched, and the text beside it is read instead, as if
    // there had been no reference.
    void webAddressesAreNoFileReferences() {
        Fixture f;
        putOnClipboard({{"text/plain", shopLink.toUtf8()}}, {QUrl(QStringLiteral("https://example.com/code.png"))});
        f.model->paste();
        QCOMPARE(f.candidateNames(), QStringList{"Shop"});
        QVERIFY(!f.model->readFiles());
    }

    // In each row "cleared" is the opposite of "copyMeanwhile". Whether a picture or links were
    // pasted must make no difference.
    void theImportClearsPastedMaterialUnlessSomethingWasCopiedSince_data() {
        QTest::addColumn<bool>("asImage");
        QTest::addColumn<bool>("copyMeanwhile");
        QTest::addColumn<bool>("cleared");
        QTest::newRow("a pasted screenshot leaves the clipboard") << true << false << true;
        QTest::newRow("a screenshot pasted before something else was copied stays away") << true << true << false;
        QTest::newRow("pasted links leave the clipboard") << false << false << true;
        QTest::newRow("links pasted before something else was copied stay away") << false << true << false;
    }

    void theImportClearsPastedMaterialUnlessSomethingWasCopiedSince() {
        QFETCH(bool, asImage);
        QFETCH(bool, copyMeanwhile);
        QFETCH(bool, cleared);
        Fixture f;
        if (asImage) {
            const QByteArray image = ImageFolder::encodedImage({twoAccountCode()});
            if (image.isEmpty())
                QSKIP("the qrencode tool is needed for QR images");
            putOnClipboard({{"image/png", image}});
        } else {
            QGuiApplication::clipboard()->setText(mailLink + "\n" + bankLink);
        }
        f.model->paste();
        // Both ways of pasting give two accounts, one code with two or two links with one each, so
        // the outcome below fits every row.
        QCOMPARE(f.model->importer().entries().size(), 2);
        // Copying again moves the clipboard past the state noted at the paste. The import has to
        // notice this and leave the new content alone.
        if (copyMeanwhile)
            QGuiApplication::clipboard()->setText(QStringLiteral("shopping list"));

        const auto outcome = f.model->importSelected();
        QVERIFY(outcome);
        // Two accounts added, no name already taken, and no image files read.
        QCOMPARE(*outcome, (AuthenticatorImportModel::Outcome{2, 0, false}));
        QCOMPARE(f.data.store->count(), 2);
        // Checks the list of types and not the text, since a picture left behind would also give
        // an empty text.
        if (cleared) {
            QVERIFY(clipboardTypes().isEmpty());
        } else {
            QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("shopping list"));
        }
    }

    // The failed paste notes nothing about the clipboard. The import succeeds with an account that
    // came through add(), so it must not clear text that it did not use.
    void proseOnTheClipboardIsNeverCleared() {
        Fixture f;
        QGuiApplication::clipboard()->setText(QStringLiteral("see you at lunch"));
        f.model->paste();
        QVERIFY(f.model->add({mailLink}));
        QVERIFY(f.model->importSelected());
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("see you at lunch"));
    }

    void theOutcomeCountsNamesTakenMeanwhileAndImageFiles() {
        Fixture f;
        const QString path = f.images.save("export.png", {twoAccountCode(), shopLink});
        if (path.isEmpty())
            QSKIP("the qrencode tool is needed for QR images");
        f.model->addImages({path});
        // The one picture holds two codes: the transfer code gives two accounts and the shop link
        // a third.
        QCOMPARE(f.model->importer().entries().size(), 3);
        // Another window adds an account under one of the names meanwhile.
        f.data.store->add(QStringLiteral("bob"), bankLink);

        const auto outcome = f.model->importSelected();
        QVERIFY(outcome);
        // Of the three entries "bob" is now taken, which leaves two added and one passed over. The
        // last value is true because the accounts came from an image file.
        QCOMPARE(*outcome, (AuthenticatorImportModel::Outcome{2, 1, true}));
        // The account added meanwhile keeps its place, and the imported ones follow in the order
        // they were read.
        QCOMPARE(f.data.names(), (QStringList{"bob", "Acme:alice", "Shop"}));
        QCOMPARE(f.data.store->accounts().last().url, shopLink);
        // Stored on disk, not only in memory.
        QCOMPARE(AccountsFile::openStore(f.data.directory.path())->count(), 3);
    }

    void aFailingStoreKeepsTheSessionAndTheClipboard() {
        ScriptedDesktop desktop;
        // The store takes ownership through the unique_ptr. The raw pointer is kept only to switch
        // refusal on and off, and is valid as long as the store lives.
        auto* storage = new RefusingStorage;
        AccountStore store{std::unique_ptr<AccountStorage>(storage)};
        AuthenticatorImportModel model(desktop, store);
        QGuiApplication::clipboard()->setText(mailLink);
        model.paste();
        // Set after the paste, so that the failure falls on the save made by the import.
        storage->refuse = true;

        // A failed save comes back as an empty result with a message, not as an exception leaving
        // importSelected().
        QVERIFY(!model.importSelected());
        QCOMPARE(model.message(), std::optional<QString>(QStringLiteral("disk full")));
        QVERIFY(model.messageIsError());
        // The entry and the clipboard both have to survive, or the second try below would have
        // nothing to import or to clear.
        QCOMPARE(model.importer().entries().size(), 1);
        QCOMPARE(QGuiApplication::clipboard()->text(), mailLink);

        // The next try goes through and still clears what was pasted.
        storage->refuse = false;
        QVERIFY(model.importSelected());
        QCOMPARE(store.count(), 1);
        QVERIFY(clipboardTypes().isEmpty());
    }

    void imageFilesOfAMultiCodeExport() {
        Fixture f;
        // The last two arguments are the number of codes in the export and this code's position
        // counted from 0, so the three files are 0, 1 and 2 of 3.
        const QString first = f.images.save("1.png", {transferCode({{transfer1.bytes, "alice", ""}}, 3, 0)});
        const QString third = f.images.save("3.png", {transferCode({{transfer3.bytes, "carol", ""}}, 3, 2)});
        const QString second = f.images.save("2.png", {transferCode({{transfer2.bytes, "bob", ""}}, 3, 1)});
        if (first.isEmpty() || second.isEmpty() || third.isEmpty())
            QSKIP("the qrencode tool is needed for QR images");

        f.model->addImages({first, third});
        QCOMPARE(f.candidateNames(), (QStringList{"alice", "carol"}));
        QCOMPARE(f.model->importer().batches().size(), 1);
        // Positions 0 and 2 have been read, so position 1 is absent. missing() counts from 1 and
        // therefore reports 2.
        QCOMPARE(f.model->importer().batches().first().missing(), QList<int>{2});
        QCOMPARE(f.message(), QStringLiteral("读到 2 个账号。"));
        QVERIFY(f.model->readFiles());

        // Reading a code again changes nothing; the missing one completes the export.
        f.model->addImages({third});
        QCOMPARE(f.message(), QStringLiteral("这些账号已经读过了。"));
        QVERIFY(!f.model->messageIsError());
        f.model->addImages({second});
        // Candidates stay in the order they were read, so "bob" comes last although his code is
        // the second of the export.
        QCOMPARE(f.candidateNames(), (QStringList{"alice", "carol", "bob"}));
        QVERIFY(f.model->importer().batches().first().missing().isEmpty());
    }

    // A file that has vanished is expected to give the same message as a picture without codes.
    void imageFilesWithoutQRCodes_data() {
        QTest::addColumn<bool>("exists");
        QTest::newRow("a picture without QR codes") << true;
        QTest::newRow("a file that is gone") << false;
    }

    void imageFilesWithoutQRCodes() {
        QFETCH(bool, exists);
        Fixture f;
        // Saves a picture with no codes in it. For the second row it is written first and then
        // removed, so the path is well formed but leads nowhere.
        QString path = f.images.save("blank.png", {});
        if (path.isEmpty())
            QSKIP("the qrencode tool is needed for QR images");
        if (!exists)
            QVERIFY(QFile::remove(path));
        f.model->addImages({path});
        QCOMPARE(f.message(), QStringLiteral("图片里没有找到二维码。"));
        QVERIFY(f.model->messageIsError());
        // readFiles() is set even though nothing was found, and even for the file that is gone:
        // handing over a path is enough.
        QVERIFY(f.model->readFiles());

        // No files at all: nothing happens.
        Fixture untouched;
        untouched.model->addImages({});
        QVERIFY(!untouched.model->message());
        QVERIFY(!untouched.model->readFiles());
    }

    void choosingImages() {
        Fixture f;
        const QString first = f.images.save("first.png", {mailLink});
        const QString second = f.images.save("second.png", {bankLink});
        if (first.isEmpty() || second.isEmpty())
            QSKIP("the qrencode tool is needed for QR images");
        // An empty answer stands for a panel closed without a choice. It must leave the model as
        // it was, without even a message.
        f.desktop.openPanelAnswers.enqueue({});
        f.model->chooseImages();
        QVERIFY(f.candidateNames().isEmpty());
        QVERIFY(!f.model->readFiles());
        QVERIFY(!f.model->message());

        f.desktop.openPanelAnswers.enqueue({first, second});
        f.model->chooseImages();
        QCOMPARE(f.candidateNames(), (QStringList{"Mail", "Bank"}));
        QVERIFY(f.model->readFiles());

        // One panel for each call, including the one that was given no files.
        QCOMPARE(f.desktop.openPanels.size(), 2);
        const OpenPanel panel = f.desktop.openPanels.first();
        QVERIFY(panel.multipleSelection);
        QCOMPARE(panel.message,
                 QStringLiteral("选择 Google Authenticator 导出的二维码图片，或含有 otpauth:// 二维码的图片"));
        QCOMPARE(panel.nameFilters.size(), 1);
        // Passing the pattern as the failure text shows which file type is absent from the filter.
        for (const char* pattern : {"*.png", "*.jpg", "*.tiff"})
            QVERIFY2(panel.nameFilters.first().contains(QLatin1String(pattern)), pattern);
        QVERIFY(f.desktop.unexpected.isEmpty());
    }

    void theAddWindowsTransferCodesArriveWhole() {
        // "Acme:alice" is stored beforehand, so one of the accounts read below is already known.
        Fixture f({{QStringLiteral("Acme:alice"), otpauthLink(QStringLiteral("Acme:alice"), transfer1)}});
        QVERIFY(f.model->add({twoAccountCode(), shopLink}));
        QCOMPARE(f.candidateNames(), (QStringList{"Acme:alice", "bob", "Shop"}));
        QCOMPARE(f.model->importer().candidates().first().status, ImportCandidate::Status::exists("Acme:alice"));
        // Two accounts from the transfer code and one from the shop link make 3. The one that is
        // already in the store still counts as read and is only marked as existing.
        QCOMPARE(f.message(), QStringLiteral("读到 3 个账号。"));

        // Links that were all read before still count as success; add() returns false when the
        // input holds no account, as with the web address below.
        QVERIFY(f.model->add({twoAccountCode()}));
        QCOMPARE(f.message(), QStringLiteral("这些账号已经读过了。"));
        QVERIFY(!f.model->add({QStringLiteral("https://example.com/")}));
        QCOMPARE(f.message(), notAnAccount());
        QVERIFY(f.model->messageIsError());
    }

    // "readFiles" is true for dragged files alone. A picture dragged as data leaves no file
    // behind, just like a pasted one.
    void dropping_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QStringList>("candidates");
        QTest::addColumn<bool>("readFiles");
        QTest::newRow("two dragged files are read one after the other")
            << "files" << true << QStringList{"Mail", "Bank"} << true;
        QTest::newRow("a PNG image dragged from another program is read")
            << "png" << true << QStringList{"Mail"} << false;
        QTest::newRow("a JPEG image dragged from another program is read")
            << "jpeg" << true << QStringList{"Mail"} << false;
        QTest::newRow("an image dragged within the program is read")
            << "qimage" << true << QStringList{"Mail"} << false;
        QTest::newRow("dragged text is refused") << "text" << false << QStringList{} << false;
        QTest::newRow("a dragged web address is refused") << "web" << false << QStringList{} << false;
    }

    // "kind" selects how the same material is wrapped as MIME data; the last branch serves the web
    // address.
    void dropping() {
        QFETCH(QString, kind);
        QFETCH(bool, accepted);
        QFETCH(QStringList, candidates);
        QFETCH(bool, readFiles);
        Fixture f;
        const QString first = f.images.save("first.png", {mailLink});
        const QString second = f.images.save("second.png", {bankLink});
        if (first.isEmpty() || second.isEmpty())
            QSKIP("the qrencode tool is needed for QR images");
        QMimeData data;
        if (kind == "files")
            data.setUrls({QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)});
        else if (kind == "png")
            data.setData("image/png", ImageFolder::encodedImage({mailLink}));
        else if (kind == "jpeg")
            data.setData("image/jpeg", ImageFolder::encodedImage({mailLink}, "JPEG"));
        else if (kind == "qimage")
            data.setImageData(QImage::fromData(ImageFolder::encodedImage({mailLink})));
        else if (kind == "text")
            data.setText(mailLink);
        else
            data.setUrls({QUrl(QStringLiteral("https://example.com/code.png"))});

        // The check made while dragging and the drop itself must agree, or the window would offer
        // a drop that it then refuses.
        QCOMPARE(AuthenticatorImportModel::canDrop(data), accepted);
        QCOMPARE(f.model->drop(data), accepted);
        // Read once the drop has finished, not within it.
        QVERIFY(f.candidateNames().isEmpty());
        // QTRY_COMPARE keeps the event loop running until the names match or time runs out, which
        // lets the postponed read happen.
        if (accepted)
            QTRY_COMPARE(f.candidateNames(), candidates);
        // For a refused drop, this gives anything wrongly queued the chance to run before the list
        // is checked to be still empty.
        QCoreApplication::processEvents();
        QCOMPARE(f.candidateNames(), candidates);
        QCOMPARE(f.model->readFiles(), readFiles);
        QVERIFY(!f.model->clipboardChangeCount());
    }

    // There is nothing left to compare at the end: the test passes if the queued read does not
    // touch the destroyed model.
    void aDropReadAfterTheWindowWentIsForgotten() {
        Fixture f;
        QMimeData data;
        data.setData("image/png", ImageFolder::encodedImage({mailLink}));
        QVERIFY(f.model->drop(data));
        // Has to come between the drop and processEvents(), while the read is still waiting in the
        // event loop.
        f.model.reset();
        QCoreApplication::processEvents();
    }
};

// Supplies main() along with the application object that the clipboard and the event loop need.
// The moc output is included below because the Q_OBJECT class is defined in a source file, not a
// header.
QTEST_MAIN(AuthenticatorImportModelTest)
#include "AuthenticatorImportModelTest.moc"
