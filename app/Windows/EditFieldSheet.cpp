/*
 * Builds a window-modal dialog around a single text widget: a one-line edit for a name, or a
 * wrapping field that grows with its content for a URL. The constructor creates just one of the
 * two, and text() and save() depend on that choice. Saving passes the account's id and the current
 * text to the list model. On success the dialog is accepted; on failure it stays open and shows
 * the message taken from the model.
 */
#include "Windows/EditFieldSheet.h"

#include "Windows/AccountListModel.h"
#include "Windows/FormParts.h"

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace corvane {

namespace {

// The URL field: it wraps a long URL over as many lines as it needs (up to a limit) instead of
// scrolling sideways, and Return saves rather than starting a line.
class GrowingTextField : public QPlainTextEdit {
public:
    explicit GrowingTextField(QWidget* parent) : QPlainTextEdit(parent) {
        setLineWrapMode(QPlainTextEdit::WidgetWidth);
        setWordWrapMode(QTextOption::WrapAnywhere);
        // Tab moves on to the buttons, so no tab character can be typed into the URL.
        setTabChangesFocus(true);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Rewrapping changes the document's size even when no line break was typed, so the height
        // follows the layout and not the text.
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
    // Three wrapped lines give three line spacings plus the document margin at top and bottom and
    // the widget's own margins. Twelve lines are clamped to eight, and the vertical scroll bar
    // then reaches the rest.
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

// Only the id is kept from the account; its name or URL just fills the field. The model is held by
// reference and must outlive the sheet.
EditFieldSheet::EditFieldSheet(Field field, const Account& account, AccountListModel& model, QWidget* parent)
    : QDialog(parent), m_field(field), m_accountId(account.id), m_model(model) {
    setObjectName(QStringLiteral("editSheet"));
    setWindowModality(Qt::WindowModal);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(12);
    column->setContentsMargins(20, 20, 20, 20);
    // The dialog keeps to its size hint, so it grows and shrinks as the URL field gains lines or
    // the error label appears, and the user can't resize it.
    column->setSizeConstraint(QLayout::SetFixedSize);

    if (field == Field::name) {
        const QString heading = tr("重命名");
        setWindowTitle(heading);
        column->addWidget(formParts::headingLabel(heading, this));
        const QString label = tr("标识");
        m_name = new QLineEdit(account.name, this);
        m_name->setObjectName(QStringLiteral("text"));
        m_name->setPlaceholderText(label);
        m_name->setAccessibleName(label);
        m_name->setFixedWidth(360);
        // Typing straight away replaces the old name.
        m_name->selectAll();
        column->addWidget(m_name);
        setFocusProxy(m_name);
    } else {
        const QString heading = tr("修改 OTPAuth URL");
        setWindowTitle(heading);
        column->addWidget(formParts::headingLabel(heading, this));
        QLabel* note = formParts::secondaryLabel(tr("仅在服务端重新绑定 MFA 后需要修改。"), 12.0 / 13.0, this);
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

    QPushButton* cancel = formParts::button(tr("取消"), QStringLiteral("cancel"), this);
    QPushButton* saveButton = formParts::button(tr("保存"), QStringLiteral("save"), this);
    column->addWidget(formParts::buttonRow(this, cancel, saveButton));

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(saveButton, &QPushButton::clicked, this, &EditFieldSheet::save);
}

// The constructor sets exactly one of the two pointers, so a null m_name means that m_url exists.
QString EditFieldSheet::text() const {
    return m_name ? m_name->text() : m_url->toPlainText();
}

// No value hides the label, which also gives its space in the layout back.
void EditFieldSheet::setError(const std::optional<QString>& error) {
    m_error->setText(error.value_or(QString()));
    m_error->setVisible(error.has_value());
}

void EditFieldSheet::save() {
    const bool saved =
        m_field == Field::name ? m_model.rename(m_accountId, text()) : m_model.updateURL(m_accountId, text());
    // The error is taken from the model only after a failed call.
    if (saved) {
        accept();
        return;
    }
    // The message belongs to this sheet, not to the window's alert.
    setError(m_model.takeErrorMessage());
}

} // namespace corvane
