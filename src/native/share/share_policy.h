#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkInterface>
#include <QList>
#include <QSet>
#include <QString>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <sys/socket.h>

// What every server of the shared folder holds to, whichever program serves it: the LAN web
// server, and the native host's DLNA and WebDAV servers.
//  - Only requests naming this machine in their Host are served (ShareHostPolicy).
//  - A file of the share is inert in a browser: its reply carries kSharedContentHeaders.
//  - Nothing outside the folder is reached through a link inside it (SharePath).
//  - Texts of the user's (a device name) go out escaped for where they stand.
namespace quillon {

// Which Host names reach this server: its own addresses, localhost and its host name. A page of
// another site whose name was re-pointed at this machine (DNS rebinding) sends its own name as
// Host and is refused. Shared by the listener's threads.
class ShareHostPolicy {
public:
    bool allows(const QByteArray &hostHeader)
    {
        // A browser sends the same Host on every request: a value accepted since the last look
        // at the addresses is accepted again without taking it apart.
        {
            std::lock_guard lock(m_mutex);
            if (m_accepted.contains(hostHeader))
                return true;
        }
        const auto host = parse(hostHeader);
        if (!host)
            return false;
        std::lock_guard lock(m_mutex);
        bool allowed = host->name == QLatin1String("localhost") || matches(*host);
        if (!allowed) {
            // Addresses and names change while the server runs (another network, a new lease):
            // look again, but not more than once a second whatever the clients send.
            const auto now = std::chrono::steady_clock::now();
            if (m_loaded && now - m_loadedAt < std::chrono::seconds(1))
                return false;
            load(now);
            allowed = matches(*host);
        }
        if (allowed) {
            if (m_accepted.size() >= kAcceptedKept)
                m_accepted.clear();
            m_accepted.insert(hostHeader);
        }
        return allowed;
    }

private:
    struct Host {
        QString name;          // lower case, without a final "."
        QByteArray addressKey; // set when the name is an IP literal
    };

    static QByteArray keyOf(const QHostAddress &address)
    {
        bool isV4 = false;
        const quint32 v4 = address.toIPv4Address(&isV4); // also an IPv4-mapped IPv6 address
        if (isV4)
            return QByteArray::number(v4);
        if (address.protocol() != QAbstractSocket::IPv6Protocol)
            return {};
        const Q_IPV6ADDR v6 = address.toIPv6Address();
        return QByteArray(reinterpret_cast<const char *>(v6.c), 16); // the scope does not count
    }

    static std::optional<Host> parse(const QByteArray &value)
    {
        const QByteArray text = value.trimmed().toLower();
        QByteArray name;
        QByteArray port;
        bool bracketed = false;
        if (text.startsWith('[')) {
            const qsizetype close = text.indexOf(']');
            if (close < 0)
                return std::nullopt;
            name = text.mid(1, close - 1);
            const QByteArray rest = text.mid(close + 1);
            if (!rest.isEmpty() && !rest.startsWith(':'))
                return std::nullopt;
            port = rest.mid(1);
            bracketed = true;
        } else {
            const qsizetype colon = text.indexOf(':');
            name = colon < 0 ? text : text.left(colon);
            port = colon < 0 ? QByteArray() : text.mid(colon + 1);
        }
        for (const char c : port) {
            if (c < '0' || c > '9')
                return std::nullopt;
        }
        if (name.endsWith('.'))
            name.chop(1);
        if (name.isEmpty())
            return std::nullopt;
        Host host;
        host.name = QString::fromLatin1(name);
        QHostAddress address;
        if (address.setAddress(host.name)) {
            if (bracketed != (address.protocol() == QAbstractSocket::IPv6Protocol))
                return std::nullopt;
            host.addressKey = keyOf(address);
            if (address.isLoopback())
                host.name = QStringLiteral("localhost");
        } else if (bracketed) {
            return std::nullopt;
        }
        return host;
    }

    bool matches(const Host &host) const
    {
        if (!host.addressKey.isEmpty())
            return m_addresses.contains(host.addressKey);
        return m_names.contains(host.name);
    }

    void load(std::chrono::steady_clock::time_point now)
    {
        m_accepted.clear();
        m_addresses.clear();
        for (const QHostAddress &address : QNetworkInterface::allAddresses()) {
            const QByteArray key = keyOf(address);
            if (!key.isEmpty())
                m_addresses.insert(key);
        }
        m_names.clear();
        QString name = QHostInfo::localHostName().toLower();
        if (name.endsWith(QLatin1Char('.')))
            name.chop(1);
        if (!name.isEmpty()) {
            m_names.insert(name);
            if (name.endsWith(QLatin1String(".local")))
                m_names.insert(name.chopped(6));
            else
                m_names.insert(name + QStringLiteral(".local"));
        }
        m_loaded = true;
        m_loadedAt = now;
    }

    std::mutex m_mutex;
    bool m_loaded = false;
    std::chrono::steady_clock::time_point m_loadedAt;
    QSet<QByteArray> m_addresses;
    QSet<QString> m_names;
    static constexpr qsizetype kAcceptedKept = 64;
    QSet<QByteArray> m_accepted; // Host values as sent, allowed by the addresses and names above
};

// The headers on every file served from the share, keeping its content type: a page of the
// share runs no script and opens in an origin of its own, and no browser guesses a more
// active type than the one given.
inline constexpr std::pair<const char *, const char *> kSharedContentHeaders[] = {
    {"Content-Security-Policy", "sandbox"},
    {"X-Content-Type-Options", "nosniff"},
};

// A request path taken apart and checked against the shared folder.
class SharePath {
public:
    // The folder's real path (links resolved); empty when it cannot be resolved.
    static QByteArray realRoot(const QString &root);
    // Splits a percent-encoded path (no query) into its decoded segments. None when a segment
    // is "." or "..", or holds a NUL, a control character or a backslash: shapes a client
    // only sends to climb out. Empty segments ("//") are dropped.
    static std::optional<QList<QByteArray>> segments(const QByteArray &encodedPath);
    // Whether the path stays inside the folder: every part of it that exists, read as the
    // system reads it (each link resolved), lies inside `realRoot`, and a link that leads
    // nowhere is not in it (a write through it would land wherever it points).
    static bool staysInside(const QByteArray &realRoot, const QList<QByteArray> &segments);
    // Whether the folder below this path holds any link that leads out (or nowhere): a
    // recursive copy, move or delete would follow or carry it. A tree deeper than the walk
    // goes (kTreeDepthLimit levels) is not walked further and says so.
    enum class Tree { Inside, LeadsOut, TooDeep };
    static constexpr int kTreeDepthLimit = 64;
    static Tree checkTree(const QByteArray &realRoot, const QList<QByteArray> &segments);
    static bool treeLeadsOut(const QByteArray &realRoot, const QList<QByteArray> &segments)
    {
        return checkTree(realRoot, segments) != Tree::Inside;
    }
    // The real path of what the path names, links followed (the root for no segments);
    // empty when nothing is there.
    static QByteArray realTarget(const QByteArray &realRoot, const QList<QByteArray> &segments);
    // Where a copy or move to the path lands: the real path of its folder and its own name
    // (the root for no segments); empty when its folder is not there.
    static QByteArray realDestination(const QByteArray &realRoot, const QList<QByteArray> &segments);
    // Whether `path` is `folder` or lies below it (both real paths).
    static bool isWithin(const QByteArray &folder, const QByteArray &path);
    // The segments encoded again, each byte outside the unreserved set as %XX; "/" for none.
    static QByteArray encode(const QList<QByteArray> &segments, bool trailingSlash);
};

// The value of one hexadecimal digit of a %XX escape, or -1 for any other character.
int percentDigitValue(char c);

// A name as text of an XML element: &, <, >, quotes escaped, control characters dropped.
QString shareXmlText(const QString &text);
// A name for an HTTP header value: no control characters (so no line breaks) and no markup.
QByteArray shareHeaderText(const QString &text);

// The bytes of a peer's IP address (IPv4 or IPv6), the key the servers count a peer's
// connections by; empty for any other kind of address.
std::string peerAddressKey(const sockaddr *address, socklen_t length);

} // namespace quillon
