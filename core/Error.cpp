/*
 * Turns a stored exception into text by rethrowing it and catching by type, Error before its base
 * std::exception.
 */
#include "Error.h"

#include <QCoreApplication>

namespace corvane {

QString describe(const std::exception_ptr& failure) {
    try {
        // A null pointer may not be rethrown; it gets the generic text.
        if (failure)
            std::rethrow_exception(failure);
    } catch (const Error& error) {
        return error.description();
    } catch (const std::exception& error) {
        return QString::fromLocal8Bit(error.what());
    } catch (...) {
    }
    return QCoreApplication::translate("Error", "未知错误");
}

} // namespace corvane
