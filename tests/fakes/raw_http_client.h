#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>

#include <functional>

namespace quillon::testing {

// A raw TCP connection to 127.0.0.1:port from the loopback address `from` (so a server sees
// another client per address), which has sent `sent` and is then left as it is: a held or
// trickling request. The descriptor, or -1 when it could not connect.
int openHeldConnection(quint16 port, const QByteArray &from, const QByteArray &sent = {});

struct RawHttpResponse {
    bool ok = false;          // a whole response was read
    int status = 0;
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;          // empty when a body sink was given
    quint64 bodyBytes = 0;
    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
};

// A blocking HTTP/1.1 client over one TCP connection to 127.0.0.1, sending request targets
// exactly as given (no normalisation: "..", "%2e", NUL escapes reach the server untouched).
// It names 127.0.0.1 and the port as Host unless the headers given name a Host of their own.
// Used by tests and benchmarks from their own thread while the server runs on its threads.
class RawHttpClient {
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;
    using BodySink = std::function<void(const char *, size_t)>;
    using BodySource = std::function<qint64(char *, qint64)>; // answers bytes written, 0 at end

    explicit RawHttpClient(quint16 port);
    ~RawHttpClient();
    RawHttpClient(const RawHttpClient &) = delete;
    RawHttpClient &operator=(const RawHttpClient &) = delete;

    RawHttpResponse request(const QByteArray &method, const QByteArray &target, const Headers &headers = {},
                            const QByteArray &body = {});
    // Streams a body of `length` bytes from `source` and the response body into `sink`.
    RawHttpResponse requestStreamed(const QByteArray &method, const QByteArray &target, const Headers &headers,
                                    quint64 length, const BodySource &source, const BodySink &sink = {});
    // Sends the head and the first `bytes` of a body announced as `length` bytes, then closes.
    bool sendPartial(const QByteArray &method, const QByteArray &target, const Headers &headers, quint64 length,
                     const QByteArray &bytes);
    // Sends a GET and reads only the head and `bytes` of the body, then closes.
    RawHttpResponse readPartial(const QByteArray &target, quint64 bytes);
    void close();
    // Connects from this loopback address instead of 127.0.0.1 (seen as another client).
    void setSourceAddress(const QByteArray &ipv4) { m_source = ipv4; }
    // How long one read may wait before the request counts as unanswered.
    void setReadTimeoutMs(int ms) { m_timeoutMs = ms; }

    static QByteArray multipartBody(const QByteArray &boundary,
                                    const QList<QPair<QByteArray, QByteArray>> &files, // filename, content
                                    const QList<QPair<QByteArray, QByteArray>> &fields = {});

private:
    bool ensureConnected();
    bool sendAll(const char *data, qint64 size);
    bool readHead(RawHttpResponse &response);
    bool readBody(RawHttpResponse &response, const QByteArray &method, const BodySink &sink);
    qint64 readSome(char *data, qint64 size);

    QByteArray head(const QByteArray &method, const QByteArray &target, const Headers &headers) const;

    quint16 m_port;
    QByteArray m_source;
    int m_timeoutMs = 120000;
    int m_fd = -1;
    QByteArray m_buffer; // bytes read past the last parsed point
};

} // namespace quillon::testing
