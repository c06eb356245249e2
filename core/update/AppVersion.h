#pragma once

#include <QString>
#include <QStringView>
#include <QVariantMap>

#include <array>
#include <compare>
#include <cstdint>
#include <optional>

namespace corvane {

// A dotted version number with an optional prerelease tag, ordered numerically; a prerelease comes before
// its release.
struct AppVersion {
    // Always three entries; missing components are zeros.
    std::array<int64_t, 3> numbers{};
    // Never empty when present.
    std::optional<QString> prerelease;

    // "1.2", "v2.0.1-beta.2", "1.2-rc-1" and the like; nothing for anything else.
    static std::optional<AppVersion> parse(QStringView text);
    // CFBundleShortVersionString, plus "-" and CVPrerelease when that is non-empty text; nothing when the
    // short version is missing, not text, or the result does not parse.
    static std::optional<AppVersion> fromBundleInfo(const QVariantMap& bundleInfo);

    // "1.2.0" or "1.2.0-beta.2".
    QString description() const;

    friend bool operator<(const AppVersion& a, const AppVersion& b);
    // Neither is less: 1.2 equals 1.2.0, and beta01 equals beta1.
    friend bool operator==(const AppVersion& a, const AppVersion& b) { return !(a < b) && !(b < a); }
    friend std::weak_ordering operator<=>(const AppVersion& a, const AppVersion& b) {
        return a < b ? std::weak_ordering::less : b < a ? std::weak_ordering::greater : std::weak_ordering::equivalent;
    }
};

// Orders two texts with runs of ASCII digits compared by their value ("beta2" before "beta10"), everything
// else by UTF-16 code unit: case-sensitive and the same under every locale.
std::weak_ordering compareNumerically(QStringView a, QStringView b);

} // namespace corvane
