#include "MigrateDataCommand.h"

#include "CommandLine.h"

#include "data/AppBundle.h"
#include "data/AppEnvironment.h"
#include "data/MigrationCheck.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace corvane {

int runMigrateData(const QStringList& arguments) {
    AppEnvironment environment =
        AppEnvironment::fromBundle(AppBundle::ofExecutable(QCoreApplication::applicationFilePath()));
    // Only the folder changes: the keychain service and defaults stay the bundle's, so a check of
    // another folder still uses the same keychain item.
    const qsizetype option = arguments.indexOf(QStringLiteral("--data-dir"));
    if (option >= 0 && option + 1 < arguments.size()) {
        environment.dataDirectory = QFileInfo(arguments[option + 1]).absoluteFilePath();
        environment.seedDirectory.reset();
    }

    MigrationCheck check;
    try {
        check = MigrationCheck::run(environment);
    } catch (const Error& error) {
        cli::printLine(stderr, QStringLiteral("error=") + error.description());
        return 2;
    }
    cli::printLine(stdout,
                   QStringLiteral("data_dir=") + environment.dataDirectory + QLatin1Char('\n') + check.report());
    return check.isConsistent() ? 0 : 3;
}

} // namespace corvane
