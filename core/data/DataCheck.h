#pragma once

#include "Error.h"

#include <QCoreApplication>
#include <QString>

namespace corvane {

// A new copy of the program did not prove that it reads the current data.
// (The same two cases and texts as the update's own errors, for the installer to show.)
class DataCheckError : public Error {
    Q_DECLARE_TR_FUNCTIONS(DataCheckError)
public:
    enum class Kind { dataCheck, dataCheckTimedOut };

    static DataCheckError dataCheck(QString message) { return {Kind::dataCheck, std::move(message)}; }
    static DataCheckError dataCheckTimedOut() { return {Kind::dataCheckTimedOut, {}}; }

    Kind kind() const { return m_kind; }
    const QString& message() const { return m_message; }
    QString description() const override;

private:
    DataCheckError(Kind kind, QString message) : m_kind(kind), m_message(std::move(message)) {}
    Kind m_kind;
    QString m_message;
};

// The installer's side of the data check: runs a bundle's program with "--migrate-data" and
// reads its report.
namespace DataCheck {

inline constexpr double timeout = 120;

// Throws DataCheckError.
void run(const QString& app, const QString& expectedStorage, double timeout = DataCheck::timeout);
// Accepts exit status 0 with status already-migrated or no-data in the expected storage.
// Throws DataCheckError carrying "exit={status} status={status} storage={storage}".
void evaluate(int exitStatus, const QString& output, const QString& expectedStorage);

} // namespace DataCheck

} // namespace corvane
