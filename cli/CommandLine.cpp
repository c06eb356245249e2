#include "CommandLine.h"

namespace corvane {

int runCommandLine(const QStringList&) { return 0; }

} // namespace corvane
