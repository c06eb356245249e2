/*
 * Keeps the records of several computers in one shared folder: folder.json carries the salt,
 * iteration count and check value from which a password becomes a key, and each computer's records
 * sit in a sealed JSON file named after its device id. The key comes from create() or unlock();
 * read() and write() take it as given and do not compare it with the check value, so a caller
 * holding a key from earlier asks accepts() first. write() goes through seal() and read() through
 * open(), which must agree field by field. An object holds nothing but the path, so folder.json is
 * read again on each call that needs it.
 */
#include "sync/SyncFolder.h"

#include "crypto/SealedBox.h"
#include "formats/EncryptedBackup.h"
#include "storage/FileStorage.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>

#include <cerrno>

namespace corvane {

QString SyncError::description() const {
    switch (m_kind) {
    case Kind::noFolder:
        return tr("还没有选择同步文件夹。");
    case Kind::folderMissing:
        return tr("同步文件夹 %1 不存在或不是文件夹。").arg(m_detail);
    case Kind::notSetUp:
        return tr("同步文件夹里还没有同步设置。");
    case Kind::damagedFolderFile:
        // Only a file that could not be read brings a detail; the content checks in parameters()
        // throw this kind without one and get the general sentence.
        if (!m_detail.isEmpty())
            return tr("同步文件夹里的 folder.json 无法使用：%1").arg(m_detail);
        return tr("同步文件夹里的 folder.json 已损坏，无法使用。");
    case Kind::settingsMissing:
        return tr("同步文件夹里没有 folder.json，却有其他电脑的同步文件。请等同步软件把它同步过来，不要新建。");
    case Kind::newerFormat:
        return tr("它由更新版本的 Corvane 写入，请先升级。");
    case Kind::wrongPassword:
        return tr("同步密码不对。");
    case Kind::passwordTooShort:
        return tr("密码至少需要 %1 个字符。").arg(EncryptedBackup::minimumPasswordLength);
    case Kind::wrongKeyOrDamaged:
        return tr("无法解密：它用别的同步密码加密，或者已损坏。");
    case Kind::notASyncFile:
        return tr("这不是 Corvane 的同步文件，或者已损坏。");
    case Kind::foreignFile:
        return tr("文件内容属于另一台电脑，文件名不对。");
    case Kind::unreadable:
        return tr("无法读取：%1").arg(m_detail);
    case Kind::futureStamp:
        return tr("电脑 %1 的一处修改时间比本机时钟晚一天以上，先不合并它的文件；请检查两台电脑的时钟。").arg(m_detail);
    case Kind::counterTooLarge:
        return tr("电脑 %1 的一处修改计数大得不合理，先不合并它的文件。").arg(m_detail);
    }
    // The switch has no default, so a compiler can warn when a new Kind lacks its text; this line
    // covers values outside the enum.
    return {};
}

namespace {

constexpr char formatName[] = "Corvane sync";
constexpr char folderFormatName[] = "Corvane sync folder";
// Both the size of a new salt and the least that parameters() takes, so raising it would turn
// folders with 16-byte salts into damaged ones.
constexpr int saltLength = 16;
constexpr int nonceLength = SealedBox::nonceLength, tagLength = SealedBox::tagLength;
constexpr qint64 maximumFileBytes = 64LL * 1024 * 1024;
constexpr qint64 maximumFolderFileBytes = 1024 * 1024;
const QByteArray checkLabel = QByteArrayLiteral("Corvane sync folder check");

// Bytes that are authenticated with the records but not stored as such: for device "X" they are
// "Corvane sync", "1" and "X" joined by newlines. open() has to rebuild exactly what seal() used,
// so a change to the name, the order or the separator makes existing files fail to decrypt.
QByteArray additionalData(const QString& device) {
    return QByteArray(formatName) + '\n' + QByteArray::number(SyncFolder::version) + '\n' + device.toUtf8();
}

// Nothing for a missing or non-string value and for malformed base64, which the abort option
// refuses instead of skipping the bad characters. An empty string decodes to an empty array, so
// callers check the length themselves.
std::optional<QByteArray> base64(const QJsonValue& value) {
    if (!value.isString())
        return std::nullopt;
    auto result = QByteArray::fromBase64Encoding(value.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return *result;
}

QString toBase64(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toBase64());
}

// Shared by create() and unlock(), so both refuse a short password before the slow derivation
// starts. The result depends on the salt and count as much as on the password: the same password
// gives another key in another folder.
QByteArray derive(const QString& password, const SyncFolder::Parameters& parameters) {
    if (EncryptedBackup::passwordLength(password) < EncryptedBackup::minimumPasswordLength)
        throw SyncError(SyncError::Kind::passwordTooShort);
    const std::optional<QByteArray> key = SealedBox::deriveKey(
        EncryptedBackup::passwordBytes(password), parameters.salt, parameters.iterations, SyncFolder::keyLength);
    if (!key)
        throw CryptoError::fromOpenSSL();
    return *key;
}

} // namespace

QString SyncFolder::filePath(const QString& name) const {
    return QDir(m_path).filePath(name);
}

QString SyncFolder::deviceFileName(const QString& device) {
    return device + QLatin1Char('.') + QLatin1String(fileExtension);
}

void SyncFolder::requireFolder() const {
    if (m_path.isEmpty())
        throw SyncError(SyncError::Kind::noFolder);
    if (!QFileInfo(m_path).isDir())
        throw SyncError(SyncError::Kind::folderMissing, m_path);
}

SyncFolder::Parameters SyncFolder::parameters() const {
    requireFolder();
    QByteArray bytes;
    try {
        const std::optional<QByteArray> existing =
            FileStorage::readForeign(filePath(QLatin1String(folderFileName)), maximumFolderFileBytes);
        if (!existing)
            throw SyncError(SyncError::Kind::notSetUp);
        bytes = *existing;
    } catch (const UnreadableDataFileError& error) {
        throw SyncError(SyncError::Kind::damagedFolderFile, error.underlying());
    }
    // Malformed JSON parses to an empty object here, so it fails the format test below and needs
    // no check of its own.
    const QJsonObject top = QJsonDocument::fromJson(bytes).object();
    if (top.value(QLatin1String("format")).toString() != QLatin1String(folderFormatName))
        throw SyncError(SyncError::Kind::damagedFolderFile);
    // Tested before the other fields, because a newer layout may lack or rename them: version 2
    // asks for an upgrade, while a missing version reads as 0 and ends as damaged below.
    if (top.value(QLatin1String("version")).toDouble() > double(version))
        throw SyncError(SyncError::Kind::newerFormat);
    const QJsonObject kdf = top.value(QLatin1String("kdf")).toObject();
    Parameters parameters;
    const auto salt = base64(kdf.value(QLatin1String("salt")));
    const auto check = base64(top.value(QLatin1String("check")));
    const double count = kdf.value(QLatin1String("iterations")).toDouble();
    // The order matters for the count: the range tests come before the cast, since converting a
    // double outside the range of uint32_t is undefined. The last test refuses fractions: 100000.5
    // casts to 100000, which differs. A missing count reads as 0 and falls below the minimum.
    if (top.value(QLatin1String("version")).toDouble() != double(version) ||
        kdf.value(QLatin1String("name")).toString() != QLatin1String(EncryptedBackup::kdfName) ||
        top.value(QLatin1String("cipher")).toString() != QLatin1String(EncryptedBackup::cipherName) || !salt ||
        salt->size() < saltLength || !check || check->isEmpty() || count < minimumIterations ||
        count > maximumIterations || count != double(uint32_t(count)))
        throw SyncError(SyncError::Kind::damagedFolderFile);
    parameters.salt = *salt;
    parameters.iterations = uint32_t(count);
    parameters.check = *check;
    return parameters;
}

// HMAC-SHA256 of a fixed label under the key, which lets a key be tested without any computer's
// file to decrypt. Changing the label would make the right password fail in existing folders.
QByteArray SyncFolder::checkFor(const QByteArray& key) {
    return QMessageAuthenticationCode::hash(checkLabel, key, QCryptographicHash::Sha256);
}

QByteArray SyncFolder::create(const QString& password, uint32_t iterationCount) const {
    requireFolder();
    // Their files are sealed under the folder.json that is missing (on its way, or lost): a new one
    // would leave them unreadable to every computer that joins with it.
    if (!QFileInfo::exists(filePath(QLatin1String(folderFileName))) && !devices().isEmpty())
        throw SyncError(SyncError::Kind::settingsMissing);
    Parameters parameters;
    parameters.salt = SealedBox::randomBytes(saltLength);
    parameters.iterations = iterationCount;
    const QByteArray key = derive(password, parameters);
    const QJsonObject top{
        {QStringLiteral("format"), QLatin1String(folderFormatName)},
        {QStringLiteral("version"), double(version)},
        {QStringLiteral("kdf"), QJsonObject{{QStringLiteral("name"), QLatin1String(EncryptedBackup::kdfName)},
                                            {QStringLiteral("iterations"), double(iterationCount)},
                                            {QStringLiteral("salt"), toBase64(parameters.salt)}}},
        {QStringLiteral("cipher"), QLatin1String(EncryptedBackup::cipherName)},
        {QStringLiteral("check"), toBase64(checkFor(key))}};
    // Written beside, then moved in without replacing: another computer's folder.json that arrived
    // meanwhile stays, and the password has to fit that one.
    const QString destination = filePath(QLatin1String(folderFileName));
    const QString temporary = filePath(QStringLiteral(".folder.json.new-") + newDeviceId());
    FileStorage::writeProtected(QJsonDocument(top).toJson(QJsonDocument::Indented), temporary);
    try {
        FileStorage::moveAside(temporary, destination);
    } catch (const FileError&) {
        // The key derived above belongs to the salt just discarded, so unlock() derives another
        // from the folder.json in place. Any FileError of the move leads here; if there is no
        // folder.json after all, unlock() throws notSetUp.
        QFile::remove(temporary);
        return unlock(password);
    }
    return key;
}

QByteArray SyncFolder::unlock(const QString& password) const {
    const Parameters parameters = this->parameters();
    const QByteArray key = derive(password, parameters);
    if (checkFor(key) != parameters.check)
        throw SyncError(SyncError::Kind::wrongPassword);
    return key;
}

// Compares without deriving, so it is cheap enough for each merge. A folder.json replaced by one
// with another salt gives false, but a missing or damaged one throws.
bool SyncFolder::accepts(const QByteArray& key) const {
    return checkFor(key) == parameters().check;
}

QStringList SyncFolder::devices() const {
    requireFolder();
    QStringList result;
    const QString suffix = QLatin1Char('.') + QLatin1String(fileExtension);
    for (const QString& name : QDir(m_path).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
        // Temporary files start with "."; conflict copies and other files have other names.
        if (name.endsWith(suffix) && isDeviceId(name.chopped(suffix.size())))
            result.append(name.chopped(suffix.size()));
    }
    return result;
}

QByteArray SyncFolder::seal(const QString& device, const QList<SyncRecord>& records, const QByteArray& key) {
    QJsonArray array;
    for (const SyncRecord& record : records)
        array.append(record.toJson());
    const QByteArray plaintext =
        QJsonDocument(QJsonObject{{QStringLiteral("records"), array}}).toJson(QJsonDocument::Compact);
    // All computers seal under the same key, and a nonce must not repeat under one key, so each
    // write draws a new one. Equal records therefore give different bytes: to find out whether a
    // file changed, compare the opened records.
    const QByteArray nonce = SealedBox::randomBytes(nonceLength);
    const QByteArray sealed = SealedBox::seal(plaintext, key, nonce, additionalData(device));
    const QJsonObject top{{QStringLiteral("format"), QLatin1String(formatName)},
                          {QStringLiteral("version"), double(version)},
                          {QStringLiteral("device"), device},
                          {QStringLiteral("nonce"), toBase64(nonce)},
                          {QStringLiteral("ciphertext"), toBase64(sealed)}};
    return QJsonDocument(top).toJson(QJsonDocument::Compact);
}

// The plain header is checked first, so that a newer or misnamed file gets its own error instead
// of a failed decryption.
QList<SyncRecord> SyncFolder::open(const QString& device, const QByteArray& bytes, const QByteArray& key) {
    const QJsonObject top = QJsonDocument::fromJson(bytes).object();
    if (top.value(QLatin1String("format")).toString() != QLatin1String(formatName) ||
        !top.value(QLatin1String("version")).isDouble())
        throw SyncError(SyncError::Kind::notASyncFile);
    if (top.value(QLatin1String("version")).toDouble() > double(version))
        throw SyncError(SyncError::Kind::newerFormat);
    if (top.value(QLatin1String("device")).toString() != device)
        throw SyncError(SyncError::Kind::foreignFile);
    const auto nonce = base64(top.value(QLatin1String("nonce")));
    const auto sealed = base64(top.value(QLatin1String("ciphertext")));
    // Sealed bytes shorter than the tag cannot be genuine; a version below the current one, such
    // as 0, is also refused here.
    if (top.value(QLatin1String("version")).toDouble() != double(version) || !nonce || nonce->size() != nonceLength ||
        !sealed || sealed->size() < tagLength)
        throw SyncError(SyncError::Kind::notASyncFile);
    // The device id is authenticated: a file renamed to another computer's name does not open.
    const std::optional<QByteArray> plaintext = SealedBox::open(*sealed, key, *nonce, additionalData(device));
    if (!plaintext)
        throw SyncError(SyncError::Kind::wrongKeyOrDamaged);
    const QJsonValue array = QJsonDocument::fromJson(*plaintext).object().value(QLatin1String("records"));
    // A missing "records" is refused, while an empty array is valid and gives an empty list.
    if (!array.isArray())
        throw SyncError(SyncError::Kind::notASyncFile);
    QList<SyncRecord> records;
    for (const QJsonValue& value : array.toArray()) {
        const std::optional<SyncRecord> record = SyncRecord::fromJson(value);
        // One unusable record rejects the whole file, so a caller never merges part of a
        // computer's records as if they were all.
        if (!record)
            throw SyncError(SyncError::Kind::notASyncFile);
        records.append(*record);
    }
    return records;
}

QList<SyncRecord> SyncFolder::read(const QString& device, const QByteArray& key) const {
    std::optional<QByteArray> bytes;
    try {
        bytes = FileStorage::readForeign(filePath(deviceFileName(device)), maximumFileBytes);
    } catch (const UnreadableDataFileError& error) {
        throw SyncError(SyncError::Kind::unreadable, error.underlying());
    }
    // A file can vanish between devices() and this call, and a computer that has not written yet
    // has none; both end as unreadable with the system's "no such file" reason.
    if (!bytes)
        throw SyncError(SyncError::Kind::unreadable, FileError::reasonFor(ENOENT));
    return open(device, *bytes, key);
}

void SyncFolder::write(const QString& device, const QList<SyncRecord>& records, const QByteArray& key) const {
    // A write killed half-way leaves its temporary file, which the sync engine would copy everywhere.
    FileStorage::removeLeftovers(m_path, {deviceFileName(device)});
    // The argument is sealed before writeProtected() runs, so a CryptoError leaves the previous
    // file in place.
    FileStorage::writeProtected(seal(device, records, key), filePath(deviceFileName(device)));
}

} // namespace corvane
