/*
 * Hides the visible top-level windows, returns to the event loop for settleTime, then grabs the
 * screens, collects their distinct QR texts, shows the windows again and reports through done.
 */
#include "Windows/ScreenScan.h"

#include "formats/QRCodeScanner.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace corvane {

void ScreenScan::start(QObject* context, std::function<void(Result)> done, GrabberFactory grabber) {
    // A window may be deleted during the wait; its QPointer then turns null and the loop below
    // skips it.
    QList<QPointer<QWidget>> hidden;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isWindow() && widget->isVisible()) {
            hidden.append(widget);
            widget->hide();
        }
    }
    // The application owns the wait, not the context: the windows come back even when the window
    // that asked has gone meanwhile.
    QTimer::singleShot(
        settleTime, qApp,
        [hidden, done = std::move(done), grabber = std::move(grabber), context = QPointer<QObject>(context)] {
            Result result;
            try {
                QList<QImage> screens = grabber()->grabScreens();
                for (const QImage& screen : std::as_const(screens))
                    result.payloads.append(QRCodeScanner::payloads(screen));
                result.payloads.removeDuplicates();
            } catch (const ScreenGrabError& error) {
                // A failed grab becomes part of the result, so the windows still come back and
                // done still hears of it.
                result.error = error.description();
            }
            for (const QPointer<QWidget>& widget : hidden) {
                if (widget)
                    widget->show();
            }
            if (context)
                done(std::move(result));
        });
}

} // namespace corvane
