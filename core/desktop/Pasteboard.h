#pragma once

#include <QByteArray>
#include <QLatin1String>
#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

namespace corvane {

// One item for the pasteboard: its representations keyed by MIME type. Text is stored as UTF-8.
using PasteboardItem = QMap<QString, QByteArray>;

// The system clipboard, reached only through these six operations so that tests can put another in.
class Pasteboard {
public:
    // The MIME type of plain text.
    static constexpr QLatin1String stringType{"text/plain"};
    // Asks clipboard managers (Klipper and those that follow it) to keep a concealed item out of their history.
    static constexpr QLatin1String passwordManagerHintType{"x-kde-passwordManagerHint"};

    virtual ~Pasteboard() = default;

    // Empties the pasteboard; the change count changes.
    virtual void clearContents() = 0;
    // Publishes the item with all its representations in place of the contents; the change count changes.
    virtual void writeObjects(const PasteboardItem& item) = 0;
    // The current text of the type, or nothing when there is none or the pasteboard cannot be read.
    virtual std::optional<QString> stringForType(const QString& type) const = 0;
    // The MIME types currently on the pasteboard; empty when it cannot be read.
    virtual QStringList types() const = 0;
    // Every representation of the current contents (text under the plain-text type), as writeObjects takes them
    // back; empty when there is nothing or it cannot be read.
    virtual PasteboardItem contents() const = 0;
    // Changes whenever any program changes the contents: two equal readings mean nobody wrote in between.
    virtual int64_t changeCount() const = 0;
};

// The desktop's clipboard: on Qt's Wayland platform through the compositor's data-control protocol where it offers
// one (a tray program may not set the selection otherwise), else through QClipboard. Needs a QGuiApplication.
std::unique_ptr<Pasteboard> systemPasteboard();

} // namespace corvane
