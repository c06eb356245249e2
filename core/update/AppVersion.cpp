/*
 * Reads version text into three numbers and an optional prerelease tag, writes it back in a
 * uniform form and orders versions. Text from a bundle's properties is joined into one string
 * first and then takes the same path through parse(). Comparison looks at the numbers first, then
 * at whether a tag is present, and only for two tagged versions at the tags themselves.
 */
#include "update/AppVersion.h"

#include <QStringList>

#include <limits>

namespace corvane {

namespace {

bool isAsciiDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

// Digits with an optional leading "+", within a signed 64-bit integer.
std::optional<int64_t> parseComponent(QStringView piece) {
    if (piece.startsWith(u'+')) {
        piece = piece.sliced(1);
    }
    if (piece.isEmpty()) {
        return std::nullopt;
    }
    int64_t value = 0;
    for (QChar c : piece) {
        if (!isAsciiDigit(c)) {
            return std::nullopt;
        }
        const int digit = c.unicode() - u'0';
        // Tests for overflow before multiplying, since signed overflow is undefined. At
        // 922337203685477580 a further digit 7 gives exactly the maximum and passes, while 8 is
        // refused.
        if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

} // namespace

std::optional<AppVersion> AppVersion::parse(QStringView text) {
    text = text.trimmed();
    if (text.startsWith(u'v') || text.startsWith(u'V')) {
        text = text.sliced(1);
    }

    AppVersion version;
    QStringView core = text;
    // Only the first dash separates: "1.2-beta-3" has the numbers 1.2 and the tag "beta-3". A dash
    // with nothing after it is refused.
    if (const qsizetype dash = text.indexOf(u'-'); dash >= 0) {
        core = text.first(dash);
        const QStringView tag = text.sliced(dash + 1);
        if (tag.isEmpty()) {
            return std::nullopt;
        }
        version.prerelease = tag.toString();
    }

    // Empty parts are kept so that "1..2", "1." and empty text reach parseComponent as an empty
    // piece and fail there. With fewer than three pieces, the remaining numbers keep their initial
    // value.
    const QList<QStringView> pieces = core.split(u'.', Qt::KeepEmptyParts);
    if (pieces.size() > 3) {
        return std::nullopt;
    }
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const std::optional<int64_t> number = parseComponent(pieces[i]);
        if (!number) {
            return std::nullopt;
        }
        version.numbers[i] = *number;
    }
    return version;
}

std::optional<AppVersion> AppVersion::fromBundleInfo(const QVariantMap& bundleInfo) {
    const QVariant shortVersion = bundleInfo.value(QStringLiteral("CFBundleShortVersionString"));
    // A missing key gives an invalid QVariant, whose type is not QString either, so it ends here
    // too.
    if (shortVersion.typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    QString text = shortVersion.toString();
    const QVariant prerelease = bundleInfo.value(QStringLiteral("CVPrerelease"));
    if (prerelease.typeId() == QMetaType::QString && !prerelease.toString().isEmpty()) {
        text += u'-' + prerelease.toString();
    }
    return parse(text);
}

QString AppVersion::description() const {
    // All three numbers are written however many were parsed, and a leading "v" or "+" is not
    // restored.
    QString text = QStringLiteral("%1.%2.%3").arg(numbers[0]).arg(numbers[1]).arg(numbers[2]);
    if (prerelease) {
        text += u'-' + *prerelease;
    }
    return text;
}

bool operator<(const AppVersion& a, const AppVersion& b) {
    if (a.numbers != b.numbers) {
        return a.numbers < b.numbers;
    }
    // With equal numbers, a version without a tag is the later one: 1.2.0-beta comes before 1.2.0.
    // Returning false here also covers two untagged versions, which are equal.
    if (!a.prerelease) {
        return false;
    }
    if (!b.prerelease) {
        return true;
    }
    return compareNumerically(*a.prerelease, *b.prerelease) < 0;
}

// Walks both texts at once, taking runs of digits as numbers: "beta2" comes before "beta10"
// because its run is shorter. The ordering is weak because "beta02" and "beta2" are equivalent
// without being the same text.
std::weak_ordering compareNumerically(QStringView a, QStringView b) {
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isAsciiDigit(a[i]) && isAsciiDigit(b[j])) {
            // Compare the runs by value without converting them, so no run is too long: skip leading zeros,
            // then the longer run is larger, and runs of equal length compare digit by digit.
            while (i < a.size() && a[i] == u'0') {
                ++i;
            }
            while (j < b.size() && b[j] == u'0') {
                ++j;
            }
            qsizetype endA = i, endB = j;
            while (endA < a.size() && isAsciiDigit(a[endA])) {
                ++endA;
            }
            while (endB < b.size() && isAsciiDigit(b[endB])) {
                ++endB;
            }
            if (endA - i != endB - j) {
                return endA - i < endB - j ? std::weak_ordering::less : std::weak_ordering::greater;
            }
            for (; i < endA; ++i, ++j) {
                if (a[i] != b[j]) {
                    return a[i] < b[j] ? std::weak_ordering::less : std::weak_ordering::greater;
                }
            }
            // Both indexes now stand just past their runs, which may have started with different
            // numbers of zeros, so i and j can differ from here on.
            continue;
        }
        if (a[i] != b[j]) {
            // Characters compare by code unit, not by locale, so upper-case ASCII letters sort
            // before lower-case ones.
            return a[i] < b[j] ? std::weak_ordering::less : std::weak_ordering::greater;
        }
        ++i;
        ++j;
    }
    // One text has run out, so the one with characters left is greater: "beta" comes before
    // "beta.1".
    return (a.size() - i) <=> (b.size() - j);
}

} // namespace corvane
