#include "desktop/QtPasteboard.h"

#include "desktop/CodeClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <memory>

namespace corvane {

QtPasteboard::QtPasteboard() {
    m_changed = QObject::connect(QGuiApplication::clipboard(), &QClipboard::changed, [this](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard) {
            ++m_changeCount;
        }
    });
}

QtPasteboard::~QtPasteboard() {
    QObject::disconnect(m_changed);
}

void QtPasteboard::clearContents() {
    // Not every platform reports our own changes through QClipboard, and equal counts must mean no change.
    ++m_changeCount;
    QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
}

void QtPasteboard::writeObjects(const PasteboardItem& item) {
    auto data = std::make_unique<QMimeData>();
    for (auto representation = item.cbegin(); representation != item.cend(); ++representation) {
        if (representation.key() == stringType) {
            data->setText(QString::fromUtf8(representation.value()));
        } else {
            data->setData(representation.key(), representation.value());
        }
    }
    if (item.contains(CodeClipboard::concealedType)) {
        data->setData(passwordManagerHintType, QByteArrayLiteral("secret"));
    }
    ++m_changeCount;
    QGuiApplication::clipboard()->setMimeData(data.release(), QClipboard::Clipboard);
}

std::optional<QString> QtPasteboard::stringForType(const QString& type) const {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!data) {
        return std::nullopt;
    }
    if (type == stringType) {
        // text() also finds text another program offers under the X11 names UTF8_STRING, STRING or TEXT.
        if (!data->hasText()) {
            return std::nullopt;
        }
        return data->text();
    }
    if (!data->hasFormat(type)) {
        return std::nullopt;
    }
    return QString::fromUtf8(data->data(type));
}

PasteboardItem QtPasteboard::contents() const {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    PasteboardItem item;
    if (!data)
        return item;
    if (data->hasText())
        item.insert(stringType, data->text().toUtf8());
    for (const QString& format : data->formats()) {
        // Text is kept once, above; Qt's own image type is Qt's conversion of the image types kept beside it.
        if (format == stringType || format.startsWith(QLatin1String("text/plain;")) ||
            format == QLatin1String("application/x-qt-image"))
            continue;
        item.insert(format, data->data(format));
    }
    return item;
}

QStringList QtPasteboard::types() const {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    return data ? data->formats() : QStringList{};
}

} // namespace corvane
