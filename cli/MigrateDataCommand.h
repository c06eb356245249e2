#pragma once

#include <QStringList>

namespace corvane {

// The headless data check "--migrate-data [--data-dir DIR]": prepares and opens the data as a
// start does, prints the key=value report and returns 0 (consistent), 3 (names left behind by
// a migration) or 2 (failed, with "error=…" on standard error). Arguments follow the program path.
int runMigrateData(const QStringList& arguments);

} // namespace corvane
