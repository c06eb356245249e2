#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QDialog;
class QWidget;

namespace corvane {

class DesktopServices;

// The base of every window controller: it hosts the content a derived controller builds in a
// non-modal dialog, creates that dialog on the first present and lets it go once it has closed,
// so that the next present starts with fresh content.
class HostedWindowController : public QObject {
    Q_OBJECT
public:
    explicit HostedWindowController(DesktopServices& desktop, QObject* parent = nullptr);
    ~HostedWindowController() override;

    // Shows the window, creating it with new content when none exists, and brings it to the front.
    void present();
    bool isShowing() const;
    // The window while one exists, else null.
    QWidget* window() const;

    virtual QString title() const;
    virtual bool resizable() const;

protected:
    // The window's content, owned by the window from then on. close closes the window; it holds
    // the controller weakly and does nothing once no window exists.
    virtual QWidget* makeContent(std::function<void()> close) = 0;
    // Told when the window closes; overrides call the base, which lets the window go.
    virtual void windowWillClose();

    DesktopServices& desktop() const { return m_desktop; }

private:
    DesktopServices& m_desktop;
    std::unique_ptr<QDialog> m_window;
};

} // namespace corvane
