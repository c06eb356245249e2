#include "desktop/WaylandPasteboard.h"

#include "desktop/CodeClipboard.h"

#include "CommandRuns.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

using namespace corvane;

namespace {

using corvane::testing::ByteRun;

// Runs wl-clipboard's tool as another client would; when this process holds the selection it sends the data.
ByteRun runTool(const QString& tool, const QStringList& arguments) {
    return corvane::testing::runChildBytes(tool, arguments, QProcessEnvironment::systemEnvironment(), {}, {}, 10000);
}

ByteRun paste(const QString& type) {
    return runTool(QStringLiteral("wl-paste"), {QStringLiteral("--no-newline"), QStringLiteral("--type"), type});
}

QList<QByteArray> offeredTypes() {
    const ByteRun types = runTool(QStringLiteral("wl-paste"), {QStringLiteral("--list-types")});
    return types.status == 0 ? types.out.split('\n') : QList<QByteArray>{};
}

// What the owner started by ownSelection offers.
const PasteboardItem silentItem{
    {Pasteboard::stringType, "earlier"},        {QStringLiteral("text/html"), "<b>earlier</b>"},
    {QStringLiteral("image/png"), "\x89PNG"},   {QStringLiteral("application/x-one"), "1"},
    {QStringLiteral("application/x-two"), "2"}, {QStringLiteral("application/x-three"), "3"}};
const PasteboardItem passwordItem{{Pasteboard::stringType, "hunter2"}, {Pasteboard::passwordManagerHintType, "secret"}};

// Run as a child ("--own silently|password"): another client that owns the selection until it is killed. A silent
// owner never reads its connection again, so every request for its data waits in vain, as with a hung program.
int ownSelection(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const bool silent = std::strcmp(argv[2], "silently") == 0;
    const std::unique_ptr<WaylandPasteboard> pasteboard = WaylandPasteboard::open();
    if (!pasteboard)
        return 1;
    pasteboard->writeObjects(silent ? silentItem : passwordItem);
    std::puts("owning");
    std::fflush(stdout);
    if (silent) {
        for (;;)
            ::pause();
    }
    return application.exec();
}

} // namespace

class WaylandPasteboardTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void theCodeIsConcealedOnTheWaylandClipboard();
    void anotherClientsWriteChangesTheCount();
    void theEarlierTextOfAnotherClientComesBack();
    void theCodeLeavesTheClipboardAtItsInstant();
    void theRemovalSparesWhatAnotherClientCopied();
    void aReaderThatStopsReadingIsGivenUp();
    void anOwnerThatNeverAnswersCostsOneDeadline();
    void thePasswordHintOfTheEarlierContentsComesBack();

private:
    // Makes wl-copy the owner of the selection, with the text; waits until the pasteboard has noticed.
    void copyFromWlCopy(const Pasteboard& pasteboard, const QString& text);
    // Makes a child of this test the owner of the selection (see ownSelection); waits until the pasteboard has
    // noticed.
    void copyFromChild(const Pasteboard& pasteboard, const char* how);
    // The default timer, telling the test when the removal has run.
    CodeClipboard::Schedule observedTimer();

    std::unique_ptr<QProcess> m_owner;
    bool m_removalRan = false;
};

void WaylandPasteboardTest::initTestCase() {
    QVERIFY(qEnvironmentVariableIsSet("WAYLAND_DISPLAY"));
    // sway in Debian 12 offers wlroots' protocol only.
    QCOMPARE(WaylandPasteboard::offeredProtocol(), WaylandPasteboard::Protocol::wlr);
    const std::unique_ptr<WaylandPasteboard> pasteboard = WaylandPasteboard::open();
    QVERIFY(pasteboard);
    QCOMPARE(pasteboard->protocol(), WaylandPasteboard::Protocol::wlr);
}

void WaylandPasteboardTest::cleanup() {
    if (m_owner && m_owner->state() != QProcess::NotRunning) {
        m_owner->kill();
        m_owner->waitForFinished();
    }
    m_owner.reset();
    m_removalRan = false;
}

void WaylandPasteboardTest::copyFromWlCopy(const Pasteboard& pasteboard, const QString& text) {
    const int64_t before = pasteboard.changeCount();
    m_owner = std::make_unique<QProcess>();
    // --foreground: wl-copy stays this process's child, so the test can end it.
    m_owner->start(QStringLiteral("wl-copy"), {QStringLiteral("--foreground"), text});
    QVERIFY(m_owner->waitForStarted());
    QTRY_VERIFY(pasteboard.changeCount() > before);
    QCOMPARE(pasteboard.stringForType(Pasteboard::stringType), text);
}

void WaylandPasteboardTest::copyFromChild(const Pasteboard& pasteboard, const char* how) {
    const int64_t before = pasteboard.changeCount();
    m_owner = std::make_unique<QProcess>();
    m_owner->start(QCoreApplication::applicationFilePath(), {QStringLiteral("--own"), QLatin1String(how)});
    QVERIFY(m_owner->waitForStarted());
    QByteArray said;
    QTRY_VERIFY((said += m_owner->readAllStandardOutput()).contains("owning") ||
                m_owner->state() == QProcess::NotRunning);
    QCOMPARE(m_owner->state(), QProcess::Running);
    QTRY_VERIFY(pasteboard.changeCount() > before);
}

CodeClipboard::Schedule WaylandPasteboardTest::observedTimer() {
    return [this](Instant at, CodeClipboard::Action action) {
        return CodeClipboard::timer(at, [this, action] {
            action();
            m_removalRan = true;
        });
    };
}

void WaylandPasteboardTest::theCodeIsConcealedOnTheWaylandClipboard() {
    CodeClipboard clipboard(WaylandPasteboard::open());
    clipboard.copy(QStringLiteral("123456"), now() + 60);

    const QList<QByteArray> offered = offeredTypes();
    for (const char* type : {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "org.nspasteboard.ConcealedType",
                             "x-kde-passwordManagerHint"}) {
        QVERIFY2(offered.contains(type), type);
    }
    QVERIFY(!offered.contains("org.nspasteboard.TransientType"));

    for (const char* type : {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING"}) {
        const ByteRun text = paste(QLatin1String(type));
        QCOMPARE(text.status, 0);
        QCOMPARE(text.out, "123456");
    }
    QCOMPARE(paste(QStringLiteral("x-kde-passwordManagerHint")).out, "secret");
    const ByteRun marker = paste(QStringLiteral("org.nspasteboard.ConcealedType"));
    QCOMPARE(marker.status, 0);
    QCOMPARE(marker.out, "");
}

void WaylandPasteboardTest::anotherClientsWriteChangesTheCount() {
    const std::unique_ptr<WaylandPasteboard> pasteboard = WaylandPasteboard::open();
    pasteboard->writeObjects({{Pasteboard::stringType, "ours"}});
    // Our own write is settled: the count stays while the event loop delivers what the compositor reports.
    const int64_t written = pasteboard->changeCount();
    QTest::qWait(200);
    QCOMPARE(pasteboard->changeCount(), written);
    QCOMPARE(paste(QStringLiteral("text/plain")).out, "ours");

    copyFromWlCopy(*pasteboard, QStringLiteral("naïve text"));
    QVERIFY(pasteboard->types().contains(Pasteboard::stringType));
    QVERIFY(!pasteboard->types().contains(CodeClipboard::concealedType));
}

void WaylandPasteboardTest::theEarlierTextOfAnotherClientComesBack() {
    std::unique_ptr<WaylandPasteboard> pasteboard = WaylandPasteboard::open();
    const Pasteboard& board = *pasteboard;
    CodeClipboard clipboard(std::move(pasteboard));
    copyFromWlCopy(board, QStringLiteral("earlier"));

    const CodeClipboard::Action restore = clipboard.copyForPasting(QStringLiteral("654321"), now() + 60);
    QVERIFY(offeredTypes().contains("org.nspasteboard.TransientType"));
    QCOMPARE(paste(QStringLiteral("text/plain")).out, "654321");

    restore();
    QCOMPARE(paste(QStringLiteral("text/plain")).out, "earlier");
    const QList<QByteArray> offered = offeredTypes();
    QVERIFY(!offered.contains("org.nspasteboard.ConcealedType"));
    QVERIFY(!offered.contains("org.nspasteboard.TransientType"));
    QVERIFY(!offered.contains("x-kde-passwordManagerHint"));
}

void WaylandPasteboardTest::theCodeLeavesTheClipboardAtItsInstant() {
    CodeClipboard clipboard(WaylandPasteboard::open(), observedTimer());
    const Instant until = now() + 0.5;
    clipboard.copy(QStringLiteral("123456"), until);
    QCOMPARE(paste(QStringLiteral("text/plain")).out, "123456");

    QTRY_VERIFY(m_removalRan);
    QVERIFY(now() >= until - 0.001);
    QVERIFY(clipboard.pasteboard().types().isEmpty());
    // Nobody holds the selection any more: wl-paste finds nothing.
    QVERIFY(offeredTypes().isEmpty());
    QVERIFY(paste(QStringLiteral("text/plain")).status != 0);
}

void WaylandPasteboardTest::theRemovalSparesWhatAnotherClientCopied() {
    std::unique_ptr<WaylandPasteboard> pasteboard = WaylandPasteboard::open();
    const Pasteboard& board = *pasteboard;
    CodeClipboard clipboard(std::move(pasteboard), observedTimer());
    clipboard.copy(QStringLiteral("123456"), now() + 0.5);
    copyFromWlCopy(board, QStringLiteral("mine"));

    QTRY_VERIFY(m_removalRan);
    QCOMPARE(paste(QStringLiteral("text/plain")).out, "mine");
}

void WaylandPasteboardTest::aReaderThatStopsReadingIsGivenUp() {
    const std::unique_ptr<WaylandPasteboard> pasteboard = WaylandPasteboard::open();
    // Far more than the pipes between us and the reader hold.
    const QByteArray text(4 << 20, 'x');
    pasteboard->writeObjects({{Pasteboard::stringType, text}});

    // wl-paste asks for the text, but its output goes to a program that reads nothing for three seconds.
    QProcess reader;
    reader.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("wl-paste -n -t text/plain | "
                                                                             "{ sleep 3; wc -c; }")});
    QVERIFY(reader.waitForStarted());
    // The event loop keeps turning while the reader stalls: this tick never stops for long.
    QElapsedTimer sinceTick;
    sinceTick.start();
    qint64 longestGap = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
    tick.start(20);
    QVERIFY(QTest::qWaitFor([&] { return reader.state() == QProcess::NotRunning; }, 20000));
    tick.stop();
    longestGap = std::max(longestGap, sinceTick.elapsed());

    QVERIFY2(longestGap < 1000, qPrintable(QString::number(longestGap)));
    // The send was given up before the reader took it all.
    const qint64 received = reader.readAllStandardOutput().trimmed().toLongLong();
    QVERIFY2(received < text.size(), qPrintable(QString::number(received)));
    // Others still get everything.
    QCOMPARE(paste(QStringLiteral("text/plain")).out.size(), text.size());
}

void WaylandPasteboardTest::anOwnerThatNeverAnswersCostsOneDeadline() {
    const std::unique_ptr<WaylandPasteboard> pasteboard = WaylandPasteboard::open();
    copyFromChild(*pasteboard, "silently");
    QCOMPARE(pasteboard->types().size(), 10);

    QElapsedTimer reading;
    reading.start();
    const PasteboardItem contents = pasteboard->contents();
    // One deadline of two seconds for all the types, not a second for each; the margin is generous.
    QVERIFY2(reading.elapsed() < 3500, qPrintable(QString::number(reading.elapsed())));
    QVERIFY(!contents.contains(Pasteboard::stringType));
    QVERIFY(!contents.contains(QStringLiteral("image/png")));
}

void WaylandPasteboardTest::thePasswordHintOfTheEarlierContentsComesBack() {
    std::unique_ptr<WaylandPasteboard> pasteboard = WaylandPasteboard::open();
    const Pasteboard& board = *pasteboard;
    CodeClipboard clipboard(std::move(pasteboard));
    copyFromChild(board, "password");

    const CodeClipboard::Action restore = clipboard.copyForPasting(QStringLiteral("654321"), now() + 60);
    QCOMPARE(paste(QStringLiteral("text/plain")).out, "654321");
    restore();

    QCOMPARE(paste(QStringLiteral("text/plain")).out, "hunter2");
    const QList<QByteArray> offered = offeredTypes();
    QVERIFY(offered.contains("x-kde-passwordManagerHint"));
    QVERIFY(!offered.contains("org.nspasteboard.TransientType"));
    QCOMPARE(paste(QStringLiteral("x-kde-passwordManagerHint")).out, "secret");
}

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--own") == 0)
        return ownSelection(argc, argv);
    QCoreApplication application(argc, argv);
    WaylandPasteboardTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "WaylandPasteboardTest.moc"
