#include "core/platform/zip_archive.h"

#include "core/platform/quillon_module.h"

#ifndef QUILLON_ARCHIVE_MODULE
#define QUILLON_ARCHIVE_MODULE nullptr
#endif

namespace quillon {

const ZipModule *zipModule(QString *error)
{
    return moduleTable<ZipModule>(QUILLON_ARCHIVE_MODULE, "libquillon_archive.so", "quillon_zip_module", error);
}

} // namespace quillon
