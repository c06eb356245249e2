/*
 * Lists the accounts with ticks beside the QR codes that carry the ticked ones. The view works on
 * a copy of the account list taken when it is built, and row n of the list widget stands for entry
 * n of that copy. A changed tick makes regenerate encode the ticked accounts from scratch, name
 * those left out and replace the pages of the code view. The controller supplies the store, the
 * timeout and the close callback.
 */
#include "Windows/PhoneExportWindowController.h"

#include "Windows/FormParts.h"
#include "accounts/AccountStore.h"
#include "formats/MigrationEncoder.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

namespace corvane {

PhoneExportView::PhoneExportView(const AccountStore& store, std::function<void()> onClose,
                                 std::chrono::milliseconds timeout, QWidget* parent)
    : QWidget(parent), m_list(store.accounts()) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);

    auto* side = new QVBoxLayout;
    side->setContentsMargins(20, 20, 0, 20);
    QLabel* hint = formParts::secondaryLabel(
        tr("在手机上的 Google Authenticator 里选“导入账号”，再扫描右边的二维码；有几个就依次扫描几个。"), 12.0 / 13.0,
        this);
    hint->setObjectName(QStringLiteral("hint"));
    side->addWidget(hint);
    m_accounts = new QListWidget(this);
    m_accounts->setObjectName(QStringLiteral("accounts"));
    m_accounts->setMinimumWidth(240);
    for (const Account& account : m_list) {
        auto* item = new QListWidgetItem(account.name, m_accounts);
        // Each account is tried alone and the returned value is ignored; an empty list of reasons
        // means the codes can carry it.
        QList<LeftOutAccount> reasons;
        MigrationEncoder::carried({account}, &reasons);
        if (reasons.isEmpty()) {
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
            item->setCheckState(Qt::Checked);
        } else {
            // Listed so nobody wonders where it went; it cannot be ticked.
            item->setText(tr("%1（%2）").arg(account.name, reasons.first().reason));
            // Without ItemIsEnabled the row cannot be ticked. regenerate therefore passes over it,
            // and its reason appears here rather than in m_leftOut.
            item->setFlags(Qt::ItemIsUserCheckable);
            item->setCheckState(Qt::Unchecked);
            item->setToolTip(reasons.first().reason);
        }
    }
    side->addWidget(m_accounts, 1);
    m_leftOut = formParts::errorLabel(this);
    m_leftOut->setObjectName(QStringLiteral("leftOut"));
    side->addWidget(m_leftOut);
    row->addLayout(side);

    m_codes = new QRCodeView(std::move(onClose), timeout, this);
    row->addWidget(m_codes, 1);

    // Connected only after the rows are filled, because setting an item's text or check state
    // emits itemChanged, and regenerate needs m_leftOut and m_codes. The first set of codes
    // therefore takes an explicit call.
    connect(m_accounts, &QListWidget::itemChanged, this, [this] { regenerate(); });
    regenerate();
}

void PhoneExportView::regenerate() {
    QList<Account> ticked;
    for (int row = 0; row < m_accounts->count() && row < m_list.size(); ++row) {
        if (m_accounts->item(row)->checkState() == Qt::Checked)
            ticked.append(m_list[row]);
    }
    // A batch ID is requested on every run and not kept, since each change of ticks makes a new
    // set of codes.
    const TransferCodes codes = MigrationEncoder::encode(ticked, MigrationEncoder::newBatchID());
    QStringList leftOut;
    for (const LeftOutAccount& left : codes.leftOut)
        leftOut.append(tr("%1（%2）").arg(left.name, left.reason));
    m_leftOut->setText(leftOut.isEmpty() ? QString() : tr("没有导出：%1").arg(leftOut.join(tr("；"))));
    m_leftOut->setVisible(!leftOut.isEmpty());

    QList<QRPage> pages;
    // The caption is read back from the link itself, so it names what that code holds. If the
    // ticked accounts are spread over two links, each page lists only its own.
    for (qsizetype index = 0; index < codes.links.size(); ++index) {
        QStringList names;
        for (const MigratedAccount& account : GoogleAuthenticatorMigration::parse(codes.links[index]).accounts)
            names.append(account.name);
        pages.append({names.join(tr("、")), codes.links[index]});
    }
    m_codes->setPages(pages, tr("没有勾选可以导出的账号。"));
}

// The store is held by reference and must outlive the controller; its accounts are read when a
// view is built.
PhoneExportWindowController::PhoneExportWindowController(DesktopServices& desktop, const AccountStore& store,
                                                         std::chrono::milliseconds timeout, QObject* parent)
    : HostedWindowController(desktop, parent), m_store(store), m_timeout(timeout) {}

QString PhoneExportWindowController::title() const {
    return tr("导出到手机");
}

PhoneExportView* PhoneExportWindowController::view() const {
    return window() ? window()->findChild<PhoneExportView*>() : nullptr;
}

QWidget* PhoneExportWindowController::makeContent(std::function<void()> close) {
    return new PhoneExportView(m_store, std::move(close), m_timeout);
}

} // namespace corvane
