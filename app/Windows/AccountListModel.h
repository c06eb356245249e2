#pragma once

#include "accounts/AccountStore.h"

#include <QAbstractTableModel>
#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <set>

namespace corvane {

// The manage window's rows: the store's accounts in their order, each with the hot-key label of
// its position. Every change goes to the store first; afterwards the whole list is read back, so
// the rows never show what the store refused.
class AccountListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { nameColumn, hotkeyColumn };
    // The account's id, on either column.
    static constexpr int idRole = Qt::UserRole;
    // What a drag between rows carries: the dragged accounts' ids, so that a drop after the list changed moves
    // those very accounts or nothing.
    static constexpr const char* rowsMimeType = "application/x-corvane-account-ids";

    AccountListModel(AccountStore& store, std::function<std::optional<QString>(qsizetype)> hotkeyLabel,
                     std::function<void()> onChange, QObject* parent = nullptr);
    ~AccountListModel() override;

    const QList<Account>& accounts() const { return m_accounts; }
    // The position of the account with id, or nothing when it is not listed.
    std::optional<qsizetype> indexOf(const QUuid& id) const;
    // The description of the last failed change that nothing has shown yet.
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    // Hands the pending message over to whoever shows it.
    std::optional<QString> takeErrorMessage();

    // The store changes; each reloads the list and reports the change, and tells whether the store took it.
    // A move names the listed rows and the listed row they go before (the end for the row count); the store moves
    // those accounts by identity.
    bool move(const std::set<qsizetype>& fromOffsets, qsizetype toOffset);
    bool moveAccounts(const QList<QUuid>& ids, qsizetype toOffset);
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

    // Shows the store's list again, after something else changed it.
    void reload();

private:
    bool change(const std::function<void()>& operation);

    int m_storeListener = -1;

    AccountStore& m_store;
    std::function<std::optional<QString>(qsizetype)> m_hotkeyLabel;
    std::function<void()> m_onChange;
    QList<Account> m_accounts;
    std::optional<QString> m_errorMessage;
};

} // namespace corvane
