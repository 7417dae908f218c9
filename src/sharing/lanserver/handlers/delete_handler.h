#pragma once

#include "sharing/lanserver/lan_request.h"

namespace quillon {

// POST /delete?file=…: deletes a file, a link (never what it points to) or a folder with its
// contents; the shared root itself is refused.
void handleDelete(LanRequest &request, const QString &rootDir);

// Removes one entry; links met anywhere are removed themselves. Throws on failure.
void _deleteEntity(const QString &path);

} // namespace quillon
