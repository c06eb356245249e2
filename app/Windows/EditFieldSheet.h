#pragma once

#include "accounts/AccountStore.h"

#include <QDialog>
#include <QUuid>

#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace corvane {

class AccountListModel;

// The sheet that edits one account's name or otpauth URL. Its error stays inside it; it closes
// only when the store took the change or the user cancels.
class EditFieldSheet : public QDialog {
    Q_OBJECT
public:
    enum class Field { name, url };

    EditFieldSheet(Field field, const Account& account, AccountListModel& model, QWidget* parent);

    Field field() const { return m_field; }
    const QUuid& accountId() const { return m_accountId; }
    QString text() const;

private:
    void save();
    void setError(const std::optional<QString>& error);

    Field m_field;
    QUuid m_accountId;
    AccountListModel& m_model;
    QLineEdit* m_name = nullptr;
    QPlainTextEdit* m_url = nullptr;
    QLabel* m_error = nullptr;
};

} // namespace corvane
