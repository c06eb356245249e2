#pragma once

#include "Error.h"
#include "accounts/AccountStore.h"

#include <QByteArray>
#include <QCollator>
#include <QCoreApplication>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace corvane {

// The text-to-text dictionary of "cv.secrets", "config.plist" and exported ".secrets" backups.
using LegacyDictionary = QMap<QString, QString>;

// A keyed archive that could not be decoded, or a dictionary that cannot be archived.
class KeyedArchiveError : public Error {
    Q_DECLARE_TR_FUNCTIONS(KeyedArchiveError)
public:
    enum class Kind {
        notPropertyList, // not a binary or XML property list at all
        notKeyedArchive, // a property list without the keyed-archive structure
        malformed,       // a keyed archive whose references or objects do not fit together
        classNotAllowed, // names a class other than dictionaries and strings
        newerVersion,    // "$version" above the one this reader knows
        notTextToText,   // there is no root, or it is not a dictionary of text to text
        unencodableText, // writing: a text holds a NUL character, which the format cannot keep
        tooComplex,      // larger, deeper or with more objects than any dictionary of texts needs
    };

    KeyedArchiveError(Kind kind, QString detail = {}) : m_kind(kind), m_detail(std::move(detail)) {}

    Kind kind() const { return m_kind; }
    // The class name of classNotAllowed; empty otherwise.
    const QString& detail() const { return m_detail; }
    QString description() const override;

private:
    Kind m_kind;
    QString m_detail;
};

// Reader and writer of the keyed-archive format (a binary property list in the NSKeyedArchiver
// layout) restricted to one dictionary of texts. Only NSDictionary, NSMutableDictionary, NSString
// and NSMutableString may appear in what is read; strings stored either way read the same.
namespace LegacyData {

inline constexpr const char* secretsFileName = "cv.secrets";
inline constexpr const char* configFileName = "config.plist";

// The dictionary in a keyed archive. Throws KeyedArchiveError (notTextToText when the archive
// decodes but its root is missing or not a dictionary of texts).
LegacyDictionary unarchive(const QByteArray& bytes);
// The dictionary as a binary keyed archive whose root is an NSDictionary; equal texts are stored
// once. Throws KeyedArchiveError(unencodableText).
QByteArray archive(const LegacyDictionary& dictionary);

// Throws UnreadableDataFileError naming the file when it cannot be read or decoded.
LegacyDictionary readDictionary(const QString& path);
// Archives and writes atomically with mode 0600. Throws KeyedArchiveError or FileError.
void writeDictionary(const LegacyDictionary& dictionary, const QString& path);

// Each account's name to its URL, as a .secrets backup holds them; of equal names the first counts.
LegacyDictionary dictionary(const QList<Account>& accounts);

// One new account per entry (fresh ids), names and URLs as they are, sorted by name the way
// file managers sort (localizedStandardCompare).
QList<Account> accounts(const LegacyDictionary& dictionary);

} // namespace LegacyData

// The ordering file managers use for names: case-insensitive, digit runs by value, rules of the
// current locale (English rules under the C locale, where Qt's collator has no numeric mode).
QCollator localizedStandardCollator();
// Sorts ascending by that ordering; texts the collator finds equal keep code-point order.
void sortLocalizedStandard(QStringList& texts);

} // namespace corvane
