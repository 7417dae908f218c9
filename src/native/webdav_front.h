#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

namespace quillon {

struct WebdavFrontCore;

// The network side of the WebDAV server. The WebDAV work itself is lighttpd's (mod_webdav),
// which listens only on a Unix socket in the host's private folder; this front, on
// libmicrohttpd's threads, takes every request from the network and holds the sharing policy
// that lighttpd's configuration cannot express:
//  - a request whose Host is not this machine gets 403 (ShareHostPolicy);
//  - the path and the Destination of COPY and MOVE are taken apart once here, refused when
//    they climb out or pass through a link that leads out of the share (lighttpd follows
//    links for every method that writes), and passed on re-encoded, so lighttpd acts on
//    exactly the path that was checked; a recursive DELETE, COPY or MOVE of a folder that
//    holds such a link is refused too;
//  - every reply carries the share's content headers and a Server header made from the
//    device name without markup or line breaks.
// Bodies stream both ways; each connection has a thread of its own.
class WebdavFront {
public:
    struct Options {
        QString root;          // the shared folder
        QString backendSocket; // lighttpd's Unix socket
        QString deviceName;    // for the Server header
        quint16 port = 0;      // on every IPv4 address of this machine
    };

    WebdavFront();
    ~WebdavFront();
    WebdavFront(const WebdavFront &) = delete;
    WebdavFront &operator=(const WebdavFront &) = delete;

    // False (with the reason) when the port cannot be taken or the folder is not there.
    bool start(const Options &options, QString *failure = nullptr);
    // Ends every connection and waits for their threads.
    void stop();
    bool isRunning() const { return m_core != nullptr; }

private:
    std::unique_ptr<WebdavFrontCore> m_core;
};

} // namespace quillon
