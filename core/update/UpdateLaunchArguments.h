#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

namespace corvane {

// What an update tells the copy it starts: the process it replaces and the version it came from.
struct UpdateLaunchArguments {
    std::optional<int32_t> oldProcessID;
    std::optional<QString> updatedFrom;

    UpdateLaunchArguments() = default;
    UpdateLaunchArguments(std::optional<int32_t> oldProcessID, std::optional<QString> updatedFrom)
        : oldProcessID(oldProcessID), updatedFrom(std::move(updatedFrom)) {}
    // Reads "--after-update {pid}" and "--updated-from {version}"; a malformed value leaves its field absent.
    explicit UpdateLaunchArguments(const QStringList& arguments);

    // "--after-update", the pid, "--updated-from", the version, for the fields that are present.
    QStringList arguments() const;

    // Whether a process with this identifier exists, also when it belongs to another user.
    static bool processExists(int32_t pid);

    // Checks every 50 ms on the current thread's event loop, first 50 ms from now, and calls completion(true)
    // once isRunning(pid) is false or completion(false) once timeoutSeconds have passed. Never blocks.
    static void whenExited(int32_t pid, double timeoutSeconds, std::function<void(bool)> completion);
    static void whenExited(int32_t pid, double timeoutSeconds, std::function<bool(int32_t)> isRunning,
                           std::function<void(bool)> completion);

    bool operator==(const UpdateLaunchArguments&) const = default;
};

} // namespace corvane
