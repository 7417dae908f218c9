#pragma once

#include "sharing/lanserver/lan_request.h"

#include <memory>

namespace quillon {

// POST /upload?dir=…: begins an upload. Answers at once (request.reply set) when the request is
// refused; otherwise answers a sink that parses the multipart body as it arrives, writing each
// file part into a hidden temporary file in the target folder. When the body is complete the
// files are moved to their places; temporary files left over (failure, client gone) are
// removed when the sink is destroyed.
std::unique_ptr<BodySink> handleUpload(LanRequest &request, const QString &rootDir);

} // namespace quillon
