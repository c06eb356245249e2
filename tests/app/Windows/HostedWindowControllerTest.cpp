/*
 * Checks the life of a hosted window: built on the first present(), kept while open, and cleared
 * through the event loop after closing, so that the next present() builds anew. SampleWindow
 * supplies a plain widget as content, counts how often it is asked for one and keeps the close
 * callback, while ScriptedDesktop counts activations. Closing only hides the window at first; the
 * tests look at the moments before and after the queued clear, including a present() that comes in
 * between.
 */
#include "Windows/HostedWindowController.h"

#include "ScriptedDesktop.h"

#include <QDialog>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTest>

#include <memory>

using namespace corvane;

namespace {

// A controller whose content is a plain widget; it keeps the close callback it was given.
class SampleWindow : public HostedWindowController {
public:
    using HostedWindowController::HostedWindowController;

    int builds = 0;
    // Read through resizable(), so a test sets it before present() builds the window.
    bool wantsResizing = false;
    // Empty until the first present(). In the tests controller.close() calls this member, so it
    // closes the window the way the content would.
    std::function<void()> close;
    // A QPointer, because the content is destroyed with its window and the tests check that it
    // became null.
    QPointer<QWidget> content;

    QString title() const override { return QStringLiteral("Sample"); }
    bool resizable() const override { return wantsResizing; }

protected:
    QWidget* makeContent(std::function<void()> close) override {
        ++builds;
        // The parameter hides the member of the same name, hence this->.
        this->close = std::move(close);
        content = new QWidget;
        // Gives the window a size to derive from its content, since the widget is otherwise empty.
        content->setMinimumSize(300, 200);
        return content;
    }
};

} // namespace

class HostedWindowControllerTest : public QObject {
    Q_OBJECT

private slots:
    void theFirstPresentBuildsACentredNonModalWindow() {
        ScriptedDesktop desktop;
        SampleWindow controller(desktop);
        QVERIFY(!controller.window());
        QVERIFY(!controller.isShowing());

        controller.present();
        auto* window = qobject_cast<QDialog*>(controller.window());
        QVERIFY(window);
        QVERIFY(controller.isShowing());
        QCOMPARE(controller.builds, 1);
        QCOMPARE(desktop.activations, 1);
        QCOMPARE(window->windowTitle(), QStringLiteral("Sample"));
        QVERIFY(!window->isModal());
        QVERIFY(window->windowFlags() & Qt::WindowTitleHint);
        QVERIFY(window->windowFlags() & Qt::WindowCloseButtonHint);
        // Shows that the content was placed inside the dialog and is not a window of its own.
        QCOMPARE(controller.content->window(), window);
        // Not resizable: the window is as large as its content wants and no larger.
        QCOMPARE(window->minimumSize(), window->maximumSize());
        const QRect screen = window->screen()->availableGeometry();
        // Centres are whole pixels, so rounding may shift them slightly; a combined distance of 2
        // is allowed.
        QVERIFY2((window->geometry().center() - screen.center()).manhattanLength() <= 2,
                 qPrintable(QStringLiteral("window at %1,%2").arg(window->x()).arg(window->y())));
        QVERIFY(desktop.unexpected.isEmpty());
    }

    void aResizableWindowCanGrow() {
        ScriptedDesktop desktop;
        SampleWindow controller(desktop);
        controller.wantsResizing = true;
        controller.present();
        QVERIFY(controller.window()->maximumWidth() > controller.window()->minimumWidth());
    }

    void presentingAnOpenWindowKeepsItsContent() {
        ScriptedDesktop desktop;
        SampleWindow controller(desktop);
        controller.present();
        QWidget* window = controller.window();
        // The second present() builds nothing but activates the application again, which makes 2
        // activations for 1 build.
        controller.present();
        QCOMPARE(controller.window(), window);
        QCOMPARE(controller.builds, 1);
        QCOMPARE(desktop.activations, 2);
    }

    void closingKeepsTheWindowUntilTheQueuedClearThenTheNextPresentBuildsAfresh() {
        ScriptedDesktop desktop;
        SampleWindow controller(desktop);
        controller.present();
        QPointer<QWidget> first = controller.window();
        QPointer<QWidget> firstContent = controller.content;

        controller.close();
        QVERIFY(!controller.isShowing());
        QCOMPARE(controller.window(), first.data()); // still there until the main loop runs again
        QTRY_VERIFY(!controller.window());
        QTRY_VERIFY(!first); // and then gone with its content
        QVERIFY(!firstContent);

        controller.present();
        QCOMPARE(controller.builds, 2);
        QVERIFY(controller.isShowing());
    }

    void closingFromTheWindowItselfLetsItGoToo() {
        ScriptedDesktop desktop;
        SampleWindow controller(desktop);
        controller.present();
        // Takes Qt's own close and not the callback; the window has to be cleared in the same way.
        controller.window()->close(); // the title bar's close button
        QTRY_VERIFY(!controller.window());
    }

    void presentingBeforeTheQueuedClearKeepsTheReopenedWindow() {
        ScriptedDesktop desktop;
        SampleWindow controller(desktop);
        controller.present();
        QWidget* window = controller.window();
        controller.close();
        // The clear queued by close() is still pending here and must leave the window alone once
        // it is showing again.
        controller.present();
        QCoreApplication::processEvents();
        // processEvents() does not carry out deferred deletions posted at this level, so they are
        // delivered explicitly; otherwise a wrongly scheduled deletion would go unnoticed.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(controller.window(), window);
        QVERIFY(controller.isShowing());
        QCOMPARE(controller.builds, 1);
    }

    void theCloseCallbackDoesNothingOnceNoWindowExists() {
        ScriptedDesktop desktop;
        // Held by pointer so that the test can destroy the controller before its last call of the
        // callback.
        auto controller = std::make_unique<SampleWindow>(desktop);
        controller->present();
        // A copy, because the member is destroyed with the controller. Content may hold on to its
        // callback in the same way, so calling it late must do nothing.
        const std::function<void()> close = controller->close;
        close();
        QTRY_VERIFY(!controller->window());
        close(); // the window is gone
        QVERIFY(!controller->window());
        controller.reset();
        close(); // and so is the controller
    }
};

QTEST_MAIN(HostedWindowControllerTest)
#include "HostedWindowControllerTest.moc"
