/*
 * Drives HotkeyMonitor with fake keys, an in-memory pasteboard, a fixed clock and a counted beep.
 * A press runs the callback that the monitor handed over when it grabbed the keys; the monitor
 * then puts the code on the clipboard through a real CodeClipboard, asks whether keys are still
 * held, and types the paste. The tests read the outcome from the shared Keys record and the
 * pasteboard. Waiting and restoring take real time, so those tests keep the event loop running.
 * The last test uses the platform's own keys instead of the fake.
 */
#include "HotkeyMonitor.h"
#include "accounts/AccountStore.h"
#include "desktop/CodeClipboard.h"
#include "desktop/GlobalKeys.h"
#include "storage/AccountsFile.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

using namespace corvane;

namespace {

// One secret for each digit, all different, so that a code taken from the wrong account shows up
// as a mismatch.
const QStringList secrets = {"JBFHX9CSUMMI2IFV", "GEZDGNBVGY3TQOJQ", "MFRGGZDFMZTWQ2LK", "ONSWG4TFOQ",
                             "KRUGKIDROVUWG2ZA", "NBSWY3DP",         "ORSXG5A",          "MZXW6YTBOI",
                             "GE2DGMZVGY",       "IFBEGRCFIZDUQ"};

// The index must be 0 to 9, the range of the secrets.
QString urlFor(int index) {
    return QStringLiteral("otpauth://totp/account%1?secret=%2").arg(index).arg(secrets.at(index));
}

// What the desktop's keys do, kept by the test while the monitor owns the fake.
struct Keys {
    // Digits reported as not available. The fake returns them from grab, so set them before the
    // monitor starts.
    QList<int> refused;
    bool typing = true;
    // How many more times keysHeld answers true; negative: always.
    int heldAnswers = 0;
    // Whether the digit's own key is down, as while auto-repeat runs.
    bool digitDown = false;

    // True between grab and ungrab; a test can still read it after the monitor is gone.
    bool grabbed = false;
    // One entry for each grab, in order, so a restart shows as a further entry.
    QList<HotkeyModifiers> grabs;
    GlobalKeys::Pressed pressed;
    // The digit passed with each keysHeld question, oldest first.
    QList<int> heldQuestions;
    int pastes = 0;
    // Stays -1 until a paste is typed, then holds the number of questions asked up to the latest
    // paste.
    int heldQuestionsBeforePaste = -1;
    QElapsedTimer sincePaste;

    // The user presses the hot key of the digit; only a key that was taken reaches the monitor.
    void press(int digit) const {
        // The grabbed check must come first: ungrab clears the callback, which leaves nothing to
        // call.
        if (grabbed && !refused.contains(digit))
            pressed(digit);
    }
};

class FakeKeys : public GlobalKeys {
public:
    // Ownership is shared because the monitor destroys this fake while the test goes on reading
    // the record.
    explicit FakeKeys(std::shared_ptr<Keys> keys) : m_keys(std::move(keys)) {}

    QList<int> grab(HotkeyModifiers modifiers, Pressed pressed) override {
        m_keys->grabbed = true;
        m_keys->grabs.append(modifiers);
        m_keys->pressed = std::move(pressed);
        return m_keys->refused;
    }
    void ungrab() override {
        m_keys->grabbed = false;
        m_keys->pressed = nullptr;
    }
    bool canType() const override { return m_keys->typing; }
    // Can count although it is const, because the record lies behind a pointer. With heldAnswers
    // at 3 the answers are true, true, true, false, which makes four questions; a negative value
    // is not counted down, so the answer stays true.
    bool keysHeld(int digit) const override {
        m_keys->heldQuestions.append(digit);
        if (m_keys->heldAnswers == 0)
            return false;
        if (m_keys->heldAnswers > 0)
            --m_keys->heldAnswers;
        return true;
    }
    bool digitHeld(int) const override { return m_keys->digitDown; }
    void typePaste() override {
        ++m_keys->pastes;
        // Taken at the moment of the paste, so questions asked afterwards do not blur how long the
        // monitor waited.
        m_keys->heldQuestionsBeforePaste = static_cast<int>(m_keys->heldQuestions.size());
        m_keys->sincePaste.start();
    }

private:
    std::shared_ptr<Keys> m_keys;
};

// An in-memory clipboard of the kind another program would also write.
class FakePasteboard : public Pasteboard {
public:
    // No value means a cleared clipboard, which differs from an item holding empty data.
    std::optional<PasteboardItem> item;
    // Goes up with each clear and each write, so an unchanged number proves that nothing touched
    // the clipboard, not even to put the same text back.
    int64_t count = 0;

    void clearContents() override {
        item.reset();
        ++count;
    }
    void writeObjects(const PasteboardItem& written) override {
        item = written;
        ++count;
    }
    std::optional<QString> stringForType(const QString& type) const override {
        // A type that is present with empty data gives an empty string rather than no value;
        // marker types such as the concealed one rely on being present, not on their data.
        if (!item || !item->contains(type))
            return std::nullopt;
        return QString::fromUtf8(item->value(type));
    }
    QStringList types() const override { return item ? item->keys() : QStringList{}; }
    PasteboardItem contents() const override { return item.value_or(PasteboardItem{}); }
    int64_t changeCount() const override { return count; }
};

// Lets the tests hand in their own keys, beep and clock, where the two-argument constructor used
// in the last test takes none.
class TestMonitor : public HotkeyMonitor {
public:
    TestMonitor(AccountStore& store, CodeClipboard& clipboard, std::unique_ptr<GlobalKeys> keys,
                std::function<void()> beep, Clock clock)
        : HotkeyMonitor(store, clipboard, std::move(keys), std::move(beep), std::move(clock)) {}
};

} // namespace

class HotkeyMonitorTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<AccountStore> m_store;
    std::shared_ptr<Keys> m_keys;
    // Not owned: the pasteboard belongs to m_clipboard, and this pointer is good until init
    // replaces that.
    FakePasteboard* m_board = nullptr;
    std::unique_ptr<CodeClipboard> m_clipboard;
    // The instants for which the clipboard scheduled a removal. The actions themselves are never
    // run, so no code expires in the middle of a test.
    QList<Instant> m_removals;
    int m_beeps = 0;
    // Declared after the store, the clipboard and the keys, so it is destroyed before them.
    std::unique_ptr<TestMonitor> m_monitor;
    // The monitor's clock: one instant for the whole test, so the code it fills is the code the test expects.
    Instant m_now = 0;

    // Fills positions 0 to count - 1 of the empty store, so an account's number equals the digit
    // that picks it. At most ten, as there are ten secrets.
    void addAccounts(int count) {
        for (int index = 0; index < count; ++index)
            m_store->add(QStringLiteral("account%1").arg(index), urlFor(index));
    }

    void press(int digit) { m_keys->press(digit); }

    // Computes the code at the monitor's own instant, so a time step that ends during the test
    // cannot cause a mismatch. An empty clipboard compares unequal; an account without a code
    // would make std::get throw.
    bool isCodeOf(int index, const std::optional<QString>& text) const {
        return std::get<QString>(AccountStore::code(m_store->accounts().at(index), m_now).result) == text;
    }

    std::optional<QString> clipboardText() const { return m_board->stringForType(Pasteboard::stringType); }

private slots:
    void init() {
        QVERIFY(m_dir.isValid());
        // The directory is shared by all tests, so the accounts of the one before must go before
        // the store is opened.
        QFile::remove(m_dir.filePath(QStringLiteral("accounts.json")));
        m_store = AccountsFile::openStore(m_dir.path());
        m_keys = std::make_shared<Keys>();
        auto board = std::make_unique<FakePasteboard>();
        // Taken before the move below, after which the local pointer is empty.
        m_board = board.get();
        m_removals.clear();
        // This scheduler notes the time, drops the action and returns a callable that does
        // nothing.
        m_clipboard = std::make_unique<CodeClipboard>(std::move(board), [this](Instant at, CodeClipboard::Action) {
            m_removals.append(at);
            return [] {};
        });
        m_beeps = 0;
        m_now = now();
        m_monitor = std::make_unique<TestMonitor>(
            *m_store, *m_clipboard, std::make_unique<FakeKeys>(m_keys), [this] { ++m_beeps; },
            [this] { return m_now; });
    }

    // Ends the monitor before the next init replaces the store and clipboard it was given by
    // reference.
    void cleanup() { m_monitor.reset(); }

    void aDigitPastesTheCodeOfTheAccountAtThatPosition_data() {
        QTest::addColumn<int>("digit");
        QTest::newRow("0 fills the first account") << 0;
        QTest::newRow("2 fills the third account") << 2;
        QTest::newRow("9 fills the tenth account") << 9;
    }
    void aDigitPastesTheCodeOfTheAccountAtThatPosition() {
        QFETCH(int, digit);
        addAccounts(10);
        m_board->writeObjects({{Pasteboard::stringType, "earlier"}});
        m_monitor->start(HotkeyModifiers::controlOptionCommand);
        QVERIFY(m_monitor->isStarted());
        QVERIFY(m_monitor->failedDigits().isEmpty());

        press(digit);
        // No wait is needed: heldAnswers is 0, so the first question is answered "not held" and
        // the paste is typed within the press itself.
        QCOMPARE(m_keys->pastes, 1);
        QCOMPARE(m_keys->heldQuestions, QList<int>{digit});
        QVERIFY(isCodeOf(digit, clipboardText()));
        // Written for pasting over earlier text, which comes back; it leaves the clipboard when it expires.
        QVERIFY(m_board->types().contains(CodeClipboard::transientType));
        QCOMPARE(m_removals.size(), 1);
        // The removal is set for the end of the code's own validity, not for a fixed delay.
        QCOMPARE(m_removals.first(), *AccountStore::code(m_store->accounts().at(digit), m_now).validUntil);
        QCOMPARE(m_beeps, 0);
    }

    void aDigitWithoutAUsableCodeBeeps_data() {
        QTest::addColumn<int>("accounts");
        QTest::addColumn<bool>("broken");
        QTest::addColumn<int>("digit");
        // Three accounts occupy digits 0 to 2, so 3 is the first digit without one.
        QTest::newRow("digit 3 with three accounts beeps") << 3 << false << 3;
        QTest::newRow("digit 9 with no account beeps") << 0 << false << 9;
        // The good account takes position 0 and the broken one is appended at 1, the digit
        // pressed.
        QTest::newRow("an account whose secret is unusable beeps") << 1 << true << 1;
    }
    void aDigitWithoutAUsableCodeBeeps() {
        QFETCH(int, accounts);
        QFETCH(bool, broken);
        QFETCH(int, digit);
        addAccounts(accounts);
        if (broken) {
            QList<Account> list = m_store->accounts();
            // An exclamation mark is not in the Base32 alphabet, so no code can be computed from
            // this secret.
            list.append(Account{QUuid::createUuid(), QStringLiteral("broken"),
                                QStringLiteral("otpauth://totp/broken?secret=!!!")});
            m_store->replaceAll(list);
        }
        m_board->writeObjects({{Pasteboard::stringType, "earlier"}});
        // Read after the test's own write, so any further change is the monitor's.
        const int64_t before = m_board->changeCount();
        m_monitor->start(HotkeyModifiers::controlOptionCommand);

        press(digit);
        QCOMPARE(m_beeps, 1);
        QCOMPARE(m_board->changeCount(), before);
        QCOMPARE(clipboardText(), QStringLiteral("earlier"));
        QCOMPARE(m_keys->pastes, 0);
    }

    void aRefusedDigitLeavesTheOtherNineWorking() {
        addAccounts(10);
        m_keys->refused = {5};
        m_monitor->start(HotkeyModifiers::controlOption);
        QCOMPARE(m_monitor->failedDigits(), QList<int>{5});
        QVERIFY(m_monitor->isStarted());

        for (int digit : {0, 1, 2, 3, 4, 6, 7, 8, 9}) {
            press(digit);
            QVERIFY2(isCodeOf(digit, clipboardText()), qPrintable(QString::number(digit)));
        }
        QCOMPARE(m_keys->pastes, 9);
        QCOMPARE(m_beeps, 0);
    }

    void stopReleasesTheKeysAndStartTakesAnotherChoice() {
        addAccounts(2);
        m_keys->refused = {5};
        m_monitor->start(HotkeyModifiers::controlOptionCommand);
        m_monitor->stop();
        QVERIFY(!m_monitor->isStarted());
        QVERIFY(!m_keys->grabbed);
        // Stopping keeps the result of the last start; the next start replaces it.
        QCOMPARE(m_monitor->failedDigits(), QList<int>{5});
        press(0);
        QCOMPARE(m_keys->pastes, 0);

        // Must happen before the restart, because the failed digits are what grab returns.
        m_keys->refused.clear();
        m_monitor->start(HotkeyModifiers::shiftCommand);
        QCOMPARE(m_keys->grabs,
                 (QList<HotkeyModifiers>{HotkeyModifiers::controlOptionCommand, HotkeyModifiers::shiftCommand}));
        QVERIFY(m_monitor->failedDigits().isEmpty());
        press(1);
        QVERIFY(isCodeOf(1, clipboardText()));

        // Starting again passes through stopped; destroying the monitor stops it.
        m_monitor->start(HotkeyModifiers::controlOption);
        QCOMPARE(m_keys->grabs.size(), 3);
        // Nothing called stop since the last start, so the release seen next comes from the
        // destructor.
        m_monitor.reset();
        QVERIFY(!m_keys->grabbed);
    }

    void withoutTypingTheCodeIsOnlyCopied() {
        addAccounts(1);
        m_keys->typing = false;
        m_board->writeObjects({{Pasteboard::stringType, "earlier"}});
        m_monitor->start(HotkeyModifiers::controlOptionCommand);

        press(0);
        QVERIFY(isCodeOf(0, clipboardText()));
        // A plain copy: nothing is put back over it, it only leaves when it expires.
        QVERIFY(!m_board->types().contains(CodeClipboard::transientType));
        QCOMPARE(m_removals.size(), 1);
        QCOMPARE(m_keys->pastes, 0);
        // With no paste to type there is nothing to wait for, so the held keys are not asked
        // about.
        QVERIFY(m_keys->heldQuestions.isEmpty());
    }

    void thePasteWaitsUntilTheKeysAreReleased() {
        addAccounts(2);
        // Three "held" answers and then a release, hence the four questions expected below.
        m_keys->heldAnswers = 3;
        m_monitor->start(HotkeyModifiers::shiftCommand);

        press(1);
        // The code is on the clipboard before the wait begins; only the paste is delayed.
        QVERIFY(isCodeOf(1, clipboardText()));
        QCOMPARE(m_keys->pastes, 0);
        // QTRY_COMPARE keeps the event loop running, which the monitor needs to ask again.
        QTRY_COMPARE(m_keys->pastes, 1);
        // Asked about the pressed digit each time; typed at the first answer that nothing is held.
        QCOMPARE(m_keys->heldQuestions, (QList<int>{1, 1, 1, 1}));
        QCOMPARE(m_keys->heldQuestionsBeforePaste, 4);
    }

    void thePasteWaitsAtMostOneSecond() {
        addAccounts(1);
        // The keys never count as released, so only the time limit can bring the paste.
        m_keys->heldAnswers = -1;
        m_monitor->start(HotkeyModifiers::controlOptionCommand);
        QElapsedTimer sincePress;
        // Started before the press, so the measured time cannot come out shorter than the
        // monitor's wait.
        sincePress.start();

        press(0);
        QTRY_COMPARE_WITH_TIMEOUT(m_keys->pastes, 1, 5000);
        QVERIFY2(sincePress.elapsed() >= 1000, qPrintable(QString::number(sincePress.elapsed())));
        // Looked again and again meanwhile, not once at the end.
        QVERIFY(m_keys->heldQuestionsBeforePaste > 10);
    }

    void aPressWhileThePasteWaitsIsLeftAlone() {
        addAccounts(2);
        // Enough "held" answers to keep the first paste waiting while the next two presses arrive.
        m_keys->heldAnswers = 5;
        m_monitor->start(HotkeyModifiers::controlOptionCommand);

        press(0);
        const std::optional<QString> first = clipboardText();
        // The held keys repeat the press, or the user reaches for another digit before letting go.
        press(0);
        press(1);
        QCOMPARE(clipboardText(), first);
        QTRY_COMPARE(m_keys->pastes, 1);
        // The two ignored presses scheduled no removal either; the single entry belongs to the
        // first press.
        QCOMPARE(m_removals.size(), 1);

        // The held answers are used up by now, so this press fills and pastes at once.
        press(1);
        QVERIFY(isCodeOf(1, clipboardText()));
        QCOMPARE(m_keys->pastes, 2);
    }

    void aDigitHeldDownFillsOnceAndTheEarlierTextComesBack() {
        addAccounts(2);
        m_board->writeObjects({{Pasteboard::stringType, "earlier"}});
        m_keys->heldAnswers = -1;
        // Separate from heldAnswers: keysHeld decides when the paste is typed, digitHeld tells
        // whether a further press is only auto-repeat.
        m_keys->digitDown = true;
        m_monitor->start(HotkeyModifiers::controlOptionCommand);

        press(1);
        const std::optional<QString> code = clipboardText();
        QVERIFY(isCodeOf(1, code));
        // Past the one-second wait the paste is typed while auto-repeat still presses the digit.
        QTRY_COMPARE_WITH_TIMEOUT(m_keys->pastes, 1, 5000);
        // Five repeats 50 ms apart take about 250 ms, well inside the second before the earlier
        // text returns, so they fall while the code is still on the clipboard.
        for (int repeat = 0; repeat < 5; ++repeat) {
            press(1);
            QTest::qWait(50);
        }
        QCOMPARE(m_keys->pastes, 1);
        QCOMPARE(m_removals.size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(clipboardText(), QStringLiteral("earlier"), 5000);
        // The repeat is ignored even after the restore, because the digit has not been let go.
        press(1);
        QCOMPARE(clipboardText(), QStringLiteral("earlier"));

        // Once let go, the digit fills again.
        m_keys->digitDown = false;
        m_keys->heldAnswers = 0;
        // The fake sends no release event, so the monitor can learn of it only by asking; this
        // gives it time to do so.
        QTest::qWait(100);
        press(1);
        QVERIFY(isCodeOf(1, clipboardText()));
        QCOMPARE(m_keys->pastes, 2);
    }

    void theEarlierTextComesBackASecondAfterThePaste() {
        addAccounts(1);
        // The extra type carries no data. It is there to show that the whole earlier item comes
        // back, not just its text.
        m_board->writeObjects({{Pasteboard::stringType, "earlier"}, {CodeClipboard::concealedType.toString(), {}}});
        m_monitor->start(HotkeyModifiers::controlOptionCommand);

        press(0);
        QCOMPARE(m_keys->pastes, 1);
        QVERIFY(isCodeOf(0, clipboardText()));
        QTRY_COMPARE_WITH_TIMEOUT(clipboardText(), QStringLiteral("earlier"), 5000);
        // Leaves 50 ms for a timer that fires early, as Qt's coarse timers may by up to 5 percent.
        QVERIFY2(m_keys->sincePaste.elapsed() >= 950, qPrintable(QString::number(m_keys->sincePaste.elapsed())));
        QCOMPARE(m_board->types(), (QStringList{CodeClipboard::concealedType, Pasteboard::stringType}));
    }

    void theRestoreOutlivesTheMonitor() {
        addAccounts(1);
        m_board->writeObjects({{Pasteboard::stringType, "earlier"}});
        m_monitor->start(HotkeyModifiers::controlOptionCommand);

        press(0);
        QCOMPARE(m_keys->pastes, 1);
        // Destroyed between the paste and the restore. The clipboard object lives on, and the
        // earlier text must still return.
        m_monitor.reset();
        QTRY_COMPARE_WITH_TIMEOUT(clipboardText(), QStringLiteral("earlier"), 5000);
    }

    void withoutAnXServerEveryDigitFails() {
        // This test runs on the offscreen platform, as under Wayland: no program can take keys.
        HotkeyMonitor monitor(*m_store, *m_clipboard);
        // Built without the fake, so the keys are the platform's own, and each of the ten digits
        // is reported as failed.
        monitor.start(HotkeyModifiers::controlOptionCommand);
        QCOMPARE(monitor.failedDigits(), (QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
        QVERIFY(!HotkeyMonitor::canType());
    }
};

// Provides the application object and event loop that the timed tests depend on. The platform is
// chosen from outside, and the last test expects one where keys cannot be taken.
QTEST_MAIN(HotkeyMonitorTest)
#include "HotkeyMonitorTest.moc"
