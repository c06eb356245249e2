#pragma once

#include "Windows/AuthenticatorImportModel.h"
#include "Windows/HostedWindowController.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace corvane {

class AccountStore;
class DesktopServices;
class ImportDropZone;

// The import window's content: the drop zone with its buttons, the summary line, the progress of
// multi-code exports, one row per candidate and the import button. It owns the model.
class AuthenticatorImportView : public QWidget {
    Q_OBJECT
public:
    AuthenticatorImportView(AuthenticatorImportModel* model, std::function<void()> onImport,
                            std::function<void()> onCancel, QWidget* parent = nullptr);

    AuthenticatorImportModel* model() const { return m_model; }

    // The texts of a candidate's status and of a name issue.
    static QString statusText(const ImportCandidate::Status& status);
    static QString nameIssueText(const ImportNameIssue& issue);

private:
    // The widgets of one candidate's row.
    struct Row {
        QWidget* widget = nullptr;
        QCheckBox* selected = nullptr;
        QLineEdit* name = nullptr;
        QLabel* status = nullptr;
    };

    // The parts of the window, with what their buttons do.
    QWidget* makeDropZone();
    QWidget* makeCandidateList();
    QWidget* makeButtonRow();
    void refresh();
    void appendRow(const ImportCandidate& candidate);
    void updateRow(const Row& row, const ImportCandidate& candidate);

    AuthenticatorImportModel* m_model;
    std::function<void()> m_onImport;
    std::function<void()> m_onCancel;

    ImportDropZone* m_dropZone = nullptr;
    QLabel* m_message = nullptr;
    QWidget* m_batches = nullptr;
    QVBoxLayout* m_batchLines = nullptr;
    QScrollArea* m_candidates = nullptr;
    QVBoxLayout* m_rows = nullptr;
    QWidget* m_emptySpace = nullptr;
    QLabel* m_nameIssue = nullptr;
    QPushButton* m_import = nullptr;
    QList<Row> m_rowWidgets;
};

// The "从其他验证器导入" window. Every opening starts a fresh session from the store's accounts;
// onImported runs after an import has added to the store, before the result alert.
class AuthenticatorImportWindowController : public HostedWindowController {
    Q_OBJECT
public:
    AuthenticatorImportWindowController(DesktopServices& desktop, AccountStore& store, std::function<void()> onImported,
                                        QObject* parent = nullptr);

    QString title() const override;
    bool resizable() const override;

    // The model of the window's content; null before the first present and after the window has gone.
    // The add-account window's migration codes go in with present() and then model()->add(payloads).
    AuthenticatorImportModel* model() const { return m_model; }
    // The window's paste command: reads the clipboard into the session of an open window.
    void paste();

protected:
    QWidget* makeContent(std::function<void()> close) override;

private:
    void importChosen(const std::function<void()>& close);
    void showResult(const AuthenticatorImportModel::Outcome& outcome);

    AccountStore& m_store;
    std::function<void()> m_onImported;
    QPointer<AuthenticatorImportModel> m_model;
};

} // namespace corvane
