#pragma once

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

// Runs one command-line command (arguments include the program name); returns the exit status.
int runCommandLine(const QStringList& arguments);

namespace cli {

void print(FILE* stream, const QString& text);
void printLine(FILE* stream, const QString& text);

// Where the program keeps its data, with the invocation's --data-dir.
AppEnvironment environment(const Invocation& invocation);
// Opens the accounts of the invocation's data directory; on failure prints the reason and
// returns nothing (exit status 2).
std::unique_ptr<AccountStore> openStore(const Invocation& invocation);
// Whether a tray copy of this bundle runs on the invocation's data directory; says so on standard error.
bool trayCopyOwnsData(const Invocation& invocation);

} // namespace cli

} // namespace corvane
