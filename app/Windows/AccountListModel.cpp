/*
 * Shows the accounts of a store as a two-column table, reading from its own copy in m_accounts.
 * Edits go to the store through change(), which keeps an error's text, rereads the list and tells
 * the owner; the copy is replaced only by reload(). Changes made elsewhere arrive through a store
 * listener that queues the same reload(). Drags carry account ids and not row numbers, so a list
 * reset during a drag cannot make the drop move the wrong accounts.
 */
#include "Windows/AccountListModel.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QMimeData>
#include <QPalette>

#include <algorithm>

namespace corvane {

namespace {

constexpr int columns = 2;

} // namespace

AccountListModel::AccountListModel(AccountStore& store, std::function<std::optional<QString>(qsizetype)> hotkeyLabel,
                                   std::function<void()> onChange, QObject* parent)
    : QAbstractTableModel(parent), m_store(store), m_hotkeyLabel(std::move(hotkeyLabel)),
      m_onChange(std::move(onChange)), m_accounts(store.accounts()) {
    // Changes made elsewhere (the tray's delete, an import) show at once; read back on this thread, after the
    // change has finished.
    m_storeListener = m_store.addChangeListener(
        [this] { QMetaObject::invokeMethod(this, &AccountListModel::reload, Qt::QueuedConnection); });
}

AccountListModel::~AccountListModel() {
    // The listener captures this and must not outlive it. A reload() already queued is discarded
    // by Qt together with its receiver.
    m_store.removeChangeListener(m_storeListener);
}

std::optional<qsizetype> AccountListModel::indexOf(const QUuid& id) const {
    const auto it = std::find_if(m_accounts.cbegin(), m_accounts.cend(), [&](const Account& a) { return a.id == id; });
    if (it == m_accounts.cend())
        return std::nullopt;
    return it - m_accounts.cbegin();
}

std::optional<QString> AccountListModel::takeErrorMessage() {
    // Taking the message clears it, so one failure is reported once.
    return std::exchange(m_errorMessage, std::nullopt);
}

void AccountListModel::reload() {
    // A full reset makes views drop their selection and current index, so whoever needs these
    // afterwards must find the row again, for example with indexOf().
    beginResetModel();
    m_accounts = m_store.accounts();
    endResetModel();
}

// The reload and the callback follow a failure too, so the view shows what the store really holds.
// Only Error is caught; another exception passes through and skips both. A success does not clear
// an earlier message that nobody has taken.
bool AccountListModel::change(const std::function<void()>& operation) {
    bool succeeded = true;
    try {
        operation();
    } catch (const Error& error) {
        m_errorMessage = error.description();
        succeeded = false;
    }
    reload();
    if (m_onChange)
        m_onChange();
    return succeeded;
}

bool AccountListModel::move(const std::set<qsizetype>& fromOffsets, qsizetype toOffset) {
    QList<QUuid> ids;
    // The set is sorted, so the ids keep their list order; offsets outside the list are skipped.
    for (qsizetype row : fromOffsets) {
        if (row >= 0 && row < m_accounts.size())
            ids.append(m_accounts[row].id);
    }
    return moveAccounts(ids, toOffset);
}

bool AccountListModel::moveAccounts(const QList<QUuid>& ids, qsizetype toOffset) {
    // The first listed row at or after the destination that does not move itself.
    std::optional<QUuid> before;
    // The offset counts rows as they stand before the move. With A B C D, moving B to offset 3
    // makes D the account to go before; moving B and C to offset 2 skips C, which moves itself,
    // and also gives D. At offset 4 no row is left and before stays empty, meaning the end.
    for (qsizetype row = std::max<qsizetype>(toOffset, 0); row < m_accounts.size() && !before; ++row) {
        if (!ids.contains(m_accounts[row].id))
            before = m_accounts[row].id;
    }
    return change([&] { m_store.moveAccounts(ids, before); });
}

bool AccountListModel::remove(const QUuid& id) {
    return change([&] {
        // The store takes an id it no longer holds as done; whoever asked to delete that account
        // is told it was already gone.
        const QList<Account> current = m_store.accounts();
        // Asks the store and not m_accounts, which can lag behind while a reload() is queued.
        if (std::none_of(current.cbegin(), current.cend(), [&](const Account& a) { return a.id == id; }))
            throw AccountStoreError::notFound();
        m_store.remove(id);
    });
}

bool AccountListModel::rename(const QUuid& id, const QString& newName) {
    return change([&] { m_store.rename(id, newName); });
}

bool AccountListModel::updateURL(const QUuid& id, const QString& newURL) {
    return change([&] { m_store.updateURL(id, newURL); });
}

int AccountListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_accounts.size());
}

int AccountListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : columns;
}

QVariant AccountListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_accounts.size())
        return {};
    const Account& account = m_accounts[index.row()];
    if (role == idRole)
        return account.id;
    if (index.column() == nameColumn) {
        // The name as the user typed it: one line, and never read as markup.
        QString shown = account.name;
        // Works on a copy, so line breaks and tabs turn into spaces on screen while the stored
        // name keeps them.
        for (QChar& c : shown) {
            if (c.category() == QChar::Other_Control)
                c = u' ';
        }
        if (role == Qt::DisplayRole)
            return shown;
        // Qt may take tooltip text for rich text by its look. Explicit markup with an escaped name
        // settles this: a name like <b>x</b> appears literally, and pre keeps runs of spaces.
        if (role == Qt::ToolTipRole)
            return QStringLiteral("<p style='white-space:pre'>%1</p>").arg(shown.toHtmlEscaped());
        return {};
    }
    switch (role) {
    case Qt::DisplayRole: {
        // The label is asked for by row, so it belongs to the position: an account that moves
        // shows the label of its new row.
        const std::optional<QString> label = m_hotkeyLabel ? m_hotkeyLabel(index.row()) : std::nullopt;
        return label ? QVariant(*label) : QVariant();
    }
    case Qt::FontRole:
        return QFontDatabase::systemFont(QFontDatabase::FixedFont);
    case Qt::ForegroundRole:
        return QGuiApplication::palette().color(QPalette::PlaceholderText);
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    default:
        return {};
    }
}

Qt::ItemFlags AccountListModel::flags(const QModelIndex& index) const {
    // Rows take no drops on themselves, so a drop always lands between two of them.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren;
}

Qt::DropActions AccountListModel::supportedDragActions() const {
    return Qt::MoveAction;
}

Qt::DropActions AccountListModel::supportedDropActions() const {
    return Qt::MoveAction;
}

QStringList AccountListModel::mimeTypes() const {
    return {QString::fromLatin1(rowsMimeType)};
}

QMimeData* AccountListModel::mimeData(const QModelIndexList& indexes) const {
    // The view passes an index for each selected cell, so a row can come up once per column. The
    // set drops the repeats and restores list order: cells of rows 2 and 0 give 0, 2.
    std::set<qsizetype> rows;
    for (const QModelIndex& index : indexes) {
        if (index.isValid() && index.row() < m_accounts.size())
            rows.insert(index.row());
    }
    // Without data the view starts no drag.
    if (rows.empty())
        return nullptr;
    QStringList ids;
    for (qsizetype row : rows)
        ids.append(m_accounts[row].id.toString(QUuid::WithoutBraces));
    auto* data = new QMimeData;
    // The text of a UUID holds only hex digits and hyphens, so the comma separates cleanly and
    // Latin-1 loses nothing.
    data->setData(QString::fromLatin1(rowsMimeType), ids.join(QLatin1Char(',')).toLatin1());
    return data;
}

bool AccountListModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int /*column*/,
                                    const QModelIndex& parent) {
    if (action == Qt::IgnoreAction)
        return true;
    if (action != Qt::MoveAction || !data || parent.isValid() || !data->hasFormat(QString::fromLatin1(rowsMimeType)))
        return false;
    QList<QUuid> ids;
    for (const QByteArray& text : data->data(QString::fromLatin1(rowsMimeType)).split(',')) {
        const QUuid id = QUuid::fromString(QLatin1String(text));
        // One malformed or unknown id, such as an account deleted during the drag, refuses the
        // whole drop before anything has moved.
        if (id.isNull() || !indexOf(id))
            return false;
        ids.append(id);
    }
    // Below the last row the view passes -1: the end of the list.
    const qsizetype toOffset = row < 0 ? m_accounts.size() : std::min<qsizetype>(row, m_accounts.size());
    // The result is not passed on: if the store refuses the move, the text waits for
    // takeErrorMessage().
    moveAccounts(ids, toOffset);
    // The rows have moved already: nothing is left for the drag's source to remove.
    return true;
}

} // namespace corvane
