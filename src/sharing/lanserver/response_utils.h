#pragma once

#include "sharing/lanserver/file_utils.h"
#include "sharing/lanserver/lan_request.h"

#include <nlohmann/json.hpp>

namespace quillon {

using ordered_json = nlohmann::ordered_json;

// The page and the API answers: no other page may frame them. A Content-Security-Policy the
// reply has already keeps its directives and gains this one.
void forbidFraming(LanReply &reply);
// A file of the share (or an archive of it), which can hold anything a visitor uploaded: a
// browser runs none of its script in the server's origin (it gets a unique origin of its own,
// without script) and takes it for nothing but its declared type.
void markAsSharedContent(LanReply &reply);

// Plain-text error reply; the three replies below forbid framing.
void sendErrorResponse(LanRequest &request, int statusCode, const QString &message);
// Status 200, compact JSON in the object's own key order, non-ASCII written as is.
void sendJsonResponse(LanRequest &request, const ordered_json &map);
void sendHtmlResponse(LanRequest &request, const QString &html);

std::string toJsonText(const QString &text);

struct RequestedPath {
    QString file; // the "file" parameter as sent
    QString path; // where it leads inside the shared folder
};

// The shared path the request's "file" parameter names. When there is none it answers 400,
// when it leads outside `rootDir` 403; either way the request is then answered and none is
// returned.
std::optional<RequestedPath> requestedSharedPath(LanRequest &request, const QString &rootDir,
                                           LinkMode mode = LinkMode::FollowLast);

} // namespace quillon

namespace quillon {

// Streams `size` bytes of the open file `fd` (taken over: closed by the server) with the given
// type and optional Content-Disposition, honouring a single "Range: bytes=…" request header
// (206 with Content-Range; 416 when it cannot be satisfied; other forms get the whole file).
void sendFileStream(LanRequest &request, int fd, quint64 size, const QByteArray &contentType,
                    const QByteArray &disposition = {});

// The text of an errno value.
QString errnoText(int error);

} // namespace quillon
