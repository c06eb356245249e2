#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace corvane {

enum class AlertStyle { warning, informational, critical };

// A modal alert's answer codes: the first button is 1000, then 1001 and 1002.
inline constexpr int firstButton = 1000;
inline constexpr int secondButton = 1001;
inline constexpr int thirdButton = 1002;

struct Alert {
    AlertStyle style = AlertStyle::warning;
    QString message;
    QString informative;
    // In order; empty gives the one default button.
    QStringList buttons;
    // Placeholders of secure text fields stacked in the alert, the first one focused.
    QStringList secureFields;
    // The title of a suppression check box, when the alert has one.
    std::optional<QString> suppressionTitle;
};

struct AlertAnswer {
    int button = firstButton;
    // The secure fields' texts, in order.
    QStringList fieldTexts;
    bool suppressed = false;
};

struct OpenPanel {
    QString message;
    // Qt name filters, e.g. "图片 (*.png *.jpg)"; empty accepts any file.
    QStringList nameFilters;
    bool multipleSelection = false;
    // A folder is chosen instead of files.
    bool folders = false;
};

struct SavePanel {
    QString title;
    QString proposedName;
    QStringList nameFilters;
    // Appended when the chosen name has no extension.
    QString defaultSuffix;
};

// The desktop as the shell sees it. Controllers reach alerts, panels, the browser, the file
// manager and the application's end only through this, so tests can script every answer.
// Everything runs on the main thread; alerts and panels are modal and activate the application first.
class DesktopServices {
public:
    virtual ~DesktopServices() = default;

    // Brings the program to the front before a window is shown.
    virtual void activate() = 0;
    virtual AlertAnswer runAlert(const Alert& alert) = 0;
    // The chosen files; empty when cancelled.
    virtual QStringList runOpenPanel(const OpenPanel& panel) = 0;
    // The chosen path; nothing when cancelled.
    virtual std::optional<QString> runSavePanel(const SavePanel& panel) = 0;
    // Opens the address with the default application.
    virtual void openURL(const QUrl& url) = 0;
    // Shows the file selected in the file manager.
    virtual void revealInFileManager(const QString& path) = 0;
    // Asks the application to quit once control returns to the event loop.
    virtual void terminate() = 0;
};

// The shell's one-button alert.
void showAlert(DesktopServices& desktop, const QString& message, const QString& informative = {},
               AlertStyle style = AlertStyle::warning);

} // namespace corvane
