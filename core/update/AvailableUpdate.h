#pragma once

#include <QCoreApplication>
#include <QList>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>
#include <variant>

namespace corvane {

struct AppBundle;

// The package of a release that the program can install itself.
struct UpdatePackage {
    QUrl url;
    // The announced size in bytes.
    std::optional<int64_t> size;
    // The announced SHA-256 digest: 64 lower-case hexadecimal digits.
    std::optional<QString> sha256;

    bool operator==(const UpdatePackage&) const = default;
};

// Something the user must know before installing a release.
struct UpdateNotice {
    enum class Kind {
        // The running version is older than the release's minimum: install that one first.
        upgradeFirst,
        // The release writes a newer data format than the running program.
        dataFormatChange,
        // The release's compatibility could not be learnt.
        compatibilityUnknown,
    };
    Kind kind = Kind::compatibilityUnknown;
    // For upgradeFirst: the minimum version and its release page.
    QString version;
    QUrl releasePage;

    static UpdateNotice upgradeFirst(QString version, QUrl releasePage) {
        return {Kind::upgradeFirst, std::move(version), std::move(releasePage)};
    }
    static UpdateNotice dataFormatChange() { return {Kind::dataFormatChange, {}, {}}; }
    static UpdateNotice compatibilityUnknown() { return {Kind::compatibilityUnknown, {}, {}}; }

    bool operator==(const UpdateNotice&) const = default;
};

// Why the program will not install an update itself.
struct InstallBlocker {
    Q_DECLARE_TR_FUNCTIONS(InstallBlocker)
public:
    enum class Kind {
        // The bundle or its folder is not writable; path is the bundle's.
        notWritable,
        // The update carries at least one notice.
        releaseNeedsInstaller,
        // The release offers no package for this program.
        noPackage,
        // The running copy is not signed (a development build).
        notReleaseBuild,
        // The running copy runs from a translocation area.
        translocated,
        // A system package installed the running copy; its package manager updates it.
        packageManager,
    };
    Kind kind = Kind::noPackage;
    QString path;

    // The text that tells the user what to do instead; empty for noPackage.
    QString explanation() const;

    bool operator==(const InstallBlocker&) const = default;
};

// Facts about the running copy that decide whether it may replace itself.
struct RunningApp {
    // The bundle folder with symbolic links resolved.
    QString bundlePath;
    // The team identifier of the running copy's signature; absent for an unsigned build.
    std::optional<QString> teamIdentifier;
    bool isTranslocated = false;
    // The bundle and the folder holding it are both writable.
    bool canReplace = false;
    // A system package installed the bundle.
    bool managedByPackageManager = false;

    static RunningApp inspect(const AppBundle& bundle, std::optional<QString> teamIdentifier);
};

// Either the package to install or the reason to send the user to the release page.
using UpdateAction = std::variant<UpdatePackage, InstallBlocker>;

// A release newer than the running copy.
struct AvailableUpdate {
    // The release version's text: a tag "v1.4" gives "1.4.0".
    QString version;
    QUrl releasePage;
    QList<UpdateNotice> notices;
    std::optional<UpdatePackage> package;

    UpdateAction action(const RunningApp& app) const;

    bool operator==(const AvailableUpdate&) const = default;
};

} // namespace corvane
