#pragma once

#include "Error.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace corvane {

// What a child process ended with: its exit status (the signal number when a signal ended it)
// and its standard output and standard error together, as UTF-8 with bad bytes replaced.
struct ProcessResult {
    int32_t status = 0;
    QString output;
};

class ProcessRunnerError : public Error {
    Q_DECLARE_TR_FUNCTIONS(ProcessRunnerError)
public:
    enum class Kind { launchFailed, timedOut };

    static ProcessRunnerError launchFailed(QString message) { return {Kind::launchFailed, std::move(message)}; }
    static ProcessRunnerError timedOut() { return {Kind::timedOut, {}}; }

    Kind kind() const { return m_kind; }
    // The system's reason of launchFailed; empty otherwise.
    const QString& message() const { return m_message; }
    QString description() const override;

private:
    ProcessRunnerError(Kind kind, QString message) : m_kind(kind), m_message(std::move(message)) {}
    Kind m_kind;
    QString m_message;
};

namespace ProcessRunner {

// Runs the program with standard input from /dev/null and waits up to timeout seconds. On time-out
// the child is asked to terminate, killed a second later if it is still there, and the call fails
// with timedOut. Throws ProcessRunnerError.
ProcessResult run(const QString& executable, const QStringList& arguments, double timeout);

} // namespace ProcessRunner

} // namespace corvane
