/*
 * Hands two facts from the old program to the new one on the command line, and lets a program wait
 * for another process to end. arguments() writes the options and the QStringList constructor reads
 * them back, dropping values that do not parse. whenExited polls from a timer that has no parent
 * and deletes itself once the result is known.
 */
#include "update/UpdateLaunchArguments.h"

#include "update/AppVersion.h"

#include <QElapsedTimer>
#include <QTimer>

#include <cerrno>
#include <limits>
#include <signal.h>

namespace corvane {

namespace {

const QString kAfterUpdate = QStringLiteral("--after-update");
const QString kUpdatedFrom = QStringLiteral("--updated-from");

// The element right after the option's first occurrence.
std::optional<QString> optionValue(const QStringList& arguments, const QString& option) {
    const qsizetype index = arguments.indexOf(option);
    if (index < 0 || index + 1 >= arguments.size()) {
        return std::nullopt;
    }
    return arguments[index + 1];
}

// A decimal integer with an optional sign and nothing else (no blanks), within 32 bits.
std::optional<int32_t> parseInt32(QStringView text) {
    bool negative = false;
    if (text.startsWith(u'+') || text.startsWith(u'-')) {
        negative = text.front() == u'-';
        text = text.sliced(1);
    }
    if (text.isEmpty()) {
        return std::nullopt;
    }
    int64_t value = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        value = value * 10 + (c.unicode() - u'0');
        // Checking after each digit keeps long input from overflowing the 64-bit value. One more
        // than the maximum is let through for the negative case: "-2147483648" is returned, while
        // "2147483648" passes here and is refused after the sign is applied.
        if (value > int64_t(std::numeric_limits<int32_t>::max()) + 1) {
            return std::nullopt;
        }
    }
    value = negative ? -value : value;
    if (value > std::numeric_limits<int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<int32_t>(value);
}

} // namespace

UpdateLaunchArguments::UpdateLaunchArguments(const QStringList& arguments) {
    if (const std::optional<QString> value = optionValue(arguments, kAfterUpdate)) {
        const std::optional<int32_t> pid = parseInt32(*value);
        // Only a positive number can name a single process, so "0" and "-1" leave the field absent
        // although they parse.
        if (pid && *pid > 0) {
            oldProcessID = pid;
        }
    }
    if (const std::optional<QString> value = optionValue(arguments, kUpdatedFrom)) {
        // Parsing serves only as a test; the field keeps the text as it was given.
        if (AppVersion::parse(*value)) {
            updatedFrom = value;
        }
    }
}

QStringList UpdateLaunchArguments::arguments() const {
    QStringList list;
    if (oldProcessID) {
        list << kAfterUpdate << QString::number(*oldProcessID);
    }
    if (updatedFrom) {
        list << kUpdatedFrom << *updatedFrom;
    }
    return list;
}

bool UpdateLaunchArguments::processExists(int32_t pid) {
    // kill() reads 0 and negative numbers as process groups, which would always "exist".
    if (pid <= 0) {
        return false;
    }
    // Signal 0 delivers nothing and only tests for the process. EPERM means that it was found but
    // may not be signalled.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

void UpdateLaunchArguments::whenExited(int32_t pid, double timeoutSeconds, std::function<void(bool)> completion) {
    whenExited(pid, timeoutSeconds, processExists, std::move(completion));
}

void UpdateLaunchArguments::whenExited(int32_t pid, double timeoutSeconds, std::function<bool(int32_t)> isRunning,
                                       std::function<void(bool)> completion) {
    // A monotonic clock, so that a change of the system time neither cuts the wait short nor stretches it.
    QElapsedTimer started;
    started.start();
    auto* timer = new QTimer;
    timer->setInterval(50);
    QObject::connect(
        timer, &QTimer::timeout, timer,
        [timer, started, pid, timeoutSeconds, isRunning = std::move(isRunning), completion = std::move(completion)]() {
            // The process is asked before the clock, so one that has ended by a late tick still
            // counts as exited. With a timeout of 0 the first tick decides.
            bool exited = !isRunning(pid);
            if (!exited && double(started.nsecsElapsed()) / 1e9 < timeoutSeconds) {
                return;
            }
            // Stopping first keeps completion from being called a second time if it runs an event
            // loop of its own. Deletion is deferred because this lambda is still running inside
            // the timer's signal.
            timer->stop();
            timer->deleteLater();
            completion(exited);
        });
    timer->start();
}

} // namespace corvane
