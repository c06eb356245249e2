#include "Windows/HostedWindowController.h"

#include "DesktopServices.h"

#include <QCursor>
#include <QDialog>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>

namespace corvane {

namespace {

void centreOnScreen(QWidget& window) {
    window.adjustSize();
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    window.move(available.center() - QPoint(window.width() / 2, window.height() / 2));
}

} // namespace

HostedWindowController::HostedWindowController(DesktopServices& desktop, QObject* parent)
    : QObject(parent), m_desktop(desktop) {}

HostedWindowController::~HostedWindowController() = default;

QString HostedWindowController::title() const {
    return {};
}

bool HostedWindowController::resizable() const {
    return false;
}

bool HostedWindowController::isShowing() const {
    return m_window && m_window->isVisible();
}

QWidget* HostedWindowController::window() const {
    return m_window.get();
}

void HostedWindowController::present() {
    if (!m_window) {
        auto close = [controller = QPointer<HostedWindowController>(this)] {
            if (controller && controller->m_window)
                controller->m_window->close();
        };
        QWidget* content = makeContent(std::move(close));

        Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
        if (resizable())
            flags |= Qt::WindowMaximizeButtonHint;
        auto window = std::make_unique<QDialog>(nullptr, flags);
        window->setModal(false);
        window->setWindowTitle(title());
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(content);
        // A fixed window follows its content, e.g. when an error line appears.
        if (!resizable())
            layout->setSizeConstraint(QLayout::SetFixedSize);
        // The standard Close Window key of every window; the editing keys come with the fields.
        auto* closeKey = new QShortcut(QKeySequence::Close, window.get());
        connect(closeKey, &QShortcut::activated, window.get(), &QDialog::close);
        // Escape, the close button and close() all end in done(), which emits finished.
        connect(window.get(), &QDialog::finished, this, [this] { windowWillClose(); });
        centreOnScreen(*window);
        m_window = std::move(window);
    }
    m_desktop.activate();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void HostedWindowController::windowWillClose() {
    // Let the window go only after it has finished closing. A present in between shows it
    // again, and then it stays.
    QMetaObject::invokeMethod(
        this,
        [this, closed = QPointer<QDialog>(m_window.get())] {
            if (!closed || closed != m_window.get() || closed->isVisible())
                return;
            // Later rather than now: a nested event loop may still be inside the content's handlers.
            m_window.release()->deleteLater();
        },
        Qt::QueuedConnection);
}

} // namespace corvane
