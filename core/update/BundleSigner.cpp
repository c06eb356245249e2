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
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit() ||
        !QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                         QFileDevice::ReadOther))
        throw UpdateError::signature(SignerTexts::cannotWrite(path));
}

} // namespace

QString BundleSigner::sign(const QString& bundle, const QByteArray& privateKeyPem) {
    const std::optional<QByteArray> publicKey = Ed25519::publicKeyOf(privateKeyPem);
    if (!publicKey)
        throw UpdateError::signature(SignerTexts::badKey());
    const QString identifier = AppBundle::at(bundle).text(QStringLiteral("CFBundleIdentifier"));
    if (identifier.isEmpty())
        throw UpdateError::signature(SignerTexts::noIdentifier());

    const BundleManifest manifest{identifier, *publicKey, BundleManifest::scan(bundle)};
    const QByteArray json = manifest.toJson();
    const std::optional<QByteArray> signature = Ed25519::sign(privateKeyPem, json);
    if (!signature)
        throw UpdateError::signature(SignerTexts::badKey());

    const QDir folder(bundle);
    const QString signatureFolder = folder.filePath(QString::fromLatin1(BundleManifest::folder));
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
