/*
 * Turns scanned or pasted authenticator payloads into a list of import candidates, and that list
 * into the entries to import. Text passes through add, which parses a single otpauth link or a
 * migration batch; supported accounts then go through addSupported, which sorts out duplicates and
 * name clashes. The identities and names of the existing accounts are collected once, in the
 * constructor, and later additions are compared with them and with the earlier candidates. Edits
 * by candidate id come next, nameIssue checks the selected rows, and entries delivers them.
 * Nothing here writes to the stored accounts.
 */
#include "formats/AuthenticatorImport.h"

#include "PlainText.h"
#include "accounts/AccountStore.h"
#include "accounts/OTPAuthURL.h"

#include <QCoreApplication>

#include <algorithm>

namespace corvane {

namespace {

// Declares the translation context as AuthenticatorImport, so these strings are looked up under
// that name although the class is a file-local helper.
class ImportText {
    Q_DECLARE_TR_FUNCTIONS(AuthenticatorImport)
public:
    static QString unnamed() { return tr("未命名"); }
    static QString summary(const TOTP& totp) {
        return tr("%1 · %2 位 · %3 秒").arg(rawValue(totp.algorithm)).arg(totp.digits).arg(totp.period);
    }
};

// An empty line counts as blank too, since all_of is true for an empty range.
bool isBlankLine(QStringView line) {
    return std::all_of(line.begin(), line.end(), isHorizontalSpace);
}

} // namespace

// The indexes in read start at 0, the returned numbers at 1: with size 4 and indexes 0 and 2 read,
// the result is 2 and 4.
QList<int> BatchProgress::missing() const {
    QList<int> numbers;
    for (int index = 0; index < size; ++index) {
        if (!read.contains(index))
            numbers.append(index + 1);
    }
    return numbers;
}

// Joins consecutive numbers into runs: 2, 3, 4 and 7 missing gives "2–4、7". This relies on missing
// returning its numbers in ascending order.
QString BatchProgress::missingRanges() const {
    QStringList runs;
    const QList<int> numbers = missing();
    for (qsizetype i = 0; i < numbers.size();) {
        qsizetype last = i;
        while (last + 1 < numbers.size() && numbers[last + 1] == numbers[last] + 1)
            ++last;
        runs.append(last == i ? QString::number(numbers[i]) : tr("%1–%2").arg(numbers[i]).arg(numbers[last]));
        i = last + 1;
    }
    return runs.join(tr("、"));
}

// Two accounts are the same when they generate the same codes, so name and issuer stay out of the
// key. Base64 contains no colon, which keeps the separators unambiguous.
QString AuthenticatorImport::identityKey(const TOTP& totp) {
    return rawValue(totp.algorithm) + QLatin1Char(':') + QString::number(totp.digits) + QLatin1Char(':') +
           QString::number(totp.period) + QLatin1Char(':') + QString::fromLatin1(totp.secret.toBase64());
}

AuthenticatorImport::AuthenticatorImport(const QList<Account>& existing) {
    for (const Account& account : existing) {
        // The name is recorded before parsing, so an account whose URL cannot be parsed still
        // blocks its name.
        m_existingNames.insert(account.name);
        try {
            const QString key = identityKey(OTPAuthURL::parse(account.url).totp);
            // When several stored accounts share an identity, the first one's name is kept and is
            // the one reported for a match.
            if (!m_existingIdentities.contains(key))
                m_existingIdentities.insert(key, account.name);
        } catch (const OTPAuthURLError&) {
        }
    }
}

void AuthenticatorImport::append(ImportCandidate candidate) {
    candidate.id = m_nextID++;
    m_candidates.append(std::move(candidate));
}

// Looks at all candidates, including deselected and unsupported ones, so a new candidate is
// numbered even if the row it clashes with is not imported.
bool AuthenticatorImport::nameIsTaken(const QString& name) const {
    return m_existingNames.contains(name) ||
           std::any_of(m_candidates.cbegin(), m_candidates.cend(),
                       [&](const ImportCandidate& candidate) { return candidate.name == name; });
}

QString AuthenticatorImport::uniqueVariant(const QString& name) const {
    return numberedVariant(name, [this](const QString& variant) { return nameIsTaken(variant); });
}

// Numbering starts at 2, the unnumbered name being the first: with "Mail" and "Mail (2)" taken,
// the result is "Mail (3)". The loop ends only when isTaken rejects some variant.
QString AuthenticatorImport::numberedVariant(const QString& name, const std::function<bool(const QString&)>& isTaken) {
    for (int number = 2;; ++number) {
        const QString variant = name + QLatin1String(" (") + QString::number(number) + QLatin1Char(')');
        if (!isTaken(variant))
            return variant;
    }
}

// Returns false, adding nothing, when a candidate with the same identity is already listed. A
// match with a stored account is still listed, but deselected.
bool AuthenticatorImport::addSupported(const QString& name, const QString& issuer, const QString& url,
                                       const TOTP& totp) {
    const QString key = identityKey(totp);
    if (m_candidateIdentities.contains(key))
        return false;
    m_candidateIdentities.insert(key);

    ImportCandidate candidate;
    candidate.name = name.trimmed();
    if (candidate.name.isEmpty())
        candidate.name = ImportText::unnamed();
    candidate.issuer = issuer;
    candidate.summary = ImportText::summary(totp);
    candidate.url = url;
    // Identity is tested before the name: a stored account usually comes back under its own name
    // and would otherwise be offered as a renamed new one.
    if (const auto stored = m_existingIdentities.constFind(key); stored != m_existingIdentities.cend()) {
        candidate.status = ImportCandidate::Status::exists(*stored);
        candidate.isSelected = false;
    } else if (nameIsTaken(candidate.name)) {
        // The status takes the original name, so it must be set before the next line replaces it.
        candidate.status = ImportCandidate::Status::renamed(candidate.name);
        candidate.name = uniqueVariant(candidate.name);
        candidate.isSelected = true;
    } else {
        candidate.status = ImportCandidate::Status::newAccount();
        candidate.isSelected = true;
    }
    append(std::move(candidate));
    return true;
}

ImportAddResult AuthenticatorImport::add(const QString& payload) {
    const QString text = payload.trimmed();
    if (text.isEmpty())
        return ImportAddResult::notAnAccount();
    if (m_readPayloads.contains(text))
        return ImportAddResult::alreadyRead();
    // Only for recognising the scheme; the parsers get the original text, because letter case
    // matters in the data of a link.
    const QString lower = text.toLower();

    if (lower.startsWith(QLatin1String("otpauth-migration://"))) {
        MigrationBatch batch;
        try {
            batch = GoogleAuthenticatorMigration::parse(text);
        } catch (const MigrationError& error) {
            return ImportAddResult::invalid(error.description());
        }
        // Remembered only after parsing succeeded, so an invalid payload reports its error again
        // on every attempt.
        m_readPayloads.insert(text);
        // Progress is recorded before the accounts are looked at, so a part counts as read even if
        // it brings no new account.
        m_batchSizes[batch.batchID] = std::max(m_batchSizes.value(batch.batchID, 0), batch.batchSize);
        m_batchRead[batch.batchID].insert(batch.batchIndex);

        int count = 0;
        for (const MigratedAccount& account : batch.accounts) {
            const QString label = account.label();
            if (!account.problem) {
                const QString url = *account.otpauthURL();
                OTPAuthURL parsed;
                try {
                    parsed = OTPAuthURL::parse(url);
                } catch (const OTPAuthURLError&) {
                    continue;
                }
                if (addSupported(label, account.issuer, url, parsed.totp))
                    ++count;
                continue;
            }
            // The prefix keeps these keys apart from those of identityKey. The label is part of
            // the key, so one secret under two labels gives two rows.
            const QString key = QLatin1String("unsupported:") + QString::fromLatin1(account.secret.toBase64()) +
                                QLatin1Char(':') + label;
            if (m_candidateIdentities.contains(key))
                continue;
            m_candidateIdentities.insert(key);
            // The candidate gets no url, and that is what keeps it from being selected,
            // name-checked or imported later.
            ImportCandidate candidate;
            candidate.name = label;
            candidate.issuer = account.issuer;
            candidate.summary = account.problem->reason();
            candidate.status = ImportCandidate::Status::unsupported(*account.problem);
            candidate.isSelected = false;
            append(std::move(candidate));
            ++count;
        }
        if (count == 0 && !batch.accounts.isEmpty())
            return ImportAddResult::alreadyRead();
        return ImportAddResult::added(count);
    }

    if (lower.startsWith(QLatin1String("otpauth://"))) {
        OTPAuthURL parsed;
        try {
            parsed = OTPAuthURL::parse(text);
        } catch (const OTPAuthURLError& error) {
            return ImportAddResult::invalid(error.description());
        }
        m_readPayloads.insert(text);
        if (addSupported(parsed.suggestedName(), parsed.issuer.value_or(QString()), text, parsed.totp))
            return ImportAddResult::added(1);
        return ImportAddResult::alreadyRead();
    }

    return ImportAddResult::notAnAccount();
}

QList<ImportAddResult> AuthenticatorImport::addText(const QString& text) {
    QList<ImportAddResult> results;
    qsizetype start = 0;
    // Start may equal the size, as after a trailing line break; the slice is then empty and
    // skipped as blank.
    while (start <= text.size()) {
        qsizetype end = start;
        while (end < text.size() && !isLineBreak(text[end]))
            ++end;
        const QStringView line = QStringView(text).sliced(start, end - start);
        if (!isBlankLine(line))
            results.append(add(line.toString()));
        start = end + 1;
    }
    return results;
}

// Stores the name as typed, even if empty or taken; nameIssue judges it later.
void AuthenticatorImport::setName(const QString& name, int id) {
    for (ImportCandidate& candidate : m_candidates) {
        if (candidate.id == id)
            candidate.name = name;
    }
}

void AuthenticatorImport::setSelected(bool selected, int id) {
    for (ImportCandidate& candidate : m_candidates) {
        if (candidate.id == id && candidate.url)
            candidate.isSelected = selected;
    }
}

// Reports the first problem in list order. Rows count from 1 over the whole list, skipped
// candidates included, and of two equal names the later row is reported.
std::optional<ImportNameIssue> AuthenticatorImport::nameIssue() const {
    QSet<QString> taken = m_existingNames;
    for (qsizetype index = 0; index < m_candidates.size(); ++index) {
        const ImportCandidate& candidate = m_candidates[index];
        if (!candidate.url || !candidate.isSelected)
            continue;
        const int row = int(index + 1);
        const QString name = candidate.name.trimmed();
        if (name.isEmpty())
            return ImportNameIssue::empty(row);
        if (taken.contains(name))
            return ImportNameIssue::duplicate(row, name);
        taken.insert(name);
    }
    return std::nullopt;
}

// Names are trimmed as in nameIssue but not checked, so call that first and import only when it
// returns nothing.
QList<ImportEntry> AuthenticatorImport::entries() const {
    QList<ImportEntry> result;
    for (const ImportCandidate& candidate : m_candidates) {
        if (candidate.url && candidate.isSelected)
            result.append({candidate.name.trimmed(), *candidate.url});
    }
    return result;
}

// Single-part batches are left out; a fully read batch stays in, with nothing missing.
QList<BatchProgress> AuthenticatorImport::batches() const {
    QList<BatchProgress> result;
    for (auto it = m_batchSizes.cbegin(); it != m_batchSizes.cend(); ++it) {
        if (it.value() > 1)
            result.append({it.key(), it.value(), m_batchRead.value(it.key())});
    }
    return result;
}

QString AuthenticatorImport::noCodeMessage() {
    return tr("图片里没有找到二维码。");
}

QString AuthenticatorImport::notAnAccountMessage() {
    return tr("这不是验证器账号的二维码或链接。");
}

} // namespace corvane
