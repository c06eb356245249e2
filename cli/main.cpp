/*
 * Starts the command-line program; the QCoreApplication must exist before its arguments are read.
 */
#include "CommandLine.h"

#include <QCoreApplication>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    return corvane::runCommandLine(QCoreApplication::arguments());
}
