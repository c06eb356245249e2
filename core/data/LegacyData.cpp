/*
 * Reads and writes a dictionary of texts as a keyed archive with libplist, and converts such
 * dictionaries to and from accounts. For reading, unarchive screens and parses the bytes and
 * checks the outer structure, then Unarchiver follows the UID references into the "$objects"
 * array; a KeyedArchiveError tells which check failed, and readDictionary turns it into an error
 * that names the file. For writing, archive builds the same structure node by node. Nodes handed
 * around as plain plist_t belong to a tree held by a Plist and must not be used after it is gone.
 */
#include "data/LegacyData.h"

#include "data/PropertyList.h"

#include "storage/CorruptFile.h"
#include "storage/FileStorage.h"

#include <QHash>
#include <QLocale>

#include <plist/plist.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

namespace corvane {

QString KeyedArchiveError::description() const {
    switch (m_kind) {
    case Kind::notPropertyList:
        return tr("不是属性列表文件。");
    case Kind::notKeyedArchive:
        return tr("不是键控归档。");
    case Kind::malformed:
        return tr("归档的结构不完整。");
    case Kind::classNotAllowed:
        return tr("归档里有不允许的类 %1。").arg(m_detail);
    case Kind::newerVersion:
        return tr("归档来自更新的版本。");
    case Kind::notTextToText:
        return fileReadCorruptReason();
    case Kind::unencodableText:
        return tr("文字里含有无法保存的空字符。");
    case Kind::tooComplex:
        return tr("归档太大或结构太复杂，不予读取。");
    }
    return {};
}

namespace {

// Written as "$version" by archive, and the highest value unarchive accepts.
constexpr uint64_t archiveVersion = 100000;

// plist_free releases a node with everything below it, so a Plist may hold just the root of a
// tree, not a node that already has a parent.
struct PlistDeleter {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using Plist = std::unique_ptr<void, PlistDeleter>;

QString stringValue(plist_t node) {
    uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    // fromUtf8 copies the text, so the result outlives the node it was read from.
    return QString::fromUtf8(text, qsizetype(length));
}

// The items of an array in one pass: libplist finds an item by index by walking the list.
std::vector<plist_t> itemsOf(plist_t array) {
    std::vector<plist_t> items;
    items.reserve(plist_array_get_size(array));
    plist_array_iter iterator = nullptr;
    plist_array_new_iter(array, &iterator);
    for (;;) {
        plist_t item = nullptr;
        plist_array_next_item(array, iterator, &item);
        if (!item)
            break;
        items.push_back(item);
    }
    // The caller owns the iterator that plist_array_new_iter allocates; the items still belong to
    // the array.
    free(iterator);
    return items;
}

// False for a missing node or one of another type, so the result of a dictionary lookup can be
// passed in unchecked.
bool isString(plist_t node, const char* value) {
    return node && plist_get_node_type(node) == PLIST_STRING && plist_string_val_compare(node, value) == 0;
}

// What one archived object decodes to, as far as a dictionary of texts needs to know.
struct Decoded {
    // text is filled for Kind::text and object for Kind::dictionary; other stands for valid values
    // that are not text, such as numbers and dates.
    enum class Kind { null, text, dictionary, other } kind = Kind::other;
    QString text;
    plist_t object = nullptr; // the dictionary's own entry in $objects
};

class Unarchiver {
public:
    // Keeps pointers into the parsed tree, which must therefore outlive this object. The list is
    // walked once here, and each later lookup by index is direct.
    explicit Unarchiver(plist_t objects) : m_objects(itemsOf(objects)) {}

    Decoded decodeReference(plist_t reference) const {
        if (!reference || plist_get_node_type(reference) != PLIST_UID)
            throw KeyedArchiveError(KeyedArchiveError::Kind::malformed);
        uint64_t index = 0;
        plist_get_uid_val(reference, &index);
        return decode(index);
    }

    Decoded decode(uint64_t index) const {
        // Index 0 is the place of "$null" in a keyed archive, so it means null whatever is stored
        // there.
        if (index == 0)
            return {Decoded::Kind::null, {}, nullptr};
        // The index comes from the file and must be checked before the vector is accessed: with 5
        // objects, 4 is the last valid one.
        if (index >= m_objects.size())
            throw KeyedArchiveError(KeyedArchiveError::Kind::malformed);
        const plist_t object = m_objects[index];
        switch (plist_get_node_type(object)) {
        case PLIST_STRING:
            return {Decoded::Kind::text, stringValue(object), nullptr};
        case PLIST_DICT:
            return decodeInstance(object);
        // Well-formed but not text: reporting other instead of throwing lets the callers answer
        // with notTextToText, not malformed.
        case PLIST_BOOLEAN:
        case PLIST_UINT:
        case PLIST_REAL:
        case PLIST_DATA:
        case PLIST_DATE:
            return {Decoded::Kind::other, {}, nullptr};
        default:
            throw KeyedArchiveError(KeyedArchiveError::Kind::malformed);
        }
    }

    // The entries of a dictionary object; every key and value must be text.
    LegacyDictionary entries(plist_t object) const {
        // Keys and values are parallel arrays of references, with value i belonging to key i,
        // hence the demand for equal sizes. A value that is itself a dictionary comes back from
        // decode unopened and is refused below, so a dictionary that refers to itself cannot cause
        // endless recursion.
        const plist_t keys = plist_dict_get_item(object, "NS.keys");
        const plist_t values = plist_dict_get_item(object, "NS.objects");
        if (!keys || !values || plist_get_node_type(keys) != PLIST_ARRAY ||
            plist_get_node_type(values) != PLIST_ARRAY || plist_array_get_size(keys) != plist_array_get_size(values))
            throw KeyedArchiveError(KeyedArchiveError::Kind::malformed);
        LegacyDictionary dictionary;
        const std::vector<plist_t> keyItems = itemsOf(keys);
        const std::vector<plist_t> valueItems = itemsOf(values);
        for (size_t i = 0; i < keyItems.size(); ++i) {
            const Decoded key = decodeReference(keyItems[i]);
            const Decoded value = decodeReference(valueItems[i]);
            // Decode both before judging them, so a forbidden class is reported as such.
            if (key.kind != Decoded::Kind::text || value.kind != Decoded::Kind::text)
                throw KeyedArchiveError(KeyedArchiveError::Kind::notTextToText);
            // If a key occurs twice, the later value replaces the earlier one.
            dictionary.insert(key.text, value.text);
        }
        return dictionary;
    }

private:
    // Finds an object's class through its "$class" reference: UID 5 leads to m_objects[5], whose
    // "$classname" decides how the object is read. A broken link on the way is malformed, while an
    // intact one to another class is classNotAllowed.
    Decoded decodeInstance(plist_t object) const {
        const plist_t classReference = plist_dict_get_item(object, "$class");
        if (!classReference || plist_get_node_type(classReference) != PLIST_UID)
            throw KeyedArchiveError(KeyedArchiveError::Kind::malformed);
        uint64_t classIndex = 0;
        plist_get_uid_val(classReference, &classIndex);
        if (classIndex == 0 || classIndex >= m_objects.size())
            throw KeyedArchiveError(KeyedArchiveError::Kind::malformed);
        const plist_t classInfo = m_objects[classIndex];
        // A description that is not a dictionary yields null here, so the next check reports it
        // together with a missing name.
        const plist_t className =
            plist_get_node_type(classInfo) == PLIST_DICT ? plist_dict_get_item(classInfo, "$classname") : nullptr;
        if (!className || plist_get_node_type(className) != PLIST_STRING)
            throw KeyedArchiveError(KeyedArchiveError::Kind::malformed);

        if (isString(className, "NSDictionary") || isString(className, "NSMutableDictionary"))
            return {Decoded::Kind::dictionary, {}, object};
        if (isString(className, "NSString") || isString(className, "NSMutableString")) {
            const plist_t text = plist_dict_get_item(object, "NS.string");
            if (!text || plist_get_node_type(text) != PLIST_STRING)
                throw KeyedArchiveError(KeyedArchiveError::Kind::malformed);
            return {Decoded::Kind::text, stringValue(text), nullptr};
        }
        // The class name travels as the error's detail and appears in its description.
        throw KeyedArchiveError(KeyedArchiveError::Kind::classNotAllowed, stringValue(className));
    }

    std::vector<plist_t> m_objects;
};

plist_t newUID(uint64_t index) {
    return plist_new_uid(index);
}

} // namespace

LegacyDictionary LegacyData::unarchive(const QByteArray& bytes) {
    if (bytes.isEmpty())
        throw KeyedArchiveError(KeyedArchiveError::Kind::notPropertyList);
    // Screening comes before libplist sees the bytes, so input judged too complex is turned away
    // before a tree is built from it.
    switch (PropertyList::screen(bytes)) {
    case PropertyList::Screening::accepted:
        break;
    case PropertyList::Screening::tooComplex:
        throw KeyedArchiveError(KeyedArchiveError::Kind::tooComplex);
    case PropertyList::Screening::malformed:
        throw KeyedArchiveError(KeyedArchiveError::Kind::notPropertyList);
    }
    plist_t parsed = nullptr;
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &parsed);
    // Take ownership before the first throw below, so that the tree is freed on every way out.
    const Plist root(parsed);
    if (!parsed)
        throw KeyedArchiveError(KeyedArchiveError::Kind::notPropertyList);
    if (plist_get_node_type(parsed) != PLIST_DICT)
        throw KeyedArchiveError(KeyedArchiveError::Kind::notKeyedArchive);

    const plist_t objects = plist_dict_get_item(parsed, "$objects");
    const plist_t top = plist_dict_get_item(parsed, "$top");
    // A missing "$archiver" and one with another value fail alike, because isString accepts null.
    if (!isString(plist_dict_get_item(parsed, "$archiver"), "NSKeyedArchiver") || !objects ||
        plist_get_node_type(objects) != PLIST_ARRAY || !top || plist_get_node_type(top) != PLIST_DICT)
        throw KeyedArchiveError(KeyedArchiveError::Kind::notKeyedArchive);
    const plist_t version = plist_dict_get_item(parsed, "$version");
    // A version that is absent or not an integer is let through; 100000 passes and 100001 is
    // refused.
    if (version && plist_get_node_type(version) == PLIST_UINT) {
        uint64_t value = 0;
        plist_get_uint_val(version, &value);
        if (value > archiveVersion)
            throw KeyedArchiveError(KeyedArchiveError::Kind::newerVersion);
    }

    const Unarchiver unarchiver(objects);
    const plist_t rootReference = plist_dict_get_item(top, "root");
    if (!rootReference)
        throw KeyedArchiveError(KeyedArchiveError::Kind::notTextToText);
    const Decoded decoded = unarchiver.decodeReference(rootReference);
    // Must come before entries, since object is null for the other kinds.
    if (decoded.kind != Decoded::Kind::dictionary)
        throw KeyedArchiveError(KeyedArchiveError::Kind::notTextToText);
    return unarchiver.entries(decoded.object);
}

QByteArray LegacyData::archive(const LegacyDictionary& dictionary) {
    // The layout NSKeyedArchiver gives an NSDictionary: "$null", the dictionary, its keys, its
    // values (equal texts share one object), and the class description last.
    Plist objects(plist_new_array());
    plist_array_append_item(objects.get(), plist_new_string("$null"));
    const plist_t root = plist_new_dict();
    // Nodes join their parent before they are filled, here and for the two arrays below. If
    // reference throws halfway, objects then frees all that was built.
    plist_array_append_item(objects.get(), root);

    QHash<QString, uint64_t> indexOfText;
    indexOfText.reserve(dictionary.size() * 2);
    // Index of the next object to append; 0 is "$null" and 1 the dictionary. For {"a": "x", "b":
    // "x"}, "a" becomes 2, "b" 3 and the shared "x" 4, which leaves 5 for the class description.
    uint64_t next = 2;
    const auto reference = [&](const QString& text) -> plist_t {
        // plist_new_string takes a C string, so a NUL would silently cut the text short.
        if (text.contains(QChar::Null))
            throw KeyedArchiveError(KeyedArchiveError::Kind::unencodableText);
        // Keys and values share this index, so a value equal to some key refers to that key's
        // object.
        const auto found = indexOfText.constFind(text);
        if (found != indexOfText.cend())
            return newUID(*found);
        plist_array_append_item(objects.get(), plist_new_string(text.toUtf8().constData()));
        indexOfText.insert(text, next);
        return newUID(next++);
    };

    const plist_t keys = plist_new_array();
    plist_dict_set_item(root, "NS.keys", keys);
    for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it)
        plist_array_append_item(keys, reference(it.key()));
    const plist_t values = plist_new_array();
    plist_dict_set_item(root, "NS.objects", values);
    // Walks the map in the same order as the loop over the keys, which is what pairs each value
    // with its key.
    for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it)
        plist_array_append_item(values, reference(it.value()));

    const plist_t classInfo = plist_new_dict();
    plist_dict_set_item(classInfo, "$classname", plist_new_string("NSDictionary"));
    const plist_t classes = plist_new_array();
    plist_array_append_item(classes, plist_new_string("NSDictionary"));
    plist_array_append_item(classes, plist_new_string("NSObject"));
    plist_dict_set_item(classInfo, "$classes", classes);
    plist_array_append_item(objects.get(), classInfo);
    // No text is added after this, so next is exactly the index at which classInfo was just
    // appended.
    plist_dict_set_item(root, "$class", newUID(next));

    Plist archive(plist_new_dict());
    plist_dict_set_item(archive.get(), "$archiver", plist_new_string("NSKeyedArchiver"));
    plist_dict_set_item(archive.get(), "$version", plist_new_uint(archiveVersion));
    const plist_t top = plist_new_dict();
    plist_dict_set_item(top, "root", newUID(1));
    plist_dict_set_item(archive.get(), "$top", top);
    // The archive dictionary takes over the array, so objects must let go of it or it would be
    // freed twice.
    plist_dict_set_item(archive.get(), "$objects", objects.release());

    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(archive.get(), &bytes, &length);
    // Copies the bytes, since the buffer belongs to libplist and is released on the next line.
    QByteArray result(bytes, qsizetype(length));
    plist_to_bin_free(bytes);
    return result;
}

LegacyDictionary LegacyData::readDictionary(const QString& path) {
    // Stays outside the try block: an error from reading the file passes through unchanged, and
    // just decoding errors are rewrapped with the path.
    const QByteArray bytes = FileStorage::read(path, PropertyList::maxFileSize);
    try {
        return unarchive(bytes);
    } catch (const KeyedArchiveError& error) {
        throw UnreadableDataFileError(path, error.description());
    }
}

void LegacyData::writeDictionary(const LegacyDictionary& dictionary, const QString& path) {
    // The archive is complete before the file is touched, so a text that cannot be encoded leaves
    // the file at path as it was.
    FileStorage::writeProtected(archive(dictionary), path);
}

QList<Account> LegacyData::accounts(const LegacyDictionary& dictionary) {
    QStringList names = dictionary.keys();
    // The map's own order compares character codes, which would put "Item 10" before "Item 2";
    // this sort puts 2 first.
    sortLocalizedStandard(names);
    QList<Account> accounts;
    accounts.reserve(names.size());
    for (const QString& name : names)
        accounts.append(Account{QUuid::createUuid(), name, dictionary.value(name)});
    return accounts;
}

LegacyDictionary LegacyData::dictionary(const QList<Account>& accounts) {
    LegacyDictionary dictionary;
    for (const Account& account : accounts) {
        // insert would replace the value already there, so this check is what makes the first of
        // equal names count.
        if (!dictionary.contains(account.name))
            dictionary.insert(account.name, account.url);
    }
    return dictionary;
}

QCollator localizedStandardCollator() {
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English);
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

void sortLocalizedStandard(QStringList& texts) {
    // Sort keys once per text: comparing through the collator costs far more per comparison.
    const QCollator collator = localizedStandardCollator();
    std::vector<std::pair<QCollatorSortKey, QString>> keyed;
    keyed.reserve(size_t(texts.size()));
    for (const QString& text : texts)
        keyed.emplace_back(collator.sortKey(text), text);
    // Equal sort keys fall back to the texts themselves, so the result does not depend on the
    // input order, which std::sort does not preserve for ties. "Home" and "home" are equal to the
    // collator, and "Home" comes first because H has the lower code.
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        const int order = a.first.compare(b.first);
        return order != 0 ? order < 0 : a.second < b.second;
    });
    for (qsizetype i = 0; i < texts.size(); ++i)
        texts[i] = keyed[size_t(i)].second;
}

} // namespace corvane
