/*
 * Runs one import session: it collects QR codes and links from the clipboard, image files, drags
 * and the screen, and feeds them to the importer. Images are first decoded to payload texts, while
 * pasted text goes to the importer directly; both then pass through report, which turns the
 * results into one message. Each new message or edit emits changed, on which a view can redraw
 * itself. Along the way the model notes whether files were read and which clipboard state held
 * accounts. importSelected uses both notes: it clears the clipboard if it is unchanged and passes
 * the file note on in the outcome.
 */
#include "Windows/AuthenticatorImportModel.h"

#include "DesktopServices.h"
#include "Windows/FormParts.h"
#include "Windows/ScreenScan.h"
#include "accounts/AccountStore.h"
#include "formats/QRCodeScanner.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QUrl>

#include <algorithm>

namespace corvane {

namespace {

const QString pngType = QStringLiteral("image/png");
const QString tiffType = QStringLiteral("image/tiff");

// Remote URLs are dropped, so a drag or paste that has just a web address counts as having no
// files and its image data gets a turn.
QStringList localFiles(const QList<QUrl>& urls) {
    QStringList files;
    for (const QUrl& url : urls) {
        if (url.isLocalFile())
            files.append(url.toLocalFile());
    }
    return files;
}

// Material that was read before counts too: pasting the same code twice still means the clipboard
// holds account secrets.
bool readsAccountMaterial(const ImportAddResult& result) {
    return result.kind == ImportAddResult::Kind::added || result.kind == ImportAddResult::Kind::alreadyRead;
}

// The dragged image's bytes: PNG, then TIFF, then any other image type; nothing when the drag has no image.
std::optional<QByteArray> draggedImage(const QMimeData& data) {
    // PNG and TIFF are put in front and skipped in the loop, so the list keeps their preference
    // without duplicates, whatever order the source offers its formats in.
    QStringList types{pngType, tiffType};
    for (const QString& type : data.formats()) {
        if (type.startsWith(QLatin1String("image/")) && !types.contains(type))
            types.append(type);
    }
    for (const QString& type : types) {
        if (data.hasFormat(type))
            return data.data(type);
    }
    // An image dragged within one Qt program travels as a QImage only.
    if (data.hasImage()) {
        // Encoded as PNG so that it can take the same byte-based path as every other image. A null
        // image or a failed encoding counts as no image.
        const auto image = qvariant_cast<QImage>(data.imageData());
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        if (!image.isNull() && image.save(&buffer, "PNG"))
            return bytes;
    }
    return std::nullopt;
}

} // namespace

// The importer gets the store's accounts as they are now. Names the store gains later are not
// known to it and show up as skipped entries in importSelected.
AuthenticatorImportModel::AuthenticatorImportModel(DesktopServices& desktop, AccountStore& store, QObject* parent)
    : QObject(parent), m_desktop(desktop), m_store(store), m_importer(store.accounts()) {}

AuthenticatorImportModel::~AuthenticatorImportModel() = default;

void AuthenticatorImportModel::setName(const QString& name, int id) {
    m_importer.setName(name, id);
    emit changed();
}

void AuthenticatorImportModel::setSelected(bool selected, int id) {
    m_importer.setSelected(selected, id);
    emit changed();
}

void AuthenticatorImportModel::paste() {
    // Noted first: whatever arrives while we read must not count as what we read.
    const int64_t changeCount = m_pasteboard.changeCount();
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (data) {
        // Files come before image data. This branch leaves the clipboard count alone, so pasted
        // file references are not cleared after the import; addImages notes the use of files
        // instead.
        const QStringList files = data->hasUrls() ? localFiles(data->urls()) : QStringList{};
        if (!files.isEmpty()) {
            addImages(files);
            return;
        }
        // The first format on offer decides. If its image holds no code, addImageData has already
        // shown that message, and returning keeps the text branch from replacing it.
        for (const QString& type : {pngType, tiffType}) {
            if (data->hasFormat(type)) {
                if (addImageData(data->data(type))) {
                    m_clipboardChangeCount = changeCount;
                    // A second signal is needed: report emitted changed before the count was
                    // stored, so listeners have not seen the new count yet.
                    emit changed();
                }
                return;
            }
        }
        if (data->hasText()) {
            const QString text = data->text();
            // Text of nothing but white space is treated like an empty clipboard and falls through
            // to the message at the end.
            if (!text.trimmed().isEmpty()) {
                const QList<ImportAddResult> results = m_importer.addText(text);
                report(results);
                if (std::any_of(results.cbegin(), results.cend(), readsAccountMaterial)) {
                    m_clipboardChangeCount = changeCount;
                    emit changed();
                }
                return;
            }
        }
    }
    show(tr("剪贴板里没有图片或链接。"), true);
}

void AuthenticatorImportModel::chooseImages() {
    OpenPanel panel;
    panel.message = tr("选择 Google Authenticator 导出的二维码图片，或含有 otpauth:// 二维码的图片");
    panel.nameFilters = {formParts::imageNameFilter()};
    panel.multipleSelection = true;
    const QStringList chosen = m_desktop.runOpenPanel(panel);
    if (!chosen.isEmpty())
        addImages(chosen);
}

void AuthenticatorImportModel::addImages(const QStringList& paths) {
    if (paths.isEmpty())
        return;
    // Set before decoding, so files count as read even when none of them holds a code.
    m_readFiles = true;
    QStringList payloads;
    for (const QString& path : paths)
        payloads.append(QRCodeScanner::payloadsInImageAt(path));
    // The payloads of all files are pooled first, so the complaint appears when no file had a
    // code. With three files of which one is blank, the other two are read and the blank one goes
    // unmentioned.
    if (payloads.isEmpty()) {
        show(AuthenticatorImport::noCodeMessage(), true);
        return;
    }
    add(payloads);
}

void AuthenticatorImportModel::scanScreen() {
    ScreenScan::start(this, [this](const ScreenScan::Result& result) {
        if (result.error)
            show(*result.error, true);
        else if (result.payloads.isEmpty())
            show(tr("屏幕上没有找到二维码。"), true);
        else
            add(result.payloads);
    });
}

bool AuthenticatorImportModel::addImageData(const QByteArray& bytes) {
    const QStringList payloads = QRCodeScanner::payloadsInImageData(bytes);
    if (payloads.isEmpty()) {
        show(AuthenticatorImport::noCodeMessage(), true);
        return false;
    }
    return add(payloads);
}

// Every payload reaches the importer, even after one has failed, and a single report sums them up;
// one message per payload would leave just the last one visible.
bool AuthenticatorImportModel::add(const QStringList& payloads) {
    QList<ImportAddResult> results;
    for (const QString& payload : payloads)
        results.append(m_importer.add(payload));
    report(results);
    return std::any_of(results.cbegin(), results.cend(), readsAccountMaterial);
}

bool AuthenticatorImportModel::canDrop(const QMimeData& data) {
    // By the offered types only: the bytes of another program's drag are fetched once it is dropped.
    const QStringList types = data.formats();
    return !localFiles(data.urls()).isEmpty() || data.hasImage() ||
           std::any_of(types.cbegin(), types.cend(),
                       [](const QString& type) { return type.startsWith(QLatin1String("image/")); });
}

bool AuthenticatorImportModel::drop(const QMimeData& data) {
    // Every dragged file is an item of its own; without files, the dragged image is the one item.
    const QStringList files = localFiles(data.urls());
    // The bytes are fetched now because the drag's data does not outlive the drop event, while the
    // reading below is queued and runs after it.
    std::optional<QByteArray> image;
    if (files.isEmpty())
        image = draggedImage(data);
    if (files.isEmpty() && !image)
        return false;
    // Read after the drop has finished, so that the program the drag came from is not kept waiting.
    QMetaObject::invokeMethod(
        this,
        [this, files, image] {
            for (const QString& file : files)
                addImages({file});
            if (image)
                addImageData(*image);
        },
        Qt::QueuedConnection);
    return true;
}

// Adds up the accounts of all results and lists each distinct problem once. For two added results
// of 2 and 3 accounts and two invalid ones with the same description, the total is 5 and the
// message has two lines: the count and that description.
void AuthenticatorImportModel::report(const QList<ImportAddResult>& results) {
    int total = 0;
    bool alreadyRead = false;
    QStringList problems;
    for (const ImportAddResult& result : results) {
        switch (result.kind) {
        case ImportAddResult::Kind::added:
            total += result.count;
            break;
        case ImportAddResult::Kind::invalid:
            problems.append(result.description);
            break;
        case ImportAddResult::Kind::notAnAccount:
            problems.append(AuthenticatorImport::notAnAccountMessage());
            break;
        case ImportAddResult::Kind::alreadyRead:
            alreadyRead = true;
            break;
        }
    }
    QStringList lines;
    // That accounts were read before is mentioned when nothing new came in; next to a count it is
    // left out.
    if (total >= 1)
        lines.append(tr("读到 %1 个账号。").arg(total));
    else if (alreadyRead)
        lines.append(tr("这些账号已经读过了。"));
    for (const QString& problem : problems) {
        if (!lines.contains(problem))
            lines.append(problem);
    }
    // It is an error when problems came up and no account was added, so a partly successful input
    // stays a plain message. No lines at all give an empty text, which hides the message.
    show(lines.join(QLatin1Char('\n')), total == 0 && !problems.isEmpty());
}

void AuthenticatorImportModel::show(const QString& text, bool error) {
    m_message = text.isEmpty() ? std::nullopt : std::optional<QString>(text);
    m_messageIsError = error;
    emit changed();
}

std::optional<AuthenticatorImportModel::Outcome> AuthenticatorImportModel::importSelected() {
    // Taken once before the store changes, so the skipped number is measured against the very list
    // that was handed over: 5 entries of which the store took 4 give 1 skipped.
    const QList<ImportEntry> entries = m_importer.entries();
    int imported = 0;
    try {
        imported = m_store.importAccounts(entries);
    } catch (const Error& error) {
        // Leaves before the clipboard is touched, so after a failure the pasted material is still
        // there for another try.
        show(error.description(), true);
        return std::nullopt;
    }
    // Only what we read ourselves leaves the clipboard: anything copied since stays.
    if (m_clipboardChangeCount && *m_clipboardChangeCount == m_pasteboard.changeCount())
        m_pasteboard.clearContents();
    return Outcome{imported, int(entries.size()) - imported, m_readFiles};
}

} // namespace corvane
