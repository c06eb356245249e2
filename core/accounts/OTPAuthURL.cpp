#include "accounts/OTPAuthURL.h"

#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

namespace corvane {

QString OTPAuthURLError::description() const {
    switch (m_kind) {
    case Kind::unsupportedType:
        return tr("暂不支持 %1 类型，仅支持 totp。").arg(m_payload);
    case Kind::invalidParameter:
        return tr("参数 %1 的取值不合法。").arg(m_payload);
    case Kind::invalidURL:
        return tr("无法识别的 URL，请检查是否完整复制。");
    case Kind::unsupportedScheme:
        return tr("不是 otpauth:// 开头的 URL。");
    case Kind::missingSecret:
        return tr("URL 中缺少 secret 参数。");
    case Kind::invalidSecret:
        return tr("secret 不是合法的 Base32 字符串。");
    }
    Q_UNREACHABLE();
}

namespace {

// Strict RFC 3986: which ASCII characters each component allows unencoded ("%" plus two hex digits aside).
enum CharacterSet : uint8_t {
    schemeSet = 1 << 0,
    userInfoSet = 1 << 1, // also the inside of an IP literal
    hostSet = 1 << 2,
    zoneSet = 1 << 3,
    pathSet = 1 << 4,
    querySet = 1 << 5, // also the fragment
};

constexpr std::array<uint8_t, 128> allowedSets = [] {
    std::array<uint8_t, 128> sets{};
    const auto add = [&sets](std::string_view characters, uint8_t set) {
        for (char c : characters)
            sets[static_cast<unsigned char>(c)] |= set;
    };
    constexpr uint8_t all = schemeSet | userInfoSet | hostSet | zoneSet | pathSet | querySet;
    constexpr uint8_t subDelimiterSets = userInfoSet | hostSet | pathSet | querySet;
    add("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-.", all);
    add("_~", all & ~schemeSet);
    add("+", schemeSet);
    add("!$&'()*+,;=", subDelimiterSets);
    add(":", userInfoSet | pathSet | querySet);
    add("@/", pathSet | querySet);
    add("?", querySet);
    return sets;
}();

// Qt's indexOf for one character goes through its general substring search; URLs are short, a loop is faster.
qsizetype find(QStringView text, char16_t c) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].unicode() == c)
            return i;
    }
    return -1;
}

bool isHexDigit(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
}

int hexValue(char16_t u) {
    if (u <= u'9')
        return u - u'0';
    return (u | 0x20) - u'a' + 10;
}

bool isAllowed(QChar c, uint8_t set) {
    return c.unicode() < 128 && (allowedSets[c.unicode()] & set) != 0;
}

// Every character is allowed in the set or starts a "%" escape with two hex digits.
bool isValid(QStringView text, uint8_t set, bool percentAllowed = true) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'%' && percentAllowed) {
            if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2]))
                return false;
            i += 2;
        } else if (!isAllowed(text[i], set)) {
            return false;
        }
    }
    return true;
}

bool isValidScheme(QStringView scheme) {
    const char16_t first = scheme.front().unicode();
    return ((first >= u'a' && first <= u'z') || (first >= u'A' && first <= u'Z')) && isValid(scheme, schemeSet, false);
}

// "[" address "]", the address optionally followed by "%25" and a zone identifier.
bool isValidIPLiteral(QStringView host) {
    const QStringView inside = host.sliced(1, host.size() - 2);
    const qsizetype percent = find(inside, u'%');
    if (percent < 0)
        return isValid(inside, userInfoSet, false);
    return inside.sliced(percent).startsWith(u"%25") && isValid(inside.first(percent), userInfoSet, false) &&
           isValid(inside.sliced(percent + 3), zoneSet);
}

bool isValidHost(QStringView host) {
    if (host.size() >= 2 && host.front() == u'[' && host.back() == u']')
        return isValidIPLiteral(host);
    return isValid(host, hostSet);
}

// ASCII-only comparison without case; a parsed URL holds only ASCII outside its escapes.
bool equalsIgnoringASCIICase(QStringView text, QLatin1StringView known) {
    if (text.size() != known.size())
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char16_t u = text[i].unicode();
        if (u >= u'A' && u <= u'Z')
            u += u'a' - u'A';
        if (u != char16_t(known[i].unicode()))
            return false;
    }
    return true;
}

bool isAllDigits(QStringView text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// The components otpauth parsing needs, still percent-encoded, as views into the parsed text.
struct Components {
    std::optional<QStringView> scheme;
    std::optional<QStringView> host;
    QStringView path;
    std::optional<QStringView> query;
};

bool parseAuthority(QStringView authority, Components& components) {
    qsizetype hostStart = 0;
    const qsizetype at = authority.lastIndexOf(u'@');
    if (at >= 0) {
        // User and password, split at the first ":", allow the same characters, so one check covers both.
        if (!isValid(authority.first(at), userInfoSet))
            return false;
        hostStart = at + 1;
    }

    const QStringView hostAndPort = authority.sliced(hostStart);
    QStringView host = hostAndPort;
    QStringView port;
    const qsizetype closingBracket = hostAndPort.startsWith(u'[') ? find(hostAndPort, u']') : -1;
    if (closingBracket >= 0) {
        host = hostAndPort.first(closingBracket + 1);
        const QStringView rest = hostAndPort.sliced(closingBracket + 1);
        if (!rest.isEmpty() && rest.front() != u':')
            return false;
        port = rest.isEmpty() ? rest : rest.sliced(1);
    } else if (const qsizetype colon = find(hostAndPort, u':'); colon >= 0) {
        host = hostAndPort.first(colon);
        port = hostAndPort.sliced(colon + 1);
    }
    if (!isAllDigits(port) || !isValidHost(host))
        return false;
    components.host = host;
    return true;
}

// Strict RFC 3986 URI-reference parsing, with the platform's split into components: no escaping of invalid
// characters, so a space, a non-ASCII character or a bad "%" escape anywhere makes the whole text invalid.
std::optional<Components> parseComponents(QStringView text) {
    Components components;
    qsizetype position = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u':') {
            if (i > 0) {
                components.scheme = text.first(i);
                position = i + 1;
            }
            break;
        }
        // "[", "]" and "@" say that an authority without "//" was meant, not a scheme.
        if (c == u'/' || c == u'?' || c == u'#' || c == u'[' || c == u']' || c == u'@')
            break;
    }
    if (components.scheme && !isValidScheme(*components.scheme))
        return std::nullopt;

    QStringView rest = text.sliced(position);
    if (rest.startsWith(u"//")) {
        rest = rest.sliced(2);
        qsizetype end = 0;
        while (end < rest.size() && rest[end] != u'/' && rest[end] != u'?' && rest[end] != u'#')
            ++end;
        const QStringView authority = rest.first(end);
        if (authority.isEmpty())
            components.host = authority;
        else if (!parseAuthority(authority, components))
            return std::nullopt;
        rest = rest.sliced(end);
    }

    qsizetype pathEnd = 0;
    while (pathEnd < rest.size() && rest[pathEnd] != u'?' && rest[pathEnd] != u'#')
        ++pathEnd;
    components.path = rest.first(pathEnd);
    if (!isValid(components.path, pathSet))
        return std::nullopt;
    rest = rest.sliced(pathEnd);

    QStringView fragment;
    if (rest.startsWith(u'?')) {
        const qsizetype hash = find(rest, u'#');
        components.query = hash < 0 ? rest.sliced(1) : rest.sliced(1, hash - 1);
        rest = hash < 0 ? QStringView() : rest.sliced(hash);
    }
    if (rest.startsWith(u'#'))
        fragment = rest.sliced(1);
    if ((components.query && !isValid(*components.query, querySet)) || !isValid(fragment, querySet))
        return std::nullopt;
    return components;
}

// The text with its "%" escapes decoded as UTF-8; nothing when the bytes are not UTF-8.
std::optional<QString> percentDecoded(QStringView text) {
    if (find(text, u'%') < 0)
        return text.toString();
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'%' && i + 2 < text.size() && isHexDigit(text[i + 1]) && isHexDigit(text[i + 2])) {
            bytes.append(static_cast<char>(hexValue(text[i + 1].unicode()) << 4 | hexValue(text[i + 2].unicode())));
            i += 2;
        } else {
            bytes.append(static_cast<char>(text[i].unicode()));
        }
    }
    // A decoded byte order mark is part of the text, not a signature to drop.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString decoded = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return decoded;
}

// A decimal integer: ASCII digits with an optional leading sign, nothing else; nothing on overflow.
std::optional<int64_t> parseInteger(QStringView text) {
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        text = text.sliced(1);
    }
    if (text.isEmpty())
        return std::nullopt;
    uint64_t magnitude = 0;
    const uint64_t limit =
        negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1 : uint64_t(std::numeric_limits<int64_t>::max());
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const uint64_t digit = c.unicode() - u'0';
        if (magnitude > (limit - digit) / 10)
            return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

// The query parameters the parser reads; the last occurrence of a name wins.
struct Parameters {
    std::optional<QString> secret, issuer, algorithm, digits, period;

    explicit Parameters(QStringView query) {
        while (!query.isEmpty()) {
            const qsizetype ampersand = find(query, u'&');
            const QStringView item = ampersand < 0 ? query : query.first(ampersand);
            query = ampersand < 0 ? QStringView() : query.sliced(ampersand + 1);
            const qsizetype equals = find(item, u'=');
            if (equals < 0)
                continue;
            std::optional<QString>* slot = slotFor(item.first(equals));
            if (!slot)
                continue;
            // A value that is not UTF-8 counts as no value, so it is skipped like one.
            if (std::optional<QString> value = percentDecoded(item.sliced(equals + 1)))
                *slot = std::move(value);
        }
    }

private:
    std::optional<QString>* slotFor(QStringView name) {
        // Unescaped names are ASCII, where comparing without case is lower-casing; only escaped ones need
        // decoding and full Unicode lower-casing.
        QString decoded;
        if (find(name, u'%') >= 0) {
            decoded = percentDecoded(name).value_or(QString()).toLower();
            name = decoded;
        }
        const std::pair<QLatin1StringView, std::optional<QString>*> targets[] = {
            {QLatin1StringView("secret"), &secret},
            {QLatin1StringView("issuer"), &issuer},
            {QLatin1StringView("algorithm"), &algorithm},
            {QLatin1StringView("digits"), &digits},
            {QLatin1StringView("period"), &period}};
        for (const auto& [known, target] : targets) {
            // A decoded name is already lower case, so only ASCII letters can still differ in case.
            if (equalsIgnoringASCIICase(name, known))
                return target;
        }
        return nullptr;
    }
};

int64_t rangedParameter(const std::optional<QString>& value, int64_t absent, int64_t min, int64_t max,
                        const char* name) {
    if (!value)
        return absent;
    const std::optional<int64_t> number = parseInteger(*value);
    if (!number || *number < min || *number > max)
        throw OTPAuthURLError::invalidParameter(QString::fromLatin1(name));
    return *number;
}

} // namespace

OTPAuthURL OTPAuthURL::parse(const QString& string) {
    const QString trimmed = string.trimmed();
    std::optional<Components> components = parseComponents(trimmed);
    QString spacesEscaped;
    if (!components) {
        spacesEscaped = trimmed;
        spacesEscaped.replace(QLatin1Char(' '), QLatin1StringView("%20"));
        components = parseComponents(spacesEscaped);
    }
    if (!components)
        throw OTPAuthURLError::invalidURL();

    if (!components->scheme || !equalsIgnoringASCIICase(*components->scheme, QLatin1StringView("otpauth")))
        throw OTPAuthURLError::unsupportedScheme();

    const QStringView host = components->host.value_or(QStringView());
    if (!equalsIgnoringASCIICase(host, QLatin1StringView("totp"))) {
        const QString type = percentDecoded(host).value_or(QString()).toLower();
        if (type != u"totp")
            throw OTPAuthURLError::unsupportedType(type.isEmpty() ? OTPAuthURLError::tr("未知") : type);
    }

    const Parameters parameters(components->query.value_or(QStringView()));

    if (!parameters.secret || parameters.secret->isEmpty())
        throw OTPAuthURLError::missingSecret();
    std::optional<QByteArray> secret = Base32::decode(*parameters.secret);
    if (!secret || secret->isEmpty())
        throw OTPAuthURLError::invalidSecret();

    OTPAlgorithm algorithm = OTPAlgorithm::sha1;
    if (parameters.algorithm) {
        const QString& value = *parameters.algorithm;
        const bool ascii = std::all_of(value.begin(), value.end(), [](QChar c) { return c.unicode() < 128; });
        std::optional<OTPAlgorithm> named;
        if (!ascii) {
            // Full Unicode upper-casing only where it can differ from ASCII's (U+017F becomes "S").
            named = otpAlgorithmFromRawValue(value.toUpper());
        } else if (value.size() <= 6) { // "SHA512" is the longest name
            char16_t upper[6];
            for (qsizetype i = 0; i < value.size(); ++i) {
                const char16_t u = value[i].unicode();
                upper[i] = u >= u'a' && u <= u'z' ? char16_t(u - (u'a' - u'A')) : u;
            }
            named = otpAlgorithmFromRawValue(QStringView(upper, value.size()));
        }
        if (!named)
            throw OTPAuthURLError::invalidParameter(QStringLiteral("algorithm"));
        algorithm = *named;
    }
    const int64_t digits = rangedParameter(parameters.digits, 6, TOTP::minDigits, TOTP::maxDigits, "digits");
    const int64_t period = rangedParameter(parameters.period, 30, TOTP::minPeriod, TOTP::maxPeriod, "period");

    QString label = percentDecoded(components->path).value_or(QString());
    if (label.startsWith(u'/'))
        label.remove(0, 1);

    OTPAuthURL url;
    url.label = std::move(label);
    if (parameters.issuer && !parameters.issuer->isEmpty())
        url.issuer = parameters.issuer;
    url.totp = TOTP{std::move(*secret), algorithm, digits, period};
    return url;
}

QString OTPAuthURL::suggestedName() const {
    if (!label.isEmpty())
        return label;
    return issuer.value_or(QString());
}

} // namespace corvane
