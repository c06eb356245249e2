// The code API answers arbitrary requests from local programs over a small store. It must never
// fail, and it answers only with the statuses and content types of its routes.
#include "accounts/AccountStore.h"
#include "service/CodeAPI.h"
#include "service/HTTPRequest.h"

#include <cstdlib>

using namespace corvane;

namespace {

class MemoryStorage : public AccountStorage {
public:
    QList<Account> load() override { return {}; }
    void save(const QList<Account>&) override {}
};

const AccountStore& store() {
    static AccountStore* const store = [] {
        auto* made = new AccountStore(std::make_unique<MemoryStorage>());
        const QString url = QStringLiteral("otpauth://totp/x?secret=JBSWY3DPEHPK3PXP");
        made->importAccounts({{"RFC", url},
                              {"With space", url},
                              {"a/b", url},
                              {QStringLiteral("中文"), url},
                              {"x<y&z\"'", url},
                              {"100%", url},
                              {"", url},
                              {"Broken", "otpauth://totp/x?secret=1"},
                              {"Bad digits", "otpauth://totp/x?secret=JBSWY3DPEHPK3PXP&digits=99"}});
        return made;
    }();
    return *store;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    // Bytes that hold no request head still drive the routes: as the path of a GET from localhost.
    const HTTPRequest request = HTTPRequest::parse(bytes).value_or(
        HTTPRequest{QStringLiteral("GET"), QString::fromUtf8(bytes), {{QStringLiteral("host"), "localhost"}}});
    const HTTPResponse response = CodeAPI::handle(request, store(), 1'700'000'000);

    const bool html = response.contentType == QLatin1String("text/html; charset=utf-8");
    if (!html && response.contentType != QLatin1String("text/plain; charset=utf-8"))
        std::abort();
    if (html != (response.status == 200 && response.body.startsWith(QLatin1String("<!doctype html>"))))
        std::abort();
    switch (response.status) {
    case 200:
    case 400:
    case 403:
    case 404:
    case 405:
        break;
    default:
        std::abort();
    }
    const QByteArray wire = response.serialized();
    if (!wire.endsWith(response.body.toUtf8()))
        std::abort();
    return 0;
}
