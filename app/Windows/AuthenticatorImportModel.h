#pragma once

#include "desktop/QtPasteboard.h"
#include "formats/AuthenticatorImport.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

class QMimeData;

namespace corvane {

class AccountStore;
class DesktopServices;

// One import from other authenticators as the window shows it: the session, the line that sums up
// the last input, and what the import has to know about where the inputs came from. Main thread only.
class AuthenticatorImportModel : public QObject {
    Q_OBJECT
public:
    // What an import did, for the closing report.
    struct Outcome {
        int imported = 0;
        int skipped = 0; // entries whose names the store had meanwhile
        bool readFiles = false;

        bool operator==(const Outcome&) const = default;
    };

    // The session starts from the store's current accounts.
    AuthenticatorImportModel(DesktopServices& desktop, AccountStore& store, QObject* parent = nullptr);
    ~AuthenticatorImportModel() override;

    const AuthenticatorImport& importer() const { return m_importer; }
    // The summary of the last input or the last error; nothing hides the line.
    const std::optional<QString>& message() const { return m_message; }
    bool messageIsError() const { return m_messageIsError; }
    // The clipboard's change count when account material was pasted from it; nothing when none was.
    std::optional<int64_t> clipboardChangeCount() const { return m_clipboardChangeCount; }
    // Some input came from image files: chosen, dropped or pasted as file references.
    bool readFiles() const { return m_readFiles; }

    // The user's edits of a candidate.
    void setName(const QString& name, int id);
    void setSelected(bool selected, int id);

    // Reads the clipboard: file references, else PNG or TIFF image data, else text.
    void paste();
    // Asks for image files and reads them.
    void chooseImages();
    void addImages(const QStringList& paths);
    // Reads the QR codes on the screens, as a chosen image would be read.
    void scanScreen();
    // True when the image's QR codes held account material.
    bool addImageData(const QByteArray& bytes);
    // QR payloads or links, in order; true when any of them held account material.
    bool add(const QStringList& payloads);
    // Takes the dragged files and image data; they are read once the drop has finished. False when
    // nothing in the drag can be read.
    bool drop(const QMimeData& data);
    void report(const QList<ImportAddResult>& results);
    void show(const QString& text, bool error);
    // Adds the chosen entries to the store and clears the pasted material from the clipboard when
    // nothing was copied since. Nothing when the store failed; its error is then the message.
    std::optional<Outcome> importSelected();

    // Whether a drag offers anything drop would take.
    static bool canDrop(const QMimeData& data);

signals:
    // Any of the fields above changed.
    void changed();

private:
    DesktopServices& m_desktop;
    AccountStore& m_store;
    AuthenticatorImport m_importer;
    std::optional<QString> m_message;
    bool m_messageIsError = false;
    std::optional<int64_t> m_clipboardChangeCount;
    bool m_readFiles = false;
    QtPasteboard m_pasteboard;
};

} // namespace corvane
