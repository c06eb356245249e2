/*
 * Puts codes on the real X clipboard through QtPasteboard and CodeClipboard, and looks at them
 * from outside with separate client processes. An xclip child plays the other program whose
 * contents must be noticed, brought back after a paste, or spared by the timed removal. Each test
 * that needs such an owner starts it after its pasteboard exists and waits for the change count to
 * rise, since clipboard news arrives through the event loop. cleanup ends the owner and clears the
 * shared state between tests.
 */
#include "desktop/QtPasteboard.h"

#include "desktop/CodeClipboard.h"

#include "CommandRuns.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace corvane;

namespace {

using corvane::testing::ByteRun;
using corvane::testing::readClipboard;

// Asks the current owner for its list of targets, one on each line. A failed read gives an empty
// list, as when nobody owns the clipboard.
QList<QByteArray> targets() {
    const ByteRun result = readClipboard(QStringLiteral("TARGETS"));
    return result.status == 0 ? result.out.split('\n') : QList<QByteArray>{};
}

} // namespace

class QtPasteboardTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void theCodeIsConcealedOnTheXClipboard();
    void anotherClientsWriteChangesTheCount();
    void theEarlierTextOfAnotherClientComesBack();
    void anImageOrFileListOfAnotherClientComesBack_data();
    void anImageOrFileListOfAnotherClientComesBack();
    void theCodeLeavesTheClipboardAtItsInstant();
    void theRemovalSparesWhatAnotherClientCopied();

private:
    // Makes xclip the owner of the clipboard, with the text; waits until this process has noticed.
    void copyFromXclip(const QtPasteboard& pasteboard, const QString& text);
    // The default timer, telling the test when the removal has run.
    CodeClipboard::Schedule observedTimer();

    // The other client while a test uses one, otherwise null. It may already have ended by itself
    // after losing the clipboard, which cleanup allows for.
    std::unique_ptr<QProcess> m_owner;
    // Set by the wrapper from observedTimer once the removal action has returned, whether or not
    // that action had anything to remove.
    bool m_removalRan = false;
};

void QtPasteboardTest::initTestCase() {
    // On another platform plugin the clipboard would not go through the X server, and xclip would
    // see nothing of it.
    QCOMPARE(QGuiApplication::platformName(), "xcb");
}

void QtPasteboardTest::cleanup() {
    if (m_owner && m_owner->state() != QProcess::NotRunning) {
        // xclip runs as long as it owns the clipboard. Its end is a change too: let it arrive here, not in the
        // next test.
        QSignalSpy changed(QGuiApplication::clipboard(), &QClipboard::changed);
        // The spy has to exist before the kill, or the change could arrive unseen.
        m_owner->kill();
        m_owner->waitForFinished();
        QTRY_VERIFY(!changed.isEmpty());
    }
    m_owner.reset();
    m_removalRan = false;
}

void QtPasteboardTest::copyFromXclip(const QtPasteboard& pasteboard, const QString& text) {
    // Taken before xclip starts, so that its takeover must raise the count above this value.
    const int64_t before = pasteboard.changeCount();
    m_owner = std::make_unique<QProcess>();
    // -quiet: stay in the foreground, so that the test can end it.
    m_owner->start(QStringLiteral("xclip"), {"-selection", "clipboard", "-i", "-quiet"});
    QVERIFY(m_owner->waitForStarted());
    m_owner->write(text.toUtf8());
    // xclip reads its input to the end before it offers the text, so the channel has to be closed.
    m_owner->closeWriteChannel();
    QTRY_COMPARE(pasteboard.stringForType(Pasteboard::stringType), text);
    QTRY_VERIFY(pasteboard.changeCount() > before);
}

// Wraps the action instead of replacing the timer, so the real scheduling is tested. The flag is
// set after the action, so a test that sees it true can check the clipboard at once.
CodeClipboard::Schedule QtPasteboardTest::observedTimer() {
    return [this](Instant at, CodeClipboard::Action action) {
        return CodeClipboard::timer(at, [this, action] {
            action();
            m_removalRan = true;
        });
    };
}

void QtPasteboardTest::theCodeIsConcealedOnTheXClipboard() {
    CodeClipboard clipboard(std::make_unique<QtPasteboard>());
    // A minute is far beyond the length of the test, so the removal does not interfere with the
    // reads.
    clipboard.copy(QStringLiteral("123456"), now() + 60);

    const QList<QByteArray> offered = targets();
    for (const char* target :
         {"TARGETS", "UTF8_STRING", "text/plain", "org.nspasteboard.ConcealedType", "x-kde-passwordManagerHint"}) {
        QVERIFY2(offered.contains(target), target);
    }
    // This type marks contents that are there only for a paste; copyForPasting adds it, copy does
    // not.
    QVERIFY(!offered.contains("org.nspasteboard.TransientType"));

    for (const char* target : {"text/plain", "UTF8_STRING"}) {
        const ByteRun text = readClipboard(QLatin1String(target));
        QCOMPARE(text.status, 0);
        QCOMPARE(text.out, "123456");
    }
    const ByteRun hint = readClipboard(QStringLiteral("x-kde-passwordManagerHint"));
    QCOMPARE(hint.status, 0);
    QCOMPARE(hint.out, "secret");
    // The marker says everything by being offered: the read must succeed and yield no bytes.
    const ByteRun marker = readClipboard(QStringLiteral("org.nspasteboard.ConcealedType"));
    QCOMPARE(marker.status, 0);
    QCOMPARE(marker.out, "");
}

void QtPasteboardTest::anotherClientsWriteChangesTheCount() {
    QtPasteboard pasteboard;
    pasteboard.writeObjects({{Pasteboard::stringType, "ours"}});
    // Our own write is settled: the count stays while the event loop delivers what the server reports.
    const int64_t written = pasteboard.changeCount();
    QTest::qWait(200);
    QCOMPARE(pasteboard.changeCount(), written);

    // The ï takes two bytes in UTF-8, so text decoded with the wrong encoding would not match in
    // the helper.
    copyFromXclip(pasteboard, QStringLiteral("naïve text"));
    QVERIFY(pasteboard.types().contains(Pasteboard::stringType));
    QVERIFY(!pasteboard.types().contains(CodeClipboard::concealedType));
}

void QtPasteboardTest::theEarlierTextOfAnotherClientComesBack() {
    auto pasteboard = std::make_unique<QtPasteboard>();
    // Moving the pointer hands over ownership but leaves the object where it is, so this reference
    // stays valid as long as the CodeClipboard lives.
    const QtPasteboard& board = *pasteboard;
    CodeClipboard clipboard(std::move(pasteboard));
    copyFromXclip(board, QStringLiteral("earlier"));

    // Replaces the text of xclip and returns the action that puts it back.
    const CodeClipboard::Action restore = clipboard.copyForPasting(QStringLiteral("654321"), now() + 60);
    QVERIFY(targets().contains("org.nspasteboard.TransientType"));
    QCOMPARE(readClipboard(QStringLiteral("text/plain")).out, "654321");

    restore();
    // xclip ends once it has lost the clipboard for good.
    QTRY_COMPARE(m_owner->state(), QProcess::NotRunning);
    // With xclip gone, this process itself must now be serving the earlier text, and without the
    // markers of the code.
    QCOMPARE(readClipboard(QStringLiteral("text/plain")).out, "earlier");
    const QList<QByteArray> offered = targets();
    QVERIFY(!offered.contains("org.nspasteboard.ConcealedType"));
    QVERIFY(!offered.contains("org.nspasteboard.TransientType"));
    QVERIFY(!offered.contains("x-kde-passwordManagerHint"));
}

void QtPasteboardTest::anImageOrFileListOfAnotherClientComesBack_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("bytes");
    // The start of a PNG file; its length is the literal's, without the terminating zero.
    static const char png[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0";
    // The explicit length matters: without it QByteArray would stop at the first zero, after 8
    // bytes.
    QTest::newRow("an image") << QStringLiteral("image/png") << QByteArray(png, sizeof(png) - 1);
    QTest::newRow("a list of files") << QStringLiteral("text/uri-list") << QByteArray("file:///tmp/a%20b.txt\r\n");
    QTest::newRow("formatted text") << QStringLiteral("text/html") << QByteArray("<b>bold</b> text");
}

void QtPasteboardTest::anImageOrFileListOfAnotherClientComesBack() {
    QFETCH(QString, type);
    QFETCH(QByteArray, bytes);
    auto pasteboard = std::make_unique<QtPasteboard>();
    const QtPasteboard& board = *pasteboard;
    CodeClipboard clipboard(std::move(pasteboard));
    const int64_t before = board.changeCount();
    m_owner = std::make_unique<QProcess>();
    // xclip offers the data under the given type here. copyFromXclip would not do, as it waits for
    // plain text to appear.
    m_owner->start(QStringLiteral("xclip"), {"-selection", "clipboard", "-t", type, "-i", "-quiet"});
    QVERIFY(m_owner->waitForStarted());
    m_owner->write(bytes);
    m_owner->closeWriteChannel();
    QTRY_VERIFY(board.changeCount() > before && board.types().contains(type));

    const CodeClipboard::Action restore = clipboard.copyForPasting(QStringLiteral("654321"), now() + 60);
    QCOMPARE(readClipboard(QStringLiteral("text/plain")).out, "654321");
    restore();
    QTRY_COMPARE(m_owner->state(), QProcess::NotRunning);
    const ByteRun back = readClipboard(type);
    QCOMPARE(back.status, 0);
    // The comparison is byte for byte, so zeros and line ends such as \r\n must survive the round
    // trip.
    QCOMPARE(back.out, bytes);
    QVERIFY(!targets().contains("org.nspasteboard.ConcealedType"));
}

void QtPasteboardTest::theCodeLeavesTheClipboardAtItsInstant() {
    CodeClipboard clipboard(std::make_unique<QtPasteboard>(), observedTimer());
    // The half second has to outlast the read below, which expects the code to be there still.
    const Instant until = now() + 0.5;
    clipboard.copy(QStringLiteral("123456"), until);
    QCOMPARE(readClipboard(QStringLiteral("text/plain")).out, "123456");

    QTRY_VERIFY(m_removalRan);
    // The removal must not come early; one millisecond is allowed for rounding.
    QVERIFY(now() >= until - 0.001);
    QVERIFY(clipboard.pasteboard().types().isEmpty());
    // No client owns the clipboard any more: xclip finds nothing to read.
    QVERIFY(readClipboard(QStringLiteral("TARGETS")).status != 0);
}

void QtPasteboardTest::theRemovalSparesWhatAnotherClientCopied() {
    auto pasteboard = std::make_unique<QtPasteboard>();
    const QtPasteboard& board = *pasteboard;
    CodeClipboard clipboard(std::move(pasteboard), observedTimer());
    clipboard.copy(QStringLiteral("123456"), now() + 0.5);
    // Takes the clipboard over while the removal is still pending. The timer fires all the same,
    // and the action has to see that the contents are no longer the code.
    copyFromXclip(board, QStringLiteral("mine"));

    // Without this wait the next check could pass simply because the removal had not been tried
    // yet.
    QTRY_VERIFY(m_removalRan);
    QCOMPARE(readClipboard(QStringLiteral("text/plain")).out, "mine");
}

// QClipboard needs a GUI application, which the guiless variant would not create.
QTEST_MAIN(QtPasteboardTest)
#include "QtPasteboardTest.moc"
