#pragma once

#include "sharing/lanserver/lan_request.h"

namespace quillon {

// POST /create_file?file=…: an empty file, with any missing parent folders.
void handleCreateFile(LanRequest &request, const QString &rootDir);
// POST /create_folder?folder=…: a folder, with any missing parents.
void handleCreateFolder(LanRequest &request, const QString &rootDir);

} // namespace quillon
