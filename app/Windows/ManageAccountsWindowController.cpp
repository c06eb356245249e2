/*
 * Shows the accounts as a list and turns buttons, double clicks, menu commands and drags into
 * changes of the list model. The selection is kept as an account id rather than a row, and actions
 * look the id up again before they use it, so it survives reloads of the model. When the model
 * reports a change, the caller's onChange runs first and a look for an error message is queued
 * behind it. That message waits in the model while a sheet is open and is shown once the sheet has
 * finished. The controller builds this view and gives it callbacks that do nothing once the
 * controller is gone.
 */
#include "Windows/ManageAccountsWindowController.h"

#include "DesktopServices.h"
#include "Windows/FormParts.h"
#include "Windows/QRCodeWindowController.h"

#include <QAbstractTextDocumentLayout>
#include <QFontDatabase>
#include <QGuiApplication>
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

ManageAccountsView::ManageAccountsView(DesktopServices& desktop, AccountStore& store,
                                       std::function<std::optional<QString>(qsizetype)> hotkeyLabel,
                                       std::function<void()> onChange, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), m_desktop(desktop), m_onClose(std::move(onClose)) {
    // The positions' keys are worth a word only where some key is registered.
    bool anyHotkey = false;
    // Asks for positions 0 to 9 and stops at the first that has a key. An empty hotkeyLabel skips
    // the loop, since calling it would throw. This has to come before the function is moved into
    // the model below.
    for (qsizetype at = 0; at < 10 && hotkeyLabel && !anyHotkey; ++at)
        anyHotkey = hotkeyLabel(at).has_value();
    m_model = new AccountListModel(
        store, std::move(hotkeyLabel),
        [this, onChange = std::move(onChange)] {
            // An empty onChange skips only the caller's part; the error check is queued either
            // way.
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
    QLabel* hint = formParts::secondaryLabel(
        anyHotkey ? tr("拖动可调整顺序，前 10 条依次对应全局快捷键 0–9。双击可重命名，右键有更多操作。")
                  : tr("拖动可调整顺序。双击可重命名，右键有更多操作。"),
        12.0 / 13.0, this);
    hint->setObjectName(QStringLiteral("hint"));
    column->addWidget(hint);
    column->addWidget(makeList(), 1);
    column->addWidget(makeButtonRow());

    // updateButtons dereferences the buttons and reads the model, so it can run only after
    // makeButtonRow; the focus proxy likewise needs the list that makeList created.
    updateButtons();
    setFocusProxy(m_list);
}

QWidget* ManageAccountsView::makeList() {
    m_list = new QTreeView(this);
    m_list->setObjectName(QStringLiteral("accounts"));
    m_list->setModel(m_model);
    m_list->setHeaderHidden(true);
    m_list->setRootIsDecorated(false);
    m_list->setItemsExpandable(false);
    m_list->setUniformRowHeights(true);
    m_list->setAllColumnsShowFocus(true);
    // Renaming goes through the sheet, so a double click must not open an in-place editor as well.
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setDragDropMode(QAbstractItemView::InternalMove);
    m_list->setDefaultDropAction(Qt::MoveAction);
    // Without overwrite mode a drop inserts between rows instead of replacing the row it lands on.
    m_list->setDragDropOverwriteMode(false);
    m_list->setDropIndicatorShown(true);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->setMinimumHeight(320);
    // A tree's header stretches its last column by default; with that off, the spare width goes to
    // the name column.
    m_list->header()->setStretchLastSection(false);
    m_list->header()->setSectionResizeMode(AccountListModel::nameColumn, QHeaderView::Stretch);
    m_list->header()->setSectionResizeMode(AccountListModel::hotkeyColumn, QHeaderView::ResizeToContents);

    // setModel gives the list a new selection model, so this connection has to come after it.
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ManageAccountsView::selectionChanged);
    // The list connected its own reset handler in setModel, and slots run in the order they were
    // connected. It has therefore dropped its old rows before restoreSelection picks one again.
    connect(m_model, &QAbstractItemModel::modelReset, this, &ManageAccountsView::restoreSelection);
    connect(m_list, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid())
            edit(EditFieldSheet::Field::name, index.data(AccountListModel::idRole).toUuid());
    });
    // A scroll area reports this position in viewport coordinates, so it is mapped through the
    // viewport and not the list. popup returns at once, and the menu deletes itself when it
    // closes.
    connect(m_list, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        if (QMenu* menu = makeContextMenu(pos))
            menu->popup(m_list->viewport()->mapToGlobal(pos));
    });
    return m_list;
}

QWidget* ManageAccountsView::makeButtonRow() {
    m_rename = formParts::button(tr("重命名…"), QStringLiteral("rename"), this);
    m_changeURL = formParts::button(tr("修改 URL…"), QStringLiteral("changeURL"), this);
    m_delete = formParts::button(tr("删除…"), QStringLiteral("delete"), this);
    m_showQRCode = formParts::button(tr("显示二维码…"), QStringLiteral("showQRCode"), this);
    // The buttons show only an icon, from the theme or else from the widget style, so the help
    // text also serves as tooltip and accessible name.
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
    m_down = arrowButton(QStringLiteral("moveDown"), "go-down", QStyle::SP_ArrowDown, tr("下移"));
    QPushButton* done = formParts::button(tr("完成"), QStringLiteral("done"), this);

    // Makes a slot that reads m_selection when the button is clicked, not when it is connected;
    // only the field is fixed here.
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
    connect(m_showQRCode, &QPushButton::clicked, this, [this] {
        if (m_selection)
            showQRCode(*m_selection);
    });
    connect(m_up, &QToolButton::clicked, this, [this] { moveSelection(-1); });
    connect(m_down, &QToolButton::clicked, this, [this] { moveSelection(+1); });
    // m_onClose is called without a check, so the view has to be built with a callable one.
    connect(done, &QPushButton::clicked, this, [this] { m_onClose(); });
    return formParts::buttonRow(this, nullptr, done, {m_rename, m_changeURL, m_delete, m_showQRCode, m_up, m_down});
}

std::optional<qsizetype> ManageAccountsView::selectedIndex() const {
    if (!m_selection)
        return std::nullopt;
    return m_model->indexOf(*m_selection);
}

// Follows the user's choice into m_selection. A model reset clears the selection without emitting
// this signal, so the id is still there when restoreSelection needs it. In single selection mode
// the first row is the whole selection.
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

// Finds the remembered account after a reload. If the account at position 2 was moved to 3, its id
// is unchanged, indexOf gives 3 and row 3 is selected. If it was deleted there is no index, and
// the selection is dropped.
void ManageAccountsView::restoreSelection() {
    // A reload forgets the selected row; the selection belongs to the account, wherever it went.
    const std::optional<qsizetype> index = selectedIndex();
    // The calls below emit selectionChanged while they run; the flag keeps that slot from
    // rewriting m_selection, which is already settled here.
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
    // selectionChanged returned early above, so the buttons are refreshed here. This matters even
    // when the same account stays selected, because a move can change which arrows apply.
    updateButtons();
}

// With three accounts, index 0 allows only down (0 < 2), index 1 both arrows, and index 2 only up.
// Without a selected account, everything here is disabled.
void ManageAccountsView::updateButtons() {
    const std::optional<qsizetype> index = selectedIndex();
    m_rename->setEnabled(index.has_value());
    m_changeURL->setEnabled(index.has_value());
    m_delete->setEnabled(index.has_value());
    m_showQRCode->setEnabled(index.has_value());
    m_up->setEnabled(index && *index > 0);
    m_down->setEnabled(index && *index < m_model->accounts().size() - 1);
}

// The commands act on the row under the pointer, whose id they capture by value, and do not
// consult m_selection.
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
        // The timer has the view as its context, so a command still waiting is dropped if the view
        // is destroyed. An account that has gone by then is ignored, as each command's method
        // looks the id up first.
        QAction* action = menu->addAction(title);
        connect(action, &QAction::triggered, this, [this, run = std::move(run)] { QTimer::singleShot(0, this, run); });
    };
    command(tr("重命名…"), [this, id] { edit(EditFieldSheet::Field::name, id); });
    command(tr("修改 URL…"), [this, id] { edit(EditFieldSheet::Field::url, id); });
    command(tr("显示二维码…"), [this, id] { showQRCode(id); });
    menu->addSeparator();
    command(tr("删除…"), [this, id] { confirmDelete(id); });
    return menu;
}

// Only one sheet is open at a time: a call while one is up, or for an id no longer listed, does
// nothing.
void ManageAccountsView::edit(EditFieldSheet::Field field, const QUuid& id) {
    const std::optional<qsizetype> index = m_model->indexOf(id);
    if (m_sheet || !index)
        return;
    auto* sheet = new EditFieldSheet(field, m_model->accounts()[*index], *m_model, this);
    m_sheet = sheet;
    // m_sheet has to be cleared before the queued showError runs, as that returns while a sheet is
    // set. The sheet is still emitting its signal here, hence deleteLater instead of delete.
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        if (m_sheet == sheet)
            m_sheet = nullptr;
        sheet->deleteLater();
        QMetaObject::invokeMethod(this, &ManageAccountsView::showError, Qt::QueuedConnection);
    });
    // open returns at once, so the outcome is handled in the finished slot above.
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
    // The answer is compared with firstButton, so the deleting choice must stay first in this
    // list; swapping the two would make cancelling delete the account.
    confirmation.buttons = {tr("删除"), tr("取消")};
    if (m_desktop.runAlert(confirmation).button == firstButton)
        m_model->remove(id);
}

void ManageAccountsView::moveSelection(int delta) {
    const std::optional<qsizetype> index = selectedIndex();
    if (!index)
        return;
    // The arrows are disabled at the ends, but this method is public, so the range is checked here
    // too.
    const qsizetype target = *index + delta;
    if (target < 0 || target >= m_model->accounts().size())
        return;
    // The destination is a gap between rows, counted before the row is taken out. Moving index 2
    // down gives target 3 and passes 4, the gap behind row 3; passing 3 would name the gap right
    // behind the row itself and leave it in place. Moving up passes target 1 as it is.
    m_model->move({*index}, delta > 0 ? target + 1 : target);
}

void ManageAccountsView::showQRCode(const QUuid& id) {
    const std::optional<qsizetype> index = m_model->indexOf(id);
    if (!index)
        return;
    const Account& account = m_model->accounts()[*index];
    // One code on the screen at a time: another account's replaces it.
    delete m_qrCodeWindow;
    // The member is a QPointer, so if the earlier controller was already destroyed, the delete
    // above acts on null and does nothing.
    m_qrCodeWindow =
        new QRCodeWindowController(m_desktop, account.name, account.url.trimmed(), QRCodeView::defaultTimeout, this);
    m_qrCodeWindow->present();
}

// While a sheet is open the message is left in the model, not taken, and the sheet's finished slot
// queues this again. One change may queue several looks; the first takes the message and the rest
// return.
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

// The wrappers are never empty, so the view's own checks for an empty function pass. A missing
// m_hotkeyLabel shows up instead as no key for each position, which makes the view choose the hint
// without hot keys.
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
