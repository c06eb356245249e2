#pragma once

#include "Windows/HostedWindowController.h"
#include "Windows/QRCodeWindowController.h"
#include "accounts/AccountStore.h"

#include <QWidget>

#include <chrono>

class QLabel;
class QListWidget;

namespace corvane {

// The "导出到手机（二维码）" window's content: the accounts with ticks (those the transfer codes
// cannot carry listed with the reason, unticked and disabled) and the transfer codes of the
// ticked ones.
class PhoneExportView : public QWidget {
    Q_OBJECT
public:
    PhoneExportView(const AccountStore& store, std::function<void()> onClose, std::chrono::milliseconds timeout,
                    QWidget* parent = nullptr);

    QListWidget* accounts() const { return m_accounts; }
    QRCodeView* codes() const { return m_codes; }

private:
    void regenerate();

    QList<Account> m_list;
    QListWidget* m_accounts = nullptr;
    QLabel* m_leftOut = nullptr;
    QRCodeView* m_codes = nullptr;
};

// Shows the whole list, or the ticked accounts, as Google Authenticator transfer codes.
class PhoneExportWindowController : public HostedWindowController {
    Q_OBJECT
public:
    PhoneExportWindowController(DesktopServices& desktop, const AccountStore& store,
                                std::chrono::milliseconds timeout = QRCodeView::defaultTimeout,
                                QObject* parent = nullptr);

    QString title() const override;
    // The content of the open window, or null.
    PhoneExportView* view() const;

protected:
    QWidget* makeContent(std::function<void()> close) override;

private:
    const AccountStore& m_store;
    std::chrono::milliseconds m_timeout;
};

} // namespace corvane
