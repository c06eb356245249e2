#pragma once

#include "Windows/HostedWindowController.h"

#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;

namespace corvane {

// The port window's form.
class PortConfigView : public QWidget {
    Q_OBJECT
public:
    PortConfigView(int64_t currentPort, std::function<void(int)> onSave, std::function<void()> onCancel,
                   QWidget* parent = nullptr);

    // The port the text names: spaces and tabs around it are ignored, a sign is allowed, and it
    // must lie in 1…65535; nothing otherwise.
    static std::optional<int> parsePort(const QString& text);

private:
    void save();

    std::function<void(int)> m_onSave;
    std::function<void()> m_onCancel;
    QLineEdit* m_port = nullptr;
    QLabel* m_error = nullptr;
};

// The "HTTP 服务端口" window: shows the port currentPort gives when it opens and hands a valid
// new one to onSave, after which it closes.
class PortConfigWindowController : public HostedWindowController {
    Q_OBJECT
public:
    PortConfigWindowController(DesktopServices& desktop, std::function<int64_t()> currentPort,
                               std::function<void(int)> onSave, QObject* parent = nullptr);

    QString title() const override;

protected:
    QWidget* makeContent(std::function<void()> close) override;

private:
    std::function<int64_t()> m_currentPort;
    std::function<void(int)> m_onSave;
};

} // namespace corvane
