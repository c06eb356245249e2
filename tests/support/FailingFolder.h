#pragma once

// A folder in which writes fail for real, the ways they fail on users' machines, so that tests can show that a
// failed write leaves the old file byte for byte and no temporary file behind.

#include "Error.h"
#include "storage/FileStorage.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace corvane::testing {

enum class WriteFailure {
    // A file size limit (RLIMIT_FSIZE): the write stops part way, as on a disk that fills up while writing.
    fileSizeLimit,
    // A small file system with no space left: creating the temporary file works, writing into it does not.
    fullFileSystem,
    // A folder the writing user may not change (CI runs as root, so the writer becomes nobody).
    readOnlyFolder,
};

// What a write attempted in the failing folder did.
enum class WriteOutcome { returned, threwFileError, threwOtherError, crashed, notRestricted };

inline const char* describe(WriteOutcome outcome) {
    switch (outcome) {
    case WriteOutcome::returned:
        return "the write returned without an error";
    case WriteOutcome::threwFileError:
        return "the write threw a FileError";
    case WriteOutcome::threwOtherError:
        return "the write threw something other than a FileError";
    case WriteOutcome::crashed:
        return "the writing process died";
    case WriteOutcome::notRestricted:
        return "the writing process could not be restricted";
    }
    return "";
}

// Rows of the three failures for a test's _data function, under the column "failure".
inline void addWriteFailureRows() {
    QTest::addColumn<WriteFailure>("failure");
    QTest::newRow("a write cut short by a file size limit") << WriteFailure::fileSizeLimit;
    QTest::newRow("a write into a full file system") << WriteFailure::fullFileSystem;
    QTest::newRow("a write into a folder the user may not change") << WriteFailure::readOnlyFolder;
}

class FailingFolder {
public:
    explicit FailingFolder(WriteFailure failure) : m_failure(failure), m_path(m_root.filePath(QStringLiteral("data"))) {
        if (!m_root.isValid() || !QDir().mkpath(m_path)) {
            m_whyNot = QStringLiteral("no temporary folder");
            return;
        }
        if (failure == WriteFailure::readOnlyFolder)
            ::chmod(QFile::encodeName(m_root.path()).constData(), 0755); // the unprivileged writer must get in
        if (failure == WriteFailure::fullFileSystem)
            mountSmallFileSystem();
    }
    ~FailingFolder() {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
    }
    FailingFolder(const FailingFolder&) = delete;
    FailingFolder& operator=(const FailingFolder&) = delete;

    // Empty when the failure can be made on this machine; otherwise the reason for skipping.
    const QString& whyNot() const { return m_whyNot; }
    const QString& path() const { return m_path; }
    QString filePath(const QString& name) const { return QDir(m_path).filePath(name); }

    // Every entry of the folder, hidden ones too, with the bytes of each file.
    QMap<QString, QByteArray> contents() const {
        QMap<QString, QByteArray> entries;
        for (const QString& name :
             QDir(m_path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            if (name == QLatin1String(fillerName))
                continue;
            QFile file(filePath(name));
            entries.insert(name, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>"));
        }
        return entries;
    }

    // Makes writing fail until the guard ends: fills the file system, or takes away the write permission.
    class Armed {
    public:
        explicit Armed(FailingFolder& folder) : m_folder(folder) { m_folder.arm(); }
        ~Armed() { m_folder.disarm(); }
        Armed(const Armed&) = delete;
        Armed& operator=(const Armed&) = delete;

    private:
        FailingFolder& m_folder;
    };

    // In the child process, before it writes (also as a QProcess child-process modifier): the file size limit or
    // the unprivileged user. Only async-signal-safe calls.
    void restrictThisProcess() const {
        if (m_failure == WriteFailure::fileSizeLimit) {
            ::signal(SIGXFSZ, SIG_IGN); // the write fails with EFBIG instead of killing the process
            struct rlimit limit {};
            ::getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = 1; // one byte gets through: the write is cut short, not refused at once
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                ::_exit(restrictionFailed);
        }
        if (m_failure == WriteFailure::readOnlyFolder && ::geteuid() == 0) {
            const uid_t nobody = 65534;
            if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
                ::setresuid(nobody, nobody, nobody) != 0)
                ::_exit(restrictionFailed);
        }
    }

    // Runs the write in a child process where it must fail, and tells what it did.
    WriteOutcome attempt(const std::function<void()>& write) {
        const Armed armed(*this);
        const pid_t child = ::fork();
        if (child == 0) {
            restrictThisProcess();
            int status = 0;
            try {
                write();
            } catch (const FileError&) {
                status = 1;
            } catch (...) {
                status = 2;
            }
            ::_exit(status);
        }
        int status = 0;
        if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
            return WriteOutcome::crashed;
        switch (WEXITSTATUS(status)) {
        case 0:
            return WriteOutcome::returned;
        case 1:
            return WriteOutcome::threwFileError;
        case 2:
            return WriteOutcome::threwOtherError;
        case restrictionFailed:
            return WriteOutcome::notRestricted;
        default:
            return WriteOutcome::crashed;
        }
    }

private:
    static constexpr const char* fillerName = ".filler";
    static constexpr int restrictionFailed = 99;

    // A tmpfs of a few pages over the folder, in a mount namespace of this process so that nothing outlives it.
    void mountSmallFileSystem() {
        static const bool privateMounts =
            ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        if (!privateMounts) {
            m_whyNot = QStringLiteral("mounting a small file system needs a mount namespace of our own (root, "
                                      "single-threaded): %1")
                           .arg(QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        m_mounted = ::mount("tmpfs", QFile::encodeName(m_path).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                            "size=64k,mode=0700") == 0;
        if (!m_mounted)
            m_whyNot = QStringLiteral("tmpfs: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    }

    void arm() {
        if (m_failure == WriteFailure::readOnlyFolder)
            ::chmod(QFile::encodeName(m_path).constData(), 0555);
        if (m_failure == WriteFailure::fullFileSystem) {
            // Fill every block; new files can still be created (tmpfs counts inodes apart), but hold no byte.
            const int fd = ::open(QFile::encodeName(filePath(QLatin1String(fillerName))).constData(),
                                  O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            const QByteArray block(4096, 'f');
            while (fd >= 0 && ::write(fd, block.constData(), size_t(block.size())) > 0) {
            }
            while (fd >= 0 && ::write(fd, block.constData(), 1) > 0) {
            }
            if (fd >= 0)
                ::close(fd);
        }
    }

    void disarm() {
        if (m_failure == WriteFailure::readOnlyFolder)
            ::chmod(QFile::encodeName(m_path).constData(), 0700);
        if (m_failure == WriteFailure::fullFileSystem)
            QFile::remove(filePath(QLatin1String(fillerName)));
    }

    WriteFailure m_failure;
    QTemporaryDir m_root;
    QString m_path;
    QString m_whyNot;
    bool m_mounted = false;
};

} // namespace corvane::testing

// Fails the test unless the folder holds exactly the entries and bytes of `expected` (a contents() of before).
#define QCOMPARE_FOLDER(folder, expected)                                                                              \
    do {                                                                                                               \
        const QMap<QString, QByteArray> actualEntries = (folder).contents();                                           \
        QCOMPARE(actualEntries.keys(), (expected).keys());                                                             \
        for (auto entry = (expected).cbegin(); entry != (expected).cend(); ++entry)                                    \
            QCOMPARE(actualEntries.value(entry.key()), entry.value());                                                 \
    } while (false)

Q_DECLARE_METATYPE(corvane::testing::WriteFailure)
