/*
 * Puts a tray icon on the session bus and has a panel's watcher show it. The constructor renders
 * the icon once and registers the D-Bus types; publish() then exports the item and its menu and
 * settles the name in m_service. registerWithWatcher() hands that name to the watcher, so it
 * belongs after publish(), which may replace the name. Clicks reported by a panel leave here as
 * the menuRequested signal.
 */
#include "StatusNotifierItem.h"

#include "DBusMenuExporter.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QImage>
#include <QTimer>
#include <QtEndian>

namespace corvane {

// The order of the fields is the wire format (iiay), so it must stay the same here and in the
// reading operator below.
QDBusArgument& operator<<(QDBusArgument& argument, const StatusNotifierPixmap& pixmap) {
    argument.beginStructure();
    argument << pixmap.width << pixmap.height << pixmap.pixels;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, StatusNotifierPixmap& pixmap) {
    argument.beginStructure();
    argument >> pixmap.width >> pixmap.height >> pixmap.pixels;
    argument.endStructure();
    return argument;
}

// Written as (sa(iiay)ss); the list of pixmaps in the middle is streamed element by element
// through the pixmap operator above.
QDBusArgument& operator<<(QDBusArgument& argument, const StatusNotifierToolTip& toolTip) {
    argument.beginStructure();
    argument << toolTip.iconName << toolTip.pixmaps << toolTip.title << toolTip.text;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, StatusNotifierToolTip& toolTip) {
    argument.beginStructure();
    argument >> toolTip.iconName >> toolTip.pixmaps >> toolTip.title >> toolTip.text;
    argument.endStructure();
    return argument;
}

namespace {

const QString itemPath = QStringLiteral("/StatusNotifierItem");
// Where Qt's own exporter put the menu; panels take the path from the item's Menu property.
const QString menuPath = QStringLiteral("/MenuBar");
const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
// Ten attempts have nine pauses of 300 ms between them, so retrying adds about 2.7 seconds of
// waiting before the item gives up.
constexpr int watcherAttempts = 10;
constexpr int watcherRetryMilliseconds = 300;

// The sizes panels draw (16 to 32 pixels at scales 1 and 2); the panel picks the closest.
StatusNotifierPixmaps pixmapsOf(const QIcon& icon) {
    StatusNotifierPixmaps pixmaps;
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        // QIcon may return a pixmap of another size than asked for, so the image is forced to the
        // exact square. An icon without a picture gives a null image, which is skipped below.
        const QImage image =
            icon.pixmap(size, size).toImage().scaled(size, size).convertToFormat(QImage::Format_ARGB32);
        if (image.isNull())
            continue;
        // Four bytes per pixel, so the 22 pixel size takes 22 * 22 * 4 = 1936 bytes. The buffer
        // may start uninitialized because the loops below write every pixel.
        QByteArray pixels(qsizetype(image.width()) * image.height() * 4, Qt::Uninitialized);
        auto* out = reinterpret_cast<quint32*>(pixels.data());
        // Format_ARGB32 keeps a pixel as a number in the host's byte order, while the bus type
        // wants network order: 0xFF102030 must go out as the bytes FF 10 20 30 on any machine.
        for (int y = 0; y < image.height(); ++y) {
            const auto* line = reinterpret_cast<const quint32*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x)
                *out++ = qToBigEndian(line[x]);
        }
        pixmaps.append({image.width(), image.height(), pixels});
    }
    return pixmaps;
}

} // namespace

// The process id keeps the name unique among running programs: process 4242 asks for
// org.kde.StatusNotifierItem-4242-1. The exporter is a child of the item and goes with it.
StatusNotifierItem::StatusNotifierItem(QMenu& menu, QString title, const QIcon& icon, QObject* parent)
    : QObject(parent), m_title(std::move(title)),
      m_service(QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(QCoreApplication::applicationPid())),
      m_pixmaps(pixmapsOf(icon)), m_exporter(new DBusMenuExporter(menu, this)) {
    // QtDBus can send a custom type as a property value only once it is registered, so this has to
    // happen before publish(). The list needs its own registration beside its element type.
    qDBusRegisterMetaType<StatusNotifierPixmap>();
    qDBusRegisterMetaType<StatusNotifierPixmaps>();
    qDBusRegisterMetaType<StatusNotifierToolTip>();
}

StatusNotifierItem::~StatusNotifierItem() {
    if (!m_published)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterObject(itemPath);
    bus.unregisterObject(menuPath);
    // After a failed name registration m_service holds the connection's unique name, which belongs
    // to the connection and cannot be released.
    if (m_service != bus.baseService())
        bus.unregisterService(m_service);
}

QString StatusNotifierItem::id() const {
    return QCoreApplication::applicationName().toLower();
}

QDBusObjectPath StatusNotifierItem::menu() const {
    return QDBusObjectPath(menuPath);
}

bool StatusNotifierItem::publish() {
    if (m_published)
        return true;
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Limits the export to scriptable members: the slots and signals marked Q_SCRIPTABLE reach the
    // bus, while menuRequested stays inside the program.
    constexpr auto exported = QDBusConnection::ExportScriptableSlots | QDBusConnection::ExportScriptableSignals |
                              QDBusConnection::ExportScriptableProperties;
    if (!bus.registerObject(itemPath, this, exported))
        return false;
    // The item is of no use without its menu, so its registration is undone; a failed call leaves
    // nothing behind and can be repeated.
    if (!bus.registerObject(menuPath, m_exporter, exported)) {
        bus.unregisterObject(itemPath);
        return false;
    }
    // The well-known name is how a watcher tells the items apart; a failure leaves the unique name, which watchers
    // accept too.
    if (!bus.registerService(m_service))
        m_service = bus.baseService();
    m_published = true;
    return true;
}

void StatusNotifierItem::registerWithWatcher() {
    askWatcher(watcherAttempts);
}

// A panel may own the watcher's name a moment before it answers on it: a refused registration is asked again.
void StatusNotifierItem::askWatcher(int attemptsLeft) {
    QDBusMessage call = QDBusMessage::createMethodCall(watcherService, QStringLiteral("/StatusNotifierWatcher"),
                                                       watcherService, QStringLiteral("RegisterStatusNotifierItem"));
    // The watcher gets the bus name alone, without an object path.
    call.setArguments({m_service});
    // The call is asynchronous, so a slow panel does not block the interface. As a child of the
    // item, the pending call dies with it.
    auto* pending = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, attemptsLeft](QDBusPendingCallWatcher* reply) {
        reply->deleteLater();
        if (!reply->isError())
            return;
        // ServiceUnknown means that no watcher is on the bus, so asking again soon is pointless.
        // Other errors count down from 10 to 1, and the last one is logged. The timer is bound to
        // the item, so it does not fire after the item is gone.
        if (attemptsLeft > 1 && reply->error().type() != QDBusError::ServiceUnknown)
            QTimer::singleShot(watcherRetryMilliseconds, this, [this, attemptsLeft] { askWatcher(attemptsLeft - 1); });
        else
            qWarning("The panel refused the status item: %s", qPrintable(reply->error().message()));
    });
}

void StatusNotifierItem::showMessage(const QString& text) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // The title serves as both program name and headline. The id must be unsigned to match the
    // method's signature; 0 replaces no earlier notification, and -1 leaves the display time to
    // the notification server.
    call.setArguments(
        {m_title, 0u, QStringLiteral("dialog-password"), m_title, text, QStringList(), QVariantMap(), -1});
    // Sent without waiting for an answer, so a missing notification service goes unnoticed.
    QDBusConnection::sessionBus().send(call);
}

void StatusNotifierItem::Activate(int x, int y) {
    emit menuRequested(QPoint(x, y));
}

void StatusNotifierItem::ContextMenu(int x, int y) {
    emit menuRequested(QPoint(x, y));
}

// Does nothing on purpose, like Scroll below: the slots exist so that a panel calling them gets a
// normal reply instead of an unknown method error.
void StatusNotifierItem::SecondaryActivate(int, int) {}

void StatusNotifierItem::Scroll(int, const QString&) {}

} // namespace corvane
