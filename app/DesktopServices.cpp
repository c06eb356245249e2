/*
 * Fills in an alert with no buttons of its own, which gives the default one, and drops the answer.
 */
#include "DesktopServices.h"

namespace corvane {

void showAlert(DesktopServices& desktop, const QString& message, const QString& informative, AlertStyle style) {
    Alert alert;
    alert.style = style;
    alert.message = message;
    alert.informative = informative;
    desktop.runAlert(alert);
}

} // namespace corvane
