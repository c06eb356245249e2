/*
 * Builds, stores and checks the list of files that a bundle's signature covers. scan and
 * firstDifference share one sorted walk of the disk, so signing and checking see the same items
 * under the same paths. toJson and fromJson carry the list to and from the manifest's text.
 * firstDifference steps through list and disk side by side and relies on both being in byte order,
 * which is why the walk sorts and fromJson refuses any other order.
 */
#include "update/BundleManifest.h"

#include "update/UpdateError.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace corvane {

namespace {

namespace fs = std::filesystem;

// What the walk finds at one path: every file, link and other item, and the folders that hold none.
struct Found {
    enum class Kind { file, link, folder, other };
    QByteArray path;
    Kind kind = Kind::other;
    // The path on disk, for opening the item; path above is the one relative to the bundle.
    fs::path full;
    int mode = 0;
    // Filled for links only.
    QByteArray target;
};

bool isLowerHex(const QByteArray& text, int size) {
    return text.size() == size && std::all_of(text.begin(), text.end(),
                                              [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Bytes that are not UTF-8 do not survive the round trip: a lone FF decodes to U+FFFD, which
// encodes as EF BF BD.
bool isUtf8(const QByteArray& bytes) {
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

// The added '/' keeps a neighbour such as "Contents/_CodeSignature2" from matching; the folder's
// own path does not match either.
bool isUnderSignatureFolder(const QByteArray& path) {
    return path.startsWith(QByteArray(BundleManifest::folder) + '/');
}

// A relative '/'-separated path without empty, "." or ".." components.
bool isCleanPath(const QByteArray& path) {
    if (path.isEmpty() || !isUtf8(path))
        return false;
    // An empty part covers three cases at once: "/a" (absolute), "a/" (trailing slash) and "a//b".
    for (const QByteArray& part : path.split('/')) {
        if (part.isEmpty() || part == "." || part == "..")
            return false;
    }
    return true;
}

Found itemAt(const fs::directory_entry& entry, const QByteArray& path) {
    // symlink_status() does not follow links, so a link is recorded as a link, whatever it points
    // to. Sockets, pipes and devices keep Kind::other.
    const fs::file_status status = entry.symlink_status();
    Found item{path, Found::Kind::other, entry.path(), int(status.permissions() & fs::perms::mask), {}};
    if (fs::is_symlink(status)) {
        item.kind = Found::Kind::link;
        const std::string target = fs::read_symlink(entry.path()).string();
        item.target = QByteArray(target.data(), qsizetype(target.size()));
    } else if (fs::is_regular_file(status)) {
        item.kind = Found::Kind::file;
    } else if (fs::is_directory(status)) {
        item.kind = Found::Kind::folder;
    }
    return item;
}

QByteArray nameOf(const fs::directory_entry& entry) {
    const std::string name = entry.path().filename().string();
    return QByteArray(name.data(), qsizetype(name.size()));
}

// Appends what lies below folder. The prefix is empty for the bundle itself and otherwise ends in
// '/', so that prefix plus name is the path used in the manifest.
void walk(const fs::path& folder, const QByteArray& prefix, std::vector<Found>& found) {
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const QByteArray path = prefix + nameOf(entry);
        // Matches just the one folder at this exact place. A link with that name is not a
        // directory here and is recorded as an ordinary item below.
        if (path == BundleManifest::folder && fs::is_directory(entry.symlink_status())) {
            // Only the manifest and its signature belong there; anything else is found, not entered.
            for (const fs::directory_entry& inner : fs::directory_iterator(entry.path())) {
                const QByteArray name = nameOf(inner);
                if (name != "manifest.json" && name != "manifest.sig")
                    found.push_back(itemAt(inner, path + '/' + name));
            }
        } else if (fs::is_directory(entry.symlink_status())) {
            // A folder is recorded only when its walk added nothing; otherwise the paths inside it
            // imply it. With an empty folder "a/b", the inner call records "a/b", so "a" is not
            // recorded as well.
            const size_t before = found.size();
            walk(entry.path(), path + '/', found);
            if (found.size() == before)
                found.push_back(itemAt(entry, path));
        } else {
            found.push_back(itemAt(entry, path));
        }
    }
}

std::vector<Found> walkBundle(const QString& bundle) {
    std::vector<Found> found;
    try {
        walk(fs::path(QFile::encodeName(bundle).toStdString()), {}, found);
    } catch (const fs::filesystem_error& e) {
        throw UpdateError::signature(QString::fromLocal8Bit(e.what()));
    }
    // The directory iterator promises no order. Whole paths must be sorted, not the names in each
    // folder: "a.txt" comes before "a/b" because '.' is 2E and '/' is 2F, although the name "a"
    // comes before "a.txt".
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.path < b.path; });
    return found;
}

// A link leaves the bundle when its target text climbs above the bundle folder or is absolute, or
// when the item it finally reaches lies outside.
bool leavesBundle(const QString& bundle, const Found& link) {
    if (link.target.isEmpty() || link.target.startsWith('/'))
        return true;
    // Starts in the link's own folder, where a relative target begins. For "Contents/lib/x" the
    // target "../../y" empties the list and then adds "y", which is inside; "../../../y" meets
    // ".." on an empty list and leaves. A target that climbs out and comes back in also counts as
    // leaving.
    QList<QByteArray> folder = link.path.split('/');
    folder.removeLast();
    for (const QByteArray& part : link.target.split('/')) {
        if (part == "..") {
            if (folder.isEmpty())
                return true;
            folder.removeLast();
        } else if (!part.isEmpty() && part != ".") {
            folder.append(part);
        }
    }
    // The existing part of the way resolved, the rest as written: a dangling link is judged by where it points.
    std::error_code rootError;
    std::error_code reachedError;
    // Resolved as well, because the reached path is: a bundle opened through a link would
    // otherwise never match it.
    const fs::path root = fs::canonical(fs::path(QFile::encodeName(bundle).toStdString()), rootError);
    const fs::path reached =
        fs::weakly_canonical(link.full.parent_path() / fs::path(link.target.toStdString()), reachedError);
    // What cannot be resolved, such as a loop of links, counts as leaving.
    if (rootError || reachedError)
        return true;
    // With the '/', "/opt/App.app-old" is not taken for something inside "/opt/App.app". The root
    // itself lacks that '/', hence the separate comparison.
    const std::string rootText = root.string() + '/';
    return reached != root && reached.string().rfind(rootText, 0) != 0;
}

// Empty means that the file could not be read. That cannot be mistaken for a digest, since even an
// empty file has one of 64 digits.
QByteArray sha256Of(const fs::path& path) {
    QFile file(QString::fromStdString(path.string()));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return {};
    return hash.result().toHex();
}

QString pathText(const QByteArray& path) {
    return QString::fromUtf8(path);
}

} // namespace

// A link gets "symlink", a file gets "sha256" and "mode"; fromJson tells the two apart by these
// keys alone. Paths from scan survive the conversion to QString because scan refuses names that
// are not UTF-8.
QByteArray BundleManifest::toJson() const {
    QJsonArray list;
    for (const Item& item : files) {
        QJsonObject object{{QStringLiteral("path"), QString::fromUtf8(item.path)}};
        if (item.isLink) {
            object.insert(QStringLiteral("symlink"), QString::fromUtf8(item.target));
        } else {
            object.insert(QStringLiteral("sha256"), QString::fromLatin1(item.sha256));
            object.insert(QStringLiteral("mode"), item.mode);
        }
        list.append(object);
    }
    const QJsonObject top{{QStringLiteral("identifier"), identifier},
                          {QStringLiteral("publicKey"), QString::fromLatin1(publicKey.toHex())},
                          {QStringLiteral("files"), list}};
    return QJsonDocument(top).toJson(QJsonDocument::Indented);
}

std::optional<BundleManifest> BundleManifest::fromJson(const QByteArray& json) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject top = document.object();
    const QJsonValue identifier = top.value(QStringLiteral("identifier"));
    // A missing key or one that is not text becomes an empty string here and fails the 64-digit
    // test below.
    const QByteArray publicKey = top.value(QStringLiteral("publicKey")).toString().toLatin1();
    const QJsonValue files = top.value(QStringLiteral("files"));
    if (!identifier.isString() || identifier.toString().isEmpty() || !isLowerHex(publicKey, 64) || !files.isArray())
        return std::nullopt;

    BundleManifest manifest{identifier.toString(), QByteArray::fromHex(publicKey), {}};
    for (const QJsonValue& value : files.toArray()) {
        const QJsonObject object = value.toObject();
        const QJsonValue path = object.value(QStringLiteral("path"));
        const QJsonValue sha256 = object.value(QStringLiteral("sha256"));
        const QJsonValue mode = object.value(QStringLiteral("mode"));
        const QJsonValue symlink = object.value(QStringLiteral("symlink"));
        Item item;
        item.path = path.toString().toUtf8();
        if (!value.isObject() || !path.isString() || !isCleanPath(item.path) || isUnderSignatureFolder(item.path))
            return std::nullopt;
        // Also refuses duplicates: a second "a" is not greater than the first.
        if (!manifest.files.empty() && !(manifest.files.back().path < item.path))
            return std::nullopt;
        // isUndefined() means that the key is absent. An item that mixes the keys of both kinds
        // fits neither branch and makes the whole manifest unreadable.
        if (symlink.isString() && sha256.isUndefined() && mode.isUndefined()) {
            item.isLink = true;
            item.target = symlink.toString().toUtf8();
        } else if (sha256.isString() && mode.isDouble() && symlink.isUndefined()) {
            item.sha256 = sha256.toString().toLatin1();
            const double bits = mode.toDouble();
            // JSON numbers are decimal doubles, so 0644 is stored as 420. The range is tested
            // first, which keeps the conversion to int defined; the last test then refuses
            // fractions such as 420.5.
            if (!isLowerHex(item.sha256, 64) || bits < 0 || bits > 0777 || bits != double(int(bits)))
                return std::nullopt;
            item.mode = int(bits);
        } else {
            return std::nullopt;
        }
        manifest.files.push_back(std::move(item));
    }
    return manifest;
}

// The walk is already sorted, so the items come out in the order that fromJson demands. The first
// item that cannot be signed ends the scan.
std::vector<BundleManifest::Item> BundleManifest::scan(const QString& bundle) {
    std::vector<Item> items;
    for (const Found& found : walkBundle(bundle)) {
        if (!isUtf8(found.path))
            throw UpdateError::signature(tr("文件名不是 UTF-8：%1").arg(pathText(found.path)));
        // The verification would find these unlisted: refuse to make a signature that cannot hold.
        if (isUnderSignatureFolder(found.path))
            throw UpdateError::signature(tr("多出了文件：%1").arg(pathText(found.path)));
        switch (found.kind) {
        case Found::Kind::other:
            throw UpdateError::signature(tr("不支持的文件类型：%1").arg(pathText(found.path)));
        case Found::Kind::folder:
            throw UpdateError::signature(tr("空文件夹无法签名：%1").arg(pathText(found.path)));
        case Found::Kind::link:
            if (leavesBundle(bundle, found))
                throw UpdateError::signature(tr("链接指向安装包以外：%1").arg(pathText(found.path)));
            items.push_back(Item{found.path, true, {}, 0, found.target});
            break;
        case Found::Kind::file: {
            const QByteArray digest = sha256Of(found.full);
            if (digest.isEmpty())
                throw UpdateError::signature(tr("无法读取文件：%1").arg(pathText(found.path)));
            items.push_back(Item{found.path, false, digest, found.mode, {}});
            break;
        }
        }
    }
    return items;
}

// A merge of two sorted lists: the smaller path of the two is the one that the other side lacks.
// With "a", "c" listed and "a", "b", "c" on disk, "a" agrees, then "b" comes before "c" and is
// reported as extra.
std::optional<QString> BundleManifest::firstDifference(const QString& bundle) const {
    const std::vector<Found> found = walkBundle(bundle);
    auto listed = files.begin();
    auto present = found.begin();
    while (listed != files.end() || present != found.end()) {
        if (present == found.end() || (listed != files.end() && listed->path < present->path))
            return tr("缺少文件：%1").arg(pathText(listed->path));
        // From here on present is valid: had the disk side run out, the test above would have
        // returned.
        const QString path = pathText(present->path);
        if (listed == files.end() || present->path < listed->path) {
            if (present->kind == Found::Kind::other)
                return tr("不支持的文件类型：%1").arg(path);
            if (present->kind == Found::Kind::folder)
                return tr("多出了文件夹：%1").arg(path);
            return tr("多出了文件：%1").arg(path);
        }
        if (present->kind == Found::Kind::other)
            return tr("不支持的文件类型：%1").arg(path);
        // A folder here is an empty one standing where a file or link is listed.
        if (present->kind == Found::Kind::folder || listed->isLink != (present->kind == Found::Kind::link))
            return tr("文件类型被改动：%1").arg(path);
        if (listed->isLink) {
            if (listed->target != present->target)
                return tr("链接目标被改动：%1").arg(path);
            // The list vouches only for the target's text; where it leads is judged on this disk.
            if (leavesBundle(bundle, *present))
                return tr("链接指向安装包以外：%1").arg(path);
        } else {
            // An unreadable file gives an empty digest, which differs from a listed one and is
            // reported as changed content.
            if (sha256Of(present->full) != listed->sha256)
                return tr("文件内容被改动：%1").arg(path);
            if (present->mode != listed->mode)
                return tr("文件权限被改动：%1").arg(path);
        }
        ++listed;
        ++present;
    }
    return std::nullopt;
}

} // namespace corvane
