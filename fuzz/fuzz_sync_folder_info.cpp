// folder.json arrives through the sync folder: reading it must give parameters within the bounds or
// one of the folder's own errors, never another failure.
#include "sync/SyncFolder.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QTemporaryDir directory;
    if (!directory.isValid())
        std::abort();
    const SyncFolder folder(directory.path());
    {
        QFile file(folder.filePath(QLatin1String(SyncFolder::folderFileName)));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size))
            std::abort();
    }
    SyncFolder::Parameters parameters;
    try {
        parameters = folder.parameters();
    } catch (const SyncError& error) {
        if (error.kind() != SyncError::Kind::damagedFolderFile && error.kind() != SyncError::Kind::newerFormat)
            std::abort();
        return 0;
    }
    if (parameters.salt.size() < 16 || parameters.check.isEmpty() ||
        parameters.iterations < SyncFolder::minimumIterations || parameters.iterations > SyncFolder::maximumIterations)
        std::abort();
    (void)folder.accepts(QByteArray(SyncFolder::keyLength, 'k'));
    return 0;
}
