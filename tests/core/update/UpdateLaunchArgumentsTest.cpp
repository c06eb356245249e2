/*
 * Checks how a process number and a version are written as launch options and read back, and how
 * whenExited waits for a process to end. The wait runs on timers of the event loop, so the tests
 * pump that loop and read an Outcome that the callbacks fill in. Some tests use real child
 * processes, which must be reaped before they count as ended; others pass a check function of
 * their own, so the number 4242 is not looked up. Once an outcome is in, a later timer shows that
 * no check is still running.
 */
#include "update/UpdateLaunchArguments.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <memory>
#include <sys/wait.h>
#include <unistd.h>

using namespace corvane;

Q_DECLARE_METATYPE(std::optional<int32_t>)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// What whenExited reported, and how often it asked.
struct Outcome {
    // Empty until the report comes, then true for an ended process and false for a timeout.
    std::optional<bool> exited;
    int checks = 0;
};

// Whether a timer started now for the time has fired, once it has. Timers fire in the order they fall due, so any timer
// due earlier, such as a 50 ms check that was not stopped, has had its turn by then, however slow the machine.
bool runTimersDueWithin(int milliseconds) {
    bool fired = false;
    // A coarse timer may fire some percent early, which would break the order the wait relies on.
    QTimer::singleShot(milliseconds, Qt::PreciseTimer, [&fired] { fired = true; });
    return QTest::qWaitFor([&fired] { return fired; }, 60000);
}

} // namespace

class UpdateLaunchArgumentsTest : public QObject {
    Q_OBJECT

private slots:
    void argumentsNameThePidBeforeTheVersion() {
        const UpdateLaunchArguments both(501, QStringLiteral("1.3.0"));
        QCOMPARE(both.arguments(), (QStringList{"--after-update", "501", "--updated-from", "1.3.0"}));
        QCOMPARE(UpdateLaunchArguments(std::nullopt, QStringLiteral("1.3.0-beta")).arguments(),
                 (QStringList{"--updated-from", "1.3.0-beta"}));
        QCOMPARE(UpdateLaunchArguments(42, std::nullopt).arguments(), (QStringList{"--after-update", "42"}));
        QVERIFY(UpdateLaunchArguments().arguments().isEmpty());
        QVERIFY(UpdateLaunchArguments(both.arguments()) == both);
    }

    void parsingKeepsOnlyWellFormedValues_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<std::optional<int32_t>>("oldProcessID");
        QTest::addColumn<std::optional<QString>>("updatedFrom");

        // Typed, because a bare std::nullopt would not have the type of the column.
        const std::optional<int32_t> noPid;
        const std::optional<QString> noVersion;
        QTest::newRow("both options after the program path")
            << QStringList{"/opt/Corvane.app/Contents/MacOS/corvane", "--after-update", "501", "--updated-from",
                           "1.3.0"}
            << std::optional<int32_t>(501) << std::optional<QString>("1.3.0");
        QTest::newRow("no options give no values") << QStringList{"corvane"} << noPid << noVersion;
        QTest::newRow("a pid of 0 is no pid") << QStringList{"--after-update", "0"} << noPid << noVersion;
        QTest::newRow("a negative pid is no pid") << QStringList{"--after-update", "-5"} << noPid << noVersion;
        QTest::newRow("a pid that is not a number is no pid")
            << QStringList{"--after-update", "abc"} << noPid << noVersion;
        QTest::newRow("a pid with a plus sign is read")
            << QStringList{"--after-update", "+77"} << std::optional<int32_t>(77) << noVersion;
        QTest::newRow("the largest 32-bit pid is read")
            << QStringList{"--after-update", "2147483647"} << std::optional<int32_t>(2147483647) << noVersion;
        // One more than the largest int32_t: the value is dropped, not wrapped to a negative
        // number.
        QTest::newRow("a pid beyond 32 bits is no pid")
            << QStringList{"--after-update", "2147483648"} << noPid << noVersion;
        QTest::newRow("a pid with blanks around it is no pid")
            << QStringList{"--after-update", " 12"} << noPid << noVersion;
        QTest::newRow("an option as the last argument has no value")
            << QStringList{"--updated-from", "1.0", "--after-update"} << noPid << std::optional<QString>("1.0");
        // The option that follows is still read as an option, so the version 2.0 is found though
        // the pid is missing.
        QTest::newRow("the next option is not read as a value")
            << QStringList{"--after-update", "--updated-from", "2.0"} << noPid << std::optional<QString>("2.0");
        QTest::newRow("a version is kept exactly as written")
            << QStringList{"--updated-from", "v1.2"} << noPid << std::optional<QString>("v1.2");
        QTest::newRow("a text that is not a version gives no version")
            << QStringList{"--updated-from", "latest"} << noPid << noVersion;
        // The first pid is malformed, and the good 12 after it is not taken in its place.
        QTest::newRow("only the first occurrence of an option counts")
            << QStringList{"--after-update", "abc", "--after-update", "12",
                           "--updated-from", "1.0", "--updated-from", "2.0"}
            << noPid << std::optional<QString>("1.0");
    }

    void parsingKeepsOnlyWellFormedValues() {
        QFETCH(QStringList, arguments);
        QFETCH(std::optional<int32_t>, oldProcessID);
        QFETCH(std::optional<QString>, updatedFrom);
        const UpdateLaunchArguments parsed(arguments);
        QCOMPARE(parsed.oldProcessID, oldProcessID);
        QCOMPARE(parsed.updatedFrom, updatedFrom);
    }

    void aProcessExistsUntilItHasEndedAndBeenReaped() {
        QVERIFY(UpdateLaunchArguments::processExists(::getpid()));
        // Process 1 always exists; for an unprivileged caller kill() fails with EPERM, which still means it exists.
        QVERIFY(UpdateLaunchArguments::processExists(1));
        // kill() reads 0 as the caller's own process group and -1 as every process it may signal,
        // so passing these on would report a process that exists.
        QVERIFY(!UpdateLaunchArguments::processExists(0));
        QVERIFY(!UpdateLaunchArguments::processExists(-1));

        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        // _exit ends the copy of the test at once, without running exit handlers or writing out
        // buffers inherited from the parent.
        if (child == 0) {
            ::_exit(0);
        }
        // An ended child stays a zombie, which kill() still finds, until its parent has waited for
        // it.
        QCOMPARE(::waitpid(child, nullptr, 0), child);
        QVERIFY(!UpdateLaunchArguments::processExists(child));
    }

    void waitingForAnEndedProcessReportsItsExit() {
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            ::_exit(0);
        }
        QCOMPARE(::waitpid(child, nullptr, 0), child);

        // Shared with the callback, which may outlive this function when a check below fails and
        // returns early.
        auto outcome = std::make_shared<Outcome>();
        // The limit is in seconds: 10 s is longer than the 5 s waited below, so a timeout cannot
        // be what ends the wait.
        UpdateLaunchArguments::whenExited(child, 10, [outcome](bool exited) { outcome->exited = exited; });
        // Even for a process already gone the answer waits for the event loop.
        QVERIFY(!outcome->exited);
        QTRY_COMPARE_WITH_TIMEOUT(outcome->exited, std::optional<bool>(true), 5000);
    }

    void theFirstCheckComesAfterAnIntervalAndTheLastOnExit() {
        auto outcome = std::make_shared<Outcome>();
        QElapsedTimer clock;
        clock.start();
        UpdateLaunchArguments::whenExited(
            4242, 10,
            [outcome](int32_t pid) {
                ++outcome->checks;
                // True means still running, so the third check reports the exit. A wrong pid would
                // count as running for good and time the test out.
                return pid != 4242 || outcome->checks < 3;
            },
            [outcome](bool exited) { outcome->exited = exited; });
        QCOMPARE(outcome->checks, 0);
        QTRY_COMPARE_WITH_TIMEOUT(outcome->exited, std::optional<bool>(true), 5000);
        // Checks 50 ms apart put the third at about 150 ms; 100 leaves room for timers that fire
        // early.
        QVERIFY(clock.elapsed() >= 100);
        QCOMPARE(outcome->checks, 3);
        // The timer is gone: nothing asks again.
        QVERIFY(runTimersDueWithin(150));
        QCOMPARE(outcome->checks, 3);
    }

    void aProcessThatKeepsRunningTimesOut() {
        auto outcome = std::make_shared<Outcome>();
        QElapsedTimer clock;
        clock.start();
        UpdateLaunchArguments::whenExited(
            4242, 0.2,
            [outcome](int32_t) {
                ++outcome->checks;
                return true;
            },
            [outcome](bool exited) { outcome->exited = exited; });
        QTRY_COMPARE_WITH_TIMEOUT(outcome->exited, std::optional<bool>(false), 5000);
        QVERIFY(clock.elapsed() >= 200);
        // How many checks fit into 0.2 s depends on the machine, so the test asks only that their
        // number stops growing.
        const int checks = outcome->checks;
        QVERIFY(runTimersDueWithin(150));
        QCOMPARE(outcome->checks, checks);
    }
};

QTEST_GUILESS_MAIN(UpdateLaunchArgumentsTest)
#include "UpdateLaunchArgumentsTest.moc"
