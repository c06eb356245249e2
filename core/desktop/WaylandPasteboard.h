#pragma once

#include "desktop/Pasteboard.h"

#include <QLatin1String>

#include <memory>

struct wl_display;
struct wl_proxy;
struct wl_interface;
class QDeadlineTimer;
class QSocketNotifier;

namespace corvane {

// The Wayland clipboard through the compositor's data-control protocol (ext-data-control-v1, else wlroots'
// zwlr_data_control_manager_v1). A tray program never has the recent input event that an ordinary Wayland client
// needs to set the selection; data control needs none. Uses a connection of its own; main thread only.
// The change count is our own: it rises with every selection the compositor announces, ours included.
class WaylandPasteboard : public Pasteboard {
public:
    // The data-control protocol the compositor of the session offers, or nothing.
    enum class Protocol { none, ext, wlr };

    // The pasteboard of the session's compositor (WAYLAND_DISPLAY); nothing when there is none or it offers no
    // data control.
    static std::unique_ptr<WaylandPasteboard> open();
    // Which data-control protocol the session's compositor offers; none when no compositor answers.
    static Protocol offeredProtocol();

    ~WaylandPasteboard() override;
    WaylandPasteboard(const WaylandPasteboard&) = delete;
    WaylandPasteboard& operator=(const WaylandPasteboard&) = delete;

    Protocol protocol() const;

    void clearContents() override;
    // Text under the plain-text type is offered under every text type Wayland and X11 programs ask for; an item
    // with the concealed marker also carries the password-manager hint "secret" unless it has a hint of its own.
    // Readers are served from the event loop; one that takes longer than a second is given up.
    void writeObjects(const PasteboardItem& item) override;
    std::optional<QString> stringForType(const QString& type) const override;
    QStringList types() const override;
    // Reads for two seconds and 64 MiB at most in all; markers such as the password hint are kept even when their
    // owner does not send them in time.
    PasteboardItem contents() const override;
    int64_t changeCount() const override;

    struct Connection;

private:
    explicit WaylandPasteboard(std::unique_ptr<Connection> connection);
    void dispatch();
    // The first text type the selection is offered under, or empty.
    QString offeredTextType() const;
    // The bytes the selection's owner sends for type by the deadline, at most maxBytes; or nothing.
    std::optional<QByteArray> receive(const QString& type, const QDeadlineTimer& deadline, qsizetype maxBytes) const;

    std::unique_ptr<Connection> m_connection;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace corvane
