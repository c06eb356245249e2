/*
 * Shows an import session in a window and carries out the import when the user confirms it.
 * Pastes, drops, chosen files, scans and row edits go to the model; its changed signal then brings
 * the view back to refresh, which redraws messages, batch lines, rows and the import button from
 * the model's state. Rows are kept from one refresh to the next and tied to their candidate by id.
 * On import the controller asks the model to store the entries, closes the window, tells its owner
 * and finally shows the result in an alert.
 */
#include "Windows/AuthenticatorImportWindowController.h"

#include "DesktopServices.h"
#include "Windows/FormParts.h"
#include "formats/BackupFiles.h"

#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

namespace corvane {

namespace {

const QColor red(0xD7, 0x26, 0x26);
const QColor orange(0xD9, 0x6A, 0x00);

QColor secondaryColour(const QWidget& widget) {
    return widget.palette().color(QPalette::PlaceholderText);
}

void setTextColour(QLabel& label, const QColor& colour) {
    // Fixed: on a list's background the role would otherwise be the list's text colour.
    label.setForegroundRole(QPalette::WindowText);
    // A label's palette is changed as a whole copy and set back, since palette() gives read-only
    // access.
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, colour);
    label.setPalette(palette);
}

// The font a step (callout) or two (caption) below the window's text.
QFont smaller(QFont font, double size) {
    // pointSizeF is -1 for a font sized in pixels; such a font is left as it is. Sizes are
    // relative to a 13-point base: callout turns 13 into 12 and 26 into 24, so a larger system
    // font keeps the proportion.
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * size / 13.0);
    return font;
}

QLabel* textLine(const QString& objectName, double size, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setWordWrap(true);
    // Plain text, because these lines show names and descriptions that come out of scanned codes;
    // any markup in them appears as typed instead of being rendered.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setFont(smaller(label->font(), size));
    return label;
}

constexpr double callout = 12;
constexpr double caption = 10;

} // namespace

// The dashed box that takes dragged image files and images; outlined in the accent colour while a
// drag that it would take is over it.
class ImportDropZone : public QFrame {
public:
    explicit ImportDropZone(QWidget* parent) : QFrame(parent) { setAcceptDrops(true); }

    // Returns whether the data was taken. While it is unset, drops are refused.
    std::function<bool(const QMimeData&)> onDrop;
    bool isTargeted() const { return m_targeted; }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override { setTargeted(offerCopy(*event)); }
    // Each move is answered again so that it, too, offers a copy; the outline stays as the enter
    // event set it.
    void dragMoveEvent(QDragMoveEvent* event) override { offerCopy(*event); }
    void dragLeaveEvent(QDragLeaveEvent* event) override {
        setTargeted(false);
        event->accept();
    }
    void dropEvent(QDropEvent* event) override {
        // Qt sends no leave event after a drop, so the outline has to be reset here.
        setTargeted(false);
        // The offer is repeated because the drop event carries its own action and acceptance. If
        // the callback takes nothing, the event is ignored, which tells the source that the drop
        // failed.
        if (offerCopy(*event) && onDrop && onDrop(*event->mimeData()))
            return;
        event->ignore();
    }

    void paintEvent(QPaintEvent* event) override {
        QFrame::paintEvent(event);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor colour = palette().color(QPalette::Highlight);
        if (!m_targeted) {
            colour = secondaryColour(*this);
            // The idle outline has half the opacity of the secondary text colour, so it stands
            // back behind the hint.
            colour.setAlphaF(colour.alphaF() * 0.5f);
        }
        QPen pen(colour, 1.5);
        // Dashes of 6 on 6, in units of the pen's width.
        pen.setDashPattern({6 / 1.5, 6 / 1.5});
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // Inside the edge: inset by half the line.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 8, 8);
    }

private:
    // A copy, never a move: the file stays where the user keeps it.
    static bool offerCopy(QDropEvent& event) {
        // All three must hold: the drag has data, its source allows copying, and the model sees a
        // type it could read. A source that allows just moving is turned away.
        if (!event.mimeData() || !(event.possibleActions() & Qt::CopyAction) ||
            !AuthenticatorImportModel::canDrop(*event.mimeData())) {
            event.ignore();
            return false;
        }
        // The action is set explicitly, since the one the source proposes may be a move, after
        // which the source could delete the file.
        event.setDropAction(Qt::CopyAction);
        event.accept();
        return true;
    }

    void setTargeted(bool targeted) {
        if (m_targeted == targeted)
            return;
        m_targeted = targeted;
        update();
    }

    bool m_targeted = false;
};

AuthenticatorImportView::AuthenticatorImportView(AuthenticatorImportModel* model, std::function<void()> onImport,
                                                 std::function<void()> onCancel, QWidget* parent)
    : QWidget(parent), m_model(model), m_onImport(std::move(onImport)), m_onCancel(std::move(onCancel)) {
    // The view takes ownership, so the session ends with the view and every new view needs a model
    // of its own.
    m_model->setParent(this);
    setMinimumSize(600, 480);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(12);
    column->setContentsMargins(20, 20, 20, 20);

    QLabel* header = textLine(QStringLiteral("header"), callout, this);
    header->setText(
        tr("支持 Google Authenticator「转移账号」生成的二维码，以及 otpauth:// 链接。Microsoft Authenticator 和 "
           "Authy 无法导出账号。安卓版 Google Authenticator 不能截图，可以用另一台设备拍下二维码，再传到这台电脑。"));
    setTextColour(*header, secondaryColour(*this));
    column->addWidget(header);
    column->addWidget(makeDropZone());

    m_message = textLine(QStringLiteral("message"), callout, this);
    m_message->setVisible(false);
    column->addWidget(m_message);

    m_batches = new QWidget(this);
    m_batchLines = new QVBoxLayout(m_batches);
    m_batchLines->setContentsMargins(0, 0, 0, 0);
    m_batchLines->setSpacing(4);
    m_batches->setVisible(false);
    column->addWidget(m_batches);

    // The list and the empty space below have the same stretch, and refresh shows exactly one of
    // them. Something therefore always fills the middle and the buttons stay at the bottom.
    column->addWidget(makeCandidateList(), 1);
    m_emptySpace = new QWidget(this);
    m_emptySpace->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    column->addWidget(m_emptySpace, 1);

    m_nameIssue = formParts::errorLabel(this);
    m_nameIssue->setObjectName(QStringLiteral("nameIssue"));
    column->addWidget(m_nameIssue);
    column->addWidget(makeButtonRow());

    // The paste key reads into the session, except in a name field, which takes it first.
    auto* pasteKey = new QShortcut(QKeySequence::Paste, this);
    connect(pasteKey, &QShortcut::activated, m_model, &AuthenticatorImportModel::paste);

    connect(m_model, &AuthenticatorImportModel::changed, this, &AuthenticatorImportView::refresh);
    // The first refresh fills in what a change would: without candidates the import button gets
    // its text with a count of 0 and is disabled.
    refresh();
}

QWidget* AuthenticatorImportView::makeDropZone() {
    m_dropZone = new ImportDropZone(this);
    m_dropZone->setObjectName(QStringLiteral("dropZone"));
    m_dropZone->setMinimumHeight(90);
    m_dropZone->onDrop = [this](const QMimeData& data) { return m_model->drop(data); };
    auto* zone = new QVBoxLayout(m_dropZone);
    zone->setSpacing(10);
    zone->setAlignment(Qt::AlignCenter);
    auto* hint = new QLabel(tr("把二维码图片拖到这里"), m_dropZone);
    hint->setObjectName(QStringLiteral("dropHint"));
    hint->setAlignment(Qt::AlignCenter);
    zone->addWidget(hint);
    auto* zoneButtons = new QHBoxLayout;
    zoneButtons->addStretch();
    QPushButton* choose = formParts::button(tr("选择图片…"), QStringLiteral("chooseImages"), m_dropZone);
    zoneButtons->addWidget(choose);
    QPushButton* paste = formParts::button(tr("粘贴"), QStringLiteral("paste"), m_dropZone);
    zoneButtons->addWidget(paste);
    QPushButton* scanScreen = formParts::button(tr("扫描屏幕上的二维码"), QStringLiteral("scanScreen"), m_dropZone);
    zoneButtons->addWidget(scanScreen);
    zoneButtons->addStretch();
    zone->addLayout(zoneButtons);

    connect(choose, &QPushButton::clicked, m_model, &AuthenticatorImportModel::chooseImages);
    connect(paste, &QPushButton::clicked, m_model, &AuthenticatorImportModel::paste);
    connect(scanScreen, &QPushButton::clicked, m_model, &AuthenticatorImportModel::scanScreen);
    return m_dropZone;
}

QWidget* AuthenticatorImportView::makeCandidateList() {
    m_candidates = new QScrollArea(this);
    m_candidates->setObjectName(QStringLiteral("candidates"));
    m_candidates->setWidgetResizable(true);
    m_candidates->setFrameShape(QFrame::StyledPanel);
    // With the scroll bar off and the widget resizable, rows follow the width of the window and
    // long texts wrap.
    m_candidates->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* list = new QWidget(m_candidates);
    list->setBackgroundRole(QPalette::Base);
    list->setAutoFillBackground(true);
    m_rows = new QVBoxLayout(list);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    // The stretch stays the last item and pushes the rows to the top; appendRow relies on it being
    // there.
    m_rows->addStretch();
    m_candidates->setWidget(list);
    m_candidates->setVisible(false);
    return m_candidates;
}

QWidget* AuthenticatorImportView::makeButtonRow() {
    QPushButton* cancel = formParts::button(tr("取消"), QStringLiteral("cancel"), this);
    // Made without a text, because refresh writes the current count into it.
    m_import = formParts::button(QString(), QStringLiteral("import"), this);
    connect(cancel, &QPushButton::clicked, this, [this] { m_onCancel(); });
    connect(m_import, &QPushButton::clicked, this, [this] {
        // A copy: the import closes the window, and the window takes this view with it.
        const std::function<void()> onImport = m_onImport;
        onImport();
    });
    return formParts::buttonRow(this, cancel, m_import);
}

QString AuthenticatorImportView::statusText(const ImportCandidate::Status& status) {
    switch (status.kind) {
    case ImportCandidate::Status::Kind::exists:
        return tr("已存在：%1").arg(status.name);
    case ImportCandidate::Status::Kind::renamed:
        return tr("已改名（「%1」已被使用）").arg(status.name);
    case ImportCandidate::Status::Kind::unsupported:
        return tr("不支持");
    case ImportCandidate::Status::Kind::newAccount:
        break;
    }
    return tr("新账号");
}

// The row number is put in before the name, so a "%1" inside a name is left alone: row 3 and the
// name "a%1" give 第 3 行的名称「a%1」已被使用。
QString AuthenticatorImportView::nameIssueText(const ImportNameIssue& issue) {
    if (issue.kind == ImportNameIssue::Kind::duplicate)
        return tr("第 %1 行的名称「%2」已被使用。").arg(issue.row).arg(issue.name);
    return tr("第 %1 行的名称为空。").arg(issue.row);
}

// Redraws everything from the model and never writes to it, so it can run on every changed signal.
// Batch lines are rebuilt each time, as nothing in them can be edited; rows are updated in place.
void AuthenticatorImportView::refresh() {
    const AuthenticatorImport& importer = m_model->importer();

    const std::optional<QString>& message = m_model->message();
    m_message->setText(message.value_or(QString()));
    setTextColour(*m_message, m_model->messageIsError() ? red : secondaryColour(*this));
    m_message->setVisible(message.has_value());

    // takeAt hands the item over to the caller, and a layout item does not own its widget, so both
    // have to be deleted.
    while (QLayoutItem* item = m_batchLines->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QList<BatchProgress> batches = importer.batches();
    for (const BatchProgress& batch : batches) {
        QLabel* line = textLine(QStringLiteral("batch"), callout, m_batches);
        if (batch.missing().isEmpty())
            line->setText(tr("Google Authenticator 导出的 %n 张二维码都已读取。", nullptr, int(batch.size)));
        else
            line->setText(tr("Google Authenticator 导出共 %n 张二维码，还差第 %1 张。", nullptr, int(batch.size))
                              .arg(batch.missingRanges()));
        m_batchLines->addWidget(line);
    }
    m_batches->setVisible(!batches.isEmpty());

    // Rows are made once per candidate and then kept, so a name being typed keeps its field.
    const QList<ImportCandidate>& candidates = importer.candidates();
    // Row i shows candidate i. This needs an importer that adds new candidates at the end and
    // neither removes nor reorders them, because a row's edits go to the id it was created with
    // and surplus rows are not taken away.
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        if (i < m_rowWidgets.size())
            updateRow(m_rowWidgets[i], candidates[i]);
        else
            appendRow(candidates[i]);
    }
    m_candidates->setVisible(!candidates.isEmpty());
    m_emptySpace->setVisible(candidates.isEmpty());

    const std::optional<ImportNameIssue> issue = importer.nameIssue();
    m_nameIssue->setText(issue ? nameIssueText(*issue) : QString());
    m_nameIssue->setVisible(issue.has_value());

    // The same entries that importSelected hands to the store, so the number on the button is the
    // number that will be tried.
    const qsizetype entries = importer.entries().size();
    m_import->setText(tr("导入 %1 个账号").arg(entries));
    // An open name issue blocks the import as a whole, even if the other entries are fine; the
    // line above the buttons says which row to mend.
    m_import->setEnabled(entries > 0 && !issue);
}

// Builds the widgets of one candidate and sets what stays fixed: the details line and whether the
// row can be edited. What may change later is left to updateRow, called at the end, so a new row
// and an old one get their state in the same way.
void AuthenticatorImportView::appendRow(const ImportCandidate& candidate) {
    QWidget* list = m_candidates->widget();
    auto* widget = new QWidget(list);
    widget->setObjectName(QStringLiteral("candidate"));
    widget->setAutoFillBackground(true);
    // The number of rows before this one is its index: the first row (0) gets the base colour, the
    // second (1) the alternate one.
    widget->setBackgroundRole(m_rowWidgets.size() % 2 ? QPalette::AlternateBase : QPalette::Base);
    auto* row = new QHBoxLayout(widget);
    row->setSpacing(10);
    row->setContentsMargins(8, 2, 8, 2);

    // A candidate without a URL has nothing to store, so its box and name are disabled, yet the
    // row stays visible with its status.
    const bool importable = candidate.url.has_value();
    auto* selected = new QCheckBox(widget);
    selected->setObjectName(QStringLiteral("selected"));
    selected->setEnabled(importable);
    row->addWidget(selected);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* name = new QLineEdit(widget);
    name->setObjectName(QStringLiteral("name"));
    name->setPlaceholderText(tr("名称"));
    name->setAccessibleName(tr("名称"));
    name->setEnabled(importable);
    texts->addWidget(name);
    QStringList parts;
    // Empty parts are left out, so a candidate without an issuer shows its summary alone, with no
    // separator in front.
    for (const QString& part : {candidate.issuer, candidate.summary}) {
        if (!part.isEmpty())
            parts.append(part);
    }
    QLabel* details = textLine(QStringLiteral("details"), caption, widget);
    details->setText(parts.join(QStringLiteral(" · ")));
    setTextColour(*details, secondaryColour(*this));
    texts->addWidget(details);
    row->addLayout(texts, 1);

    QLabel* status = textLine(QStringLiteral("status"), caption, widget);
    // A fixed width keeps the name fields of all rows equally wide, whatever the status says.
    status->setFixedWidth(150);
    status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(status);

    // The id is copied because the handlers outlive this call, while the candidate is a reference
    // into the importer's list.
    const int id = candidate.id;
    // clicked and textEdited come from the user's input and not from setChecked or setText.
    // updateRow can therefore write to both widgets without sending a new edit to the model and
    // starting another refresh.
    connect(selected, &QCheckBox::clicked, this, [this, id](bool checked) { m_model->setSelected(checked, id); });
    connect(name, &QLineEdit::textEdited, this, [this, id](const QString& text) { m_model->setName(text, id); });

    // Inserts in front of the closing stretch: with two rows the layout counts 3 items, so the
    // third row goes to index 2 and the stretch moves to 3.
    m_rows->insertWidget(m_rows->count() - 1, widget);
    m_rowWidgets.append(Row{widget, selected, name, status});
    updateRow(m_rowWidgets.last(), candidate);
}

void AuthenticatorImportView::updateRow(const Row& row, const ImportCandidate& candidate) {
    row.selected->setChecked(candidate.isSelected);
    // setText moves the cursor to the end, even for the same text. Without the comparison, typing
    // in the middle of a name would throw the cursor to the end at each key, because every edit
    // comes back here through changed.
    if (row.name->text() != candidate.name)
        row.name->setText(candidate.name);
    row.status->setText(statusText(candidate.status));
    // The colour is set for every kind, since a candidate's status can change with an edit and the
    // label would otherwise keep its old colour.
    switch (candidate.status.kind) {
    case ImportCandidate::Status::Kind::exists:
    case ImportCandidate::Status::Kind::renamed:
        setTextColour(*row.status, orange);
        break;
    case ImportCandidate::Status::Kind::unsupported:
        setTextColour(*row.status, red);
        break;
    case ImportCandidate::Status::Kind::newAccount:
        setTextColour(*row.status, secondaryColour(*this));
        break;
    }
}

AuthenticatorImportWindowController::AuthenticatorImportWindowController(DesktopServices& desktop, AccountStore& store,
                                                                         std::function<void()> onImported,
                                                                         QObject* parent)
    : HostedWindowController(desktop, parent), m_store(store), m_onImported(std::move(onImported)) {}

QString AuthenticatorImportWindowController::title() const {
    return tr("从其他验证器导入");
}

bool AuthenticatorImportWindowController::resizable() const {
    return true;
}

void AuthenticatorImportWindowController::paste() {
    // Does nothing unless the window is up, so a caller has to show it first.
    if (m_model && isShowing())
        m_model->paste();
}

QWidget* AuthenticatorImportWindowController::makeContent(std::function<void()> close) {
    // A fresh session from the store's current accounts with every new window.
    auto* model = new AuthenticatorImportModel(desktop(), m_store);
    // Kept for paste and importChosen; the view made below becomes the model's owner.
    m_model = model;
    return new AuthenticatorImportView(
        model,
        [controller = QPointer<AuthenticatorImportWindowController>(this), close] {
            if (controller)
                controller->importChosen(close);
        },
        close);
}

// Stores the entries, closes the window, tells the owner and queues the alert, in that order. The
// close function belongs to the callback that calls this method; the copy made by the import
// button keeps it alive while the view goes away.
void AuthenticatorImportWindowController::importChosen(const std::function<void()>& close) {
    if (!m_model)
        return;
    const std::optional<AuthenticatorImportModel::Outcome> outcome = m_model->importSelected();
    // The store refused: the model already shows the error, and the window stays open with the
    // user's choices.
    if (!outcome)
        return;
    // From here on the model may be gone with its view, so the outcome, held by value, is what the
    // rest works with.
    close();
    if (m_onImported)
        m_onImported();
    // Once the click has finished: the closed window may go away while the alert runs.
    QMetaObject::invokeMethod(
        this, [this, result = *outcome] { showResult(result); }, Qt::QueuedConnection);
}

// The notes are optional lines below the count. With 4 imported, 1 skipped and files read, the
// alert has both notes, one per line; with none skipped and no files read, the text below the
// message is empty.
void AuthenticatorImportWindowController::showResult(const AuthenticatorImportModel::Outcome& outcome) {
    QStringList informative;
    if (outcome.skipped >= 1)
        informative.append(BackupFiles::skippedNote(outcome.skipped));
    if (outcome.readFiles)
        informative.append(BackupFiles::imagesHoldSecretsNote());
    showAlert(desktop(), BackupFiles::importedMessage(outcome.imported), informative.join(QLatin1Char('\n')),
              AlertStyle::informational);
}

} // namespace corvane
