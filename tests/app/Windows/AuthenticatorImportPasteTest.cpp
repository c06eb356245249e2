// The import window against a real X server: another client (xclip) holds a QR screenshot or
// file references on the clipboard, the window pastes them, imports, and takes the pasted
// material off the clipboard unless something else was copied meanwhile.

#include "Windows/AuthenticatorImportWindowController.h"

#include "accounts/AccountStore.h"

#include "AuthenticatorImportTestSupport.h"
#include "CommandRuns.h"
#include "ScriptedDesktop.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace corvane;
using namespace corvane::testing;

class AuthenticatorImportPasteTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void aPastedScreenshotIsImportedAndLeavesTheClipboard();
    void whatWasCopiedAfterThePasteStays();
    void pastedFileReferencesStayOnTheClipboard();

private:
    // Makes xclip the clipboard's owner with the bytes under the type, and waits until the window's
    // clipboard has seen the change: a change noticed after the paste would count as a later copy.
    // qtType: the type under which Qt lists what xclip offers as type.
    bool serveClipboard(const QByteArray& bytes, const QString& type, const QString& qtType = {});
    QList<QLineEdit*> names() const { return m_controller->window()->findChildren<QLineEdit*>(QStringLiteral("name")); }
    void click(const char* button) const {
        QTest::mouseClick(m_controller->window()->findChild<QPushButton*>(QLatin1String(button)), Qt::LeftButton);
    }

    ScriptedDesktop m_desktop;
    std::unique_ptr<TemporaryStore> m_data;
    std::unique_ptr<AuthenticatorImportWindowController> m_controller;
    std::unique_ptr<QProcess> m_owner;
    int m_imported = 0;
};

void AuthenticatorImportPasteTest::initTestCase() {
    QCOMPARE(QGuiApplication::platformName(), "xcb");
}

void AuthenticatorImportPasteTest::init() {
    m_data = std::make_unique<TemporaryStore>();
    m_imported = 0;
    m_controller =
        std::make_unique<AuthenticatorImportWindowController>(m_desktop, *m_data->store, [this] { ++m_imported; });
    m_controller->present();
}

void AuthenticatorImportPasteTest::cleanup() {
    if (m_owner && m_owner->state() != QProcess::NotRunning) {
        m_owner->kill();
        m_owner->waitForFinished();
    }
    m_owner.reset();
    m_controller.reset();
    m_data.reset();
    m_desktop.alerts.clear();
}

bool AuthenticatorImportPasteTest::serveClipboard(const QByteArray& bytes, const QString& type, const QString& qtType) {
    QSignalSpy changed(QGuiApplication::clipboard(), &QClipboard::changed);
    m_owner = std::make_unique<QProcess>();
    // -quiet: stay in the foreground and serve until another client takes the clipboard.
    m_owner->start(QStringLiteral("xclip"), {"-selection", "clipboard", "-t", type, "-i", "-quiet"});
    if (!m_owner->waitForStarted())
        return false;
    m_owner->write(bytes);
    m_owner->closeWriteChannel();
    const QString listed = qtType.isEmpty() ? type : qtType;
    return QTest::qWaitFor([&] { return clipboardTypes().contains(listed) && !changed.isEmpty(); }, 10000);
}

void AuthenticatorImportPasteTest::aPastedScreenshotIsImportedAndLeavesTheClipboard() {
    const QByteArray screenshot =
        ImageFolder::encodedImage({transferCode({{transfer1.bytes, "alice", "Acme"}, {transfer2.bytes, "bob", ""}}),
                                   otpauthLink("Shop", letters)});
    QVERIFY2(!screenshot.isEmpty(), "the qrencode tool is needed for QR images");
    QVERIFY(serveClipboard(screenshot, QStringLiteral("image/png")));

    click("paste");
    QCOMPARE(names().size(), 3);
    QStringList shown;
    for (QLineEdit* name : names())
        shown.append(name->text());
    shown.sort();
    QCOMPARE(shown, (QStringList{"Acme:alice", "Shop", "bob"}));
    // The screenshot is still there until the import.
    QCOMPARE(readClipboard(QStringLiteral("image/png")).out, screenshot);

    m_desktop.answer(firstButton);
    click("import");
    QCOMPARE(m_imported, 1);
    QCOMPARE(m_data->store->count(), 3);
    QTRY_COMPARE(m_desktop.alerts.size(), 1);
    QCOMPARE(m_desktop.alerts.first().message, QStringLiteral("成功导入 3 条记录"));
    QVERIFY(m_desktop.alerts.first().informative.isEmpty());

    // xclip ends once it has lost the clipboard, and no client holds anything any more.
    QTRY_COMPARE(m_owner->state(), QProcess::NotRunning);
    QVERIFY(readClipboard(QStringLiteral("TARGETS")).status != 0);
    QVERIFY(m_desktop.unexpected.isEmpty());
}

void AuthenticatorImportPasteTest::whatWasCopiedAfterThePasteStays() {
    const QByteArray screenshot = ImageFolder::encodedImage({otpauthLink("Mail", hello)});
    QVERIFY2(!screenshot.isEmpty(), "the qrencode tool is needed for QR images");
    QVERIFY(serveClipboard(screenshot, QStringLiteral("image/png")));
    click("paste");
    QCOMPARE(names().size(), 1);

    // The user copies something else before importing.
    std::unique_ptr<QProcess> screenshotOwner = std::move(m_owner);
    QVERIFY(serveClipboard("shopping list", QStringLiteral("UTF8_STRING"), QStringLiteral("text/plain")));
    QTRY_COMPARE(screenshotOwner->state(), QProcess::NotRunning);

    m_desktop.answer(firstButton);
    click("import");
    QCOMPARE(m_data->store->count(), 1);
    QTRY_COMPARE(m_desktop.alerts.size(), 1);
    QCOMPARE(readClipboard(QStringLiteral("UTF8_STRING")).out, "shopping list");
    QCOMPARE(m_owner->state(), QProcess::Running);
}

void AuthenticatorImportPasteTest::pastedFileReferencesStayOnTheClipboard() {
    ImageFolder images;
    const QString path = images.save(QStringLiteral("code.png"), {otpauthLink("Mail", hello)});
    QVERIFY2(!path.isEmpty(), "the qrencode tool is needed for QR images");
    QVERIFY(serveClipboard(QUrl::fromLocalFile(path).toEncoded() + "\r\n", QStringLiteral("text/uri-list")));
    click("paste");
    QCOMPARE(names().size(), 1);

    m_desktop.answer(firstButton);
    click("import");
    QTRY_COMPARE(m_desktop.alerts.size(), 1);
    QCOMPARE(m_desktop.alerts.first().informative, QStringLiteral("导入用的图片里含有密钥，用完请删除。"));
    // Only the file's name was on the clipboard; the file is the user's to delete.
    QCOMPARE(m_owner->state(), QProcess::Running);
    QCOMPARE(readClipboard(QStringLiteral("text/uri-list")).status, 0);
}

QTEST_MAIN(AuthenticatorImportPasteTest)
#include "AuthenticatorImportPasteTest.moc"
