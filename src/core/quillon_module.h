#pragma once

#include <QString>
#include <QtGlobal>

namespace quillon {

// Loads one of our own modules (a shared library that nothing links, so the loader maps it,
// and what it links, only when a feature first needs it) and resolves its entry point.
// The module is looked for at `builtPath`, where this build made it (may be null), then
// beside the program, then in ../lib/ beside it; the first file that loads and has the entry
// point is kept loaded for the rest of the process. Null when none does; `error` then names
// the module and gives each place's reason.
QFunctionPointer loadModuleEntry(const char *builtPath, const QString &fileName, const char *entryPoint,
                                 QString *error);

} // namespace quillon
