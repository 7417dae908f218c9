#include "sharing/lanserver/response_utils.h"

#include "native/share/share_policy.h"

namespace quillon {

void forbidFraming(LanReply &reply)
{
    static const QByteArray directive = "frame-ancestors 'none'";
    for (auto &[name, value] : reply.headers) {
        if (name.compare("Content-Security-Policy", Qt::CaseInsensitive) != 0)
            continue;
        if (!value.toLower().contains("frame-ancestors"))
            value = value.trimmed().isEmpty() ? directive : value + "; " + directive;
        return;
    }
    reply.addHeader("Content-Security-Policy", directive);
}

void markAsSharedContent(LanReply &reply)
{
    // Made once: each reply then shares these bytes instead of copying them.
    static const QList<QPair<QByteArray, QByteArray>> headers = [] {
        QList<QPair<QByteArray, QByteArray>> made;
        for (const auto &[name, value] : kSharedContentHeaders)
            made.append({QByteArray(name), QByteArray(value)});
        return made;
    }();
    for (const auto &[name, value] : headers)
        reply.addHeader(name, value);
}

void sendErrorResponse(LanRequest &request, int statusCode, const QString &message)
{
    request.reply = LanReply{};
    request.reply.status = unsigned(statusCode);
    request.reply.addHeader("Content-Type", "text/plain; charset=utf-8");
    forbidFraming(request.reply);
    request.reply.body = message.toUtf8();
}

void sendJsonResponse(LanRequest &request, const ordered_json &map)
{
    const std::string text = map.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
    request.reply = LanReply{};
    request.reply.status = 200;
    request.reply.addHeader("Content-Type", "application/json; charset=utf-8");
    forbidFraming(request.reply);
    request.reply.body = QByteArray(text.data(), qsizetype(text.size()));
}

void sendHtmlResponse(LanRequest &request, const QString &html)
{
    request.reply = LanReply{};
    request.reply.status = 200;
    request.reply.addHeader("Content-Type", "text/html; charset=utf-8");
    forbidFraming(request.reply);
    request.reply.body = html.toUtf8();
}

std::string toJsonText(const QString &text)
{
    return text.toStdString();
}

std::optional<RequestedPath> requestedSharedPath(LanRequest &request, const QString &rootDir, LinkMode mode)
{
    const auto file = request.queryValue(QStringLiteral("file"));
    if (!file) {
        sendErrorResponse(request, 400, QStringLiteral("No file specified"));
        return std::nullopt;
    }
    const auto target = resolveSharedPath(rootDir, *file, mode);
    if (!target) {
        sendErrorResponse(request, 403, QStringLiteral("Access denied"));
        return std::nullopt;
    }
    return RequestedPath{*file, *target};
}

} // namespace quillon

#include <QString>

#include <cstring>
#include <optional>

#include <unistd.h>

namespace quillon {

namespace {

struct ByteRange {
    quint64 first = 0;
    quint64 last = 0;
};

// A single "bytes=" range against a file of `size` bytes. Answers nothing for a header that is
// absent, malformed or names several ranges (the whole file is sent then), and a range with
// first > last to mark an unsatisfiable one.
std::optional<ByteRange> parseRange(const QByteArray &header, quint64 size, bool &unsatisfiable)
{
    unsatisfiable = false;
    const QByteArray value = header.trimmed();
    if (!value.startsWith("bytes="))
        return std::nullopt;
    const QByteArray spec = value.mid(6).trimmed();
    if (spec.contains(','))
        return std::nullopt;
    const qsizetype dash = spec.indexOf('-');
    if (dash < 0)
        return std::nullopt;
    const QByteArray a = spec.left(dash).trimmed();
    const QByteArray b = spec.mid(dash + 1).trimmed();
    bool okA = true, okB = true;
    if (a.isEmpty()) {
        const quint64 suffix = b.toULongLong(&okB);
        if (!okB || b.isEmpty())
            return std::nullopt;
        if (suffix == 0 || size == 0) {
            unsatisfiable = true;
            return std::nullopt;
        }
        return ByteRange{size - std::min(suffix, size), size - 1};
    }
    const quint64 first = a.toULongLong(&okA);
    if (!okA)
        return std::nullopt;
    quint64 last = size ? size - 1 : 0;
    if (!b.isEmpty()) {
        last = b.toULongLong(&okB);
        if (!okB || last < first)
            return std::nullopt;
        last = std::min(last, size ? size - 1 : 0);
    }
    if (first >= size) {
        unsatisfiable = true;
        return std::nullopt;
    }
    return ByteRange{first, last};
}

} // namespace

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

void sendFileStream(LanRequest &request, int fd, quint64 size, const QByteArray &contentType,
                    const QByteArray &disposition)
{
    static const QByteArray typeName = QByteArrayLiteral("Content-Type");
    static const QByteArray rangesName = QByteArrayLiteral("Accept-Ranges");
    static const QByteArray bytes = QByteArrayLiteral("bytes");
    request.reply = LanReply{};
    request.reply.headers.reserve(disposition.isEmpty() ? 4 : 5);
    request.reply.addHeader(typeName, contentType);
    markAsSharedContent(request.reply);
    if (!disposition.isEmpty())
        request.reply.addHeader("Content-Disposition", disposition);
    request.reply.addHeader(rangesName, bytes);

    bool unsatisfiable = false;
    const QByteArray rangeHeader = request.headerValue("Range");
    const auto range = rangeHeader.isEmpty() ? std::nullopt : parseRange(rangeHeader, size, unsatisfiable);
    if (unsatisfiable) {
        ::close(fd);
        sendErrorResponse(request, 416, QStringLiteral("Range Not Satisfiable"));
        request.reply.addHeader("Content-Range", "bytes */" + QByteArray::number(size));
        return;
    }
    request.reply.fd = fd;
    if (range) {
        request.reply.status = 206;
        request.reply.offset = range->first;
        request.reply.length = range->last - range->first + 1;
        request.reply.addHeader("Content-Range", "bytes " + QByteArray::number(range->first) + '-'
                                                     + QByteArray::number(range->last) + '/'
                                                     + QByteArray::number(size));
    } else {
        request.reply.status = 200;
        request.reply.offset = 0;
        request.reply.length = size;
    }
}

} // namespace quillon
