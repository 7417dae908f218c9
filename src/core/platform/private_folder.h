#pragma once

#include <QString>

namespace quillon {

// A folder only its owner may enter (mode 0700), for what holds settings and secrets.
namespace private_folder {

// Makes `path` (its missing parents as the system makes any folder) with mode 0700; one that
// exists and belongs to this user is narrowed to 0700. False when it is not a folder after.
bool make(const QString &path);

} // namespace private_folder

} // namespace quillon
