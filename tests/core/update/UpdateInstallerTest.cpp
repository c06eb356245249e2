/*
 * Runs UpdateInstaller against scripted operations that touch no disk, and checks what it does
 * when all goes well and how it undoes a step that fails. install() builds an installer over a
 * ScriptedOperations, which logs each call as text and throws at the calls a test names. The tests
 * then compare that log, the progress steps gathered in m_progress and the fields of the
 * InstallFailure with what they expect. The failure table names calls by their number, so it
 * depends on the exact sequence of calls the installer makes.
 */
#include "update/UpdateInstaller.h"
#include "update/UpdateError.h"

#include "Thrown.h"

#include <QTest>

using namespace corvane;

namespace {

using corvane::testing::thrown;

const QString target = QStringLiteral("/apps/Corvane.app");
// A hidden sibling of the target. Its path does not contain the target's, since a dot follows
// "/apps/", so the failure test can search the calls for the target as plain text.
const QString staging = QStringLiteral("/apps/.Corvane.app.updating");
const QString source = QStringLiteral("/cache/unpacked/Corvane-1.4.0/Corvane.app");
const QString oldInTrash = QStringLiteral("/trash/files/Corvane.app");
const QString newInTrash = QStringLiteral("/trash/files/Corvane.app.2");

// Records every call; the calls named in failures ("move#2" is the second call of move) throw.
class ScriptedOperations : public UpdateInstallOperations {
public:
    QStringList failures;
    QStringList calls;

    void removeIfPresent(const QString& path) override { call("removeIfPresent", path); }
    void copy(const QString& bundle, const QString& destination) override { call("copy", bundle + " " + destination); }
    void verify(const QString& bundle) override { call("verify", bundle); }
    void checkData(const QString& bundle) override { call("checkData", bundle); }
    void readyToQuit() override {
        if (call("readyToQuit", {}))
            throw UpdateError::windowsOpen();
    }
    // The counter moves only when call() returns, so a trash that fails uses up no path. After a
    // failed start the first call has put the old bundle at oldInTrash and the second gives
    // newInTrash for the new one.
    QString trash(const QString& path) override {
        call("trash", path);
        return m_trashed++ == 0 ? oldInTrash : newInTrash;
    }
    void move(const QString& from, const QString& to) override { call("move", from + " " + to); }
    void launch(const QString& bundle, const QStringList& arguments) override {
        call("launch", bundle + " " + arguments.join(' '));
    }

private:
    QMap<QString, int> m_counts;
    int m_trashed = 0;

    // Logs the call before it can throw, so a failed call is in the list too. The count goes up
    // before the key is built, so the first move is "move#1" and the one that undoes it "move#2".
    bool call(const QString& name, const QString& argument) {
        calls.append(argument.isEmpty() ? name : name + " " + argument);
        const QString key = name + "#" + QString::number(++m_counts[name]);
        // readyToQuit is told by the return value instead, because it has to throw windowsOpen
        // rather than a file error.
        if (failures.contains(key) && name != "readyToQuit")
            throw UpdateError::fileOperation(key);
        return failures.contains(key);
    }
};

} // namespace

Q_DECLARE_METATYPE(InstallStep)

class UpdateInstallerTest : public QObject {
    Q_OBJECT

    QList<InstallStep> m_progress;

    void install(ScriptedOperations& operations) {
        // Qt Test runs all rows on one object, so the steps of the row before would still be here.
        m_progress.clear();
        const UpdateInstaller installer{target, UpdateLaunchArguments(501, QStringLiteral("1.3.0")), operations,
                                        [this](InstallStep step) { m_progress.append(step); }};
        installer.install(source);
    }

private slots:
    void everyStepRunsInOrderAndTheOldBundleStaysInTheTrash() {
        ScriptedOperations operations;
        install(operations);
        QCOMPARE(operations.calls, QStringList({"removeIfPresent " + staging, "copy " + source + " " + staging,
                                                "verify " + staging, "checkData " + staging, "readyToQuit",
                                                "trash " + target, "move " + staging + " " + target,
                                                "launch " + target + " --after-update 501 --updated-from 1.3.0"}));
        QCOMPARE(m_progress, QList<InstallStep>(allInstallSteps.begin(), allInstallSteps.end()));
        QCOMPARE(UpdateInstaller::stagingPath(target), staging);
    }

    void aFailedStepIsUndoneAsFarAsPossible_data() {
        QTest::addColumn<QStringList>("failures");
        QTest::addColumn<InstallStep>("step");
        QTest::addColumn<QStringList>("undo");
        QTest::addColumn<bool>("restored");
        QTest::addColumn<QString>("trashed");
        const QStringList removeStaging{"removeIfPresent " + staging};
        QTest::newRow("a leftover staging folder cannot be removed")
            << QStringList{"removeIfPresent#1"} << InstallStep::stage << removeStaging << true << QString();
        QTest::newRow("the copy fails") << QStringList{"copy#1"} << InstallStep::stage << removeStaging << true
                                        << QString();
        QTest::newRow("the staged copy fails verification")
            << QStringList{"verify#1"} << InstallStep::verify << removeStaging << true << QString();
        QTest::newRow("the staged copy cannot read the data")
            << QStringList{"checkData#1"} << InstallStep::checkData << removeStaging << true << QString();
        // The check for open windows belongs to the step trashOld, so that step is reported
        // although nothing was put in the Trash.
        QTest::newRow("a window is open")
            << QStringList{"readyToQuit#1"} << InstallStep::trashOld << removeStaging << true << QString();
        QTest::newRow("the old bundle cannot go to the Trash")
            << QStringList{"trash#1"} << InstallStep::trashOld << removeStaging << true << QString();
        // The first removeIfPresent clears leftovers before the copy; the second is the undo. When
        // it fails, restored is false even though the target was not touched.
        QTest::newRow("the staging copy cannot be removed after a failure")
            << QStringList{"checkData#1", "removeIfPresent#2"} << InstallStep::checkData << removeStaging << false
            << QString();
        QTest::newRow("the new bundle cannot be moved into place")
            << QStringList{"move#1"} << InstallStep::moveNew
            << QStringList{"move " + oldInTrash + " " + target, "removeIfPresent " + staging} << true << oldInTrash;
        QTest::newRow("the old bundle cannot come back from the Trash")
            << QStringList{"move#1", "move#2"} << InstallStep::moveNew
            << QStringList{"move " + oldInTrash + " " + target, "removeIfPresent " + staging} << false << oldInTrash;
        // The staging copy has become the target by now, so the undo puts the target in the Trash
        // and has no staging folder to remove.
        QTest::newRow("the new program does not start")
            << QStringList{"launch#1"} << InstallStep::launch
            << QStringList{"trash " + target, "move " + oldInTrash + " " + target} << true << oldInTrash;
        // The move back is still tried after the failed trash, and succeeds here, yet restored is
        // false: one failed undo action is enough.
        QTest::newRow("the new bundle cannot go to the Trash after a failed start")
            << QStringList{"launch#1", "trash#2"} << InstallStep::launch
            << QStringList{"trash " + target, "move " + oldInTrash + " " + target} << false << oldInTrash;
    }

    void aFailedStepIsUndoneAsFarAsPossible() {
        QFETCH(QStringList, failures);
        QFETCH(InstallStep, step);
        QFETCH(QStringList, undo);
        QFETCH(bool, restored);
        QFETCH(QString, trashed);
        ScriptedOperations operations;
        operations.failures = failures;
        const auto failure = thrown<InstallFailure>([&] { install(operations); });
        QVERIFY2(failure, "the installation succeeded");
        QCOMPARE(failure->step, step);
        QCOMPARE(failure->restored, restored);
        QCOMPARE(failure->previousAppInTrash.value_or(QString()), trashed);
        // The first entry is the cause. A later entry fails during the undo and must not replace
        // it in the description.
        const QString expected = step == InstallStep::trashOld && failures.first() == "readyToQuit#1"
                                     ? UpdateError::windowsOpen().description()
                                     : UpdateError::fileOperation(failures.first()).description();
        QCOMPARE(failure->description(), expected);
        // The undo reports no progress of its own.
        QCOMPARE(m_progress.last(), step);
        // The calls up to the failed one, then exactly the undo actions.
        QCOMPARE(operations.calls.mid(operations.calls.size() - undo.size()), undo);
        // Nothing happens to the target before the step that moves it.
        if (step < InstallStep::trashOld || failures.first() == "readyToQuit#1") {
            for (const QString& call : operations.calls)
                QVERIFY2(!call.contains(target), qPrintable(call));
        }
    }
};

QTEST_GUILESS_MAIN(UpdateInstallerTest)
#include "UpdateInstallerTest.moc"
