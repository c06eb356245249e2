#pragma once

#include <QString>

#include <exception>

namespace corvane {

// Every failure the program reports is thrown as a subclass of Error. The description is the
// user-facing text, already translated.
class Error : public std::exception {
public:
    virtual QString description() const = 0;
    const char* what() const noexcept override { return "corvane::Error"; }
};

// The user's text for any failure: an Error's description, another exception's message, else "未知错误".
QString describe(const std::exception_ptr& failure);

} // namespace corvane
