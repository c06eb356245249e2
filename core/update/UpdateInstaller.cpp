/*
 * Swaps the bundle at the target for a new copy and rolls back when a step throws. Up to checkData
 * the work is confined to the staging path; the target is touched from trashOld on. The step
 * recorded before its work begins decides which undo actions run, and the original exception
 * leaves inside an InstallFailure.
 */
#include "update/UpdateInstaller.h"

#include <QFileInfo>

namespace corvane {

QString InstallFailure::description() const {
    return describe(underlying);
}

QString UpdateInstaller::stagingPath(const QString& target) {
    return QFileInfo(target).absolutePath() + QStringLiteral("/.Corvane.app.updating");
}

namespace {

// Runs every undo action, also after one failed; whether all of them worked.
bool undo(std::initializer_list<std::function<void()>> actions) {
    bool restored = true;
    for (const std::function<void()>& action : actions) {
        try {
            action();
        } catch (...) {
            restored = false;
        }
    }
    return restored;
}

} // namespace

void UpdateInstaller::install(const QString& newApp) const {
    const QString staging = stagingPath(target);
    InstallStep step = InstallStep::stage;
    std::optional<QString> oldInTrash;
    // step is set before progress runs, so an exception thrown by progress itself counts for the
    // step about to start.
    const auto begin = [&](InstallStep next) {
        step = next;
        if (progress)
            progress(step);
    };
    try {
        begin(InstallStep::stage);
        operations.removeIfPresent(staging);
        operations.copy(newApp, staging);
        begin(InstallStep::verify);
        operations.verify(staging);
        begin(InstallStep::checkData);
        operations.checkData(staging);
        begin(InstallStep::trashOld);
        // The last point at which the program can refuse: when this throws, the old bundle has not
        // been moved and only the staged copy needs removing.
        operations.readyToQuit();
        oldInTrash = operations.trash(target);
        begin(InstallStep::moveNew);
        operations.move(staging, target);
        begin(InstallStep::launch);
        operations.launch(target, launchArguments.arguments());
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        bool restored = false;
        switch (step) {
        case InstallStep::stage:
        case InstallStep::verify:
        case InstallStep::checkData:
        case InstallStep::trashOld:
            restored = undo({[&] { operations.removeIfPresent(staging); }});
            throw InstallFailure(step, error, restored, std::nullopt);
        case InstallStep::moveNew:
            // Reaching this step means trash() returned, so oldInTrash has a value here and in the
            // launch case.
            restored =
                undo({[&] { operations.move(*oldInTrash, target); }, [&] { operations.removeIfPresent(staging); }});
            break;
        case InstallStep::launch:
            // The new copy occupies the target by now and move() needs a vacant path, so it has to
            // leave before the old bundle returns.
            restored = undo({[&] { operations.trash(target); }, [&] { operations.move(*oldInTrash, target); }});
            break;
        }
        throw InstallFailure(step, error, restored, oldInTrash);
    }
}

} // namespace corvane
