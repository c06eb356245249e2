/*
 * Answers a parsed request with the account list, a single code or a refusal. The handler checks
 * the Host name first, then where the request came from, then the method, and looks at the path
 * and the store only after all three have passed. Names leave through percent encoding and HTML
 * escaping when the list is built, and come back through percent decoding when a link is followed.
 * Nothing is kept between requests; the accounts and the time come in as arguments.
 */
#include "service/CodeAPI.h"

#include "accounts/AccountStore.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <iterator>

namespace corvane {

namespace {

constexpr QLatin1StringView
    pageHead("<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>Corvane</title></head>\n"
             "<body><h3>Verification code list:</h3>\n<ul>\n");
constexpr QLatin1StringView pageTail("\n</ul></body></html>");

// Compares exactly, so the caller must strip the port and fold the case first. The IPv6 name keeps
// its brackets, as hostWithoutPort leaves them.
bool isAllowedHost(const QString& host) {
    return host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1") || host == QLatin1String("[::1]");
}

// Takes one UTF-8 byte. The bytes of non-ASCII characters fall outside every range here, whether
// char is signed or not, and so get escaped; so do '/', '?' and '%', which would change how the
// path is read.
bool passesUnencoded(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case '-':
    case '.':
    case ':':
    case '=':
    case '@':
    case '_':
    case '~':
        return true;
    default:
        return false;
    }
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The text before the first separator, once leading separators are skipped; nothing if none is left.
std::optional<QStringView> firstPiece(QStringView text, QChar separator) {
    // Cutting "/code/a?x" at '?' gives "/code/a", and "::a" at ':' gives "a". The result is a view
    // into text, so text must outlive it.
    qsizetype begin = 0;
    while (begin < text.size() && text[begin] == separator)
        ++begin;
    if (begin == text.size())
        return std::nullopt;
    const qsizetype end = text.indexOf(separator, begin);
    return text.sliced(begin, (end < 0 ? text.size() : end) - begin);
}

// A browser gives an extension's origin to the extension's own requests only (Firefox sends it on every one,
// Chromium on those that are not GETs); userscript managers read codes that way too.
bool isExtensionOrigin(const QString& origin) {
    static constexpr QLatin1StringView schemes[] = {QLatin1StringView("moz-extension://"),
                                                    QLatin1StringView("chrome-extension://"),
                                                    QLatin1StringView("safari-web-extension://")};
    return std::any_of(std::begin(schemes), std::end(schemes),
                       [&](QLatin1StringView scheme) { return origin.startsWith(scheme, Qt::CaseInsensitive); });
}

// A request a web page made: the browser says it came from another site, or names an origin
// other than the address the request went to. Scripts and command-line clients send neither; an
// extension's origin is answered whatever site the browser says the request is for.
bool comesFromAWebPage(const HTTPRequest& request) {
    // Has to come before the site check: an extension's request may be marked cross-site and would
    // be refused there.
    const auto origin = request.headers.constFind(QStringLiteral("origin"));
    if (origin != request.headers.cend() && isExtensionOrigin(*origin))
        return false;
    const QString site = request.headers.value(QStringLiteral("sec-fetch-site")).toLower();
    if (site == QLatin1String("cross-site") || site == QLatin1String("same-site"))
        return true;
    if (origin == request.headers.cend())
        return false;
    return origin->toLower() != QLatin1String("http://") + request.headers.value(QStringLiteral("host")).toLower();
}

} // namespace

QString CodeAPI::hostWithoutPort(const QString& host) {
    // An IPv6 address holds colons itself, so the cut is at the bracket: "[::1]:8000" gives
    // "[::1]". Without a closing bracket the value is returned whole and matches no loopback name.
    if (host.startsWith(QLatin1Char('['))) {
        const qsizetype close = host.indexOf(QLatin1Char(']'));
        return close < 0 ? host : host.first(close + 1);
    }
    const std::optional<QStringView> name = firstPiece(host, QLatin1Char(':'));
    return name ? name->toString() : host;
}

QString CodeAPI::percentEncoded(const QString& name) {
    QStringEncoder encoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QByteArray bytes = encoder.encode(name);
    // A name with an unpaired surrogate has no UTF-8 form and is returned as it is, without
    // escapes.
    if (encoder.hasError())
        return name;
    static constexpr char digits[] = "0123456789ABCDEF";
    QString out;
    // Three characters a byte is the most the loop can write.
    out.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        if (passesUnencoded(c)) {
            out += QLatin1Char(c);
        } else {
            // Goes through uchar so that the shift never sees a negative value: 'é' is the bytes
            // C3 A9 and becomes "%C3%A9".
            const auto byte = uchar(c);
            out += QLatin1Char('%');
            out += QLatin1Char(digits[byte >> 4]);
            out += QLatin1Char(digits[byte & 0xF]);
        }
    }
    return out;
}

std::optional<QString> CodeAPI::percentDecoded(QStringView text) {
    // Plain ASCII without escapes decodes to itself, as nearly every name in a request does.
    if (std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80 && c != QLatin1Char('%'); }))
        return text.toString();
    const QByteArray encoded = text.toUtf8();
    QByteArray bytes;
    bytes.reserve(encoded.size());
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '%') {
            bytes += encoded[i];
            continue;
        }
        // Both hex digits must exist: "%4" stops here with 0 + 2 >= 2, while "%41" goes on and
        // gives the byte 0x41, 'A'.
        if (i + 2 >= encoded.size())
            return std::nullopt;
        const int high = hexValue(encoded[i + 1]), low = hexValue(encoded[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes += char(high << 4 | low);
        i += 2;
    }
    // Decoding waits until all bytes are collected, since one character may be spread over several
    // escapes. The flag keeps a leading byte-order mark, so a name that starts with one still
    // matches its account.
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString decoded = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return decoded;
}

QString CodeAPI::escapedHTML(QString text) {
    // The ampersand must go first, or the entities added below would be escaped again and '<'
    // would end up as "&amp;lt;". Apostrophes are left alone, so use the result in double-quoted
    // attributes only.
    text.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    text.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    text.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    text.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    return text;
}

QString CodeAPI::indexPage(const AccountStore& store, Instant now) {
    QStringList lines;
    for (const AccountCode& code : store.codes(now)) {
        // Percent encoding lets '&' through, so the link still needs HTML escaping afterwards: the
        // name "a&b" gives "/code/a&b" and is written as "/code/a&amp;b".
        const QString target = QStringLiteral("/code/") + percentEncoded(code.account.name);
        lines.append(QStringLiteral("<li><a href=\"") + escapedHTML(target) + QStringLiteral("\">") +
                     escapedHTML(code.account.name) + QStringLiteral(" -&gt; ") + escapedHTML(code.displayCode()) +
                     QStringLiteral("</a></li>"));
    }
    return pageHead + lines.join(QLatin1Char('\n')) + pageTail;
}

HTTPResponse CodeAPI::handle(const HTTPRequest& request, const AccountStore& store, Instant now) {
    // A request without a Host header reads as an empty name and is refused as well.
    if (!isAllowedHost(hostWithoutPort(request.headers.value(QStringLiteral("host"))).toLower()))
        return HTTPResponse::text(QStringLiteral("forbidden"), 403);
    if (comesFromAWebPage(request))
        return HTTPResponse::text(QStringLiteral("forbidden"), 403);
    if (request.method != QLatin1String("GET"))
        return HTTPResponse::text(QStringLiteral("method not allowed"), 405);

    // A path made of question marks alone has no piece; the empty view then falls through to the
    // 404 below.
    const QStringView path = firstPiece(request.path, QLatin1Char('?')).value_or(QStringView());
    if (path == QLatin1String("/"))
        return HTTPResponse::html(indexPage(store, now));

    static constexpr QLatin1StringView codePrefix("/code/");
    if (!path.startsWith(codePrefix))
        return HTTPResponse::text(QStringLiteral("not found"), 404);
    // All that follows the prefix is the name, further slashes included. A name that does not
    // decode, such as "100%", is looked up as it was sent.
    const QStringView rest = path.sliced(codePrefix.size());
    const QString name = percentDecoded(rest).value_or(rest.toString());
    const std::optional<AccountCode> code = store.code(name, now);
    if (!code)
        return HTTPResponse::text(QStringLiteral("key does not exists!"), 404);
    // The account exists but yields an error instead of a code, so the answer is 400 with the
    // reason, not 404.
    if (const auto* error = std::get_if<OTPAuthURLError>(&code->result))
        return HTTPResponse::text(error->description(), 400);
    return HTTPResponse::text(std::get<QString>(code->result));
}

} // namespace corvane
