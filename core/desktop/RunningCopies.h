#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace corvane {

// Another process of the program that holds an identifier.
struct RunningCopy {
    int32_t pid = 0;
    // Its bundle folder; empty when unknown.
    QString bundlePath;
    // The data directory it works on; empty when unknown.
    QString dataDirectory;
};

// Which copies of the program run, per bundle identifier: a file in the user's runtime folder
// that the running copy keeps locked (flock) and that records its process, bundle and data.
// The kernel drops the lock when the process ends, so a crash leaves nothing stale behind.
class RunningCopies {
public:
    // In defaultDirectory().
    RunningCopies();
    explicit RunningCopies(QString directory);
    ~RunningCopies();

    RunningCopies(const RunningCopies&) = delete;
    RunningCopies& operator=(const RunningCopies&) = delete;

    // $XDG_RUNTIME_DIR, or the user's cache folder when it is not set.
    static QString defaultDirectory();

    // The live copy holding identifier other than this process, or nothing.
    std::optional<RunningCopy> find(const QString& identifier) const;
    // Takes identifier for this process until the object is destroyed; false when another copy
    // holds it (or this object already holds a claim). Throws FileError when the record cannot be written.
    bool claim(const QString& identifier, const QString& bundlePath, const QString& dataDirectory);

    // Where the copy holding identifier listens for requests to show itself (see ShowRequests).
    QString socketPath(const QString& identifier) const;

private:
    QString lockPath(const QString& identifier) const;

    QString m_directory;
    int m_lockDescriptor = -1;
};

} // namespace corvane
