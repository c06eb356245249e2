// The baseline loader must refuse unreadable baselines with UnreadableDataFileError only, and a
// baseline it accepts must read back equal once written.
#include "data/LegacyBaseline.h"
#include "storage/FileStorage.h"

#include <cstdlib>

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString path = QStringLiteral("legacy-baseline.json");
    std::optional<LegacyBaseline> baseline;
    try {
        baseline = LegacyBaseline::decode(bytes, path);
    } catch (const UnreadableDataFileError&) {
        return 0;
    }
    // Names with lone surrogates (from "\ud800" escapes) are written as U+FFFD, so two of them can
    // become one name: the written form settles after one more round and must then stay put.
    const QByteArray settled = LegacyBaseline::decode(baseline->encode(), path).encode();
    if (LegacyBaseline::decode(settled, path).encode() != settled)
        std::abort();
    return 0;
}
