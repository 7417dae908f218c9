#pragma once

#include <QString>

namespace quillon {

// Where the proxy core listens and whether it shares itself with the local network. One
// start decides these values once, and the start map, the proxy configuration and the HTTP
// filter configuration all take them from that one decision, so the files never disagree
// with what the core is told.
//
// Sharing without authentication is kept only on a loopback or private address: on a public
// or wildcard address it would be an open proxy. The listening address comes from setting
// `listenHost`, which the remote configuration can write: an address off loopback is used
// only while sharing with authentication is on, otherwise the core listens on 127.0.0.1.
struct CoreListenSettings {
    static inline const QString kLoopback = QStringLiteral("127.0.0.1");

    QString listenHost = kLoopback;
    qint64 httpPort = 2022;
    qint64 socksPort = 1088;
    bool enableSharing = false;
    QString shareHost; // empty while sharing is off
    qint64 sharePort = 8088;
    bool requireAuth = false;
    QString shareUser;
    QString sharePass; // the plain password; never logged

    // The decision for the current settings. With `explain`, each value that is overridden
    // gets one log line saying why (a start explains; a client that only looks up the local
    // address does not repeat it).
    static CoreListenSettings current(bool explain = true);

    // Whether sharing may be switched on: always with authentication, without it only on a
    // loopback or private (LAN, link-local) address.
    static bool sharingAllowed(bool requireAuth, const QString &shareHost);

    // The address a client on this machine reaches the local ports at: the listening address,
    // or 127.0.0.1 when the core listens on every address.
    QString localHost() const;
    static QString currentLocalHost() { return current(false).localHost(); }

    // host:port as a listen directive writes it (an IPv6 address in brackets).
    static QString hostPort(const QString &host, qint64 port);
};

} // namespace quillon
