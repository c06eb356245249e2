#pragma once

#include "accounts/AccountStore.h"
#include "accounts/TOTP.h"
#include "formats/GoogleAuthenticatorMigration.h"

#include <QCoreApplication>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>
#include <set>
#include <utility>

namespace corvane {

// One account read from a QR code or link, waiting for the user's choice.
struct ImportCandidate {
    struct Status {
        enum class Kind { exists, renamed, unsupported, newAccount };

        static Status exists(const QString& storedName) { return {Kind::exists, storedName, std::nullopt}; }
        static Status renamed(const QString& proposedName) { return {Kind::renamed, proposedName, std::nullopt}; }
        static Status unsupported(const MigratedAccount::Problem& problem) { return {Kind::unsupported, {}, problem}; }
        static Status newAccount() { return {Kind::newAccount, {}, std::nullopt}; }

        Kind kind = Kind::newAccount;
        QString name; // the stored account's name (exists), the name first proposed (renamed)
        std::optional<MigratedAccount::Problem> problem; // unsupported

        bool operator==(const Status&) const = default;
    };

    int id = 0;
    QString name;
    QString issuer;
    QString summary;
    std::optional<QString> url; // absent for unsupported accounts
    Status status;
    bool isSelected = false;

    bool operator==(const ImportCandidate&) const = default;
};

// What adding one payload did.
struct ImportAddResult {
    enum class Kind { added, invalid, alreadyRead, notAnAccount };

    static ImportAddResult added(int count) { return {Kind::added, count, {}}; }
    static ImportAddResult invalid(const QString& description) { return {Kind::invalid, 0, description}; }
    static ImportAddResult alreadyRead() { return {Kind::alreadyRead, 0, {}}; }
    static ImportAddResult notAnAccount() { return {Kind::notAnAccount, 0, {}}; }

    Kind kind = Kind::notAnAccount;
    int count = 0;       // added
    QString description; // invalid

    bool operator==(const ImportAddResult&) const = default;
};

struct ImportNameIssue {
    enum class Kind { empty, duplicate };

    static ImportNameIssue empty(int row) { return {Kind::empty, row, {}}; }
    static ImportNameIssue duplicate(int row, const QString& name) { return {Kind::duplicate, row, name}; }

    Kind kind = Kind::empty;
    int row = 0; // 1-based position in candidates
    QString name;

    bool operator==(const ImportNameIssue&) const = default;
};

// The codes of one multi-code export read so far.
struct BatchProgress {
    Q_DECLARE_TR_FUNCTIONS(BatchProgress)
public:
    int id = 0;
    int size = 0;
    std::set<int> read; // zero-based code indexes

    // The 1-based numbers of the codes not read yet, ascending.
    QList<int> missing() const;
    // The missing numbers as runs: "2、4–9、12".
    QString missingRanges() const;

    bool operator==(const BatchProgress&) const = default;
};

// One import from other authenticators: candidates collected from QR payloads and links, checked
// against the stored accounts by secret and parameters, with unique names proposed.
class AuthenticatorImport {
    Q_DECLARE_TR_FUNCTIONS(AuthenticatorImport)
public:
    explicit AuthenticatorImport(const QList<Account>& existing);

    ImportAddResult add(const QString& payload);
    // One result per non-blank line.
    QList<ImportAddResult> addText(const QString& text);

    void setName(const QString& name, int id);
    // Only candidates with a URL can be selected.
    void setSelected(bool selected, int id);

    const QList<ImportCandidate>& candidates() const { return m_candidates; }
    // The first problem with the names of the selected candidates, if any.
    std::optional<ImportNameIssue> nameIssue() const;
    // (trimmed name, url) of the selected candidates, in candidate order.
    QList<ImportEntry> entries() const;
    // Exports with more than one code, ascending by id.
    QList<BatchProgress> batches() const;

    // "ALGORITHM:digits:period:base64(secret)": the same account whatever its name.
    static QString identityKey(const TOTP& totp);
    // "name (2)", "name (3)", …: the first that is not taken.
    static QString numberedVariant(const QString& name, const std::function<bool(const QString&)>& isTaken);

    // What the window and the command line say of a picture without a code, and of a payload
    // that is no account.
    static QString noCodeMessage();
    static QString notAnAccountMessage();

private:
    bool addSupported(const QString& name, const QString& issuer, const QString& url, const TOTP& totp);
    bool nameIsTaken(const QString& name) const;
    QString uniqueVariant(const QString& name) const;
    void append(ImportCandidate candidate);

    QList<ImportCandidate> m_candidates;
    QSet<QString> m_existingNames;
    QHash<QString, QString> m_existingIdentities;
    QSet<QString> m_candidateIdentities;
    QSet<QString> m_readPayloads;
    QMap<int, int> m_batchSizes;
    QMap<int, std::set<int>> m_batchRead;
    int m_nextID = 0;
};

} // namespace corvane
