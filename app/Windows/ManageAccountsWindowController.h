#pragma once

#include "Windows/AccountListModel.h"
#include "Windows/EditFieldSheet.h"
#include "Windows/HostedWindowController.h"
#include "Windows/QRCodeWindowController.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QMenu;
class QPushButton;
class QToolButton;
class QTreeView;

namespace corvane {

class DesktopServices;

// The manage window's content: the list, its buttons and menu, the sheets and the alerts.
class ManageAccountsView : public QWidget {
    Q_OBJECT
public:
    ManageAccountsView(DesktopServices& desktop, AccountStore& store,
                       std::function<std::optional<QString>(qsizetype)> hotkeyLabel, std::function<void()> onChange,
                       std::function<void()> onClose, QWidget* parent = nullptr);

    AccountListModel& model() const { return *m_model; }
    QTreeView* list() const { return m_list; }
    // The selected account's position, or nothing when none is selected or it is no longer listed.
    std::optional<qsizetype> selectedIndex() const;
    // The open sheet, or null.
    EditFieldSheet* sheet() const { return m_sheet; }
    // The context menu for a click at pos in the list's viewport; null when it offers nothing.
    QMenu* makeContextMenu(const QPoint& pos);

    void edit(EditFieldSheet::Field field, const QUuid& id);
    void confirmDelete(const QUuid& id);
    // Moves the selection one place up (-1) or down (+1); the selection stays on the moved account.
    void moveSelection(int delta);
    // Opens the account's QR code window, replacing one that is open.
    void showQRCode(const QUuid& id);
    // The QR code window last opened, or null.
    QRCodeWindowController* qrCodeWindow() const { return m_qrCodeWindow; }

private:
    // The account list and the row of buttons under it, with what they do.
    QWidget* makeList();
    QWidget* makeButtonRow();
    void selectionChanged();
    void restoreSelection();
    void updateButtons();
    void showError();

    DesktopServices& m_desktop;
    AccountListModel* m_model = nullptr;
    std::function<void()> m_onClose;
    std::optional<QUuid> m_selection;
    bool m_restoringSelection = false;
    QPointer<EditFieldSheet> m_sheet;

    QTreeView* m_list = nullptr;
    QPushButton* m_rename = nullptr;
    QPushButton* m_changeURL = nullptr;
    QPushButton* m_delete = nullptr;
    QPushButton* m_showQRCode = nullptr;
    QPointer<QRCodeWindowController> m_qrCodeWindow;
    QToolButton* m_up = nullptr;
    QToolButton* m_down = nullptr;
};

// The "管理认证" window: reorder, rename, re-point and delete accounts. hotkeyLabel names the hot
// key of a position, if any; onChange runs after every change the window made to the store,
// whether or not the store took it.
class ManageAccountsWindowController : public HostedWindowController {
    Q_OBJECT
public:
    ManageAccountsWindowController(DesktopServices& desktop, AccountStore& store,
                                   std::function<std::optional<QString>(qsizetype)> hotkeyLabel,
                                   std::function<void()> onChange, QObject* parent = nullptr);

    QString title() const override;
    bool resizable() const override;
    // The content of the open window, or null.
    ManageAccountsView* view() const;

protected:
    QWidget* makeContent(std::function<void()> close) override;

private:
    AccountStore& m_store;
    std::function<std::optional<QString>(qsizetype)> m_hotkeyLabel;
    std::function<void()> m_onChange;
};

} // namespace corvane
