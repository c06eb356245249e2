/*
 * Tests how a one-time code is put on the pasteboard, removed at its instant and replaced again by
 * what was there before. Most tests build a Fixture: a CodeClipboard that writes to a fake
 * pasteboard and hands its removals to a scheduler moved by hand, so instants such as 1030 are
 * plain numbers and no test waits for them. The pasteboard's contents and change count live in a
 * Board shared with the test, which can play another program by writing to it directly. The last
 * two tests use the real timer and need a running event loop.
 */
#include "desktop/CodeClipboard.h"

#include <QTest>

#include <memory>
#include <vector>

using namespace corvane;

namespace {

// What the fake pasteboard holds; kept by the test so that it can be read after the clipboard is gone.
struct Board {
    // No value means an empty pasteboard, which differs from an item whose text is empty.
    std::optional<PasteboardItem> item;
    // Goes up with each clear and each write, even when the same contents are written again. The
    // tests also compare it before and after a call to prove that nothing was touched.
    int64_t changeCount = 0;

    // Another program writes to the pasteboard.
    void copyFromElsewhere(const PasteboardItem& other) {
        item = other;
        ++changeCount;
    }
};

// Keeps no state of its own: everything goes to the shared Board, which outlives the clipboard
// that owns this object.
class FakePasteboard : public Pasteboard {
public:
    explicit FakePasteboard(std::shared_ptr<Board> board) : m_board(std::move(board)) {}

    void clearContents() override {
        m_board->item.reset();
        ++m_board->changeCount;
    }
    void writeObjects(const PasteboardItem& item) override {
        // The new item replaces the old one whole, so types that only the old one had are gone.
        m_board->item = item;
        ++m_board->changeCount;
    }
    // No value means that the pasteboard is empty or lacks the type. A type that is present with
    // no bytes, as the markers are, gives an empty string instead.
    std::optional<QString> stringForType(const QString& type) const override {
        if (!m_board->item || !m_board->item->contains(type)) {
            return std::nullopt;
        }
        return QString::fromUtf8(m_board->item->value(type));
    }
    QStringList types() const override { return m_board->item ? m_board->item->keys() : QStringList{}; }
    // An empty pasteboard gives an item without types, so a caller of this method can't tell the
    // two apart.
    PasteboardItem contents() const override { return m_board->item.value_or(PasteboardItem{}); }
    int64_t changeCount() const override { return m_board->changeCount; }

private:
    std::shared_ptr<Board> m_board;
};

// A schedule whose time moves only when the test says so.
class ManualScheduler {
public:
    // The returned function keeps a pointer to this scheduler, which must therefore stay in place
    // for as long as the clipboard may schedule. The cancel function shares ownership of the
    // entry, so it stays valid when the vector grows, and calling it after the action has run
    // changes nothing.
    CodeClipboard::Schedule schedule() {
        return [this](Instant at, CodeClipboard::Action action) {
            auto entry = std::make_shared<Entry>(Entry{at, std::move(action), false});
            m_entries.push_back(entry);
            return [entry] { entry->done = true; };
        };
    }

    // The instants of the actions that have neither run nor been cancelled.
    QList<Instant> pending() const {
        QList<Instant> instants;
        for (const auto& entry : m_entries) {
            if (!entry->done) {
                instants.append(entry->at);
            }
        }
        return instants;
    }

    // Runs, in order, every action due at or before the instant.
    void advanceTo(Instant instant) {
        // Goes by index because an action may schedule another one and make the vector grow, which
        // would invalidate iterators. An entry added that way is reached in the same pass and runs
        // if it is already due. Entries run in the order they were scheduled.
        for (size_t index = 0; index < m_entries.size(); ++index) {
            // A copy of the pointer, not a reference into the vector, which may move its elements
            // while the action runs.
            const std::shared_ptr<Entry> entry = m_entries[index];
            if (!entry->done && entry->at <= instant) {
                // Set before the call, so an action that advances the scheduler again can't run
                // itself twice.
                entry->done = true;
                entry->action();
            }
        }
    }

private:
    struct Entry {
        Instant at;
        CodeClipboard::Action action;
        // True once the action has run or been cancelled; entries stay in the vector either way.
        bool done;
    };
    std::vector<std::shared_ptr<Entry>> m_entries;
};

const QString plainType = Pasteboard::stringType;
const QString concealed = CodeClipboard::concealedType;
const QString transient = CodeClipboard::transientType;

PasteboardItem textItem(const QByteArray& text) {
    return {{plainType, text}};
}

// What a plain copy leaves behind. The marker has no bytes: its presence is what counts.
PasteboardItem codeItem(const QByteArray& code) {
    return {{plainType, code}, {concealed, {}}};
}

// Contents without any plain text, to show that restoring does not depend on text.
const PasteboardItem imageItem{{QStringLiteral("image/png"), QByteArray("\x89PNG\r\n", 6)}};

// The order of the members matters: the clipboard's initializer uses the board and the scheduler,
// so both are declared before it and destroyed after it.
struct Fixture {
    std::shared_ptr<Board> board = std::make_shared<Board>();
    ManualScheduler scheduler;
    std::unique_ptr<CodeClipboard> clipboard =
        std::make_unique<CodeClipboard>(std::make_unique<FakePasteboard>(board), scheduler.schedule());
};

} // namespace

Q_DECLARE_METATYPE(std::optional<PasteboardItem>)

class CodeClipboardTest : public QObject {
    Q_OBJECT
private slots:
    void writesTheCodeWithItsMarkers_data();
    void writesTheCodeWithItsMarkers();
    void aSecondCopyReplacesTheFirstRemoval();
    void removalAtTheInstant_data();
    void removalAtTheInstant();
    void restoreAction_data();
    void restoreAction();
    void restoringCancelsTheRemoval();
    void removeCodeIfUnchanged();
    void nothingPendingLeavesThePasteboardAlone();
    void aClipboardThatIsGoneDoesNothing();
    void theTimerFiresAtItsInstant();
    void aCancelledTimerNeverFires();
};

// The transient marker goes with a copy that will be undone. It therefore needs both a copy for
// pasting and something on the pasteboard to bring back; empty text counts as something, an empty
// pasteboard does not.
void CodeClipboardTest::writesTheCodeWithItsMarkers_data() {
    QTest::addColumn<std::optional<PasteboardItem>>("before");
    QTest::addColumn<bool>("forPasting");
    QTest::addColumn<PasteboardItem>("written");

    const PasteboardItem transientCode{{plainType, "123456"}, {concealed, {}}, {transient, {}}};
    QTest::newRow("a plain copy carries only the concealed marker")
        << std::optional(textItem("earlier")) << false << codeItem("123456");
    QTest::newRow("a copy for pasting over text is also transient")
        << std::optional(textItem("earlier")) << true << transientCode;
    QTest::newRow("a copy for pasting over concealed text is also transient")
        << std::optional(codeItem("earlier")) << true << transientCode;
    QTest::newRow("a copy for pasting over empty text is also transient")
        << std::optional(textItem("")) << true << transientCode;
    QTest::newRow("a copy for pasting over an empty pasteboard is not transient")
        << std::optional<PasteboardItem>() << true << codeItem("123456");
    QTest::newRow("a copy for pasting over an image is transient: the image comes back")
        << std::optional(imageItem) << true << transientCode;
}

void CodeClipboardTest::writesTheCodeWithItsMarkers() {
    QFETCH(std::optional<PasteboardItem>, before);
    QFETCH(bool, forPasting);
    QFETCH(PasteboardItem, written);

    Fixture f;
    // Set directly, without raising the change count: this is what was there before the clipboard
    // did anything.
    f.board->item = before;
    if (forPasting) {
        f.clipboard->copyForPasting(QStringLiteral("123456"), 1030);
    } else {
        f.clipboard->copy(QStringLiteral("123456"), 1030);
    }
    QCOMPARE(f.board->item, std::optional(written));
    QVERIFY(f.board->item->value(concealed).isEmpty());
    // Both kinds of copy schedule exactly one removal at the instant they were given.
    QCOMPARE(f.scheduler.pending(), QList<Instant>{1030});
}

// The first removal has to be cancelled when the second code is written. If it still ran at 1030,
// the second code could vanish 30 seconds early.
void CodeClipboardTest::aSecondCopyReplacesTheFirstRemoval() {
    Fixture f;
    f.clipboard->copy(QStringLiteral("111111"), 1030);
    f.clipboard->copyForPasting(QStringLiteral("222222"), 1060);
    // Only 1060 is left, so 1030 was cancelled and not merely ignored when due.
    QCOMPARE(f.scheduler.pending(), QList<Instant>{1060});

    f.scheduler.advanceTo(1030);
    QCOMPARE(f.board->item->value(plainType), "222222");
    f.scheduler.advanceTo(1060);
    QCOMPARE(f.board->item, std::nullopt);
}

void CodeClipboardTest::removalAtTheInstant_data() {
    QTest::addColumn<std::optional<PasteboardItem>>("copiedMeanwhile");
    QTest::addColumn<std::optional<PasteboardItem>>("after");

    QTest::newRow("a code still there is removed and the earlier text does not come back")
        << std::optional<PasteboardItem>() << std::optional<PasteboardItem>();
    QTest::newRow("text the user copied meanwhile stays")
        << std::optional(textItem("mine")) << std::optional(textItem("mine"));
    // The bytes are identical to the clipboard's own, so comparing contents would not be enough;
    // only the change count shows that somebody else wrote them.
    QTest::newRow("the same code copied again by the user stays")
        << std::optional(codeItem("123456")) << std::optional(codeItem("123456"));
}

void CodeClipboardTest::removalAtTheInstant() {
    QFETCH(std::optional<PasteboardItem>, copiedMeanwhile);
    QFETCH(std::optional<PasteboardItem>, after);

    Fixture f;
    f.board->item = textItem("earlier");
    f.clipboard->copy(QStringLiteral("123456"), 1030);
    if (copiedMeanwhile) {
        f.board->copyFromElsewhere(*copiedMeanwhile);
    }
    // Just before the instant nothing may have happened. The scheduler treats an action as due
    // from its exact instant on, so 1030 below runs it.
    f.scheduler.advanceTo(1029.9);
    QCOMPARE(f.board->item, copiedMeanwhile ? copiedMeanwhile : std::optional(codeItem("123456")));

    f.scheduler.advanceTo(1030);
    QCOMPARE(f.board->item, after);
    QVERIFY(f.scheduler.pending().isEmpty());
    // Whatever happened, the removal is over: nothing is left to remove at termination.
    const int64_t count = f.board->changeCount;
    // Must be a no-op in each row, including those where the removal left the user's contents in
    // place.
    f.clipboard->removeCodeIfUnchanged();
    QCOMPARE(f.board->changeCount, count);
}

// The column "meanwhile" names what happens between the copy and the restoring; an empty text
// means nothing does. In the last four rows the restoring must leave the pasteboard as it finds
// it.
void CodeClipboardTest::restoreAction_data() {
    QTest::addColumn<std::optional<PasteboardItem>>("before");
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<std::optional<PasteboardItem>>("after");

    const auto code = std::optional(PasteboardItem{{plainType, "123456"}, {concealed, {}}});
    const auto transientCode = std::optional(PasteboardItem{{plainType, "123456"}, {concealed, {}}, {transient, {}}});
    QTest::newRow("the earlier text comes back without markers")
        << std::optional(textItem("earlier")) << QString() << std::optional(textItem("earlier"));
    // The transient marker is dropped because these contents are now here to stay, while the
    // concealed marker is kept because they are still secret.
    QTest::newRow("concealed earlier text comes back concealed but not transient")
        << std::optional(PasteboardItem{{plainType, "654321"}, {concealed, {}}, {transient, {}}}) << QString()
        << std::optional(codeItem("654321"));
    const PasteboardItem rich{{plainType, "earlier"}, {QStringLiteral("text/html"), "<b>earlier</b>"}};
    QTest::newRow("richer contents come back in every representation")
        << std::optional(rich) << QString() << std::optional(rich);
    // With nothing to bring back, the code stays, and it carries no transient marker.
    QTest::newRow("over an empty pasteboard the code stays") << std::optional<PasteboardItem>() << QString() << code;
    QTest::newRow("an image comes back") << std::optional(imageItem) << QString() << std::optional(imageItem);
    const PasteboardItem files{{QStringLiteral("text/uri-list"), "file:///home/u/a.txt\r\n"},
                               {QStringLiteral("x-special/gnome-copied-files"), "copy\nfile:///home/u/a.txt"}};
    QTest::newRow("a list of files comes back") << std::optional(files) << QString() << std::optional(files);
    QTest::newRow("after the user copied something else the user's text stays")
        << std::optional(textItem("earlier")) << QStringLiteral("user copies") << std::optional(textItem("mine"));
    QTest::newRow("after the code expired the pasteboard stays empty")
        << std::optional(textItem("earlier")) << QStringLiteral("code expires") << std::optional<PasteboardItem>();
    // The code keeps the transient marker it was copied with, because neither the restoring nor
    // the removal touches it any more.
    QTest::newRow("after the clipboard is gone the code stays")
        << std::optional(textItem("earlier")) << QStringLiteral("clipboard is destroyed") << transientCode;
    // The second code was written by a plain copy, so it has only the concealed marker.
    QTest::newRow("after another code was copied that code stays")
        << std::optional(textItem("earlier")) << QStringLiteral("another code is copied")
        << std::optional(codeItem("999999"));
}

void CodeClipboardTest::restoreAction() {
    QFETCH(std::optional<PasteboardItem>, before);
    QFETCH(QString, meanwhile);
    QFETCH(std::optional<PasteboardItem>, after);

    Fixture f;
    f.board->item = before;
    const CodeClipboard::Action restore = f.clipboard->copyForPasting(QStringLiteral("123456"), 1030);
    if (meanwhile == QLatin1String("user copies")) {
        f.board->copyFromElsewhere(textItem("mine"));
    } else if (meanwhile == QLatin1String("code expires")) {
        f.scheduler.advanceTo(1030);
    } else if (meanwhile == QLatin1String("clipboard is destroyed")) {
        // The restore action outlives the clipboard that made it and must cope with that when it
        // is called below.
        f.clipboard.reset();
    } else if (meanwhile == QLatin1String("another code is copied")) {
        f.clipboard->copy(QStringLiteral("999999"), 1060);
    } else {
        // Catches a row whose text matches none of the cases above, which would otherwise be
        // tested as if nothing had happened.
        QVERIFY(meanwhile.isEmpty());
    }
    restore();
    QCOMPARE(f.board->item, after);
    // A second run finds the pasteboard changed and does nothing.
    const int64_t count = f.board->changeCount;
    restore();
    QCOMPARE(f.board->changeCount, count);
}

// Once the earlier contents are back there is no code left to remove. A removal that stayed
// scheduled could later wipe the user's own text.
void CodeClipboardTest::restoringCancelsTheRemoval() {
    Fixture f;
    f.board->item = textItem("earlier");
    const CodeClipboard::Action restore = f.clipboard->copyForPasting(QStringLiteral("123456"), 1030);
    restore();
    QVERIFY(f.scheduler.pending().isEmpty());
    f.scheduler.advanceTo(1030);
    // Neither the instant nor the call made at termination may touch the restored text.
    f.clipboard->removeCodeIfUnchanged();
    QCOMPARE(f.board->item, std::optional(textItem("earlier")));

    // Over an empty pasteboard there is nothing to put back, and the removal stays.
    f.board->item.reset();
    const CodeClipboard::Action nothingToRestore = f.clipboard->copyForPasting(QStringLiteral("654321"), 1060);
    nothingToRestore();
    // The action did nothing, so the removal is now the only thing that will take the code off the
    // pasteboard.
    QCOMPARE(f.scheduler.pending(), QList<Instant>{1060});
    f.scheduler.advanceTo(1060);
    QCOMPARE(f.board->item, std::nullopt);
}

// Covers both outcomes of removing early: the code is cleared if it is still there, and the user's
// text stays if it is not. In both cases the scheduled removal is cancelled.
void CodeClipboardTest::removeCodeIfUnchanged() {
    Fixture f;
    f.board->item = textItem("earlier");
    f.clipboard->copy(QStringLiteral("123456"), 1030);
    f.clipboard->removeCodeIfUnchanged();
    QCOMPARE(f.board->item, std::nullopt);
    QVERIFY(f.scheduler.pending().isEmpty());

    f.clipboard->copy(QStringLiteral("123456"), 1060);
    f.board->copyFromElsewhere(textItem("mine"));
    f.clipboard->removeCodeIfUnchanged();
    QCOMPARE(f.board->item, std::optional(textItem("mine")));
    QVERIFY(f.scheduler.pending().isEmpty());
}

void CodeClipboardTest::nothingPendingLeavesThePasteboardAlone() {
    Fixture f;
    // A code written by an earlier run, or one whose removal has already been dealt with.
    f.board->item = codeItem("123456");
    f.clipboard->removeCodeIfUnchanged();
    QCOMPARE(f.board->item, std::optional(codeItem("123456")));
    // The count started at 0 and the test set the item directly, so 0 means that the clipboard
    // wrote nothing at all.
    QCOMPARE(f.board->changeCount, 0);
}

// Destroying the clipboard does not clear the code, and the removal scheduled before must not
// reach the pasteboard afterwards. A program that wants the code gone has to call
// removeCodeIfUnchanged first.
void CodeClipboardTest::aClipboardThatIsGoneDoesNothing() {
    Fixture f;
    f.clipboard->copy(QStringLiteral("123456"), 1030);
    f.clipboard.reset();
    const int64_t count = f.board->changeCount;
    f.scheduler.advanceTo(1030);
    QCOMPARE(f.board->changeCount, count);
    QCOMPARE(f.board->item, std::optional(codeItem("123456")));
}

void CodeClipboardTest::theTimerFiresAtItsInstant() {
    int pastRuns = 0;
    // The instant has already passed, but the action must wait for the event loop and not run
    // inside this call. The returned cancel function is dropped, which does not stop the timer.
    CodeClipboard::timer(now() - 5, [&] { ++pastRuns; });
    QCOMPARE(pastRuns, 0);
    QTRY_COMPARE(pastRuns, 1);

    const Instant at = now() + 0.2;
    std::optional<Instant> firedAt;
    const CodeClipboard::Cancel cancel = CodeClipboard::timer(at, [&] { firedAt = now(); });
    QTRY_VERIFY(firedAt.has_value());
    // Timers count whole milliseconds; never earlier than that.
    QVERIFY2(*firedAt >= at - 0.001, qPrintable(QString::number(at - *firedAt)));
    // Cancelling a timer that has already fired must do no harm.
    cancel();
    // Gives the event loop time to run a timer that wrongly repeats; the count must still be 1.
    QTest::qWait(10);
    QCOMPARE(pastRuns, 1);
}

void CodeClipboardTest::aCancelledTimerNeverFires() {
    bool cancelledRan = false;
    bool laterRan = false;
    const CodeClipboard::Cancel cancel = CodeClipboard::timer(now() - 1, [&] { cancelledRan = true; });
    cancel();
    // Cancelling shows no effect of its own to wait for. This timer is due later than the
    // cancelled one, so once it has fired the other has had its chance to run.
    CodeClipboard::timer(now() + 0.05, [&] { laterRan = true; });
    QTRY_VERIFY(laterRan);
    QVERIFY(!cancelledRan);
}

QTEST_GUILESS_MAIN(CodeClipboardTest)
#include "CodeClipboardTest.moc"
