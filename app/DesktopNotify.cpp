/*
 * Builds one freedesktop Notify call on the session bus and sends it without waiting for a reply.
 */
#include "app/DesktopNotify.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QStringList>
#include <QVariantMap>

void NotifyDesktop(const QString& summary, const QString& body) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus there is no one to ask, so nothing is sent.
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("quillon"));
    // The Notify arguments in order: app name, replaces-id 0 for a new notification, icon,
    // summary, body, no actions, hints, and a -1 timeout that leaves expiry to the server.
    call << QStringLiteral("Quillon") << 0u << QStringLiteral("quillon") << summary << body
         << QStringList() << hints << -1;
    // The answer (or the error of a bus without the service) is of no interest.
    bus.asyncCall(call);
}
