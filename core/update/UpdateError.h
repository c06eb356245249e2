#pragma once

#include "Error.h"

#include <QCoreApplication>
#include <QString>

#include <cstdint>

namespace corvane {

// What went wrong while downloading, checking or installing an update.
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
        UpdateError error(Kind::sizeMismatch, {});
        error.m_expected = expected;
        error.m_actual = actual;
        return error;
    }
    static UpdateError wrongPackage(QString detail) { return {Kind::wrongPackage, std::move(detail)}; }
    static UpdateError needsNewerSystem(QString version) { return {Kind::needsNewerSystem, std::move(version)}; }
    static UpdateError missingArchitecture(QString architecture) {
        return {Kind::missingArchitecture, std::move(architecture)};
    }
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
    // The text of the cases that carry one; empty otherwise.
    const QString& message() const { return m_message; }
    int64_t expectedSize() const { return m_expected; }
    int64_t actualSize() const { return m_actual; }
    QString description() const override;
    // A failure the network may have caused: downloading in a browser may get further.
    bool isNetworkProblem() const {
        return m_kind == Kind::download || m_kind == Kind::sizeMismatch || m_kind == Kind::digestMismatch;
    }

    bool operator==(const UpdateError& other) const {
        return m_kind == other.m_kind && m_message == other.m_message && m_expected == other.m_expected &&
               m_actual == other.m_actual;
    }

private:
    UpdateError(Kind kind, QString message) : m_kind(kind), m_message(std::move(message)) {}
    Kind m_kind;
    QString m_message;
    int64_t m_expected = 0;
    int64_t m_actual = 0;
};

// Why a release check found no answer it could use.
class UpdateCheckError : public Error {
    Q_DECLARE_TR_FUNCTIONS(UpdateCheckError)
public:
    enum class Kind { httpStatus, unrecognizedVersion, unreadableResponse, insecureAddress };

    static UpdateCheckError httpStatus(int status) {
        UpdateCheckError error(Kind::httpStatus, {});
        error.m_status = status;
        return error;
    }
    static UpdateCheckError unrecognizedVersion(QString tag) { return {Kind::unrecognizedVersion, std::move(tag)}; }
    static UpdateCheckError unreadableResponse() { return {Kind::unreadableResponse, {}}; }
    // The address would be fetched without TLS from another computer.
    static UpdateCheckError insecureAddress(QString url) { return {Kind::insecureAddress, std::move(url)}; }

    Kind kind() const { return m_kind; }
    int status() const { return m_status; }
    // The tag of unrecognizedVersion, the address of insecureAddress; empty otherwise.
    const QString& text() const { return m_text; }
    QString description() const override;

private:
    UpdateCheckError(Kind kind, QString text) : m_kind(kind), m_text(std::move(text)) {}
    Kind m_kind;
    QString m_text;
    int m_status = 0;
};

// A request that did not get an answer: the connection failed, timed out or broke off.
class TransportError : public Error {
public:
    explicit TransportError(QString message) : m_message(std::move(message)) {}
    QString description() const override { return m_message; }

private:
    QString m_message;
};

// The user stopped the update. Ends the work silently: callers show no alert for it.
class UpdateCancelled : public Error {
    Q_DECLARE_TR_FUNCTIONS(UpdateCancelled)
public:
    QString description() const override;
};

} // namespace corvane
