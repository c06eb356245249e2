// The manifest inside a downloaded package is read before its signature is checked: it must be refused
// or read as clean, relative, strictly ascending paths, and what is read must be written back unchanged.
#include "update/BundleManifest.h"

#include <cstdlib>

using namespace corvane;

namespace {

bool isClean(const QByteArray& path) {
    if (path.isEmpty() || path.startsWith(QByteArray(BundleManifest::folder) + '/'))
        return false;
    for (const QByteArray& part : path.split('/')) {
        if (part.isEmpty() || part == "." || part == "..")
            return false;
    }
    return true;
}

bool sameManifest(const BundleManifest& a, const BundleManifest& b) {
    return a.identifier == b.identifier && a.publicKey == b.publicKey && a.files == b.files;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<BundleManifest> manifest = BundleManifest::fromJson(bytes);
    if (!manifest)
        return 0;
    if (manifest->identifier.isEmpty() || manifest->publicKey.size() != 32)
        std::abort();
    for (size_t i = 0; i < manifest->files.size(); ++i) {
        const BundleManifest::Item& item = manifest->files[i];
        if (!isClean(item.path) || (i > 0 && !(manifest->files[i - 1].path < item.path)))
            std::abort();
        if (!item.isLink && (item.sha256.size() != 64 || item.mode < 0 || item.mode > 0777))
            std::abort();
    }
    const std::optional<BundleManifest> again = BundleManifest::fromJson(manifest->toJson());
    if (!again || !sameManifest(*again, *manifest))
        std::abort();
    return 0;
}
