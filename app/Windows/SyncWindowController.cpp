/*
 * A form over SyncController, which holds the sync state; the view itself keeps only what is typed
 * into its fields. refresh derives the repeat field, the status line and the stop button from the
 * folder text and the controller. It runs on every folder edit, on statusChanged, and after
 * enabling or stopping. syncNow either merges with the folder already in use or checks the input
 * and enables sync with it.
 */
#include "Windows/SyncWindowController.h"

#include "DesktopServices.h"
#include "SyncController.h"
#include "Windows/FormParts.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace corvane {

// Both services are held by reference and must outlive the view.
SyncView::SyncView(DesktopServices& desktop, SyncController& sync, QWidget* parent)
    : QWidget(parent), m_desktop(desktop), m_sync(sync) {
    setMinimumWidth(440);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(12);
    column->setContentsMargins(20, 20, 20, 20);

    auto* explanation = new QLabel(tr("Corvane 把加密后的记录写进一个由同步软件（如 Syncthing）在各台电脑间复制的"
                                      "文件夹，并合并其他电脑写入的改动。每台电脑使用同一个同步密码。"),
                                   this);
    explanation->setWordWrap(true);
    column->addWidget(explanation);

    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    auto* folderRow = new QHBoxLayout;
    const QString folderLabel = tr("文件夹：");
    m_folder = new QLineEdit(m_sync.folder(), this);
    m_folder->setObjectName(QStringLiteral("folder"));
    // The row holds a layout, and QFormLayout ties a text label only to a single widget, so the
    // field needs its accessible name set by hand.
    m_folder->setAccessibleName(formParts::accessibleName(folderLabel));
    folderRow->addWidget(m_folder);
    QPushButton* choose = formParts::button(tr("选择…"), QStringLiteral("choose"), this);
    folderRow->addWidget(choose);
    form->addRow(folderLabel, folderRow);
    const QString passwordLabel = tr("同步密码：");
    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("password"));
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setAccessibleName(formParts::accessibleName(passwordLabel));
    form->addRow(passwordLabel, m_password);
    m_repeatLabel = new QLabel(tr("再输入一次："), this);
    m_repeat = new QLineEdit(this);
    m_repeat->setObjectName(QStringLiteral("repeat"));
    m_repeat->setEchoMode(QLineEdit::Password);
    m_repeat->setAccessibleName(formParts::accessibleName(m_repeatLabel->text()));
    form->addRow(m_repeatLabel, m_repeat);
    column->addLayout(form);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setWordWrap(true);
    column->addWidget(m_status);
    m_error = formParts::errorLabel(this);
    column->addWidget(m_error);

    m_stop = formParts::button(tr("停止同步"), QStringLiteral("stop"), this);
    QPushButton* now = formParts::button(tr("立即同步"), QStringLiteral("syncNow"), this);
    column->addWidget(formParts::buttonRow(this, nullptr, now, {m_stop}));

    connect(choose, &QPushButton::clicked, this, &SyncView::chooseFolder);
    connect(now, &QPushButton::clicked, this, &SyncView::syncNow);
    connect(m_stop, &QPushButton::clicked, this, &SyncView::stopSync);
    connect(m_folder, &QLineEdit::textChanged, this, &SyncView::refresh);
    connect(&m_sync, &SyncController::statusChanged, this, &SyncView::refresh);
    // refresh touches the repeat field, the status label and the stop button, so its first call
    // has to wait until all of them exist.
    refresh();
    // Focus goes to the first thing still missing: the folder if none is known, otherwise the
    // password.
    setFocusProxy(m_folder->text().isEmpty() ? m_folder : m_password);
}

void SyncView::refresh() {
    const QString folder = m_folder->text().trimmed();
    // A folder without sync settings gets a new password, typed twice.
    const bool newPassword = !folder.isEmpty() && SyncController::needsNewPassword(folder);
    m_repeatLabel->setVisible(newPassword);
    m_repeat->setVisible(newPassword);
    m_status->setText(m_sync.statusLine());
    // Stopping stays possible while the controller still names a folder, even if sync is not
    // active.
    m_stop->setEnabled(m_sync.isActive() || !m_sync.folder().isEmpty());
}

void SyncView::chooseFolder() {
    OpenPanel panel;
    panel.message = tr("选择同步软件复制的文件夹");
    panel.folders = true;
    const QStringList chosen = m_desktop.runOpenPanel(panel);
    // An empty list leaves the typed folder alone. Setting a different text emits textChanged,
    // which runs refresh.
    if (!chosen.isEmpty())
        m_folder->setText(chosen.first());
}

void SyncView::syncNow() {
    // Clears the message of an earlier attempt, so that a success does not leave it standing.
    m_error->setVisible(false);
    const QString folder = m_folder->text().trimmed();
    // Unlike the folder, the password is not trimmed: spaces in it count.
    const QString password = m_password->text();
    // Already merging with this folder: no password needed.
    if (m_sync.isActive() && password.isEmpty() && folder == m_sync.folder()) {
        // Typing a password or naming another folder misses this shortcut and goes through enable
        // below.
        m_sync.mergeNow();
        return;
    }
    const auto fail = [this](const QString& message) {
        m_error->setText(message);
        m_error->setVisible(true);
    };
    if (folder.isEmpty())
        return fail(tr("请先选择同步文件夹。"));
    if (password.isEmpty())
        return fail(tr("请输入同步密码。"));
    // Asks about the folder again instead of relying on the last refresh, since sync software can
    // bring settings into it meanwhile. When no new password is needed, whatever the hidden repeat
    // field holds is ignored.
    if (SyncController::needsNewPassword(folder) && m_repeat->text() != password)
        return fail(tr("两次输入的密码不一样。"));
    try {
        m_sync.enable(folder, password);
        // Reached only if enable did not throw; after an Error both passwords stay in place to be
        // corrected.
        m_password->clear();
        m_repeat->clear();
    } catch (const Error& error) {
        fail(error.description());
    }
    // Runs after a failure too and does not touch the error label, so the message remains.
    refresh();
}

void SyncView::stopSync() {
    // The folder text stays in its field; only the typed passwords are wiped.
    m_sync.stop();
    m_password->clear();
    m_repeat->clear();
    refresh();
}

SyncWindowController::SyncWindowController(DesktopServices& desktop, SyncController& sync, QObject* parent)
    : HostedWindowController(desktop, parent), m_sync(sync) {}

QString SyncWindowController::title() const {
    return tr("同步");
}

SyncView* SyncWindowController::view() const {
    return window() ? window()->findChild<SyncView*>() : nullptr;
}

// The close callback goes unused because no button of this form closes the window.
QWidget* SyncWindowController::makeContent(std::function<void()>) {
    return new SyncView(desktop(), m_sync);
}

} // namespace corvane
