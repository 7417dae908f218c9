#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

#include "sharing/lanserver/file_utils.h"

#include <functional>
#include <memory>
#include <optional>

namespace quillon {

// A reply body made while it is sent, whose length is not known before the end (sent chunked).
// Read on the connection's thread.
class LanBodyStream {
public:
    virtual ~LanBodyStream() = default;
    // Up to `size` bytes into `out`: their count, 0 at the end, -1 on a failure (the connection
    // is then closed, as the status has gone out already).
    virtual qint64 read(char *out, qint64 size) noexcept = 0;
};

// The reply a route builds; the server turns it into one HTTP response. A reply with a file
// descriptor streams `length` bytes of that file from `offset` (the server closes it); one with
// a stream sends what the stream makes.
struct LanReply {
    unsigned status = 0; // 0: no reply yet
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    int fd = -1;
    quint64 offset = 0;
    quint64 length = 0;
    std::unique_ptr<LanBodyStream> stream;
    // Which version of the file `fd` is, when known: a server may then send what it kept of
    // that very version instead of reading it again.
    std::optional<FileStamp> stamp;

    bool isSet() const { return status != 0; }
    void addHeader(const QByteArray &name, const QByteArray &value) { headers.append({name, value}); }
};

// One request as the routes see it: method, decoded path, form-decoded query and the request
// headers. Handlers write their answer into `reply`.
struct LanRequest {
    QByteArray method;
    QString path;            // percent-decoded, without the query
    bool pathValid = true;   // false when the decoded path held a NUL byte
    QHash<QString, QString> query;
    std::function<std::optional<QByteArray>(const char *)> header; // case-insensitive lookup
    std::function<void(const QString &)> log;
    void *connection = nullptr; // the server's connection handle, for body parsers
    LanReply reply;

    std::optional<QString> queryValue(const QString &key) const
    {
        const auto it = query.constFind(key);
        if (it == query.constEnd())
            return std::nullopt;
        return *it;
    }
    QByteArray headerValue(const char *name) const
    {
        if (!header)
            return {};
        return header(name).value_or(QByteArray());
    }
    bool hasHeader(const char *name) const { return header && header(name).has_value(); }
};

// Receives a request body as it arrives; used by the routes that take a body of any size.
class BodySink {
public:
    virtual ~BodySink() = default;
    virtual void feed(const char *data, size_t size) = 0;
    // The whole body has arrived: answer the request.
    virtual void finish(LanRequest &request) = 0;
};

} // namespace quillon
