#pragma once

#include "Error.h"
#include "update/UpdateLaunchArguments.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <array>
#include <exception>
#include <functional>
#include <optional>

namespace corvane {

// The steps of an installation, in order.
enum class InstallStep {
    stage = 1,     // the new copy is copied next to the target under the staging name
    verify = 2,    // the staged copy's signature, bundle information and architectures are checked
    checkData = 3, // the staged copy reads the current data in its data-check mode
    trashOld = 4,  // the program makes sure it may quit, then the old bundle goes to the Trash
    moveNew = 5,   // the staged copy takes the target's place
    launch = 6,    // the new program is started
};

inline constexpr std::array<InstallStep, 6> allInstallSteps{InstallStep::stage,     InstallStep::verify,
                                                            InstallStep::checkData, InstallStep::trashOld,
                                                            InstallStep::moveNew,   InstallStep::launch};

// An installation that failed in step, after its undo actions were tried.
class InstallFailure : public Error {
    Q_DECLARE_TR_FUNCTIONS(InstallFailure)
public:
    InstallFailure(InstallStep step, std::exception_ptr underlying, bool restored,
                   std::optional<QString> previousAppInTrash)
        : step(step), underlying(std::move(underlying)), restored(restored),
          previousAppInTrash(std::move(previousAppInTrash)) {}

    InstallStep step;
    // What the step threw.
    std::exception_ptr underlying;
    // Every undo action worked: the old bundle is where it was and no staged copy is left.
    bool restored;
    // Where the old bundle is in the Trash; only for failures in moveNew and launch.
    std::optional<QString> previousAppInTrash;

    // The description of the step's error.
    QString description() const override;
};

// The file-system work of an installation; every operation throws on failure.
class UpdateInstallOperations {
public:
    virtual ~UpdateInstallOperations() = default;
    // Removes the file, link or folder at path when there is one.
    virtual void removeIfPresent(const QString& path) = 0;
    virtual void copy(const QString& bundle, const QString& destination) = 0;
    virtual void verify(const QString& bundle) = 0;
    virtual void checkData(const QString& bundle) = 0;
    // Confirms that the program may quit now.
    virtual void readyToQuit() = 0;
    // Moves the item to the Trash; returns where it is there.
    virtual QString trash(const QString& path) = 0;
    // Moves an item to a path where nothing is.
    virtual void move(const QString& from, const QString& to) = 0;
    virtual void launch(const QString& bundle, const QStringList& arguments) = 0;
};

// Replaces the bundle at target by a new copy, undoing what it did when a step fails. Used once.
struct UpdateInstaller {
    // The running bundle, symbolic links resolved.
    QString target;
    UpdateLaunchArguments launchArguments;
    UpdateInstallOperations& operations;
    // Called at the start of each step, on the installer's thread.
    std::function<void(InstallStep)> progress;

    // The staging bundle: ".Corvane.app.updating" in the target's folder.
    static QString stagingPath(const QString& target);

    // Stages, checks and moves the new bundle into place and launches it; returns once it is launched.
    // Throws InstallFailure.
    void install(const QString& newApp) const;
};

} // namespace corvane
