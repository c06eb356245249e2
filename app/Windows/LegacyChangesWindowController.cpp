/*
 * Shows the account changes made by an older version and lets the user import some of them,
 * dismiss them all or decide later. The view keeps the names of the ticked entries in a set and
 * reports the choice through callbacks; it changes no accounts itself. When there is nothing to
 * import, it offers a plain acknowledgement instead of a selection. The controller asks for the
 * changes each time it builds content, and wraps the callbacks so that the window closes first and
 * the actual work runs from the event loop.
 */
#include "Windows/LegacyChangesWindowController.h"

#include "DesktopServices.h"
#include "Windows/FormParts.h"

#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace corvane {

namespace {

// Plain text keeps account names that contain markup characters from being rendered as rich text.
QLabel* wrappingLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

LegacyChangesView::LegacyChangesView(DesktopServices& desktop, LegacyChanges changes,
                                     std::function<void(QSet<QString>)> onImport, std::function<void()> onAcknowledge,
                                     std::function<void()> onLater, QWidget* parent)
    : QWidget(parent), m_desktop(desktop), m_changes(std::move(changes)), m_onImport(std::move(onImport)),
      m_onAcknowledge(std::move(onAcknowledge)), m_onLater(std::move(onLater)) {
    // Everything starts out selected, in step with the boxes, which makeImportEntry() creates
    // ticked.
    for (const LegacyChanges::Import& change : std::as_const(m_changes.imports))
        m_selected.insert(change.name);

    setFixedWidth(520);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(12);
    column->setContentsMargins(20, 20, 20, 20);
    column->addWidget(formParts::headingLabel(tr("回退期间，旧版本改动过账号"), this));
    if (!m_changes.imports.isEmpty())
        buildImports(*column);
    if (!m_changes.removed.isEmpty()) {
        QLabel* removed = wrappingLabel(
            tr("以下账号在 0.1.x 里被删除了，但新版本里仍然保留。如果不再需要，可以在「管理」窗口里删除：%1")
                .arg(m_changes.removed.join(tr("、"))),
            this);
        removed->setObjectName(QStringLiteral("removed"));
        column->addWidget(removed);
    }
    // The button row comes last: m_import is set there, and toggled() uses it as soon as the user
    // can click a box.
    column->addWidget(makeButtonRow());
}

void LegacyChangesView::buildImports(QVBoxLayout& column) {
    QLabel* intro = wrappingLabel(tr("你回退到 Corvane 0.1.x 期间，它的数据文件 cv.secrets "
                                     "有以下改动。新版本不会自动同步这些改动，请选择要导入的账号。"),
                                  this);
    intro->setObjectName(QStringLiteral("intro"));
    column.addWidget(intro);

    auto* list = new QWidget(this);
    list->setObjectName(QStringLiteral("imports"));
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(8);
    for (const LegacyChanges::Import& change : std::as_const(m_changes.imports))
        rows->addLayout(makeImportEntry(change, list));

    // From scrollingImports entries on, the list sits in an area of fixed height, so a long list
    // can't stretch the window. Below that it goes straight into the column at its natural height.
    if (m_changes.imports.size() >= scrollingImports) {
        auto* scroll = new QScrollArea(this);
        scroll->setObjectName(QStringLiteral("importScroll"));
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        scroll->setFixedHeight(300);
        // The scroll area takes over ownership of the list from the view.
        scroll->setWidget(list);
        column.addWidget(scroll);
    } else {
        column.addWidget(list);
    }

    // One renamed entry is enough for the note, since the user then has two accounts to compare
    // after the import.
    const bool renamed = std::any_of(m_changes.imports.cbegin(), m_changes.imports.cend(),
                                     [](const LegacyChanges::Import& i) { return i.importName != i.name; });
    if (renamed) {
        QLabel* note = formParts::secondaryLabel(
            tr("导入后，请确认原来的账号和带「(0.1.x)」的账号哪个能生成正确的验证码，再删掉另一个。"), 12.0 / 13.0,
            this);
        note->setObjectName(QStringLiteral("renameNote"));
        column.addWidget(note);
    }
}

QLayout* LegacyChangesView::makeImportEntry(const LegacyChanges::Import& change, QWidget* list) {
    auto* entry = new QVBoxLayout;
    entry->setSpacing(2);
    // The name as it is: an ampersand would otherwise become a keyboard mnemonic.
    QString label = change.name;
    // A name such as "A&B" becomes the label "A&&B", which the box draws as "A&B". The replacement
    // works on the copy, so change.name stays usable as the key.
    auto* box = new QCheckBox(label.replace(QLatin1Char('&'), QLatin1String("&&")), list);
    box->setObjectName(QStringLiteral("entry"));
    // Holds the unescaped name, because the box's text may have doubled ampersands.
    box->setProperty("entryName", change.name);
    // Ticked before the signal is connected: otherwise toggled() would run here, before
    // makeButtonRow() has set m_import.
    box->setChecked(true);
    // The name is captured by value and is the key in m_selected, so entries need distinct names
    // to be ticked independently.
    connect(box, &QCheckBox::toggled, this, [this, name = change.name](bool checked) { toggled(name, checked); });
    entry->addWidget(box);
    QString caption = change.kind == LegacyChanges::Import::Kind::added ? tr("0.1.x 里新增") : tr("0.1.x 里改过 URL");
    // An entry "Mail" with the import name "Mail (0.1.x)" gets both parts, its kind and the new
    // name. The outer arg() fills both places in one pass, so a "%1" inside a name isn't replaced
    // again.
    if (change.importName != change.name)
        caption = tr("%1，%2").arg(caption, tr("将导入为「%1」，不会覆盖同名的现有账号").arg(change.importName));
    QLabel* captionLabel = formParts::secondaryLabel(caption, 10.0 / 13.0, list);
    captionLabel->setObjectName(QStringLiteral("caption"));
    // Under the box's text, not under its indicator.
    const int indent = box->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, box) +
                       box->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, box);
    captionLabel->setContentsMargins(indent, 0, 0, 0);
    entry->addWidget(captionLabel);
    return entry;
}

// "稍后" is the reject button in both forms, so Escape postpones the decision. The accept button,
// and with it Return, is the acknowledgement or the import. "忽略" goes in as an extra button at the
// left and is never the default.
QWidget* LegacyChangesView::makeButtonRow() {
    QPushButton* later = formParts::button(tr("稍后"), QStringLiteral("later"), this);
    connect(later, &QPushButton::clicked, this, [this] { m_onLater(); });
    if (m_changes.imports.isEmpty()) {
        QPushButton* acknowledge = formParts::button(tr("知道了"), QStringLiteral("acknowledge"), this);
        connect(acknowledge, &QPushButton::clicked, this, [this] { m_onAcknowledge(); });
        return formParts::buttonRow(this, later, acknowledge);
    }
    QPushButton* ignore = formParts::button(tr("忽略这些改动"), QStringLiteral("ignore"), this);
    connect(ignore, &QPushButton::clicked, this, &LegacyChangesView::confirmIgnore);
    m_import = formParts::button(tr("导入所选"), QStringLiteral("import"), this);
    // toggled() disables the button when nothing is ticked; the check here also keeps an empty set
    // from reaching m_onImport.
    connect(m_import, &QPushButton::clicked, this, [this] {
        if (!m_selected.isEmpty())
            m_onImport(m_selected);
    });
    return formParts::buttonRow(this, later, m_import, {ignore});
}

void LegacyChangesView::toggled(const QString& name, bool checked) {
    if (checked)
        m_selected.insert(name);
    else
        m_selected.remove(name);
    m_import->setEnabled(!m_selected.isEmpty());
}

// Runs the same callback as the acknowledge button, but only after a confirmation. Cancelling
// leaves the window open with the selection unchanged.
void LegacyChangesView::confirmIgnore() {
    Alert confirmation;
    confirmation.style = AlertStyle::warning;
    confirmation.message = tr("忽略这些改动？");
    confirmation.informative =
        tr("以后不会再提示这些改动。它们仍保存在 cv.secrets 里，但运行 cleanup.sh 清理之后就无法再导入了。");
    // The order matters: the result is compared with firstButton, so the confirming button has to
    // stay first.
    confirmation.buttons = {tr("忽略"), tr("取消")};
    if (m_desktop.runAlert(confirmation).button == firstButton)
        m_onAcknowledge();
}

LegacyChangesWindowController::LegacyChangesWindowController(DesktopServices& desktop,
                                                             std::function<std::optional<LegacyChanges>()> changes,
                                                             std::function<void(QSet<QString>)> onImport,
                                                             std::function<void()> onAcknowledge, QObject* parent)
    : HostedWindowController(desktop, parent), m_changes(std::move(changes)), m_onImport(std::move(onImport)),
      m_onAcknowledge(std::move(onAcknowledge)) {}

QString LegacyChangesWindowController::title() const {
    return tr("旧版本的改动");
}

// Null while no window exists, and also when makeContent() had no changes and returned a blank
// widget.
LegacyChangesView* LegacyChangesWindowController::view() const {
    return window() ? window()->findChild<LegacyChangesView*>() : nullptr;
}

// Called by present() only when no window exists, so the changes are read afresh for each new
// window, and a window already open keeps the ones it was built with.
QWidget* LegacyChangesWindowController::makeContent(std::function<void()> close) {
    std::optional<LegacyChanges> changes = m_changes ? m_changes() : std::nullopt;
    // present() adds the result to a layout, so it gets an empty widget here and not null.
    if (!changes)
        return new QWidget;
    // The view's callbacks hold the controller weakly, so a click after its destruction finds
    // null.
    QPointer<LegacyChangesWindowController> controller(this);
    // The last argument is close itself: postponing just closes the window and runs neither the
    // import nor the acknowledgement.
    return new LegacyChangesView(
        desktop(), std::move(*changes),
        // The work and its alerts run once the click has finished: the closed window may go away meanwhile.
        [controller, close](QSet<QString> names) {
            // Closing first queues the window's release ahead of the import. The names travel by
            // value, so they don't depend on the view's set. The controller is the context of the
            // queued call, and Qt drops the call if the controller is destroyed before it runs,
            // which is why the inner function doesn't check the pointer again.
            close();
            if (controller)
                QMetaObject::invokeMethod(
                    controller,
                    [controller, names = std::move(names)]() mutable {
                        if (controller->m_onImport)
                            controller->m_onImport(std::move(names));
                    },
                    Qt::QueuedConnection);
        },
        [controller, close] {
            // Same order as for the import. Both the acknowledge button and a confirmed ignore
            // arrive here.
            close();
            if (controller)
                QMetaObject::invokeMethod(
                    controller,
                    [controller] {
                        // The controller accepts an empty callback; the window then closes and
                        // nothing more happens.
                        if (controller->m_onAcknowledge)
                            controller->m_onAcknowledge();
                    },
                    Qt::QueuedConnection);
        },
        close);
}

} // namespace corvane
