#pragma once

#include "desktop/Pasteboard.h"

#include <QLatin1String>
#include <QMetaObject>

namespace corvane {

// The desktop's clipboard (QClipboard, not the primary selection). Needs a QGuiApplication; main thread only.
// The change count is our own: it rises with every write of ours and every change QClipboard reports.
class QtPasteboard : public Pasteboard {
public:
    QtPasteboard();
    ~QtPasteboard() override;
    QtPasteboard(const QtPasteboard&) = delete;
    QtPasteboard& operator=(const QtPasteboard&) = delete;

    void clearContents() override;
    // Text under the plain-text type becomes the item's text; an item with the concealed marker also carries
    // the password-manager hint "secret".
    void writeObjects(const PasteboardItem& item) override;
    std::optional<QString> stringForType(const QString& type) const override;
    QStringList types() const override;
    PasteboardItem contents() const override;
    int64_t changeCount() const override { return m_changeCount; }

private:
    int64_t m_changeCount = 0;
    QMetaObject::Connection m_changed;
};

} // namespace corvane
