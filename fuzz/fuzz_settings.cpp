// Whatever settings.json holds, the store must load without failing, answer every preference, and keep
// what it decoded unchanged through a write and a read.
#include "settings/SettingsStore.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One folder serves every input of the process, and each run overwrites the same file in it.
    static QTemporaryDir directory;
    if (!directory.isValid()) {
        std::abort();
    }
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    {
        // The inner block destroys the file object and so flushes its buffer; the store created
        // below would otherwise read an incomplete file.
        QFile file(directory.filePath(QString::fromLatin1(SettingsStore::fileName)));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
            std::abort();
        }
    }

    const SettingsStore store(directory.path(), AppEnvironmentDefaults{17304, true});
    // The exclusive or calls every getter, where a logical or would stop at the first true one,
    // and volatile keeps the reads from being optimized away.
    volatile bool answers = store.httpServerAutoStart() ^ store.hotkeysEnabled() ^ store.httpNoticeSuppressed() ^
                            store.automaticUpdateChecks() ^ store.unreadableFileInPlace();
    volatile int64_t port = store.httpServerPort();
    volatile int modifiers = int(store.hotkeyModifiers());
    (void)answers;
    (void)port;
    (void)modifiers;

    const std::optional<Settings> decoded = SettingsStore::decode(bytes);
    // Exactly one of the two must hold: the bytes decode, or the store reports an unreadable file.
    if (decoded.has_value() == store.unreadableFileInPlace()) {
        std::abort();
    }
    if (decoded &&
        (store.settings() != *decoded || SettingsStore::decode(SettingsStore::encode(*decoded)) != decoded)) {
        std::abort();
    }
    return 0;
}
