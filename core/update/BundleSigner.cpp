/*
 * Signs a bundle in place: it lists the files, signs the JSON text of that list and stores both
 * inside the bundle. The order matters. Write permissions are narrowed before the scan records the
 * modes, and the manifest and signature are written after the scan, which passes over those two
 * names, so a bundle can be signed again.
 */
#include "update/BundleSigner.h"

#include "data/AppBundle.h"
#include "update/BundleManifest.h"
#include "update/CodeSignature.h"
#include "update/Ed25519.h"
#include "update/UpdateError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <filesystem>
#include <system_error>

namespace corvane {

namespace {

class SignerTexts {
    Q_DECLARE_TR_FUNCTIONS(BundleSigner)
public:
    static QString badKey() { return tr("私钥不是 PKCS#8 PEM 格式的 Ed25519 私钥。"); }
    static QString noIdentifier() { return tr("Contents/Info.plist 里没有 CFBundleIdentifier。"); }
    static QString cannotWrite(const QString& path) { return tr("无法写入 %1").arg(path); }
};

void write(const QString& path, const QByteArray& bytes) {
    // QSaveFile writes to a temporary file and puts it in place on commit(), so a failed write
    // keeps the earlier file. The permissions come last because only then does the path name the
    // new file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit() ||
        !QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                         QFileDevice::ReadOther))
        throw UpdateError::signature(SignerTexts::cannotWrite(path));
}

// The update refuses a copy that other users could change: take their write permission away before the
// modes are signed. A link's own mode means nothing.
void closeToOthers(const QString& bundle) {
    namespace fs = std::filesystem;
    const fs::perms othersWrite = fs::perms::group_write | fs::perms::others_write;
    const fs::path root(QFile::encodeName(bundle).toStdString());
    std::error_code error;
    fs::permissions(root, othersWrite, fs::perm_options::remove, error);
    // The iterator does not descend into linked folders, so the walk stays within the bundle.
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        // fs::permissions follows links: without this test it would change the item linked to,
        // possibly outside the bundle.
        if (!it->is_symlink())
            fs::permissions(it->path(), othersWrite, fs::perm_options::remove, error);
    }
    if (error)
        throw UpdateError::signature(SignerTexts::cannotWrite(bundle));
}

} // namespace

QString BundleSigner::sign(const QString& bundle, const QByteArray& privateKeyPem) {
    // The key and the identifier are checked before anything on disk is touched, so a failure in
    // either leaves the bundle as it was.
    const std::optional<QByteArray> publicKey = Ed25519::publicKeyOf(privateKeyPem);
    if (!publicKey)
        throw UpdateError::signature(SignerTexts::badKey());
    const QString identifier = AppBundle::at(bundle).text(QStringLiteral("CFBundleIdentifier"));
    if (identifier.isEmpty())
        throw UpdateError::signature(SignerTexts::noIdentifier());

    closeToOthers(bundle);
    const BundleManifest manifest{identifier, *publicKey, BundleManifest::scan(bundle)};
    // The same bytes are signed and written. Verification reads the file's bytes, so serialising a
    // second time or reformatting the file would risk breaking the signature.
    const QByteArray json = manifest.toJson();
    const std::optional<QByteArray> signature = Ed25519::sign(privateKeyPem, json);
    if (!signature)
        throw UpdateError::signature(SignerTexts::badKey());

    const QDir folder(bundle);
    const QString signatureFolder = folder.filePath(QString::fromLatin1(BundleManifest::folder));
    // mkpath also succeeds when the folder is already there from an earlier signature.
    if (!QDir().mkpath(signatureFolder))
        throw UpdateError::signature(SignerTexts::cannotWrite(signatureFolder));
    QFile::setPermissions(signatureFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                               QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                               QFileDevice::ExeOther);
    write(folder.filePath(QString::fromLatin1(BundleManifest::manifestPath)), json);
    write(folder.filePath(QString::fromLatin1(BundleManifest::signaturePath)), *signature);
    return CodeSignature::teamIdentifierOf(*publicKey);
}

} // namespace corvane
