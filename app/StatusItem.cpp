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

StatusItem::StatusItem(QMenu& menu, const QString& name, QObject* parent) : QObject(parent), m_menu(menu) {
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_tray = std::make_unique<QSystemTrayIcon>(icon());
        m_tray->setToolTip(name);
        m_tray->setContextMenu(&menu);
        // A left click opens the same menu, as the menu-bar item of a status program does. Not on Wayland: a
        // program may open a popup there only from an input event in a window of its own, and the menu would
        // become a window filling the screen; the panel opens the exported menu itself (right click).
        const bool canPopUp = QGuiApplication::platformName() != QLatin1String("wayland");
        connect(m_tray.get(), &QSystemTrayIcon::activated, this,
                [this, canPopUp](QSystemTrayIcon::ActivationReason reason) {
                    if (reason == QSystemTrayIcon::Trigger && canPopUp && !m_menu.isVisible())
                        m_menu.popup(QCursor::pos());
                });
        m_tray->show();
        return;
    }
    m_window = std::make_unique<QWidget>();
    m_window->setWindowTitle(name);
    m_window->setWindowIcon(icon());
    auto* layout = new QVBoxLayout(m_window.get());
    auto* button = new QToolButton;
    button->setObjectName(QStringLiteral("statusButton"));
    button->setIcon(icon());
    button->setIconSize(QSize(32, 32));
    button->setText(name);
    button->setAccessibleName(name);
    button->setToolTip(name);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setPopupMode(QToolButton::InstantPopup);
    button->setMenu(&menu);
    layout->addWidget(button);
    m_window->show();
}

StatusItem::~StatusItem() {
    if (m_tray)
        m_tray->setContextMenu(nullptr);
}

} // namespace corvane
