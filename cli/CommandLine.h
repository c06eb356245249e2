#pragma once

#include <QStringList>

namespace corvane {

// Runs one command-line command (arguments include the program name); returns the exit status.
int runCommandLine(const QStringList& arguments);

} // namespace corvane
