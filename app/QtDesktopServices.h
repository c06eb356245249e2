#pragma once

#include "DesktopServices.h"

#include <QCoreApplication>

namespace corvane {

// The desktop of a Qt Widgets application: message boxes, file dialogs, the default browser
// and the freedesktop.org file manager.
class QtDesktopServices : public DesktopServices {
    Q_DECLARE_TR_FUNCTIONS(QtDesktopServices)
public:
    void activate() override;
    AlertAnswer runAlert(const Alert& alert) override;
    QStringList runOpenPanel(const OpenPanel& panel) override;
    std::optional<QString> runSavePanel(const SavePanel& panel) override;
    void openURL(const QUrl& url) override;
    void revealInFileManager(const QString& path) override;
    void terminate() override;
};

} // namespace corvane
