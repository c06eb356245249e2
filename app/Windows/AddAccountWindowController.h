#pragma once

#include "Windows/HostedWindowController.h"

#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;

namespace corvane {

class AccountStore;
class DesktopServices;

// The add window's form: an otpauth URL and a name, filled by hand or from a QR code image.
class AddAccountView : public QWidget {
    Q_OBJECT
public:
    AddAccountView(DesktopServices& desktop, AccountStore& store, std::function<void()> onAdded,
                   std::function<void(QStringList)> onMigrationCode, std::function<void()> onCancel,
                   QWidget* parent = nullptr);

private:
    void urlChanged();
    void nameTyped();
    void add();
    void readQRCodeImage();
    void scanScreen();
    // Takes the first otpauth link of the codes, else hands transfer codes on, else says noneFound.
    void takePayloads(const QStringList& payloads, const QString& noneFound);
    void setError(const std::optional<QString>& error);

    DesktopServices& m_desktop;
    AccountStore& m_store;
    std::function<void()> m_onAdded;
    std::function<void(QStringList)> m_onMigrationCode;
    std::function<void()> m_onCancel;
    bool m_nameEdited = false;

    QLineEdit* m_url = nullptr;
    QLineEdit* m_name = nullptr;
    QLabel* m_error = nullptr;
};

// The "添加认证" window. onAdded runs after an account was added, onMigrationCode with every
// payload of a QR image that held account-transfer links; the window closes after either.
class AddAccountWindowController : public HostedWindowController {
    Q_OBJECT
public:
    AddAccountWindowController(DesktopServices& desktop, AccountStore& store, std::function<void()> onAdded,
                               std::function<void(QStringList)> onMigrationCode, QObject* parent = nullptr);

    QString title() const override;

protected:
    QWidget* makeContent(std::function<void()> close) override;

private:
    AccountStore& m_store;
    std::function<void()> m_onAdded;
    std::function<void(QStringList)> m_onMigrationCode;
};

} // namespace corvane
