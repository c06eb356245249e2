#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace corvane {

// Signatures of application bundles: Contents/_CodeSignature/manifest.json lists every file, and
// manifest.sig holds the Ed25519 signature of its bytes. The team identifier of a bundle is the
// lower-case hex SHA-256 of the signer's raw public key, and exists only while the signature and
// every file agree.
namespace CodeSignature {

// The team identifier of the bundle this program runs from; nothing for an unsigned or changed one.
std::optional<QString> teamIdentifierOfRunningApp();
std::optional<QString> teamIdentifier(const QString& bundle);
// The same, or UpdateError::signature naming why the bundle has none.
QString verifiedTeamIdentifier(const QString& bundle);
// The team identifier of a raw Ed25519 public key.
QString teamIdentifierOf(const QByteArray& publicKey);

// Checks the bundle against a requirement made by UpdatePackageCheck::requirement. Throws
// UpdateError::signature naming the first difference.
void verify(const QString& bundle, const QString& requirement);
// Throws UpdateError::signature when the requirement text cannot be read.
void compile(const QString& requirement);

} // namespace CodeSignature

} // namespace corvane
