#pragma once

// Asserting that a call fails: the test gets what was thrown and compares what matters (its kind, its fields, the
// user's text). Any other exception goes on to Qt Test, which fails the test with it.

#include "Error.h"

#include <QString>

#include <functional>
#include <optional>

namespace corvane::testing {

// The E that call threw, or nothing when it returned.
template <typename E> std::optional<E> thrown(const std::function<void()>& call) {
    try {
        call();
    } catch (const E& error) {
        return error;
    }
    return std::nullopt;
}

// The user's text of the E that call threw, or a null string when it returned.
template <typename E = Error> QString failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const E& error) {
        return error.description();
    }
    return {};
}

} // namespace corvane::testing
