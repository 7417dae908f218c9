#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

namespace quillon {

struct WebdavFrontCore;

// The network side of the WebDAV server. The WebDAV work itself is lighttpd's (mod_webdav),
// which runs in a sandbox with no network and listens only on a Unix socket in the host's
// private folder; this front takes every request from the network and holds the sharing
// policy, so that a client gets a clear refusal early (the sandbox holds the line whatever
// the checks miss):
//  - its ConnectionGate takes the connections on one epoll thread, limits each client
//    address, and hands a connection to libmicrohttpd (a pool of epoll threads) only once its
//    head has arrived whole and sound: many clients trickling their heads hold no thread;
//  - a request whose Host is not this machine gets 403 (ShareHostPolicy), two Hosts 400;
//  - the path and the Destination of COPY and MOVE are taken apart once here, refused when
//    they climb out or pass through a link that leads out of the share, and passed on
//    re-encoded, so lighttpd acts on exactly the path that was checked; a recursive DELETE,
//    COPY or MOVE of a folder that holds such a link, or that is nested too deeply to check,
//    is refused too, and so is any that would delete, move or replace the share's root or
//    put a folder into itself (compared by real path, links followed);
//  - every reply, the gate's own included, carries the share's content headers and a Server
//    header made from the device name without markup or line breaks, and closes its
//    connection, so each request passes the gate.
// Bodies stream both ways.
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
