#pragma once

// The permission bits tests compare after the program wrote a file or folder.

#include <QFile>
#include <QString>

#include <sys/stat.h>

namespace corvane::testing {

// The permission bits of path with the special bits (setuid, setgid, sticky), 0 when it does not exist.
inline mode_t modeOf(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

} // namespace corvane::testing
