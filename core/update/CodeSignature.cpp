/*
 * Checks a bundle's signature and identifies the signer by a digest of the public key.
 * signedManifest reads the manifest and checks its signature, then checkFiles compares the bundle
 * on disk with it. The key comes from the manifest itself, so a valid signature only ties the list
 * to that key; verify settles whose key it is by comparing the team identifier with a requirement.
 */
#include "update/CodeSignature.h"

#include "data/AppBundle.h"
#include "update/BundleManifest.h"
#include "update/Ed25519.h"
#include "update/UpdateError.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace corvane {

namespace {

class SignatureTexts {
    Q_DECLARE_TR_FUNCTIONS(CodeSignature)
public:
    static QString unreadableRequirement() { return tr("无法识别签名要求。"); }
    static QString unsigned_() { return tr("安装包没有签名。"); }
    static QString unreadableManifest() { return tr("无法识别签名清单。"); }
    static QString badSignature() { return tr("签名无效。"); }
    static QString otherIdentifier(const QString& identifier) {
        return tr("签名属于另一个程序（%1）。").arg(identifier);
    }
    static QString otherTeam(const QString& team) { return tr("签名来自另一个开发者（%1）。").arg(team); }
};

struct Requirement {
    QString identifier;
    QString team;
};

// Reads one double-quoted value at position, undoing the backslash escapes.
std::optional<QString> quoted(const QString& text, qsizetype& position) {
    // On success position ends just behind the closing quote, where the caller reads on. A missing
    // opening or closing quote gives nothing.
    if (position >= text.size() || text.at(position) != QLatin1Char('"'))
        return std::nullopt;
    QString value;
    for (++position; position < text.size(); ++position) {
        const QChar c = text.at(position);
        if (c == QLatin1Char('"')) {
            ++position;
            return value;
        }
        // Whatever follows the backslash is taken as it is: \" gives a quote and \n gives the
        // letter n, not a line break.
        if (c == QLatin1Char('\\')) {
            if (++position >= text.size())
                return std::nullopt;
        }
        value.append(text.at(position));
    }
    return std::nullopt;
}

// Accepts exactly one form, spaces included: identifier "org.example.app" and team "ab12".
std::optional<Requirement> parse(const QString& text) {
    static const QString identifierWord = QStringLiteral("identifier ");
    static const QString teamWord = QStringLiteral(" and team ");
    if (!text.startsWith(identifierWord))
        return std::nullopt;
    qsizetype position = identifierWord.size();
    const std::optional<QString> identifier = quoted(text, position);
    // mid() returns a shorter text near the end, so the comparison fails there without a length
    // check.
    if (!identifier || text.mid(position, teamWord.size()) != teamWord)
        return std::nullopt;
    position += teamWord.size();
    const std::optional<QString> team = quoted(text, position);
    // Text after the team is refused, so an extra condition cannot be silently ignored.
    if (!team || position != text.size())
        return std::nullopt;
    return Requirement{*identifier, *team};
}

// A regular file, not reached through a link.
std::optional<QByteArray> readPlainFile(const QString& path, qint64 maxSize) {
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size > maxSize)
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The limit holds even if the file has grown since lstat.
    return file.read(maxSize + 1);
}

// The bundle's manifest after its signature has been checked. Throws UpdateError::signature.
BundleManifest signedManifest(const QString& bundle) {
    const QDir folder(bundle);
    struct stat status {};
    // readPlainFile looks for a link only in the last component of a path, so the folder needs its
    // own check.
    const bool hasFolder =
        ::lstat(QFile::encodeName(folder.filePath(QString::fromLatin1(BundleManifest::folder))).constData(), &status) ==
            0 &&
        S_ISDIR(status.st_mode);
    // 64 << 20 is 67108864 bytes, or 64 MiB.
    const std::optional<QByteArray> json =
        hasFolder ? readPlainFile(folder.filePath(QString::fromLatin1(BundleManifest::manifestPath)), 64 << 20)
                  : std::nullopt;
    const std::optional<QByteArray> signature =
        hasFolder ? readPlainFile(folder.filePath(QString::fromLatin1(BundleManifest::signaturePath)), 1024)
                  : std::nullopt;
    // A file that is missing, too large or a link also ends up here and is reported as unsigned.
    if (!json || !signature)
        throw UpdateError::signature(SignatureTexts::unsigned_());
    // Parsing has to come before verification because the key is in the text. Nothing but the key
    // is used until the signature has passed.
    const std::optional<BundleManifest> manifest = BundleManifest::fromJson(*json);
    if (!manifest)
        throw UpdateError::signature(SignatureTexts::unreadableManifest());
    if (!Ed25519::verify(manifest->publicKey, *json, *signature))
        throw UpdateError::signature(SignatureTexts::badSignature());
    return *manifest;
}

void checkFiles(const QString& bundle, const BundleManifest& manifest) {
    if (const std::optional<QString> difference = manifest.firstDifference(bundle))
        throw UpdateError::signature(*difference);
}

} // namespace

QString CodeSignature::teamIdentifierOf(const QByteArray& publicKey) {
    // The digest's 32 bytes become 64 lower-case hexadecimal digits. A requirement must spell the
    // team the same way, since verify compares the texts exactly.
    return QString::fromLatin1(QCryptographicHash::hash(publicKey, QCryptographicHash::Sha256).toHex());
}

std::optional<QString> CodeSignature::teamIdentifierOfRunningApp() {
    const AppBundle bundle = AppBundle::ofExecutable(QCoreApplication::applicationFilePath());
    if (bundle.path.isEmpty())
        return std::nullopt;
    // Nothing is kept between calls: each one reads and hashes the bundle's files again.
    return teamIdentifier(bundle.path);
}

std::optional<QString> CodeSignature::teamIdentifier(const QString& bundle) {
    try {
        return verifiedTeamIdentifier(bundle);
    } catch (const UpdateError&) {
        // An unsigned bundle and an altered one look the same to the caller;
        // verifiedTeamIdentifier keeps the reason.
        return std::nullopt;
    }
}

QString CodeSignature::verifiedTeamIdentifier(const QString& bundle) {
    const BundleManifest manifest = signedManifest(bundle);
    checkFiles(bundle, manifest);
    return teamIdentifierOf(manifest.publicKey);
}

// Hashing the files is the slow part and comes last. A bundle from another program or signer is
// refused before it, and with that reason rather than a file difference.
void CodeSignature::verify(const QString& bundle, const QString& requirementText) {
    const std::optional<Requirement> requirement = parse(requirementText);
    if (!requirement)
        throw UpdateError::signature(SignatureTexts::unreadableRequirement());
    const BundleManifest manifest = signedManifest(bundle);
    if (manifest.identifier != requirement->identifier)
        throw UpdateError::signature(SignatureTexts::otherIdentifier(manifest.identifier));
    const QString team = teamIdentifierOf(manifest.publicKey);
    if (team != requirement->team)
        throw UpdateError::signature(SignatureTexts::otherTeam(team));
    checkFiles(bundle, manifest);
}

// Checks only that the text can be read, without a bundle; the parsed requirement is dropped.
void CodeSignature::compile(const QString& requirement) {
    if (!parse(requirement))
        throw UpdateError::signature(SignatureTexts::unreadableRequirement());
}

} // namespace corvane
