#pragma once

#include "Windows/HostedWindowController.h"
#include "accounts/AccountStore.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>
#include <set>

class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QTreeView;

namespace corvane {

class DesktopServices;

// The manage window's rows: the store's accounts in their order, each with the hot-key label of
// its position. Every change goes to the store first; afterwards the whole list is read back, so
// the rows never show what the store refused.
class AccountListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { nameColumn, hotkeyColumn };
    // The account's id, on either column.
    static constexpr int idRole = Qt::UserRole;
    // What a drag between rows carries: the dragged positions.
    static constexpr const char* rowsMimeType = "application/x-corvane-account-rows";

    AccountListModel(AccountStore& store, std::function<std::optional<QString>(qsizetype)> hotkeyLabel,
                     std::function<void()> onChange, QObject* parent = nullptr);

    const QList<Account>& accounts() const { return m_accounts; }
    // The position of the account with id, or nothing when it is not listed.
    std::optional<qsizetype> indexOf(const QUuid& id) const;
    // The description of the last failed change that nothing has shown yet.
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    // Hands the pending message over to whoever shows it.
    std::optional<QString> takeErrorMessage();

    // The store changes; each reloads the list and reports the change, and tells whether the store took it.
    bool move(const std::set<qsizetype>& fromOffsets, qsizetype toOffset);
    bool remove(const QUuid& id);
    bool rename(const QUuid& id, const QString& newName);
    bool updateURL(const QUuid& id, const QString& newURL);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    Qt::DropActions supportedDragActions() const override;
    Qt::DropActions supportedDropActions() const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    // A drop between rows (row) or below the last (row -1) moves the dragged rows there.
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

private:
    bool change(const std::function<void()>& operation);
    void reload();

    AccountStore& m_store;
    std::function<std::optional<QString>(qsizetype)> m_hotkeyLabel;
    std::function<void()> m_onChange;
    QList<Account> m_accounts;
    std::optional<QString> m_errorMessage;
};

// The sheet that edits one account's name or otpauth URL. Its error stays inside it; it closes
// only when the store took the change or the user cancels.
class EditFieldSheet : public QDialog {
    Q_OBJECT
public:
    enum class Field { name, url };

    EditFieldSheet(Field field, const Account& account, AccountListModel& model, QWidget* parent);

    Field field() const { return m_field; }
    const QUuid& accountId() const { return m_accountId; }
    QString text() const;

private:
    void save();
    void setError(const std::optional<QString>& error);

    Field m_field;
    QUuid m_accountId;
    AccountListModel& m_model;
    QLineEdit* m_name = nullptr;
    QPlainTextEdit* m_url = nullptr;
    QLabel* m_error = nullptr;
};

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

private:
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
