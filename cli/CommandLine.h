#pragma once

#include "Error.h"

#include <QCoreApplication>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <memory>
#include <optional>

namespace corvane {

class AccountStore;
struct AppEnvironment;

// One parsed command line: the command word, its positional words and its options.
struct Invocation {
    QString command;
    QStringList words;
    QHash<QString, QString> values; // "--data-dir" → "DIR"
    QSet<QString> flags;            // "--yes"

    std::optional<QString> value(const QString& option) const {
        const auto it = values.constFind(option);
        return it == values.cend() ? std::nullopt : std::optional<QString>(*it);
    }
};

// A failure of the command line's own input, not of the data.
class CommandLineError : public Error {
    Q_DECLARE_TR_FUNCTIONS(CommandLineError)
public:
    enum class Kind { noPassword, targetExists };

    static CommandLineError noPassword() { return {Kind::noPassword, {}}; }
    static CommandLineError targetExists(const QString& path) { return {Kind::targetExists, path}; }

    Kind kind() const { return m_kind; }
    QString description() const override;

private:
    CommandLineError(Kind kind, QString path) : m_kind(kind), m_path(std::move(path)) {}
    Kind m_kind;
    QString m_path;
};

// Runs one command-line command (arguments include the program name); returns the exit status.
int runCommandLine(const QStringList& arguments);

namespace cli {

void print(FILE* stream, const QString& text);
void printLine(FILE* stream, const QString& text);
// "{label}：{text}": what failed and why, or the file a note is about and the note.
QString labelled(const QString& label, const QString& text);
// The prompt of a secret line.
QString passwordPrompt();

// Where the program keeps its data, with the invocation's --data-dir.
AppEnvironment environment(const Invocation& invocation);
// Opens the accounts of the invocation's data directory; on failure prints the reason and
// returns nothing (exit status 2).
std::unique_ptr<AccountStore> openStore(const Invocation& invocation);
// Whether a tray copy of this bundle runs on the invocation's data directory; says so on standard error.
bool trayCopyOwnsData(const Invocation& invocation);
// The request socket of the tray copy of this bundle that runs on the invocation's data directory, if one runs.
std::optional<QString> trayCopySocket(const Invocation& invocation);

} // namespace cli

} // namespace corvane
