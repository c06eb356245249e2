// Computers' files arrive through the sync folder from other computers. The first byte chooses what the
// rest is: 0 the file as it lies in the folder, 1 the plaintext inside a file sealed with the right key,
// as a computer with the folder's password could write it. Either must be refused with a SyncError or
// read as records that the merge takes without failing, giving unique names.
#include "crypto/SealedBox.h"
#include "sync/SyncFolder.h"
#include "sync/SyncMerge.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <cstdio>
#include <cstdlib>

using namespace corvane;

namespace {

const QString device = QStringLiteral("0b9c2a4e-5d6f-4a1b-8c3d-2e4f6a8b0c1d");
const QByteArray key(SyncFolder::keyLength, 'k');

// A computer's file around any plaintext, sealed the way SyncFolder::seal seals its records.
QByteArray sealedAround(const QByteArray& plaintext) {
    const QByteArray nonce(SealedBox::nonceLength, 'n');
    const QByteArray additionalData =
        "Corvane sync\n" + QByteArray::number(SyncFolder::version) + '\n' + device.toUtf8();
    const QJsonObject top{{QStringLiteral("format"), QStringLiteral("Corvane sync")},
                          {QStringLiteral("version"), double(SyncFolder::version)},
                          {QStringLiteral("device"), device},
                          {QStringLiteral("nonce"), QString::fromLatin1(nonce.toBase64())},
                          {QStringLiteral("ciphertext"),
                           QString::fromLatin1(SealedBox::seal(plaintext, key, nonce, additionalData).toBase64())}};
    return QJsonDocument(top).toJson(QJsonDocument::Compact);
}

// The copy of the sealing above must still open, or mode 1 would only ever test a wrong key.
bool sealingMatches() {
    try {
        return SyncFolder::open(device, sealedAround(QByteArrayLiteral("{\"records\":[]}")), key).isEmpty();
    } catch (const SyncError&) {
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool matches = sealingMatches();
    if (!matches) {
        std::fputs("fuzz_sync_file: the sealing no longer matches SyncFolder::seal\n", stderr);
        std::abort();
    }
    if (size == 0)
        return 0;
    const QByteArray rest(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    const QByteArray file = data[0] & 1 ? sealedAround(rest) : rest;
    QList<SyncRecord> records;
    try {
        records = SyncFolder::open(device, file, key);
    } catch (const SyncError&) {
        return 0;
    }
    HybridClock clock(device, SyncStamp{1'800'000'000'000, 0, device});
    const SyncMerge::Result merged = SyncMerge::merge({records}, [&clock] { return clock.tick(1'800'000'000'000); });
    QSet<QString> names;
    for (const Account& account : merged.accounts) {
        if (names.contains(account.name))
            std::abort();
        names.insert(account.name);
    }
    return 0;
}
