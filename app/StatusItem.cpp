#include "StatusItem.h"

#include "StatusNotifierItem.h"

#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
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

const QString panelWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");

bool canPopUpMenus() {
    // A program may open a popup on Wayland only from an input event in a window of its own.
    return QGuiApplication::platformName() != QLatin1String("wayland");
}

} // namespace

StatusItem::StatusItem(QMenu& menu, const QString& name, int trayWaitMilliseconds, QObject* parent)
    : QObject(parent), m_menu(menu), m_name(name) {
    // Watched before it is looked for, so that a panel starting in between is not missed.
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        // Every new owner counts: a restarted panel, or one that takes the name over from another.
        m_panelWatcher =
            std::make_unique<QDBusServiceWatcher>(panelWatcherService, bus, QDBusServiceWatcher::WatchForOwnerChange);
        connect(m_panelWatcher.get(), &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString&, const QString&, const QString& newOwner) {
                    if (!newOwner.isEmpty())
                        showStatusNotifierItem();
                });
        if (bus.interface()->isServiceRegistered(panelWatcherService))
            showStatusNotifierItem();
        if (m_item)
            return;
    }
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
    // A left click opens the same menu, as the menu-bar item of a status program does.
    connect(m_tray.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            popUpMenu(QCursor::pos());
    });
    m_tray->show();
}

// Also when the panel comes after the window or the XEmbed icon: the panel's item replaces them.
void StatusItem::showStatusNotifierItem() {
    if (!m_item) {
        auto item = std::make_unique<StatusNotifierItem>(m_menu, m_name, icon());
        if (!item->publish()) {
            qWarning("The status item could not be put on the session bus.");
            return;
        }
        m_item = std::move(item);
        // Panels open the exported menu themselves; one that asks the program instead gets it where a program may
        // open it (X11). On Wayland such a menu would become a window filling the screen.
        connect(m_item.get(), &StatusNotifierItem::menuRequested, this,
                [this](QPoint at) { popUpMenu(at.isNull() ? QCursor::pos() : at); });
    }
    m_trayPoll.stop();
    if (m_tray) {
        m_tray->setContextMenu(nullptr);
        m_tray.reset();
    }
    // Hidden, not destroyed: its button may be running the open menu right now.
    if (m_window)
        m_window->hide();
    m_item->registerWithWatcher();
}

void StatusItem::popUpMenu(QPoint at) {
    if (canPopUpMenus() && !m_menu.isVisible())
        m_menu.popup(at);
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
    const QString running = tr("Corvane 正在运行，菜单在托盘图标里。");
    if (m_item && canPopUpMenus()) {
        popUpMenu(QCursor::pos());
    } else if (m_item) {
        m_item->showMessage(running);
    } else if (m_window) {
        m_window->showNormal();
        m_window->raise();
        m_window->activateWindow();
    } else if (m_tray && canPopUpMenus()) {
        popUpMenu(QCursor::pos());
    } else if (m_tray) {
        m_tray->showMessage(m_name, running, icon());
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
