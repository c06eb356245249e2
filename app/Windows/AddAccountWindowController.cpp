/*
 * Builds the form that adds one account and the controller that hosts it in a window. A typed URL
 * and a link read from a QR code both end in the URL field, whose change handler clears the error
 * and refills the name until the user has typed one. Adding passes the two texts to the store as
 * they are; a store error is shown in the form, which stays open. Transfer codes leave the form
 * through their own callback. The controller wraps both success callbacks so that its owner is
 * told first and the window closes afterwards.
 */
#include "Windows/AddAccountWindowController.h"

#include "DesktopServices.h"
#include "Windows/FormParts.h"
#include "Windows/ScreenScan.h"
#include "accounts/AccountStore.h"
#include "accounts/OTPAuthURL.h"
#include "formats/QRCodeScanner.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace corvane {

namespace {

// A URL that does not parse gives an empty name rather than an error, because this runs on every
// change of the field, half-typed links included.
QString suggestedName(const QString& url) {
    try {
        return OTPAuthURL::parse(url).suggestedName();
    } catch (const OTPAuthURLError&) {
        return {};
    }
}

} // namespace

AddAccountView::AddAccountView(DesktopServices& desktop, AccountStore& store, std::function<void()> onAdded,
                               std::function<void(QStringList)> onMigrationCode, std::function<void()> onCancel,
                               QWidget* parent)
    : QWidget(parent), m_desktop(desktop), m_store(store), m_onAdded(std::move(onAdded)),
      m_onMigrationCode(std::move(onMigrationCode)), m_onCancel(std::move(onCancel)) {
    setFixedWidth(560);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(12);
    column->setContentsMargins(20, 20, 20, 20);

    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    const QString urlLabel = tr("OTPAuth URL：");
    m_url = new QLineEdit(this);
    m_url->setObjectName(QStringLiteral("url"));
    m_url->setPlaceholderText(QStringLiteral("otpauth://totp/user@host?secret=...&issuer=..."));
    m_url->setAccessibleName(formParts::accessibleName(urlLabel));
    form->addRow(urlLabel, m_url);
    const QString nameLabel = tr("标识：");
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("name"));
    m_name->setPlaceholderText(tr("用于在菜单中识别此账号"));
    m_name->setAccessibleName(formParts::accessibleName(nameLabel));
    form->addRow(nameLabel, m_name);
    column->addLayout(form);

    m_error = formParts::errorLabel(this);
    column->addWidget(m_error);

    QPushButton* scan = formParts::button(tr("从二维码图片识别…"), QStringLiteral("scanImage"), this);
    QPushButton* scanScreen = formParts::button(tr("扫描屏幕上的二维码"), QStringLiteral("scanScreen"), this);
    QPushButton* cancel = formParts::button(tr("取消"), QStringLiteral("cancel"), this);
    QPushButton* addButton = formParts::button(tr("添加"), QStringLiteral("add"), this);
    column->addWidget(formParts::buttonRow(this, cancel, addButton, {scan, scanScreen}));

    // The URL listens to textChanged, which setText also emits, so a scanned link takes the same
    // path as a typed one. The name listens to textEdited, which setText does not emit; otherwise
    // filling in a suggestion would count as the user's own name and stop later suggestions.
    connect(m_url, &QLineEdit::textChanged, this, &AddAccountView::urlChanged);
    connect(m_name, &QLineEdit::textEdited, this, &AddAccountView::nameTyped);
    connect(scan, &QPushButton::clicked, this, &AddAccountView::readQRCodeImage);
    connect(scanScreen, &QPushButton::clicked, this, &AddAccountView::scanScreen);
    connect(cancel, &QPushButton::clicked, this, [this] { m_onCancel(); });
    connect(addButton, &QPushButton::clicked, this, &AddAccountView::add);

    setFocusProxy(m_url);
}

void AddAccountView::setError(const std::optional<QString>& error) {
    m_error->setText(error.value_or(QString()));
    m_error->setVisible(error.has_value());
}

// Suggestions follow the URL until the first edit of the name. When the link stops parsing, a
// suggested name is emptied again, so no name of an earlier link is left behind.
void AddAccountView::urlChanged() {
    setError(std::nullopt);
    if (!m_nameEdited)
        m_name->setText(suggestedName(m_url->text()));
}

// The flag is never reset, so a name the user has cleared by hand stays empty when the URL
// changes.
void AddAccountView::nameTyped() {
    m_nameEdited = true;
    setError(std::nullopt);
}

void AddAccountView::add() {
    try {
        m_store.add(m_name->text(), m_url->text());
    } catch (const Error& error) {
        setError(error.description());
        return;
    }
    // Runs last, after the store has taken the account, because the callback closes the window
    // this view belongs to.
    m_onAdded();
}

void AddAccountView::readQRCodeImage() {
    OpenPanel panel;
    panel.message = tr("从二维码图片识别");
    panel.nameFilters = {formParts::imageNameFilter()};
    const QStringList chosen = m_desktop.runOpenPanel(panel);
    // A cancelled panel leaves the fields and any shown error as they were.
    if (chosen.isEmpty() || chosen.first().isEmpty())
        return;

    takePayloads(QRCodeScanner::payloadsInImageAt(chosen.first()), tr("图片中没有找到 otpauth:// 二维码。"));
}

void AddAccountView::scanScreen() {
    // Cleared here because a scan that finds the link already in the field changes no text, so
    // urlChanged would not run to remove an old message.
    setError(std::nullopt);
    ScreenScan::start(this, [this](const ScreenScan::Result& result) {
        if (result.error)
            setError(*result.error);
        else
            takePayloads(result.payloads, tr("屏幕上没有找到 otpauth:// 二维码。"));
    });
}

void AddAccountView::takePayloads(const QStringList& payloads, const QString& noneFound) {
    const auto link = std::find_if(payloads.cbegin(), payloads.cend(), [](const QString& payload) {
        return payload.toLower().startsWith(QLatin1String("otpauth://"));
    });
    if (link != payloads.cend()) {
        m_url->setText(*link);
        return;
    }
    const bool migration = std::any_of(payloads.cbegin(), payloads.cend(), [](const QString& payload) {
        return payload.trimmed().toLower().startsWith(QLatin1String("otpauth-migration://"));
    });
    if (migration) {
        // Hands on the whole list, codes of other kinds included; the receiver has to sort them.
        m_onMigrationCode(payloads);
        return;
    }
    setError(noneFound);
}

AddAccountWindowController::AddAccountWindowController(DesktopServices& desktop, AccountStore& store,
                                                       std::function<void()> onAdded,
                                                       std::function<void(QStringList)> onMigrationCode,
                                                       QObject* parent)
    : HostedWindowController(desktop, parent), m_store(store), m_onAdded(std::move(onAdded)),
      m_onMigrationCode(std::move(onMigrationCode)) {}

QString AddAccountWindowController::title() const {
    return tr("添加认证");
}

QWidget* AddAccountWindowController::makeContent(std::function<void()> close) {
    // The lambdas hold the controller weakly and close by value, so a form that outlives its
    // controller skips the owner's callback and still closes its window.
    return new AddAccountView(
        desktop(), m_store,
        [controller = QPointer<AddAccountWindowController>(this), close] {
            if (controller && controller->m_onAdded)
                controller->m_onAdded();
            close();
        },
        [controller = QPointer<AddAccountWindowController>(this), close](QStringList links) {
            if (controller && controller->m_onMigrationCode)
                controller->m_onMigrationCode(std::move(links));
            close();
        },
        close);
}

} // namespace corvane
