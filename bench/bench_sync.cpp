// Folder sync: the merge of a thousand accounts from five computers, the cost of one change reaching
// the folder (the key already derived), and beside it sealing an encrypted backup of the same list.
#include "accounts/AccountStore.h"
#include "crypto/SealedBox.h"
#include "formats/EncryptedBackup.h"
#include "storage/AccountsFile.h"
#include "sync/PositionKey.h"
#include "sync/SyncEngine.h"
#include "sync/SyncFolder.h"
#include "sync/SyncMerge.h"
#include "sync/SyncState.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace corvane;

namespace {

const QString password = QStringLiteral("correct horse battery");
constexpr int accountCount = 1000;
constexpr int computerCount = 5;
constexpr int64_t startOfDay = 1'800'000'000'000;

QString urlFor(int i) {
    return QStringLiteral("otpauth://totp/Example:user%1@example.com?secret=JBSWY3DPEHPK3PXP%2"
                          "&issuer=Example&algorithm=SHA1&digits=6&period=30")
        .arg(i)
        .arg(QStringLiteral("GEZDGNBV").left(i % 8));
}

QList<Account> thousandAccounts() {
    QList<Account> accounts;
    for (int i = 0; i < accountCount; ++i)
        accounts.append({QUuid::createUuid(), QStringLiteral("Account %1").arg(i), urlFor(i)});
    return accounts;
}

// What five computers wrote after a day apart: the same thousand accounts from one first merge, then
// on each its own edits, moves, deletions and adds, with wall clocks minutes apart. Some accounts are
// edited on several computers, some deleted on one and edited on another, and some adds take names
// that are already in use.
QList<QList<SyncRecord>> fiveComputers() {
    QList<SyncRecord> shared;
    QString position;
    for (const Account& account : thousandAccounts()) {
        position = PositionKey::between(position, std::nullopt, false);
        shared.append(
            {account.id, {startOfDay, 0, QStringLiteral("first")}, position, false, account.name, account.url});
    }
    QList<QList<SyncRecord>> sources;
    for (int computer = 0; computer < computerCount; ++computer) {
        const QString device = newDeviceId();
        HybridClock clock(device, {startOfDay, 0, device});
        // Up to four minutes apart, some behind the others.
        int64_t wall = startOfDay + 3'600'000 + (computer - 2) * 120'000;
        QList<SyncRecord> records = shared;
        for (int i = 0; i < accountCount; ++i) {
            SyncRecord& record = records[i];
            const bool editedEverywhere = i % 25 == 0;
            const bool editedHere = (i + 7 * computer) % 20 == 3;
            const bool deletedHere = (i + 11 * computer) % 50 == 1 || (computer == 0 && i % 100 == 50);
            const bool movedHere = (i + 13 * computer) % 40 == 5;
            if (deletedHere) {
                record = {record.id, clock.tick(wall += 900), record.position, true, {}, {}};
            } else if (editedEverywhere || editedHere || (computer == 1 && i % 100 == 50)) {
                record.stamp = clock.tick(wall += 900);
                record.name = QStringLiteral("Account %1 (%2)").arg(i).arg(computer);
            } else if (movedHere) {
                const int after = (i * 7 + computer) % accountCount;
                record.stamp = clock.tick(wall += 900);
                record.position = PositionKey::between(
                    shared[after].position,
                    after + 1 < accountCount ? std::optional<QString>(shared[after + 1].position) : std::nullopt);
            }
        }
        for (int n = 0; n < 20; ++n) {
            const int after = (n * 53 + computer * 17) % (accountCount - 1);
            // Every fifth add takes a name another computer also gives its own new account.
            const QString name =
                n % 5 == 0 ? QStringLiteral("New %1").arg(n) : QStringLiteral("New %1.%2").arg(computer).arg(n);
            records.append({QUuid::createUuid(), clock.tick(wall += 900),
                            PositionKey::between(shared[after].position, shared[after + 1].position), false, name,
                            urlFor(accountCount + computer * 100 + n)});
        }
        sources.append(records);
    }
    return sources;
}

void mergeFiveComputers(benchmark::State& state) {
    const QList<QList<SyncRecord>> sources = fiveComputers();
    HybridClock clock(QStringLiteral("merging"));
    const SyncMerge::Result result = SyncMerge::merge(sources, [&] { return clock.tick(startOfDay + 7'200'000); });
    state.counters["accounts"] = double(result.accounts.size());
    state.counters["renamed"] = result.renamed;
    for (auto _ : state)
        benchmark::DoNotOptimize(SyncMerge::merge(sources, [&] { return clock.tick(startOfDay + 7'200'000); }));
}
BENCHMARK(mergeFiveComputers)->Unit(benchmark::kMillisecond);

// A data directory with a thousand accounts that has merged once with a folder of its own.
struct OneComputer {
    QTemporaryDir root;
    QString directory = root.filePath(QStringLiteral("data"));
    SyncFolder folder{root.filePath(QStringLiteral("folder"))};
    std::unique_ptr<AccountStore> store;
    QByteArray key;

    OneComputer() {
        QDir().mkpath(directory);
        QDir().mkpath(folder.path());
        store = AccountsFile::openStore(directory);
        store->replaceAll(thousandAccounts());
        key = folder.create(password, SyncFolder::minimumIterations);
        SyncEngine(*store, directory, folder, key).mergeOnce();
    }
};

// The whole merge that follows a rename here: the list read against the sync state, the change
// stamped, the merge, this computer's file sealed and replaced (with fsync), and the state saved. The
// rename itself (the accounts file's own write) is not counted.
void changeReachesTheFolder(benchmark::State& state) {
    OneComputer computer;
    const QUuid id = computer.store->accounts().first().id;
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        computer.store->rename(id, QStringLiteral("Renamed %1").arg(n++));
        state.ResumeTiming();
        const SyncReport report =
            SyncEngine(*computer.store, computer.directory, computer.folder, computer.key).mergeOnce();
        if (!report.wroteFile || report.localChanges != 1) {
            state.SkipWithError("the change did not reach the folder");
            break;
        }
    }
}
BENCHMARK(changeReachesTheFolder)->Unit(benchmark::kMillisecond);

// The parts of it: sealing this computer's file, and sealing plus the atomic replacement.
void sealComputerFile(benchmark::State& state) {
    OneComputer computer;
    const QList<SyncRecord> records = computer.folder.read(SyncState::load(computer.directory).device(), computer.key);
    const QString device = newDeviceId();
    for (auto _ : state)
        benchmark::DoNotOptimize(SyncFolder::seal(device, records, computer.key));
}
BENCHMARK(sealComputerFile)->Unit(benchmark::kMillisecond);

void writeComputerFile(benchmark::State& state) {
    OneComputer computer;
    const QString device = SyncState::load(computer.directory).device();
    const QList<SyncRecord> records = computer.folder.read(device, computer.key);
    for (auto _ : state)
        computer.folder.write(device, records, computer.key);
}
BENCHMARK(writeComputerFile)->Unit(benchmark::kMillisecond);

// A merge started by the folder changing when nothing is new: four other computers' files read and
// opened, the merge, and nothing written.
void mergeWithNothingNew(benchmark::State& state) {
    OneComputer computer;
    const QList<Account> accounts = computer.store->accounts();
    for (int other = 1; other < computerCount; ++other) {
        QTemporaryDir directory;
        const std::unique_ptr<AccountStore> store = AccountsFile::openStore(directory.path());
        store->replaceAll(accounts);
        SyncEngine(*store, directory.path(), computer.folder, computer.key).mergeOnce();
    }
    SyncEngine(*computer.store, computer.directory, computer.folder, computer.key).mergeOnce();
    for (auto _ : state) {
        const SyncReport report =
            SyncEngine(*computer.store, computer.directory, computer.folder, computer.key).mergeOnce();
        if (report.computers != computerCount || report.wroteFile) {
            state.SkipWithError("the merge did not read five unchanged computers");
            break;
        }
    }
}
BENCHMARK(mergeWithNothingNew)->Unit(benchmark::kMillisecond);

// The encrypted backup of the same list as it is written: a key derived from the password for every
// backup (600,000 rounds), the sealing, and the atomic write.
void sealAndWriteBackup(benchmark::State& state) {
    const QList<Account> accounts = thousandAccounts();
    QTemporaryDir directory;
    const QString path = directory.filePath(QStringLiteral("backup.cvbackup"));
    for (auto _ : state)
        EncryptedBackup::write(EncryptedBackup::seal(accounts, password), path);
}
BENCHMARK(sealAndWriteBackup)->Unit(benchmark::kMillisecond)->MinTime(3);

// Its key derivation alone, and its sealing without the derivation (the same payload, the same
// cipher, a key at hand as the sync folder has one), so the two are compared fairly.
void backupKeyDerivation(benchmark::State& state) {
    const QByteArray salt = SealedBox::randomBytes(EncryptedBackup::saltLength);
    const QByteArray passwordBytes = EncryptedBackup::passwordBytes(password);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            SealedBox::deriveKey(passwordBytes, salt, EncryptedBackup::iterations, EncryptedBackup::keyLength));
}
BENCHMARK(backupKeyDerivation)->Unit(benchmark::kMillisecond)->MinTime(3);

void sealBackupPayloadWithKeyAtHand(benchmark::State& state) {
    const QList<Account> accounts = thousandAccounts();
    const QByteArray key = SealedBox::randomBytes(SealedBox::keyLength);
    for (auto _ : state) {
        QJsonArray entries;
        for (const Account& account : accounts)
            entries.append(QJsonObject{{QLatin1String("name"), account.name}, {QLatin1String("url"), account.url}});
        const QByteArray payload =
            QJsonDocument(QJsonObject{{QLatin1String("accounts"), entries}, {QLatin1String("version"), 1}})
                .toJson(QJsonDocument::Compact);
        const QByteArray nonce = SealedBox::randomBytes(SealedBox::nonceLength);
        benchmark::DoNotOptimize(SealedBox::seal(payload, key, nonce, QByteArrayLiteral("header")).toBase64());
    }
}
BENCHMARK(sealBackupPayloadWithKeyAtHand)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
