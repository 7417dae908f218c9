#pragma once

#include "sharing/lanserver/lan_request.h"

#include <nlohmann/json.hpp>

namespace quillon {

using ordered_json = nlohmann::ordered_json;

// Plain-text error reply.
void sendErrorResponse(LanRequest &request, int statusCode, const QString &message);
// Status 200, compact JSON in the object's own key order, non-ASCII written as is.
void sendJsonResponse(LanRequest &request, const ordered_json &map);
void sendHtmlResponse(LanRequest &request, const QString &html);

std::string toJsonText(const QString &text);

} // namespace quillon

namespace quillon {

// Streams `size` bytes of the open file `fd` (taken over: closed by the server) with the given
// type and optional Content-Disposition, honouring a single "Range: bytes=…" request header
// (206 with Content-Range; 416 when it cannot be satisfied; other forms get the whole file).
void sendFileStream(LanRequest &request, int fd, quint64 size, const QString &contentType,
                    const QByteArray &disposition = {});

// The text of an errno value.
QString errnoText(int error);

} // namespace quillon
