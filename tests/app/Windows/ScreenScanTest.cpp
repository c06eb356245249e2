/*
 * Tests reading QR codes off the real screen and through the screenshot portal. For the screen
 * tests the program starts itself a second time to show a picture of codes, then triggers a scan
 * in the import or add window and waits for the model or the field to change. For the portal tests
 * FakePortal answers on the session bus with a chosen result and picture, and PortalScreenGrabber
 * is called directly. The display must be an X server, with a second screen for one of the data
 * rows, and no other program may hold the portal's bus name.
 */
#include "Windows/ScreenScan.h"
#include "Windows/AddAccountWindowController.h"
#include "Windows/AuthenticatorImportModel.h"
#include "Windows/AuthenticatorImportWindowController.h"
#include "Windows/QRCodeWindowController.h"

#include "accounts/AccountStore.h"
#include "desktop/PortalScreenGrabber.h"
#include "formats/MigrationEncoder.h"
#include "formats/QRCodeScanner.h"
#include "formats/QRCodeWriter.h"
#include "storage/AccountsFile.h"

#include "CommandRuns.h"
#include "FormatsTestSupport.h"
#include "ScriptedDesktop.h"
#include "Thrown.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstring>

using namespace corvane;
using namespace corvane::testing;

namespace {

const QString alice = QStringLiteral("otpauth://totp/Acme:alice?secret=JBFHX9CSUMMI2IFV&issuer=Acme");
const QString bob = QStringLiteral("otpauth://totp/bob?secret=GEZDGNBVGY3TQOJQ&digits=8");
const QString carol = QStringLiteral("otpauth://totp/carol?secret=MFRGGZDFMZTWQ2LK");
// Shown only in Corvane's own window, so this account turning up in a result means that the scan
// read a window it should have left out.
const QString own = QStringLiteral("otpauth://totp/own?secret=KRSXG5CTMVRXEZLU");

// The result of encode() is dereferenced unchecked, so the text must fit in a QR code. Each module
// is drawn 4 pixels wide.
QImage codeImage(const QString& text) {
    return QRCodeWriter::image(*QRCodeWriter::encode(text), 4);
}

// Shows the image in a window of another program (this executable in its showing mode), so that it
// stays on the screen while Corvane's windows step aside.
class ImageWindow {
public:
    // A failing QVERIFY only returns from the constructor, and the object still exists afterwards.
    // Tests therefore have to check ok before they go on.
    ImageWindow(const QImage& image, int screen) {
        QVERIFY(m_directory.isValid());
        const QString path = m_directory.filePath(QStringLiteral("screen.png"));
        QVERIFY(image.save(path, "PNG"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        QString display = environment.value(QStringLiteral("DISPLAY"));
        // Cuts off a screen number so that another can be appended. For screen 1, ":0.0" becomes
        // ":0" and then ":0.1". A dot counts only after the colon: "my.host:0" is kept whole and
        // becomes "my.host:0.1", and ":99", with no dot at all, becomes ":99.1".
        display = display.left(display.lastIndexOf(QLatin1Char('.')) > display.indexOf(QLatin1Char(':'))
                                   ? display.lastIndexOf(QLatin1Char('.'))
                                   : display.size());
        environment.insert(QStringLiteral("DISPLAY"), display + QLatin1Char('.') + QString::number(screen));
        m_process.setProcessEnvironment(environment);
        m_process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--show-image"), path});
        QVERIFY(m_process.waitForStarted());
        // Blocks until the child reports that its window is up; scanning earlier would find a
        // screen without the picture. The wait also ends with a failure when the child exits or
        // stays silent for 30 seconds.
        while (!m_process.readAllStandardOutput().contains("shown")) {
            if (!m_process.waitForReadyRead(30000))
                QFAIL("the image window never appeared");
        }
        // Set last, so that it stays false on each of the early returns above.
        ok = true;
    }
    ~ImageWindow() {
        // The child sits in its event loop and does not end by itself. Waiting for it keeps its
        // window from lingering into the next test, and happens before the members, with the
        // picture's folder, are destroyed.
        m_process.kill();
        m_process.waitForFinished();
    }

    bool ok = false;

private:
    QTemporaryDir m_directory;
    QProcess m_process;
};

// The child's side of ImageWindow: shows the picture named by argv[2] until it is killed. It
// creates its own QApplication, so it must run before main() makes one.
int showImage(int argc, char** argv) {
    QApplication application(argc, argv);
    QLabel window;
    // Without a frame and at the origin, the picture itself starts at the top left corner of the
    // screen, which the tests rely on when they place other windows.
    window.setWindowFlags(Qt::FramelessWindowHint);
    window.setPixmap(QPixmap::fromImage(QImage(QString::fromLocal8Bit(argv[2]))));
    window.move(0, 0);
    window.adjustSize();
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;
    std::fputs("shown\n", stdout);
    // Standard output is a pipe here and so is buffered; without the flush the word would stay in
    // this process while the parent waits for it.
    std::fflush(stdout);
    return application.exec();
}

// The desktop's screenshot portal as far as Corvane uses it, on a connection of its own.
class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Screenshot")
    Q_PROPERTY(uint version READ version)
public:
    // Sent as the response code: 0 means that the screenshot was taken, 1 that the user refused.
    uint answer = 0;
    QString pictureURI;
    // A named connection separate from the default session bus, so that the portal has a bus
    // address of its own, as another program would.
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-portal"));

    FakePortal() {
        // Fails when there is no session bus or when another program already owns the portal's
        // name. The tests would then talk to the wrong portal or to none, so the program stops.
        if (!bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")) ||
            !bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), this,
                                QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties))
            qFatal("cannot register the fake portal");
    }
    // Gives the name back, so that the next test can register a portal of its own.
    ~FakePortal() override {
        bus.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
        bus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
    }
    uint version() const { return 2; }

public slots:
    // Follows the portal's two-step protocol: the call returns at once with the path of a request,
    // and the result comes later as a Response signal from that path.
    QDBusObjectPath Screenshot(const QString&, const QVariantMap& options, const QDBusMessage& message) {
        // Builds the request path as the portal convention has it, from the caller's bus name and
        // its token. A caller ":1.42" with the token "t" gets a path ending in "request/1_42/t".
        // With any other path, a caller already listening on the expected one would miss the
        // signal.
        QString sender = message.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString handle = QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender + QLatin1Char('/') +
                               options.value(QStringLiteral("handle_token")).toString();
        // Puts the signal off until the event loop runs again, so that the method's reply goes out
        // first. This object lives in the test's own thread, so both the call and this timer are
        // served only while that thread processes events.
        QTimer::singleShot(0, this, [this, handle] {
            QDBusMessage response = QDBusMessage::createSignal(handle, QStringLiteral("org.freedesktop.portal.Request"),
                                                               QStringLiteral("Response"));
            response << answer << QVariantMap{{QStringLiteral("uri"), pictureURI}};
            bus.send(response);
        });
        return QDBusObjectPath(handle);
    }
};

} // namespace

class ScreenScanTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_directory;
    std::unique_ptr<AccountStore> m_store;

private slots:
    // Runs before each data row as well, so accounts kept by one row cannot turn up in the next.
    void init() {
        QFile::remove(m_directory.filePath(QStringLiteral("accounts.json")));
        m_store = AccountsFile::openStore(m_directory.path());
    }

    void importWindowReadsTheScreens_data() {
        QTest::addColumn<QStringList>("codes");
        QTest::addColumn<int>("screen");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<int>("missingCodes"); // of the transfer export, -1 when none
        // Eleven accounts, dora and e0 to e9, are one more than the first link holds. That link
        // brings dora and e0 to e8, and leaves one code of the transfer missing.
        QList<Account> exported{{QUuid::createUuid(), "dora", carol}};
        for (int i = 0; i < 10; ++i)
            exported.append({QUuid::createUuid(), QStringLiteral("e%1").arg(i),
                             "otpauth://totp/x?secret=" + Base32::encode(QByteArray::number(i) + "-secret-key")});
        const QString transfer = MigrationEncoder::encode(exported, 7).links.first();
        QStringList transferNames{"dora"};
        for (int i = 0; i < 9; ++i)
            transferNames.append(QStringLiteral("e%1").arg(i));

        QTest::newRow("one code") << QStringList{alice} << 0 << QStringList{"Acme:alice"} << -1;
        QTest::newRow("two codes") << QStringList{alice, bob} << 0 << QStringList{"Acme:alice", "bob"} << -1;
        QTest::newRow("three codes, one of a split transfer")
            << QStringList{alice, transfer, bob} << 0 << QStringList{"Acme:alice"} + transferNames + QStringList{"bob"}
            << 1;
        QTest::newRow("two codes on the second screen")
            << QStringList{bob, alice} << 1 << QStringList{"bob", "Acme:alice"} << -1;
    }

    void importWindowReadsTheScreens() {
        QFETCH(QStringList, codes);
        QFETCH(int, screen);
        QFETCH(QStringList, names);
        QFETCH(int, missingCodes);
        // Only the row for screen 1 needs this. It fails rather than skips, so a test setup with a
        // single screen is noticed.
        if (screen > 0)
            QVERIFY2(QGuiApplication::screens().size() > screen, "the X server needs a second screen");
        QList<QImage> images;
        for (const QString& code : codes)
            images.append(codeImage(code));
        ImageWindow shown(composed(images), screen);
        QVERIFY(shown.ok);

        ScriptedDesktop desktop;
        // Corvane's own windows, one of them showing a code of its own: they must not be read.
        AuthenticatorImportWindowController controller(desktop, *m_store, {});
        controller.present();
        QVERIFY(QTest::qWaitForWindowExposed(controller.window()));
        QRCodeWindowController ownCode(desktop, QStringLiteral("own"), own);
        ownCode.present();
        // In the bottom right corner, on top, clear of the codes at the top left.
        const QRect area = QGuiApplication::primaryScreen()->geometry();
        ownCode.window()->move(area.right() - ownCode.window()->width(), area.bottom() - ownCode.window()->height());
        // The window has to be really on the screen before the scan; otherwise leaving its code
        // out would prove nothing.
        QVERIFY(QTest::qWaitForWindowExposed(ownCode.window()));
        auto* scan = controller.window()->findChild<QPushButton*>(QStringLiteral("scanScreen"));
        QVERIFY(scan);
        QCOMPARE(scan->text(), QStringLiteral("扫描屏幕上的二维码"));
        QTest::mouseClick(scan, Qt::LeftButton);
        AuthenticatorImportModel* model = controller.model();
        // The scan runs on after the click. Its message is the sign that it has finished, whether
        // it found something or not.
        QTRY_VERIFY_WITH_TIMEOUT(model->message().has_value(), 20000);
        QVERIFY2(!model->messageIsError(), qPrintable(*model->message()));

        QStringList found;
        for (const ImportCandidate& candidate : model->importer().candidates())
            found.append(candidate.name);
        // In the order the scanner meets the codes, which need not be left to right.
        found.sort();
        names.sort();
        // An exact match, so it also shows that the account in Corvane's own window was not read.
        QCOMPARE(found, names);
        // Plain account links do not create a batch; only a transfer link does, and its batch
        // knows how many codes are still to come.
        if (missingCodes < 0) {
            QVERIFY(model->importer().batches().isEmpty());
        } else {
            QCOMPARE(model->importer().batches().size(), 1);
            QCOMPARE(model->importer().batches().first().missing().size(), missingCodes);
        }
        // Back where they were.
        QVERIFY(controller.isShowing());
        QVERIFY(ownCode.isShowing());
    }

    void nothingOnTheScreens() {
        // The white picture covers the corner where the other tests show their codes, so the
        // screen holds an ordinary window without any code.
        QImage blank(400, 300, QImage::Format_RGB32);
        blank.fill(Qt::white);
        ImageWindow shown(blank, 0);
        QVERIFY(shown.ok);
        ScriptedDesktop desktop;
        AuthenticatorImportWindowController controller(desktop, *m_store, {});
        controller.present();
        // Calls the model directly; the button's connection to it is covered by the test above.
        controller.model()->scanScreen();
        QTRY_VERIFY_WITH_TIMEOUT(controller.model()->message().has_value(), 20000);
        QVERIFY(controller.model()->messageIsError());
        QCOMPARE(*controller.model()->message(), QStringLiteral("屏幕上没有找到二维码。"));
        QVERIFY(controller.model()->importer().candidates().isEmpty());
    }

    void addWindowTakesTheFirstLink() {
        const QString transfer = MigrationEncoder::encode({{QUuid::createUuid(), "dora", carol}}, 7).links.first();
        // The transfer code stands before bob's, so the field must end up with the first link of a
        // single account and not simply with the first code.
        ImageWindow shown(composed({codeImage(transfer), codeImage(bob)}), 0);
        QVERIFY(shown.ok);
        ScriptedDesktop desktop;
        AddAccountWindowController controller(desktop, *m_store, {}, {});
        controller.present();
        auto* scan = controller.window()->findChild<QPushButton*>(QStringLiteral("scanScreen"));
        QVERIFY(scan);
        QTest::mouseClick(scan, Qt::LeftButton);
        auto* url = controller.window()->findChild<QLineEdit*>(QStringLiteral("url"));
        QTRY_COMPARE_WITH_TIMEOUT(url->text(), bob, 20000);
    }

    // Counts on a session bus where nobody offers the portal, so no FakePortal may be alive here.
    void noPortal() {
        const auto error = thrown<ScreenGrabError>([&] { PortalScreenGrabber().grabScreens(); });
        QVERIFY2(error, "a screenshot without a portal");
        QCOMPARE(error->kind(), ScreenGrabError::Kind::noScreenshotPortal);
        QVERIFY(error->description().contains(QStringLiteral("org.freedesktop.portal.Screenshot")));
    }

    void portalPictureIsReadAndDeleted() {
        QTemporaryDir pictures;
        const QString path = pictures.filePath(QStringLiteral("Screenshot.png"));
        QVERIFY(composed({codeImage(alice)}).save(path, "PNG"));
        FakePortal portal;
        portal.pictureURI = QUrl::fromLocalFile(path).toString();
        const QList<QImage> screens = PortalScreenGrabber().grabScreens();
        // The portal delivers a single picture for the whole desktop, so the list has one image
        // however many screens there are.
        QCOMPARE(screens.size(), 1);
        QCOMPARE(QRCodeScanner::payloads(screens.first()), QStringList{alice});
        // The picture shows whatever was on the user's screen, so it must not be left behind once
        // it has been read.
        QVERIFY(!QFile::exists(path));
    }

    void portalAnswerNamingAnotherFileDeletesNothing_data() {
        QTest::addColumn<QString>("named");
        QTest::newRow("a picture outside the temporary and picture folders") << QStringLiteral("outside");
        QTest::newRow("a link in the temporary folder to a picture elsewhere") << QStringLiteral("link");
        QTest::newRow("a file of the user's that is no picture") << QStringLiteral("not a picture");
    }

    // Whoever answers in the portal's name may name any file; only the portal's own picture goes.
    void portalAnswerNamingAnotherFileDeletesNothing() {
        QFETCH(QString, named);
        QTemporaryDir temporary;
        // Created under the working directory because the default place for a QTemporaryDir is the
        // temporary folder, where a picture from the portal would be expected. The working
        // directory must therefore lie outside it.
        QTemporaryDir outside(QDir::currentPath() + QStringLiteral("/portal-XXXXXX"));
        const QString picture = outside.filePath(QStringLiteral("Screenshot.png"));
        QVERIFY(composed({codeImage(alice)}).save(picture, "PNG"));
        const QString link = temporary.filePath(QStringLiteral("Screenshot.png"));
        // The link has both the folder and the file name of a genuine screenshot; only following
        // it reveals that the picture lies elsewhere.
        QVERIFY(QFile::link(picture, link));
        const QString accounts = temporary.filePath(QStringLiteral("accounts.json"));
        QFile file(accounts);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("{\"accounts\": []}") > 0);
        file.close();

        FakePortal portal;
        const QString path = named == QLatin1String("outside") ? picture
                             : named == QLatin1String("link")  ? link
                                                               : accounts;
        portal.pictureURI = QUrl::fromLocalFile(path).toString();
        // Reading the picture and refusing it are both accepted. If there is an error it has to be
        // of the kind failed, but what counts is that the files below survive.
        if (const auto error = thrown<ScreenGrabError>([] { PortalScreenGrabber().grabScreens(); }))
            QCOMPARE(error->kind(), ScreenGrabError::Kind::failed);
        // All three files are checked in every row, not just the one named. isFile() looks at the
        // picture itself, while isSymLink() looks at the link and would notice if it alone had
        // been deleted.
        QVERIFY(QFileInfo(picture).isFile());
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(contents(accounts), QByteArray("{\"accounts\": []}"));
    }

    void portalRefused() {
        FakePortal portal;
        // The picture address stays empty, and the refusal must be reported as cancelled rather
        // than as a failure.
        portal.answer = 1;
        const auto error = thrown<ScreenGrabError>([&] { PortalScreenGrabber().grabScreens(); });
        QVERIFY2(error, "a screenshot the user refused");
        QCOMPARE(error->kind(), ScreenGrabError::Kind::cancelled);
    }
};

// Written by hand instead of with QTEST_MAIN because the same executable also serves as the image
// window's program. The mode is chosen before any QApplication exists, since a process may have
// only one at a time.
int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--show-image") == 0)
        return showImage(argc, argv);
    QApplication application(argc, argv);
    ScreenScanTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "ScreenScanTest.moc"
