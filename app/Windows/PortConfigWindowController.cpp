/*
 * Asks for a port number in a single field and passes on only a valid one. Saving runs the text
 * through parsePort: a rejected text shows the error and leaves the window open, while an accepted
 * one goes to the controller's callback, after which the window closes. Cancelling just closes it.
 */
#include "Windows/PortConfigWindowController.h"

#include "Windows/FormParts.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace corvane {

PortConfigView::PortConfigView(int64_t currentPort, std::function<void(int)> onSave, std::function<void()> onCancel,
                               QWidget* parent)
    : QWidget(parent), m_onSave(std::move(onSave)), m_onCancel(std::move(onCancel)) {
    setFixedWidth(320);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(12);
    column->setContentsMargins(20, 20, 20, 20);

    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    const QString portLabel = tr("端口：");
    // The current value is shown unchecked, so one outside the range, such as 0, appears as it is
    // and is refused only on saving.
    m_port = new QLineEdit(QString::number(currentPort), this);
    m_port->setObjectName(QStringLiteral("port"));
    m_port->setAccessibleName(formParts::accessibleName(portLabel));
    form->addRow(portLabel, m_port);
    column->addLayout(form);

    m_error = formParts::errorLabel(this);
    column->addWidget(m_error);

    QPushButton* cancel = formParts::button(tr("取消"), QStringLiteral("cancel"), this);
    QPushButton* saveButton = formParts::button(tr("确定"), QStringLiteral("save"), this);
    column->addWidget(formParts::buttonRow(this, cancel, saveButton));

    connect(cancel, &QPushButton::clicked, this, [this] { m_onCancel(); });
    connect(saveButton, &QPushButton::clicked, this, &PortConfigView::save);

    setFocusProxy(m_port);
}

// Takes decimal digits with an optional sign, and spaces or tabs around them. " +8080 " gives
// 8080, while "80 80" and "-80" give nothing.
std::optional<int> PortConfigView::parsePort(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    bool negative = false;
    if (begin < end && (text[begin] == QLatin1Char('+') || text[begin] == QLatin1Char('-'))) {
        negative = text[begin] == QLatin1Char('-');
        ++begin;
    }
    // Empty text, blanks alone and a lone sign all end up here.
    if (begin == end)
        return std::nullopt;
    int64_t value = 0;
    for (qsizetype i = begin; i < end; ++i) {
        // Only ASCII digits pass; QChar's own digit test would admit other scripts, for which
        // subtracting u'0' gives wrong values.
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        // Anything past the port range is out of range however long it goes on.
        value = std::min<int64_t>(value * 10 + (c - u'0'), 1'000'000);
    }
    // The cap keeps the sum at 10,000,009 or less before it is cut, so it cannot overflow, and a
    // number that reached the cap stays beyond 65535. A minus sign is refused even before 0.
    if (negative || value < 1 || value > 65535)
        return std::nullopt;
    return int(value);
}

void PortConfigView::save() {
    const std::optional<int> port = parsePort(m_port->text());
    if (!port) {
        m_error->setText(tr("端口号必须是 1–65535 之间的整数。"));
        m_error->setVisible(true);
        return;
    }
    m_onSave(*port);
}

PortConfigWindowController::PortConfigWindowController(DesktopServices& desktop, std::function<int64_t()> currentPort,
                                                       std::function<void(int)> onSave, QObject* parent)
    : HostedWindowController(desktop, parent), m_currentPort(std::move(currentPort)), m_onSave(std::move(onSave)) {}

QString PortConfigWindowController::title() const {
    return tr("HTTP 服务端口");
}

QWidget* PortConfigWindowController::makeContent(std::function<void()> close) {
    return new PortConfigView(
        m_currentPort ? m_currentPort() : 0,
        [controller = QPointer<PortConfigWindowController>(this), close](int port) {
            // The port is handed over before the window closes. If the controller is gone or has
            // no callback, the window still closes.
            if (controller && controller->m_onSave)
                controller->m_onSave(port);
            close();
        },
        close);
}

} // namespace corvane
