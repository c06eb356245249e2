#pragma once

#include "Windows/HostedWindowController.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace corvane {

class SyncController;

// The sync window's form: the folder, the sync password (twice for a folder not set up yet), the
// status line, "立即同步" and "停止同步".
class SyncView : public QWidget {
    Q_OBJECT
public:
    SyncView(DesktopServices& desktop, SyncController& sync, QWidget* parent = nullptr);

    void chooseFolder();
    void syncNow();
    void stopSync();
    void refresh();

private:
    DesktopServices& m_desktop;
    SyncController& m_sync;
    QLineEdit* m_folder = nullptr;
    QLineEdit* m_password = nullptr;
    QLineEdit* m_repeat = nullptr;
    QLabel* m_repeatLabel = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_error = nullptr;
    QPushButton* m_stop = nullptr;
};

// The "同步" window.
class SyncWindowController : public HostedWindowController {
    Q_OBJECT
public:
    SyncWindowController(DesktopServices& desktop, SyncController& sync, QObject* parent = nullptr);

    QString title() const override;
    // The content of the open window, or null.
    SyncView* view() const;

protected:
    QWidget* makeContent(std::function<void()> close) override;

private:
    SyncController& m_sync;
};

} // namespace corvane
