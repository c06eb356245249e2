// otpauth URL lists: reading never fails, reports invalid lines in ascending order, and what it
// reads survives being written and read again: the same URLs in the same order, and the same
// names where a comment line can hold them as they are (a label may begin with a space or hold an
// encoded line break, which a comment trims or flattens).
#include "accounts/AccountStore.h"
#include "formats/OTPAuthList.h"

#include <QRegularExpression>

#include <cstdlib>

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const OTPAuthList::Parsed parsed = OTPAuthList::parse(text);
    for (qsizetype i = 1; i < parsed.invalidLines.size(); ++i) {
        if (parsed.invalidLines[i - 1] >= parsed.invalidLines[i])
            std::abort();
    }
    QList<Account> accounts;
    for (const auto& [name, url] : parsed.entries) {
        if (name.isEmpty())
            std::abort();
        accounts.append({QUuid(), name, url});
    }
    const OTPAuthList::Parsed again = OTPAuthList::parse(OTPAuthList::render(accounts));
    if (again.entries.size() != parsed.entries.size() || !again.invalidLines.isEmpty())
        std::abort();
    for (qsizetype i = 0; i < parsed.entries.size(); ++i) {
        const QString& name = parsed.entries[i].name;
        const bool plain = name == name.trimmed() && !name.contains(QRegularExpression(QStringLiteral("\\v")));
        if (again.entries[i].url != parsed.entries[i].url || (plain && again.entries[i].name != name))
            std::abort();
    }
    return 0;
}
