/*
 * Drives the port window from the outside: puts text in its field, clicks or presses keys, and
 * checks what reaches the save callback. Each test builds a Fixture, whose constructor presents
 * the window, so widgets can be looked up by object name straight away. The current port goes in
 * through one callback and a saved port comes out through the other, so the tests need no stored
 * settings. A refused text has to leave the window open with its error and the saved list empty;
 * an accepted one closes it.
 */
#include "Windows/PortConfigWindowController.h"

#include "ScriptedDesktop.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>

using namespace corvane;

namespace {

// The controller comes last because it is given the desktop and two callbacks that reach into this
// object: members are built in order and destroyed in reverse, so what it uses outlives it. The
// callbacks capture this, so a Fixture must stay where it was created.
struct Fixture {
    ScriptedDesktop desktop;
    int64_t current = 17304;
    QList<int> saved;
    PortConfigWindowController controller{desktop, [this] { return current; },
                                          [this](int port) { saved.append(port); }};

    Fixture() { controller.present(); }

    template <typename T = QLineEdit> T* find(const char* name) const {
        T* widget = controller.window()->findChild<T*>(QLatin1String(name));
        // qFatal aborts the whole test program, so callers may dereference the result without a
        // null check.
        if (!widget)
            qFatal("no widget named %s", name);
        return widget;
    }
    QLineEdit* port() const { return find("port"); }
    QLabel* error() const { return find<QLabel>("error"); }
    // isVisibleTo asks whether the label would show along with its window, so the answer does not
    // depend on the window itself being on the screen.
    bool errorShown() const { return error()->isVisibleTo(controller.window()); }
    void save() const { QTest::mouseClick(find<QPushButton>("save"), Qt::LeftButton); }
};

const QString portError = QStringLiteral("端口号必须是 1–65535 之间的整数。");

} // namespace

class PortConfigWindowControllerTest : public QObject {
    Q_OBJECT

private slots:
    void theWindowShowsTheCurrentPort() {
        Fixture f;
        QCOMPARE(f.controller.window()->windowTitle(), QStringLiteral("HTTP 服务端口"));
        QCOMPARE(f.controller.window()->minimumSize(), f.controller.window()->maximumSize());
        QCOMPARE(f.port()->text(), QStringLiteral("17304"));
        QCOMPARE(f.port()->accessibleName(), QStringLiteral("端口"));
        QCOMPARE(f.find<QPushButton>("cancel")->text(), QStringLiteral("取消"));
        QCOMPARE(f.find<QPushButton>("save")->text(), QStringLiteral("确定"));
        QVERIFY(f.find<QPushButton>("save")->isDefault());
        QVERIFY(!f.errorShown());
    }

    void thePortText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("port"); // 0: refused
        QTest::newRow("a port with spaces around it is accepted") << QStringLiteral(" 8080 ") << 8080;
        QTest::newRow("tabs around it are trimmed too") << QStringLiteral("\t8080\t") << 8080;
        QTest::newRow("a plus sign is allowed") << QStringLiteral("+443") << 443;
        QTest::newRow("the lowest port is accepted") << QStringLiteral("1") << 1;
        QTest::newRow("the highest port is accepted") << QStringLiteral("65535") << 65535;
        QTest::newRow("leading zeros are still decimal") << QStringLiteral("0080") << 80;
        QTest::newRow("zero is refused") << QStringLiteral("0") << 0;
        QTest::newRow("one past the highest port is refused") << QStringLiteral("65536") << 0;
        QTest::newRow("a number too long for any integer is refused") << QStringLiteral("99999999999999999999999") << 0;
        QTest::newRow("a negative port is refused") << QStringLiteral("-80") << 0;
        QTest::newRow("letters after the digits are refused") << QStringLiteral("80a") << 0;
        QTest::newRow("an empty field is refused") << QString() << 0;
        QTest::newRow("only spaces are refused") << QStringLiteral("   ") << 0;
        QTest::newRow("a sign alone is refused") << QStringLiteral("+") << 0;
        QTest::newRow("a space after the sign is refused") << QStringLiteral("+ 80") << 0;
        QTest::newRow("a line break is not trimmed") << QStringLiteral("8080\n") << 0;
        QTest::newRow("full-width digits are refused") << QStringLiteral("８０８０") << 0;
    }

    void thePortText() {
        QFETCH(QString, text);
        QFETCH(int, port);
        Fixture f;
        f.port()->setText(text);
        f.save();
        if (port) {
            QCOMPARE(f.saved, QList<int>{port});
            QVERIFY(!f.controller.isShowing());
            // The window may go away later than isShowing() turns false, so this runs the event
            // loop until it is gone.
            QTRY_VERIFY(!f.controller.window());
        } else {
            QVERIFY(f.saved.isEmpty());
            QVERIFY(f.errorShown());
            QCOMPARE(f.error()->text(), portError);
            // A close that was merely queued would be carried out here, so the next check proves
            // that the window stays.
            QCoreApplication::processEvents();
            QVERIFY(f.controller.isShowing());
        }
    }

    void theErrorStaysUntilTheNextAttempt() {
        Fixture f;
        f.port()->setText(QStringLiteral("80a"));
        f.save();
        QVERIFY(f.errorShown());
        // setText leaves the cursor at the end, so Backspace turns "80a" into "80". That is a
        // valid port, yet the error must remain until the next save.
        QTest::keyClick(f.port(), Qt::Key_Backspace);
        QVERIFY(f.errorShown());
        f.port()->setText(QStringLiteral("70000"));
        f.save();
        QVERIFY(f.errorShown());
        f.port()->setText(QStringLiteral("8443"));
        f.save();
        QCOMPARE(f.saved, QList<int>{8443});
    }

    void returnSavesAndEscapeCancels() {
        Fixture f;
        f.port()->setText(QStringLiteral("8080"));
        QTest::keyClick(f.port(), Qt::Key_Escape);
        QVERIFY(!f.controller.isShowing());
        QVERIFY(f.saved.isEmpty());

        // Waits for the old window to go, so that present() has to build a new one and ask for the
        // current port again.
        QTRY_VERIFY(!f.controller.window());
        f.current = 9000;
        f.controller.present();
        QCOMPARE(f.port()->text(), QStringLiteral("9000")); // read again for the new window
        f.port()->setText(QStringLiteral("9001"));
        QTest::keyClick(f.port(), Qt::Key_Return);
        QCOMPARE(f.saved, QList<int>{9001});
        QVERIFY(!f.controller.isShowing());
    }
};

QTEST_MAIN(PortConfigWindowControllerTest)
#include "PortConfigWindowControllerTest.moc"
