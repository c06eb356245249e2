#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

#include <optional>
#include <vector>

namespace corvane {

// The signed list of a bundle's files, Contents/_CodeSignature/manifest.json: the bundle identifier,
// the signer's raw Ed25519 public key and every regular file and symbolic link of the bundle outside
// Contents/_CodeSignature/, sorted by the bytes of their paths. A bundle holds nothing else: no empty
// folder, and in Contents/_CodeSignature/ only the manifest and its signature.
struct BundleManifest {
    struct Item {
        // '/'-separated, relative to the bundle folder, UTF-8.
        QByteArray path;
        bool isLink = false;
        // Files: 64 lower-case hexadecimal digits and st_mode & 0777.
        QByteArray sha256;
        int mode = 0;
        // Links: the target text.
        QByteArray target;

        bool operator==(const Item&) const = default;
    };

    QString identifier;
    QByteArray publicKey;
    std::vector<Item> files;

    static constexpr const char* folder = "Contents/_CodeSignature";
    static constexpr const char* manifestPath = "Contents/_CodeSignature/manifest.json";
    static constexpr const char* signaturePath = "Contents/_CodeSignature/manifest.sig";

    // UTF-8 JSON with the keys "identifier", "publicKey" (64 hex digits) and "files".
    QByteArray toJson() const;
    // Nothing unless the text is such an object with well-formed, relative, strictly ascending paths.
    static std::optional<BundleManifest> fromJson(const QByteArray& json);

    // The bundle's files as they are now, with their digests. Throws UpdateError::signature for what
    // cannot be signed: another file type, a link that leaves the bundle, a name that is not UTF-8, an
    // empty folder, another file in Contents/_CodeSignature/.
    static std::vector<Item> scan(const QString& bundle);
    // The first difference, in path order, between the bundle on disk and the listed files, as a
    // message for UpdateError::signature; nothing when they agree.
    std::optional<QString> firstDifference(const QString& bundle) const;

    Q_DECLARE_TR_FUNCTIONS(BundleManifest)
};

} // namespace corvane
