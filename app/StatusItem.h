#pragma once

#include <QObject>

#include <memory>

class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace corvane {

// Where the menu opens from: the tray icon, or, on a desktop without a tray, a small window
// titled "Corvane" so the program stays usable.
class StatusItem : public QObject {
    Q_OBJECT
public:
    StatusItem(QMenu& menu, const QString& name, QObject* parent = nullptr);
    ~StatusItem() override;

    bool isTrayIcon() const { return m_tray != nullptr; }
    QWidget* fallbackWindow() const { return m_window.get(); }

    // The program's icon: its own SVG, or the theme's password icon.
    static QIcon icon();

private:
    QMenu& m_menu;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    std::unique_ptr<QWidget> m_window;
};

} // namespace corvane
