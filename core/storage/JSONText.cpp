/*
 * Writes strings and UUIDs as JSON text and turns parsed JSON values back into accounts, whole
 * numbers and UTC dates. The writers append to the caller's buffer, so a document can be built
 * piece by piece. The readers return nothing for input outside their narrow form, leaving the
 * caller to choose the error.
 */
#include "storage/JSONText.h"

#include <QJsonObject>
#include <QRegularExpression>

#include <cmath>

namespace corvane {

namespace {

bool isHex(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
}

// Only the hyphenated form: QUuid also accepts braces and other spellings.
bool isUUIDText(const QString& text) {
    // 32 hex digits and 4 hyphens. With the length fixed, the loop needs only the four hyphen
    // positions.
    if (text.size() != 36)
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? text[i] != u'-' : !isHex(text[i]))
            return false;
    }
    return true;
}

} // namespace

// Copies stretches that need no escape in one go: run marks the first byte not yet copied. For
// "a/b" the slash flushes "a" and adds "\/", and the append after the loop adds "b".
void JSONText::appendString(QByteArray& out, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    const char* const end = utf8.constEnd();
    const char* run = utf8.constBegin();
    out += '"';
    for (const char* p = run; p != end; ++p) {
        // Unsigned, so the bytes of multi-byte UTF-8 characters are 0x80 or more and pass
        // unescaped; as negative chars they would look like control characters.
        const auto c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != '"' && c != '\\' && c != '/')
            continue;
        out.append(run, p - run);
        run = p + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '/':
            out += "\\/";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default: {
            static constexpr char hex[] = "0123456789abcdef";
            const char escape[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xf]};
            out.append(escape, sizeof escape);
        }
        }
    }
    out.append(run, end - run);
    out += '"';
}

void JSONText::appendUUID(QByteArray& out, const QUuid& id) {
    static constexpr char hex[] = "0123456789ABCDEF";
    // These 16 bytes are in the order of the text form; hyphens before bytes 4, 6, 8 and 10 give
    // groups of 8-4-4-4-12 digits.
    const QByteArray bytes = id.toRfc4122();
    char text[38];
    char* p = text;
    *p++ = '"';
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            *p++ = '-';
        const auto byte = static_cast<unsigned char>(bytes[i]);
        *p++ = hex[byte >> 4];
        *p++ = hex[byte & 0xf];
    }
    *p++ = '"';
    out.append(text, p - text);
}

std::optional<Account> JSONText::account(const QJsonValue& value) {
    const QJsonObject object = value.toObject();
    const QJsonValue id = object.value(QLatin1String("id"));
    const QJsonValue name = object.value(QLatin1String("name"));
    const QJsonValue url = object.value(QLatin1String("url"));
    if (!value.isObject() || !id.isString() || !name.isString() || !url.isString() || !isUUIDText(id.toString()))
        return std::nullopt;
    return Account{QUuid::fromString(id.toString()), name.toString(), url.toString()};
}

std::optional<int64_t> JSONText::integer(const QJsonValue& value) {
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // Up to 2^53 doubles have no gaps between whole numbers, and the bound keeps the cast below in
    // range. 2.0 passes as 2, 2.5 does not.
    if (std::trunc(number) != number || std::fabs(number) > 9007199254740992.0)
        return std::nullopt;
    return int64_t(number);
}

std::optional<QDateTime> JSONText::date(const QJsonValue& value) {
    static const QRegularExpression pattern(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(Z|[+-]\\d{2}:\\d{2})$"));
    if (!value.isString() || !pattern.match(value.toString()).hasMatch())
        return std::nullopt;
    // The pattern checks only the shape; a month 13 is caught here as an invalid date.
    const QDateTime date = QDateTime::fromString(value.toString(), Qt::ISODate);
    if (!date.isValid())
        return std::nullopt;
    // "2024-05-01T08:00:00+08:00" becomes midnight UTC of that day.
    return date.toUTC();
}

} // namespace corvane
