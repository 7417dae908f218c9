#pragma once

#include "sharing/lanserver/lan_request.h"

#include <atomic>

namespace quillon {

class ZipWriter;

// /download?file=…: a file as an attachment (ranges honoured), a folder as a ZIP archive made
// while it is sent (chunked, of no length known up front), so it needs no disk space and
// nothing is left behind however the reply ends. `cancel` ends an archive being sent (the
// server is stopping).
void handleDownload(LanRequest &request, const QString &rootDir, const std::atomic<bool> &cancel);

// Adds every regular file below `folder` (links and empty folders left out) to the open
// archive, named by its path relative to `folder`. Throws std::runtime_error on failure.
void _addDirectoryToArchive(ZipWriter &zip, const QString &folder, const std::atomic<bool> &cancel);

} // namespace quillon
