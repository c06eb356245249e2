#pragma once

#include <QObject>

#include <memory>

class QAction;
class QMenu;

namespace corvane {

class AccountStore;
class DesktopServices;
class LocalHTTPServer;
class PortConfigWindowController;
class SettingsStore;

// The status menu's HTTP items: the switch of the loopback code service (which this owns), its
// start with the program, its notice and address lines, and the port window.
class CodeServiceItems : public QObject {
    Q_OBJECT
public:
    // Starts the service when the settings ask for it at start.
    CodeServiceItems(DesktopServices& desktop, AccountStore& store, SettingsStore& settings, QObject* parent = nullptr);
    ~CodeServiceItems() override; // stops the service

    // The section's title and items.
    void addItems(QMenu& menu);

    QAction* switchItem() const { return m_switchItem; }
    QAction* autoStartItem() const { return m_autoStartItem; }
    QAction* urlItem() const { return m_urlItem; }
    QAction* noticeItem() const { return m_noticeItem; }
    // The service while one exists (running, starting, stopped or failed).
    LocalHTTPServer* server() const { return m_server.get(); }
    PortConfigWindowController* portWindow() const { return m_portWindow; }

    void switchClicked();
    void autoStartClicked();
    void urlClicked();
    void portClicked();
    // The port window's save: a new port is stored and restarts a service that exists.
    void portSaved(int port);

    // Replaces any service with one on the stored port (clamped to 0-65535).
    void start();
    void stop();
    void showNoticeIfNeeded();
    int64_t servedPort() const;
    // The titles, check mark and visibility of the items.
    void refresh();

private:
    DesktopServices& m_desktop;
    AccountStore& m_store;
    SettingsStore& m_settings;
    // The switch was turned on: the notice waits for the service to run.
    bool m_noticePending = false;
    std::unique_ptr<LocalHTTPServer> m_server;

    QAction* m_switchItem = nullptr;
    QAction* m_autoStartItem = nullptr;
    QAction* m_urlItem = nullptr;
    QAction* m_noticeItem = nullptr;
    PortConfigWindowController* m_portWindow = nullptr; // a child, created on first use
};

} // namespace corvane
