#include "StatusItem.h"

#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

namespace corvane {

QIcon StatusItem::icon() {
    QIcon icon(QStringLiteral(":/icons/corvane.svg"));
    return icon.isNull() ? QIcon::fromTheme(QStringLiteral("dialog-password")) : icon;
}

namespace {

// How often a tray that has not appeared yet is looked for.
constexpr int trayPollMilliseconds = 250;

bool canPopUpMenus() {
    // A program may open a popup on Wayland only from an input event in a window of its own.
    return QGuiApplication::platformName() != QLatin1String("wayland");
}

} // namespace

StatusItem::StatusItem(QMenu& menu, const QString& name, int trayWaitMilliseconds, QObject* parent)
    : QObject(parent), m_menu(menu), m_name(name) {
    if (QSystemTrayIcon::isSystemTrayAvailable() || trayWaitMilliseconds <= 0) {
        lookForTray();
        return;
    }
    m_trayDeadline = QDeadlineTimer(trayWaitMilliseconds);
    m_trayPoll.setInterval(trayPollMilliseconds);
    connect(&m_trayPoll, &QTimer::timeout, this, &StatusItem::lookForTray);
    m_trayPoll.start();
}

void StatusItem::lookForTray() {
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_trayPoll.stop();
        showTrayIcon();
    } else if (m_trayDeadline.hasExpired()) {
        m_trayPoll.stop();
        showWindow();
    }
}

void StatusItem::showTrayIcon() {
    m_tray = std::make_unique<QSystemTrayIcon>(icon());
    m_tray->setToolTip(m_name);
    m_tray->setContextMenu(&m_menu);
    // A left click opens the same menu, as the menu-bar item of a status program does. Not on Wayland: the menu
    // would become a window filling the screen; the panel opens the exported menu itself (right click).
    connect(m_tray.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger && canPopUpMenus() && !m_menu.isVisible())
            m_menu.popup(QCursor::pos());
    });
    m_tray->show();
}

void StatusItem::showWindow() {
    m_window = std::make_unique<QWidget>();
    m_window->setWindowTitle(m_name);
    m_window->setWindowIcon(icon());
    auto* layout = new QVBoxLayout(m_window.get());
    auto* button = new QToolButton;
    button->setObjectName(QStringLiteral("statusButton"));
    button->setIcon(icon());
    button->setIconSize(QSize(32, 32));
    button->setText(m_name);
    button->setAccessibleName(m_name);
    button->setToolTip(m_name);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setPopupMode(QToolButton::InstantPopup);
    button->setMenu(&m_menu);
    layout->addWidget(button);
    m_window->show();
}

void StatusItem::reveal() {
    if (m_trayPoll.isActive()) {
        // Asked for while still waiting for a tray: the user should not have to wait any longer.
        m_trayPoll.stop();
        m_trayDeadline = QDeadlineTimer(0);
        lookForTray();
    }
    if (m_window) {
        m_window->showNormal();
        m_window->raise();
        m_window->activateWindow();
    } else if (m_tray && canPopUpMenus() && !m_menu.isVisible()) {
        m_menu.popup(QCursor::pos());
    } else if (m_tray) {
        m_tray->showMessage(m_name, tr("Corvane 正在运行，菜单在托盘图标里。"), icon());
    }
}

void StatusItem::showMessage(const QString& text) {
    if (m_tray)
        m_tray->showMessage(m_name, text, icon());
}

StatusItem::~StatusItem() {
    if (m_tray)
        m_tray->setContextMenu(nullptr);
}

} // namespace corvane
