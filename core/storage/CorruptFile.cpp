/*
 * Looks up the wrong-format message in the current translation at each call.
 */
#include "storage/CorruptFile.h"

#include <QCoreApplication>

namespace corvane {

QString fileReadCorruptReason() {
    return QCoreApplication::translate("CorruptFile", "文件的格式不正确。");
}

} // namespace corvane
