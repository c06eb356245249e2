// The request-head parser sees every byte a local program sends. It must never crash, and what it
// finds in the bytes received so far must not change when more bytes arrive.
#include "service/HTTPRequest.h"

#include <cstdlib>

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<HTTPRequest> request = HTTPRequest::parse(bytes);
    const std::optional<HTTPRequest> later = HTTPRequest::parse(bytes + "GET /next HTTP/1.1\r\nHost: x\r\n\r\n\xff");
    if (request != later && (request || bytes.contains("\r\n\r\n")))
        std::abort();
    if (request && (request->method.isEmpty() || request->path.isEmpty() ||
                    request->method.contains(QLatin1Char(' ')) || request->path.contains(QLatin1Char(' '))))
        std::abort();
    return 0;
}
