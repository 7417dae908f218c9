#pragma once

#include "sharing/lanserver/lan_request.h"

#include <memory>

namespace quillon {

// GET/POST /files?dir=…: the visible entries of one folder, folders first.
void handleFileList(LanRequest &request, const QString &rootDir);

// POST /save?file=…: begins a save. Answers at once (request.reply set) when the request is
// refused; otherwise answers a sink that writes the body to a hidden file beside the target
// and, when the body is complete and valid UTF-8, puts it in the target's place.
std::unique_ptr<BodySink> handleSaveTextFile(LanRequest &request, const QString &rootDir);

} // namespace quillon
