// The keyed-archive reader must refuse anything that is not a dictionary of texts without
// crashing, and what it accepts must survive being archived and read back. The property-list
// reader under it must neither crash nor, with the fuzz command's memory cap, run out of memory
// on lists whose shared references or nesting would expand without bound.
#include "data/LegacyData.h"
#include "data/PropertyList.h"

#include <cstdlib>

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    (void)PropertyList::parse(bytes);
    LegacyDictionary dictionary;
    try {
        dictionary = LegacyData::unarchive(bytes);
    } catch (const KeyedArchiveError&) {
        return 0;
    }
    QByteArray archived;
    try {
        archived = LegacyData::archive(dictionary);
    } catch (const KeyedArchiveError& error) {
        // Only a NUL inside a text cannot be archived.
        if (error.kind() != KeyedArchiveError::Kind::unencodableText)
            std::abort();
        return 0;
    }
    // Compared as archived again: invalid UTF-8 read from a file turns into U+FFFD once.
    if (LegacyData::archive(LegacyData::unarchive(archived)) != archived)
        std::abort();
    return 0;
}
