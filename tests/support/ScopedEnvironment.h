#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <cstring>
#include <ctime>
#include <optional>

namespace corvane::testing {

// Sets an environment variable for one scope, then puts back the earlier value or its absence, so that the
// next test function starts from the environment it was given.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const QByteArray& value)
        : m_name(name), m_previous(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt) {
        qputenv(name, value);
        changed();
    }
    ~ScopedEnvironment() {
        if (m_previous)
            qputenv(m_name, *m_previous);
        else
            qunsetenv(m_name);
        changed();
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    void changed() const {
        if (std::strcmp(m_name, "TZ") == 0)
            tzset(); // the C library reads TZ only here
    }

    const char* m_name;
    std::optional<QByteArray> m_previous;
};

} // namespace corvane::testing
