#include "core/zip_archive.h"

#include "core/quillon_module.h"

#ifndef QUILLON_ARCHIVE_MODULE
#define QUILLON_ARCHIVE_MODULE nullptr
#endif

namespace quillon {

const ZipModule *zipModule(QString *error)
{
    struct Loaded {
        QString error;
        const ZipModule *module = nullptr;
    };
    // Never destroyed: an archive may still be written by a thread at exit.
    static const Loaded &loaded = *[] {
        auto *result = new Loaded;
        using Entry = const ZipModule *(*)();
        if (auto entry = reinterpret_cast<Entry>(loadModuleEntry(
                QUILLON_ARCHIVE_MODULE, QStringLiteral("libquillon_archive.so"), "quillon_zip_module", &result->error)))
            result->module = entry();
        return result;
    }();
    if (!loaded.module && error)
        *error = loaded.error;
    return loaded.module;
}

} // namespace quillon
