/*
 * Checks the windows that display QR codes by reading the codes back from the drawn window, so
 * layout, scaling and encoding are tested together. One part covers the single-account window,
 * alone and opened from the manage window; the other walks through the pages of the phone export
 * and feeds the links it reads into an import session, closing the circle from store to codes to
 * accounts. Both the manage and the export window work on the AccountStore that init() opens
 * afresh, so accounts must be added before such a window is built and presented.
 */
#include "Windows/QRCodeWindowController.h"
#include "Windows/ManageAccountsWindowController.h"
#include "Windows/PhoneExportWindowController.h"

#include "accounts/AccountStore.h"
#include "accounts/OTPAuthURL.h"
#include "formats/AuthenticatorImport.h"
#include "formats/QRCodeScanner.h"
#include "formats/QRCodeWriter.h"
#include "storage/AccountsFile.h"

#include "ScriptedDesktop.h"

#include <QApplication>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

using namespace corvane;
using namespace std::chrono_literals;

namespace {

const QString alice = QStringLiteral("otpauth://totp/Acme:alice?secret=JBFHX9CSUMMI2IFV&issuer=Acme");
// The 60 second period is what sets this account apart: the phone export below has to list it as
// one it cannot carry.
const QString slow = QStringLiteral("otpauth://totp/slow?secret=MFRGGZDFMZTWQ2LK&period=60");

// What a phone camera sees: the whole window as drawn, read by the scanner.
QStringList codesInWindow(const HostedWindowController& controller) {
    // grab() renders the widget into a pixmap, so other windows lying on top do not disturb the
    // result. A window without a readable code gives an empty list.
    return QRCodeScanner::payloads(controller.window()->grab().toImage());
}

template <typename T = QLabel> T* child(const HostedWindowController& controller, const char* name) {
    T* widget = controller.window()->findChild<T*>(QLatin1String(name));
    if (!widget)
        qFatal("no widget named %s", name);
    return widget;
}

} // namespace

class QRCodeWindowControllerTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_directory;
    std::unique_ptr<AccountStore> m_store;

private slots:
    // Runs before each test. The file from the previous test has to go first, or the new store
    // would load its accounts; before the first test there is nothing to remove and the failed
    // removal is ignored.
    void init() {
        QFile::remove(m_directory.filePath(QStringLiteral("accounts.json")));
        m_store = AccountsFile::openStore(m_directory.path());
    }

    void showsOneAccount() {
        ScriptedDesktop desktop;
        const QString url = QStringLiteral("otpauth://totp/%E9%82%AE%E7%AE%B1:%E5%BC%A0?secret=JBFHX9CSUMMI2IFV");
        QRCodeWindowController controller(desktop, QStringLiteral("邮箱:张三"), url);
        controller.present();
        QVERIFY(controller.isShowing());
        QCOMPARE(controller.window()->windowTitle(), QStringLiteral("二维码"));
        QCOMPARE(child(controller, "caption")->text(), QStringLiteral("邮箱:张三"));
        QVERIFY(child(controller, "warning")->isVisibleTo(controller.window()));
        QVERIFY(child(controller, "warning")->text().contains(QStringLiteral("复制账号")));
        QVERIFY(!child<QPushButton>(controller, "next")->isVisibleTo(controller.window()));
        // The code must hold the URL exactly as given, percent escapes included, while the caption
        // shows the separate display name.
        QCOMPARE(codesInWindow(controller), QStringList{url});

        const QImage image = controller.view()->image();
        const int modules = QRCodeWriter::encode(url)->size();
        // Each module has to cover a whole number of pixels, or its edges blur. With 29 modules, a
        // width of 116 leaves no remainder and gives 4 pixels each, while 120 would leave 4 over.
        QCOMPARE(image.width() % modules, 0);
        QVERIFY(image.width() / modules >= QRCodeWriter::minModulePixels);
    }

    void closesByItself() {
        ScriptedDesktop desktop;
        QRCodeWindowController controller(desktop, QStringLiteral("a"), alice, 300ms);
        controller.present();
        QVERIFY(child(controller, "countdown")->text().contains(QStringLiteral("秒后自动关闭")));
        QTRY_VERIFY_WITH_TIMEOUT(!controller.isShowing(), 5000);
        // Presented again, it starts with a fresh count.
        controller.present();
        QVERIFY(controller.isShowing());
        QCOMPARE(codesInWindow(controller), QStringList{alice});
    }

    void theManageWindowShowsTheSelectedAccount() {
        ScriptedDesktop desktop;
        m_store->add(QStringLiteral("first"), alice);
        m_store->add(QStringLiteral("slow"), slow);
        ManageAccountsWindowController manage(desktop, *m_store, {}, {});
        manage.present();
        auto* showButton = child<QPushButton>(manage, "showQRCode");
        QCOMPARE(showButton->text(), QStringLiteral("显示二维码…"));
        QVERIFY(!showButton->isEnabled());
        QTreeView* list = manage.view()->list();
        // Row 1 is the second account added, so a window that simply took the first one would show
        // alice and fail the comparison below.
        list->selectionModel()->select(list->model()->index(1, 0),
                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        QVERIFY(showButton->isEnabled());
        QTest::mouseClick(showButton, Qt::LeftButton);
        QRCodeWindowController* window = manage.view()->qrCodeWindow();
        QVERIFY(window && window->isShowing());
        QCOMPARE(codesInWindow(*window), QStringList{slow});
    }

    void exportsToAPhone() {
        // The account that cannot be exported comes first, so every exportable one sits one place
        // later here than in the import result.
        QList<ImportEntry> pairs{{"slow", slow}};
        for (int i = 0; i < 12; ++i)
            pairs.append({QStringLiteral("账号 %1").arg(i),
                          "otpauth://totp/x?secret=" + Base32::encode(QByteArray::number(i) + "-secret-key")});
        m_store->importAccounts(pairs);
        ScriptedDesktop desktop;
        PhoneExportWindowController controller(desktop, *m_store);
        controller.present();
        QCOMPARE(controller.window()->windowTitle(), QStringLiteral("导出到手机"));
        PhoneExportView* view = controller.view();
        QListWidget* accounts = view->accounts();
        // The one slow account plus the twelve from the loop.
        QCOMPARE(accounts->count(), 13);
        // The account the codes cannot carry is listed with its reason and cannot be ticked.
        QVERIFY(accounts->item(0)->text().startsWith(QStringLiteral("slow（")));
        QVERIFY(!(accounts->item(0)->flags() & Qt::ItemIsEnabled));
        QCOMPARE(accounts->item(0)->checkState(), Qt::Unchecked);

        // Twelve accounts are left once slow is excluded, too many for a single code, so the
        // export is split over two pages.
        QCOMPARE(view->codes()->pageCount(), 2);
        QCOMPARE(child(controller, "position")->text(), QStringLiteral("1 / 2"));
        QVERIFY(!child<QPushButton>(controller, "previous")->isEnabled());
        QStringList links = codesInWindow(controller);
        QCOMPARE(links.size(), 1);
        QTest::mouseClick(child<QPushButton>(controller, "next"), Qt::LeftButton);
        QCOMPARE(child(controller, "position")->text(), QStringLiteral("2 / 2"));
        QVERIFY(!child<QPushButton>(controller, "next")->isEnabled());
        links += codesInWindow(controller);
        QCOMPARE(links.size(), 2);

        AuthenticatorImport session({});
        for (const QString& link : links)
            QCOMPARE(session.add(link).kind, ImportAddResult::Kind::added);
        // Both links must belong to one export: a single batch with nothing missing shows that its
        // two parts were recognised as a set.
        QCOMPARE(session.batches().size(), 1);
        QVERIFY(session.batches().first().missing().isEmpty());
        QCOMPARE(session.entries().size(), 12);
        for (int i = 0; i < 12; ++i) {
            QCOMPARE(session.entries()[i].name, pairs[i + 1].name);
            // The parsed parameters are compared and not the URL text, because the stored URLs all
            // carry the label x while the account names differ.
            QCOMPARE(OTPAuthURL::parse(session.entries()[i].url).totp, OTPAuthURL::parse(pairs[i + 1].url).totp);
        }

        // Ticked accounts only.
        for (int row = 3; row < accounts->count(); ++row)
            accounts->item(row)->setCheckState(Qt::Unchecked);
        // Rows 1 and 2 are still ticked. Two accounts fit in one code, and with a single page the
        // position text is empty.
        QCOMPARE(view->codes()->pageCount(), 1);
        QCOMPARE(child(controller, "position")->text(), QString());
        AuthenticatorImport two({});
        // value(0) gives an empty string if no code was read, so a failure shows up in the count
        // below and not as an index out of range.
        two.add(codesInWindow(controller).value(0));
        QCOMPARE(two.entries().size(), 2);
        // Entry 1 is row 2 of the list and pairs[2], again because slow holds place 0.
        QCOMPARE(two.entries()[1].name, pairs[2].name);

        // Unticks the last two accounts; an empty choice must give no pages and leave no old code
        // in the window.
        for (int row = 1; row < 3; ++row)
            accounts->item(row)->setCheckState(Qt::Unchecked);
        QCOMPARE(view->codes()->pageCount(), 0);
        QVERIFY(codesInWindow(controller).isEmpty());
    }
};

QTEST_MAIN(QRCodeWindowControllerTest)
#include "QRCodeWindowControllerTest.moc"
