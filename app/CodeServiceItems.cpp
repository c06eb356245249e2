/*
 * Runs the local HTTP service behind a group of menu items and keeps those items in step with it.
 * The server object is replaced and not restarted: start() stops any old one and builds a new one
 * from the stored port. State changes come back through a queued signal and a further turn of the
 * event loop, where alerts are shown. The menu is not updated by those signals; refresh() reads
 * the server's state and the settings when called, and needs addItems() to have run.
 */
#include "CodeServiceItems.h"

#include "DesktopServices.h"
#include "MenuItems.h"
#include "Windows/PortConfigWindowController.h"
#include "accounts/AccountStore.h"
#include "service/CodeAPI.h"
#include "service/LocalHTTPServer.h"
#include "settings/SettingsStore.h"

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace corvane {

namespace {

QString localAddress(int64_t port) {
    return QStringLiteral("http://localhost:") + QString::number(port);
}

} // namespace

// start() may run here before addItems() has made the menu items, so start() and stop() must not
// touch them.
CodeServiceItems::CodeServiceItems(DesktopServices& desktop, AccountStore& store, SettingsStore& settings,
                                   QObject* parent)
    : QObject(parent), m_desktop(desktop), m_store(store), m_settings(settings) {
    // Only an explicit choice starts the service with the program.
    if (m_settings.settings().httpServerAutoStart == true)
        start();
}

CodeServiceItems::~CodeServiceItems() {
    stop();
}

void CodeServiceItems::addItems(QMenu& menu) {
    MenuItems::addSection(menu, tr("HTTP 接口"));
    m_switchItem = MenuItems::addCommand(menu, tr("开启 HTTP 服务"), this, [this] { switchClicked(); });
    m_autoStartItem = MenuItems::addCommand(menu, tr("启动时同时开启 HTTP 服务"), this, [this] { autoStartClicked(); });
    m_autoStartItem->setCheckable(true);
    // Has no text until refresh() writes the address with the current port.
    m_urlItem = MenuItems::addCommand(menu, {}, this, [this] { urlClicked(); });
    m_urlItem->setVisible(false); // shown while the service runs
    m_noticeItem = MenuItems::addCommand(
        menu, tr("⚠️ 运行中：本机任何程序都能读取验证码，不用时请关闭"), this, {});
    m_noticeItem->setEnabled(false);
    m_noticeItem->setVisible(false);
    MenuItems::addCommand(menu, tr("修改端口…"), this, [this] { portClicked(); });
}

void CodeServiceItems::start() {
    stop();
    // Keeps a stored value within what quint16 can hold: 70000 becomes 65535 and -1 becomes 0,
    // where a plain cast would wrap round.
    const auto port = quint16(std::clamp<int64_t>(m_settings.httpServerPort(), 0, 65535));
    // The request handler captures the store alone, so it does not reach into this object.
    AccountStore& store = m_store;
    m_server = std::make_unique<LocalHTTPServer>(
        port, [&store](const HTTPRequest& request) { return CodeAPI::handle(request, store, now()); });
    // Alerts are modal: they run on the next turn of the event loop, never inside the server's signal.
    connect(
        m_server.get(), &LocalHTTPServer::stateChanged, this,
        [this, server = m_server.get()](const LocalHTTPServer::State& state) {
            QTimer::singleShot(0, this, [this, server, state] {
                // The server may have been stopped or replaced while this call was waiting. The
                // old pointer is only compared and never followed.
                if (m_server.get() != server)
                    return;
                if (state.kind == LocalHTTPServer::State::Kind::failed) {
                    m_noticePending = false;
                    showAlert(m_desktop, tr("HTTP 服务启动失败"), state.message, AlertStyle::warning);
                } else if (state.kind == LocalHTTPServer::State::Kind::running && m_noticePending) {
                    m_noticePending = false;
                    showNoticeIfNeeded();
                }
            });
        },
        Qt::QueuedConnection);
    // Started after connecting, so that the first state change is not missed.
    m_server->start();
}

void CodeServiceItems::stop() {
    m_noticePending = false;
    if (!m_server)
        return;
    // Cuts the signals first, so stopping on purpose does not bring a late state change here.
    disconnect(m_server.get(), nullptr, this, nullptr);
    m_server->stop();
    // Destroying the server ends its thread and closes the listener before this returns, so the
    // port is free for a service started right after.
    m_server.reset();
}

void CodeServiceItems::switchClicked() {
    // Only a running service is switched off; one that failed or is still starting is replaced by
    // a new attempt.
    if (m_server && m_server->state().kind == LocalHTTPServer::State::Kind::running) {
        stop();
        return;
    }
    // start() clears the pending notice by way of stop(), so the flag has to be set after it. That
    // is early enough, as the state change is handled in a later turn of the event loop.
    start();
    // Shown once the server runs, so a port that cannot be listened on brings only the failure.
    m_noticePending = true;
}

// Ticking the box stores the choice, and later calls return before building the alert.
void CodeServiceItems::showNoticeIfNeeded() {
    if (m_settings.httpNoticeSuppressed())
        return;
    Alert notice;
    notice.style = AlertStyle::informational;
    notice.message = tr("HTTP 服务已开启");
    notice.informative =
        tr("现在可以通过 http://localhost:%1 获取验证码。\n\n• 服务只监听本机，局域网和外网无法访问。\n• "
           "但没有访问密码：这台电脑上以你的身份运行的任何程序（脚本、命令行工具、浏览器扩展等）都能读取全部验证码"
           "。\n• 不用时建议关闭；如果不需要，也可以取消「启动时同时开启 HTTP 服务」。")
            .arg(servedPort());
    notice.buttons = {tr("知道了")};
    notice.suppressionTitle = tr("不再提示");
    if (m_desktop.runAlert(notice).suppressed)
        m_settings.setHttpNoticeSuppressed(true);
}

void CodeServiceItems::autoStartClicked() {
    m_settings.setHttpServerAutoStart(!m_settings.httpServerAutoStart());
}

// The port really listened on once running (the setting may be 0 or out of range), else the one asked for.
int64_t CodeServiceItems::servedPort() const {
    if (!m_server)
        return m_settings.httpServerPort();
    // Zero means that no port is listened on yet, so the port asked for is given instead.
    if (m_server->listeningPort() != 0)
        return m_server->listeningPort();
    return m_server->port();
}

void CodeServiceItems::urlClicked() {
    const QUrl url(localAddress(servedPort()));
    if (url.isValid())
        m_desktop.openURL(url);
}

void CodeServiceItems::portClicked() {
    if (!m_portWindow) {
        // The window's callbacks go through a guarded pointer, so one that comes after this object
        // is gone reads 0 or does nothing.
        QPointer<CodeServiceItems> self(this);
        m_portWindow = new PortConfigWindowController(
            m_desktop, [self] { return self ? self->m_settings.httpServerPort() : 0; },
            [self](int port) {
                if (self)
                    self->portSaved(port);
            },
            this);
    }
    m_portWindow->present();
}

void CodeServiceItems::portSaved(int port) {
    // Saving the same port leaves a running service undisturbed.
    if (port == m_settings.httpServerPort())
        return;
    m_settings.setHttpServerPort(port);
    // A service that failed also gets a new attempt on the new port, while one that was switched
    // off stays off. No notice follows, because start() clears the pending flag.
    if (m_server)
        start();
}

void CodeServiceItems::refresh() {
    // A service that is starting or has failed counts as off, so the switch offers to start it and
    // the address and notice lines stay hidden.
    const bool running = m_server && m_server->state().kind == LocalHTTPServer::State::Kind::running;
    m_switchItem->setText(running ? tr("停止 HTTP 服务") : tr("开启 HTTP 服务"));
    m_autoStartItem->setChecked(m_settings.httpServerAutoStart());
    m_urlItem->setText(tr("浏览器访问 http://localhost:%1").arg(servedPort()));
    m_urlItem->setVisible(running);
    m_noticeItem->setVisible(running);
}

} // namespace corvane
