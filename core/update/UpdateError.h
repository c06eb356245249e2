#pragma once

#include "Error.h"

#include <QCoreApplication>
#include <QString>

#include <cstdint>

namespace corvane {

// A failure while downloading, verifying or installing an update.
class UpdateError : public Error {
    Q_DECLARE_TR_FUNCTIONS(UpdateError)
public:
    enum class Kind {
        download,
        sizeMismatch,
        wrongPackage,
        needsNewerSystem,
        missingArchitecture,
        signature,
        dataCheck,
        fileOperation,
        launchFailed,
        digestMismatch,
        appNotFound,
        notNewer,
        dataCheckTimedOut,
        windowsOpen,
    };

    static UpdateError download(QString message) { return {Kind::download, std::move(message)}; }
    static UpdateError sizeMismatch(int64_t expected, int64_t actual) {
        UpdateError error{Kind::sizeMismatch, {}};
        error.m_expected = expected;
        error.m_actual = actual;
        return error;
    }
    static UpdateError wrongPackage(QString detail) { return {Kind::wrongPackage, std::move(detail)}; }
    static UpdateError needsNewerSystem(QString version) { return {Kind::needsNewerSystem, std::move(version)}; }
    static UpdateError missingArchitecture(QString name) { return {Kind::missingArchitecture, std::move(name)}; }
    static UpdateError signature(QString message) { return {Kind::signature, std::move(message)}; }
    static UpdateError dataCheck(QString message) { return {Kind::dataCheck, std::move(message)}; }
    static UpdateError fileOperation(QString message) { return {Kind::fileOperation, std::move(message)}; }
    static UpdateError launchFailed(QString message) { return {Kind::launchFailed, std::move(message)}; }
    static UpdateError digestMismatch() { return {Kind::digestMismatch, {}}; }
    static UpdateError appNotFound() { return {Kind::appNotFound, {}}; }
    static UpdateError notNewer() { return {Kind::notNewer, {}}; }
    static UpdateError dataCheckTimedOut() { return {Kind::dataCheckTimedOut, {}}; }
    static UpdateError windowsOpen() { return {Kind::windowsOpen, {}}; }

    Kind kind() const { return m_kind; }
    // The case's text value (message, detail, version or architecture); empty for the cases without one.
    const QString& message() const { return m_message; }
    // The sizes of sizeMismatch; 0 otherwise.
    int64_t expected() const { return m_expected; }
    int64_t actual() const { return m_actual; }
    // The download, its size or its digest went wrong: trying again may help.
    bool isNetworkProblem() const;
    QString description() const override;

    friend bool operator==(const UpdateError& a, const UpdateError& b) {
        return a.m_kind == b.m_kind && a.m_message == b.m_message && a.m_expected == b.m_expected &&
               a.m_actual == b.m_actual;
    }

private:
    UpdateError(Kind kind, QString message) : m_kind(kind), m_message(std::move(message)) {}
    Kind m_kind;
    QString m_message;
    int64_t m_expected = 0;
    int64_t m_actual = 0;
};

} // namespace corvane
