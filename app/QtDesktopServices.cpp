/*
 * Puts alerts, file panels and links on screen with Qt Widgets for code that only knows the
 * DesktopServices interface. Each alert or panel lives on the stack, runs its own nested event
 * loop in exec() and is reduced to plain values before the call returns. runAlert() sends an alert
 * with secure fields to runFieldsAlert() and shows the rest as a message box; both report the
 * button as firstButton plus its index in the list of titles. The cancel button is known by its
 * translated title alone, which decides its role and what closing the alert means.
 */
#include "QtDesktopServices.h"

#include <QApplication>
#include <QCheckBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace corvane {

namespace {

QMessageBox::Icon icon(AlertStyle style) {
    switch (style) {
    case AlertStyle::warning:
        return QMessageBox::Warning;
    case AlertStyle::informational:
        return QMessageBox::Information;
    case AlertStyle::critical:
        return QMessageBox::Critical;
    }
    return QMessageBox::NoIcon;
}

// The counterpart of icon() for runFieldsAlert(), whose plain QDialog has no icon setting and has
// to draw a pixmap from the style. There is no empty pixmap to fall back on, so a value outside
// the enumerators gets the information sign.
QStyle::StandardPixmap pixmap(AlertStyle style) {
    switch (style) {
    case AlertStyle::warning:
        return QStyle::SP_MessageBoxWarning;
    case AlertStyle::informational:
        return QStyle::SP_MessageBoxInformation;
    case AlertStyle::critical:
        return QStyle::SP_MessageBoxCritical;
    }
    return QStyle::SP_MessageBoxInformation;
}

// A free function has no tr(), so the context is spelled out; it must stay equal to the one in
// Q_DECLARE_TR_FUNCTIONS for both to share translations.
QString cancelTitle() {
    return QCoreApplication::translate("QtDesktopServices", "取消");
}

// The comparison is exact: a cancel button titled in other words counts as an ordinary accepting
// one.
bool isCancel(const QString& title) {
    return title == cancelTitle();
}

void bringToFront(QWidget& widget) {
    widget.raise();
    widget.activateWindow();
}

// An alert with secure text fields: a message box cannot hold them, so the same shape is
// built as a dialog of its own.
AlertAnswer runFieldsAlert(const Alert& alert, const QStringList& buttons) {
    // The widgets below start without a parent; the layouts hand them to the dialog, which deletes
    // them when this function returns.
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Corvane"));
    auto* row = new QHBoxLayout(&dialog);
    auto* iconLabel = new QLabel;
    const int extent = dialog.style()->pixelMetric(QStyle::PM_MessageBoxIconSize);
    iconLabel->setPixmap(dialog.style()->standardIcon(pixmap(alert.style)).pixmap(extent, extent));
    iconLabel->setAlignment(Qt::AlignTop);
    row->addWidget(iconLabel);
    auto* column = new QVBoxLayout;
    row->addLayout(column);
    auto* message = new QLabel(alert.message);
    QFont bold = message->font();
    bold.setBold(true);
    message->setFont(bold);
    message->setWordWrap(true);
    column->addWidget(message);
    if (!alert.informative.isEmpty()) {
        auto* informative = new QLabel(alert.informative);
        informative->setWordWrap(true);
        column->addWidget(informative);
    }
    auto* fields = new QVBoxLayout;
    fields->setSpacing(8);
    QList<QLineEdit*> edits;
    // edits keeps the order of secureFields, so fieldTexts[i] in the answer belongs to
    // secureFields[i].
    for (const QString& placeholder : alert.secureFields) {
        auto* edit = new QLineEdit;
        edit->setEchoMode(QLineEdit::Password);
        edit->setPlaceholderText(placeholder);
        // The placeholder vanishes once something is typed; the accessible name still tells a
        // screen reader which field this is.
        edit->setAccessibleName(placeholder);
        edit->setFixedSize(280, 24);
        fields->addWidget(edit);
        edits.append(edit);
    }
    column->addLayout(fields);
    auto* box = new QDialogButtonBox;
    // Stays -1 until a button is clicked, which tells a click from a dialog that was closed.
    int chosen = -1;
    for (qsizetype i = 0; i < buttons.size(); ++i) {
        // The role lets the box place buttons in the platform's order, so the position on screen
        // can differ from i; the click handler therefore captures i.
        QPushButton* button = box->addButton(buttons[i], isCancel(buttons[i]) ? QDialogButtonBox::RejectRole
                                                                              : QDialogButtonBox::AcceptRole);
        // An auto-default button becomes the default when it gets the focus; without this, Enter
        // could stop meaning the first button.
        button->setAutoDefault(false);
        if (i == 0)
            button->setDefault(true);
        // Every button ends with Accepted, cancel included, because the result of exec() is not
        // read: only chosen counts. The captured references hold since exec() returns before
        // dialog and chosen go out of scope.
        QObject::connect(button, &QPushButton::clicked, &dialog, [&dialog, &chosen, i] {
            chosen = int(i);
            dialog.done(QDialog::Accepted);
        });
    }
    column->addWidget(box);
    if (!edits.isEmpty())
        edits.first()->setFocus();
    bringToFront(dialog);
    dialog.exec();
    AlertAnswer answer;
    if (chosen < 0) { // closed or Escape: the cancel button, else the last one
        // With the titles {"导入", "取消"}, Escape gives index 1 and so firstButton + 1; with three
        // titles and no cancel it gives index 2. The list has at least one title, as runAlert()
        // sees to that.
        const qsizetype cancel = buttons.indexOf(cancelTitle());
        chosen = int(cancel >= 0 ? cancel : buttons.size() - 1);
    }
    answer.button = firstButton + chosen;
    // The texts are returned whichever button was chosen, so the caller has to look at the button
    // first.
    for (QLineEdit* edit : edits)
        answer.fieldTexts.append(edit->text());
    return answer;
}

} // namespace

void QtDesktopServices::activate() {
    if (QWidget* window = QApplication::activeWindow())
        bringToFront(*window);
}

AlertAnswer QtDesktopServices::runAlert(const Alert& alert) {
    // An alert without titles gets one button, so added.first() and the "last button" fallbacks
    // below have something to refer to.
    const QStringList buttons = alert.buttons.isEmpty() ? QStringList{tr("好")} : alert.buttons;
    if (!alert.secureFields.isEmpty())
        return runFieldsAlert(alert, buttons);

    QMessageBox box;
    box.setWindowTitle(QStringLiteral("Corvane"));
    box.setIcon(icon(alert.style));
    box.setText(alert.message);
    // By default Qt guesses from the text whether it is markup; fixed to plain text, a name
    // containing "<b>" shows those characters.
    box.setTextFormat(Qt::PlainText);
    if (!alert.informative.isEmpty()) {
        // The label is created by this call, so the lookup by Qt's internal object name must
        // follow it. If no such label is found, the text still appears, in Qt's automatic format.
        box.setInformativeText(alert.informative);
        // Names and file paths in it are shown as they are, never as markup.
        if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
            label->setTextFormat(Qt::PlainText);
    }
    QList<QAbstractButton*> added;
    for (const QString& title : buttons)
        added.append(box.addButton(title, isCancel(title) ? QMessageBox::RejectRole : QMessageBox::AcceptRole));
    box.setDefaultButton(qobject_cast<QPushButton*>(added.first()));
    const auto cancel = std::find_if(added.cbegin(), added.cend(), [](auto* b) { return isCancel(b->text()); });
    // A lone button also answers Escape. With several buttons and no cancel, none is set and Qt
    // ignores Escape, so the user has to choose.
    box.setEscapeButton(cancel != added.cend() ? *cancel : added.size() == 1 ? added.first() : nullptr);
    QCheckBox* suppression = nullptr;
    if (alert.suppressionTitle) {
        suppression = new QCheckBox(*alert.suppressionTitle);
        // The box takes ownership of the check box; the pointer is good for reading until box is
        // destroyed.
        box.setCheckBox(suppression);
    }
    bringToFront(box);
    box.exec();
    AlertAnswer answer;
    const qsizetype index = added.indexOf(box.clickedButton());
    // added is in the order of buttons, so the index fits the caller's list. A clicked button that
    // is not found counts as the last.
    answer.button = firstButton + int(index < 0 ? added.size() - 1 : index);
    answer.suppressed = suppression && suppression->isChecked();
    return answer;
}

QStringList QtDesktopServices::runOpenPanel(const OpenPanel& panel) {
    QFileDialog dialog(nullptr, panel.message);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // folders wins over multipleSelection: with both set, a single directory is chosen.
    dialog.setFileMode(panel.folders             ? QFileDialog::Directory
                       : panel.multipleSelection ? QFileDialog::ExistingFiles
                                                 : QFileDialog::ExistingFile);
    if (panel.folders)
        dialog.setOption(QFileDialog::ShowDirsOnly);
    if (!panel.nameFilters.isEmpty())
        dialog.setNameFilters(panel.nameFilters);
    bringToFront(dialog);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

std::optional<QString> QtDesktopServices::runSavePanel(const SavePanel& panel) {
    QFileDialog dialog(nullptr, panel.title);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // Any other mode would insist on a file that already exists.
    dialog.setFileMode(QFileDialog::AnyFile);
    if (!panel.nameFilters.isEmpty())
        dialog.setNameFilters(panel.nameFilters);
    // Added only to a name typed without a suffix: with "txt", "codes" becomes "codes.txt", while
    // "codes.bak" stays.
    if (!panel.defaultSuffix.isEmpty())
        dialog.setDefaultSuffix(panel.defaultSuffix);
    dialog.selectFile(panel.proposedName);
    bringToFront(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first();
}

void QtDesktopServices::openURL(const QUrl& url) {
    QDesktopServices::openUrl(url);
}

void QtDesktopServices::revealInFileManager(const QString& path) {
    // The freedesktop.org file-manager interface selects the file; without one, open its folder.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems expects file URIs rather than paths, followed by a startup id.
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    // Blocks the calling thread for at most 5000 ms. A timeout, an absent service and a missing
    // bus all come back as something other than a reply message, and so lead to the fallback.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        const QFileInfo info(path);
        // For the file /tmp/a/codes.txt this opens /tmp/a; a directory opens itself, where
        // absolutePath() would give its parent.
        QDesktopServices::openUrl(QUrl::fromLocalFile(info.isDir() ? info.absoluteFilePath() : info.absolutePath()));
    }
}

void QtDesktopServices::terminate() {
    // Queued, so the handler that asked for the end returns to the event loop before the program
    // quits.
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

} // namespace corvane
