#pragma once

#include <QString>
#include <QVariantMap>

namespace corvane {

// The application bundle "Corvane.app": Contents/Info.plist and the executable in Contents/MacOS.
struct AppBundle {
    // The bundle folder; empty when the program does not run from a bundle.
    QString path;
    // Its information dictionary; empty when there is none or it cannot be read.
    QVariantMap info;

    // The bundle whose Contents/MacOS holds the executable (symbolic links resolved).
    static AppBundle ofExecutable(const QString& executablePath);
    static AppBundle at(const QString& bundlePath);

    // The info text for key when it is non-empty text; empty otherwise.
    QString text(const QString& key) const;
};

} // namespace corvane
