/*
 * Finds the application bundle around an executable and reads its Info.plist. ofExecutable climbs
 * from the file to the bundle folder and passes it to at, which loads the dictionary that text
 * looks into. A path outside the expected layout gives an empty bundle, not an error.
 */
#include "data/AppBundle.h"

#include "data/PropertyList.h"

#include <QDir>
#include <QFileInfo>

namespace corvane {

AppBundle AppBundle::ofExecutable(const QString& executablePath) {
    const QFileInfo executable(executablePath);
    // canonicalFilePath is empty for a file that does not exist.
    const QString resolved =
        executable.canonicalFilePath().isEmpty() ? executable.absoluteFilePath() : executable.canonicalFilePath();
    QDir folder = QFileInfo(resolved).dir();
    // cdUp moves folder while the condition is evaluated, so /opt/Corvane.app/Contents/MacOS/x
    // ends at /opt/Corvane.app.
    if (folder.dirName() != QLatin1String("MacOS") || !folder.cdUp() || folder.dirName() != QLatin1String("Contents") ||
        !folder.cdUp())
        return {};
    return at(folder.absolutePath());
}

AppBundle AppBundle::at(const QString& bundlePath) {
    const std::optional<QVariantMap> info =
        PropertyList::readDictionary(QDir(bundlePath).filePath(QStringLiteral("Contents/Info.plist")));
    return AppBundle{bundlePath, info.value_or(QVariantMap())};
}

QString AppBundle::text(const QString& key) const {
    const QVariant value = info.value(key);
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

} // namespace corvane
