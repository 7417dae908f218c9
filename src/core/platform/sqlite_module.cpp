#include "core/platform/sqlite_module.h"

#include "core/platform/quillon_module.h"

#ifndef QUILLON_SQLITE_MODULE
#define QUILLON_SQLITE_MODULE nullptr
#endif

namespace quillon {

const SqliteModule *sqliteModule(QString *error)
{
    return moduleTable<SqliteModule>(QUILLON_SQLITE_MODULE, "libquillon_sqlite.so", "quillon_sqlite_module", error);
}

} // namespace quillon
