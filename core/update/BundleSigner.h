#pragma once

#include <QByteArray>
#include <QString>

namespace corvane {

// Signs application bundles for release: writes Contents/_CodeSignature/manifest.json and manifest.sig.
namespace BundleSigner {

// Signs the bundle with a PKCS#8 PEM Ed25519 private key, replacing an earlier signature; the
// identifier is the CFBundleIdentifier of its Contents/Info.plist. Takes write permission away from
// group and others everywhere in the bundle first. Returns the team identifier.
// Throws UpdateError::signature when the key, the information or a file cannot be used.
QString sign(const QString& bundle, const QByteArray& privateKeyPem);

} // namespace BundleSigner

} // namespace corvane
