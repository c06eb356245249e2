#include "Windows/ManageAccountsWindowController.h"

#include "DesktopServices.h"
#include "Windows/FormParts.h"

#include <QAbstractTextDocumentLayout>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

namespace corvane {

namespace {

constexpr int columns = 2;

// A note beside the form: a step smaller than its text and in the secondary colour.
QLabel* secondaryLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    label->setPalette(palette);
    QFont font = label->font();
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * 12.0 / 13.0);
    label->setFont(font);
    return label;
}

QLabel* headingLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("heading"));
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

// The URL field: it wraps a long URL over as many lines as it needs (up to a limit) instead of
// scrolling sideways, and Return saves rather than starting a line.
class GrowingTextField : public QPlainTextEdit {
public:
    explicit GrowingTextField(QWidget* parent) : QPlainTextEdit(parent) {
        setLineWrapMode(QPlainTextEdit::WidgetWidth);
        setWordWrapMode(QTextOption::WrapAnywhere);
        setTabChangesFocus(true);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
                [this] { fitHeight(); });
        fitHeight();
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            // Left to the sheet, whose default button saves.
            event->ignore();
            return;
        }
        QPlainTextEdit::keyPressEvent(event);
    }

private:
    void fitHeight() {
        constexpr int maximumLines = 8;
        // The plain-text layout measures the document in lines.
        const int lines = std::clamp(int(document()->documentLayout()->documentSize().height()), 1, maximumLines);
        const QMargins margins = contentsMargins();
        setFixedHeight(lines * fontMetrics().lineSpacing() + int(2 * document()->documentMargin()) + margins.top() +
                       margins.bottom());
    }
};

} // namespace

AccountListModel::AccountListModel(AccountStore& store, std::function<std::optional<QString>(qsizetype)> hotkeyLabel,
                                   std::function<void()> onChange, QObject* parent)
    : QAbstractTableModel(parent), m_store(store), m_hotkeyLabel(std::move(hotkeyLabel)),
      m_onChange(std::move(onChange)), m_accounts(store.accounts()) {}

std::optional<qsizetype> AccountListModel::indexOf(const QUuid& id) const {
    const auto it = std::find_if(m_accounts.cbegin(), m_accounts.cend(), [&](const Account& a) { return a.id == id; });
    if (it == m_accounts.cend())
        return std::nullopt;
    return it - m_accounts.cbegin();
}

std::optional<QString> AccountListModel::takeErrorMessage() {
    return std::exchange(m_errorMessage, std::nullopt);
}

void AccountListModel::reload() {
    beginResetModel();
    m_accounts = m_store.accounts();
    endResetModel();
}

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
    return change([&] { m_store.move(fromOffsets, toOffset); });
}

bool AccountListModel::remove(const QUuid& id) {
    return change([&] {
        // The store takes an id it no longer holds as done; whoever asked to delete that account
        // is told it was already gone.
        const QList<Account> current = m_store.accounts();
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
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
            return account.name;
        return {};
    }
    switch (role) {
    case Qt::DisplayRole: {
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
    std::set<qsizetype> rows;
    for (const QModelIndex& index : indexes) {
        if (index.isValid() && index.row() < m_accounts.size())
            rows.insert(index.row());
    }
    if (rows.empty())
        return nullptr;
    QStringList numbers;
    for (qsizetype row : rows)
        numbers.append(QString::number(row));
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(rowsMimeType), numbers.join(QLatin1Char(',')).toLatin1());
    return data;
}

bool AccountListModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int /*column*/,
                                    const QModelIndex& parent) {
    if (action == Qt::IgnoreAction)
        return true;
    if (action != Qt::MoveAction || !data || parent.isValid() || !data->hasFormat(QString::fromLatin1(rowsMimeType)))
        return false;
    std::set<qsizetype> rows;
    const QList<QByteArray> numbers = data->data(QString::fromLatin1(rowsMimeType)).split(',');
    for (const QByteArray& number : numbers) {
        bool ok = false;
        const qsizetype value = number.toLongLong(&ok);
        if (!ok || value < 0 || value >= m_accounts.size())
            return false;
        rows.insert(value);
    }
    // Below the last row the view passes -1: the end of the list.
    const qsizetype toOffset = row < 0 ? m_accounts.size() : std::min<qsizetype>(row, m_accounts.size());
    move(rows, toOffset);
    // The rows have moved already: nothing is left for the drag's source to remove.
    return true;
}

EditFieldSheet::EditFieldSheet(Field field, const Account& account, AccountListModel& model, QWidget* parent)
    : QDialog(parent), m_field(field), m_accountId(account.id), m_model(model) {
    setObjectName(QStringLiteral("editSheet"));
    setWindowModality(Qt::WindowModal);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(12);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSizeConstraint(QLayout::SetFixedSize);

    if (field == Field::name) {
        const QString heading = tr("重命名");
        setWindowTitle(heading);
        column->addWidget(headingLabel(heading, this));
        const QString label = tr("标识");
        m_name = new QLineEdit(account.name, this);
        m_name->setObjectName(QStringLiteral("text"));
        m_name->setPlaceholderText(label);
        m_name->setAccessibleName(label);
        m_name->setFixedWidth(360);
        m_name->selectAll();
        column->addWidget(m_name);
        setFocusProxy(m_name);
    } else {
        const QString heading = tr("修改 OTPAuth URL");
        setWindowTitle(heading);
        column->addWidget(headingLabel(heading, this));
        QLabel* note = secondaryLabel(tr("仅在服务端重新绑定 MFA 后需要修改。"), this);
        note->setObjectName(QStringLiteral("note"));
        column->addWidget(note);
        m_url = new GrowingTextField(this);
        m_url->setObjectName(QStringLiteral("text"));
        m_url->setPlaceholderText(QStringLiteral("otpauth://totp/..."));
        m_url->setAccessibleName(QStringLiteral("OTPAuth URL"));
        m_url->setFixedWidth(520);
        m_url->setPlainText(account.url);
        column->addWidget(m_url);
        setFocusProxy(m_url);
    }

    m_error = formParts::errorLabel(this);
    column->addWidget(m_error);

    auto* row = new QHBoxLayout;
    row->addStretch();
    QPushButton* cancel = formParts::button(tr("取消"), QStringLiteral("cancel"), this);
    row->addWidget(cancel);
    QPushButton* saveButton = formParts::button(tr("保存"), QStringLiteral("save"), this);
    saveButton->setDefault(true);
    row->addWidget(saveButton);
    column->addLayout(row);

    // Escape ends in reject() through the dialog's own key handling; Return reaches the default button.
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(saveButton, &QPushButton::clicked, this, &EditFieldSheet::save);
}

QString EditFieldSheet::text() const {
    return m_name ? m_name->text() : m_url->toPlainText();
}

void EditFieldSheet::setError(const std::optional<QString>& error) {
    m_error->setText(error.value_or(QString()));
    m_error->setVisible(error.has_value());
}

void EditFieldSheet::save() {
    const bool saved =
        m_field == Field::name ? m_model.rename(m_accountId, text()) : m_model.updateURL(m_accountId, text());
    if (saved) {
        accept();
        return;
    }
    // The message belongs to this sheet, not to the window's alert.
    setError(m_model.takeErrorMessage());
}

ManageAccountsView::ManageAccountsView(DesktopServices& desktop, AccountStore& store,
                                       std::function<std::optional<QString>(qsizetype)> hotkeyLabel,
                                       std::function<void()> onChange, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), m_desktop(desktop), m_onClose(std::move(onClose)) {
    m_model = new AccountListModel(
        store, std::move(hotkeyLabel),
        [this, onChange = std::move(onChange)] {
            if (onChange)
                onChange();
            // Shown once the change has finished, which for a drop is after the drag has ended.
            QMetaObject::invokeMethod(this, &ManageAccountsView::showError, Qt::QueuedConnection);
        },
        this);

    setMinimumWidth(520);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(10);
    column->setContentsMargins(20, 20, 20, 20);

    QLabel* hint =
        secondaryLabel(tr("拖动可调整顺序，前 10 条依次对应全局快捷键 0–9。双击可重命名，右键有更多操作。"), this);
    hint->setObjectName(QStringLiteral("hint"));
    column->addWidget(hint);

    m_list = new QTreeView(this);
    m_list->setObjectName(QStringLiteral("accounts"));
    m_list->setModel(m_model);
    m_list->setHeaderHidden(true);
    m_list->setRootIsDecorated(false);
    m_list->setItemsExpandable(false);
    m_list->setUniformRowHeights(true);
    m_list->setAllColumnsShowFocus(true);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setDragDropMode(QAbstractItemView::InternalMove);
    m_list->setDefaultDropAction(Qt::MoveAction);
    m_list->setDragDropOverwriteMode(false);
    m_list->setDropIndicatorShown(true);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->setMinimumHeight(320);
    m_list->header()->setStretchLastSection(false);
    m_list->header()->setSectionResizeMode(AccountListModel::nameColumn, QHeaderView::Stretch);
    m_list->header()->setSectionResizeMode(AccountListModel::hotkeyColumn, QHeaderView::ResizeToContents);
    column->addWidget(m_list, 1);

    auto* row = new QHBoxLayout;
    m_rename = formParts::button(tr("重命名…"), QStringLiteral("rename"), this);
    row->addWidget(m_rename);
    m_changeURL = formParts::button(tr("修改 URL…"), QStringLiteral("changeURL"), this);
    row->addWidget(m_changeURL);
    m_delete = formParts::button(tr("删除…"), QStringLiteral("delete"), this);
    row->addWidget(m_delete);
    auto arrowButton = [this](const QString& objectName, const char* iconName, QStyle::StandardPixmap fallback,
                              const QString& help) {
        auto* button = new QToolButton(this);
        button->setObjectName(objectName);
        button->setIcon(QIcon::fromTheme(QLatin1String(iconName), style()->standardIcon(fallback)));
        button->setText(help);
        button->setToolTip(help);
        button->setAccessibleName(help);
        return button;
    };
    m_up = arrowButton(QStringLiteral("moveUp"), "go-up", QStyle::SP_ArrowUp, tr("上移"));
    row->addWidget(m_up);
    m_down = arrowButton(QStringLiteral("moveDown"), "go-down", QStyle::SP_ArrowDown, tr("下移"));
    row->addWidget(m_down);
    row->addStretch();
    QPushButton* done = formParts::button(tr("完成"), QStringLiteral("done"), this);
    done->setDefault(true);
    row->addWidget(done);
    column->addLayout(row);

    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ManageAccountsView::selectionChanged);
    connect(m_model, &QAbstractItemModel::modelReset, this, &ManageAccountsView::restoreSelection);
    connect(m_list, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid())
            edit(EditFieldSheet::Field::name, index.data(AccountListModel::idRole).toUuid());
    });
    connect(m_list, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        if (QMenu* menu = makeContextMenu(pos))
            menu->popup(m_list->viewport()->mapToGlobal(pos));
    });
    auto selected = [this](EditFieldSheet::Field field) {
        return [this, field] {
            if (m_selection)
                edit(field, *m_selection);
        };
    };
    connect(m_rename, &QPushButton::clicked, this, selected(EditFieldSheet::Field::name));
    connect(m_changeURL, &QPushButton::clicked, this, selected(EditFieldSheet::Field::url));
    connect(m_delete, &QPushButton::clicked, this, [this] {
        if (m_selection)
            confirmDelete(*m_selection);
    });
    connect(m_up, &QToolButton::clicked, this, [this] { moveSelection(-1); });
    connect(m_down, &QToolButton::clicked, this, [this] { moveSelection(+1); });
    connect(done, &QPushButton::clicked, this, [this] { m_onClose(); });

    updateButtons();
    setFocusProxy(m_list);
}

std::optional<qsizetype> ManageAccountsView::selectedIndex() const {
    if (!m_selection)
        return std::nullopt;
    return m_model->indexOf(*m_selection);
}

void ManageAccountsView::selectionChanged() {
    if (m_restoringSelection)
        return;
    const QModelIndexList rows = m_list->selectionModel()->selectedRows();
    if (rows.isEmpty())
        m_selection.reset();
    else
        m_selection = rows.first().data(AccountListModel::idRole).toUuid();
    updateButtons();
}

void ManageAccountsView::restoreSelection() {
    // A reload forgets the selected row; the selection belongs to the account, wherever it went.
    const std::optional<qsizetype> index = selectedIndex();
    m_restoringSelection = true;
    if (index) {
        const QModelIndex row = m_model->index(int(*index), AccountListModel::nameColumn);
        m_list->selectionModel()->setCurrentIndex(row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        m_list->scrollTo(row);
    } else {
        m_selection.reset();
        m_list->selectionModel()->clearSelection();
    }
    m_restoringSelection = false;
    updateButtons();
}

void ManageAccountsView::updateButtons() {
    const std::optional<qsizetype> index = selectedIndex();
    m_rename->setEnabled(index.has_value());
    m_changeURL->setEnabled(index.has_value());
    m_delete->setEnabled(index.has_value());
    m_up->setEnabled(index && *index > 0);
    m_down->setEnabled(index && *index < m_model->accounts().size() - 1);
}

QMenu* ManageAccountsView::makeContextMenu(const QPoint& pos) {
    const QModelIndex index = m_list->indexAt(pos);
    if (!index.isValid())
        return nullptr;
    const QUuid id = index.data(AccountListModel::idRole).toUuid();
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("contextMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Like the menu bar's commands, each runs once the menu has gone.
    auto command = [this, menu](const QString& title, std::function<void()> run) {
        QAction* action = menu->addAction(title);
        connect(action, &QAction::triggered, this, [this, run = std::move(run)] { QTimer::singleShot(0, this, run); });
    };
    command(tr("重命名…"), [this, id] { edit(EditFieldSheet::Field::name, id); });
    command(tr("修改 URL…"), [this, id] { edit(EditFieldSheet::Field::url, id); });
    menu->addSeparator();
    command(tr("删除…"), [this, id] { confirmDelete(id); });
    return menu;
}

void ManageAccountsView::edit(EditFieldSheet::Field field, const QUuid& id) {
    const std::optional<qsizetype> index = m_model->indexOf(id);
    if (m_sheet || !index)
        return;
    auto* sheet = new EditFieldSheet(field, m_model->accounts()[*index], *m_model, this);
    m_sheet = sheet;
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        if (m_sheet == sheet)
            m_sheet = nullptr;
        sheet->deleteLater();
        QMetaObject::invokeMethod(this, &ManageAccountsView::showError, Qt::QueuedConnection);
    });
    sheet->open();
}

void ManageAccountsView::confirmDelete(const QUuid& id) {
    const std::optional<qsizetype> index = m_model->indexOf(id);
    if (!index)
        return;
    Alert confirmation;
    confirmation.style = AlertStyle::warning;
    confirmation.message = tr("删除「%1」？").arg(m_model->accounts()[*index].name);
    confirmation.informative = tr("删除后无法恢复，建议先导出备份。");
    confirmation.buttons = {tr("删除"), tr("取消")};
    if (m_desktop.runAlert(confirmation).button == firstButton)
        m_model->remove(id);
}

void ManageAccountsView::moveSelection(int delta) {
    const std::optional<qsizetype> index = selectedIndex();
    if (!index)
        return;
    const qsizetype target = *index + delta;
    if (target < 0 || target >= m_model->accounts().size())
        return;
    m_model->move({*index}, delta > 0 ? target + 1 : target);
}

void ManageAccountsView::showError() {
    if (m_sheet)
        return;
    // Taken before the alert runs, so a second look while it is open finds nothing to show again.
    const std::optional<QString> message = m_model->takeErrorMessage();
    if (!message)
        return;
    Alert alert;
    alert.style = AlertStyle::warning;
    alert.message = tr("出错了");
    alert.informative = *message;
    alert.buttons = {tr("好")};
    m_desktop.runAlert(alert);
}

ManageAccountsWindowController::ManageAccountsWindowController(
    DesktopServices& desktop, AccountStore& store, std::function<std::optional<QString>(qsizetype)> hotkeyLabel,
    std::function<void()> onChange, QObject* parent)
    : HostedWindowController(desktop, parent), m_store(store), m_hotkeyLabel(std::move(hotkeyLabel)),
      m_onChange(std::move(onChange)) {}

QString ManageAccountsWindowController::title() const {
    return tr("管理认证");
}

bool ManageAccountsWindowController::resizable() const {
    return true;
}

ManageAccountsView* ManageAccountsWindowController::view() const {
    return window() ? window()->findChild<ManageAccountsView*>() : nullptr;
}

QWidget* ManageAccountsWindowController::makeContent(std::function<void()> close) {
    QPointer<ManageAccountsWindowController> controller(this);
    return new ManageAccountsView(
        desktop(), m_store,
        [controller](qsizetype at) -> std::optional<QString> {
            if (controller && controller->m_hotkeyLabel)
                return controller->m_hotkeyLabel(at);
            return std::nullopt;
        },
        [controller] {
            if (controller && controller->m_onChange)
                controller->m_onChange();
        },
        std::move(close));
}

} // namespace corvane
