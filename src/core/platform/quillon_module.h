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

// The table of functions `Table` of a module whose entry point answers it
// (`const Table *entryPoint()`), loaded by loadModuleEntry on the first call from any thread.
// Null, and why in `error`, when it cannot be loaded; every later call gives the same answer.
template <typename Table>
const Table *moduleTable(const char *builtPath, const char *fileName, const char *entryPoint, QString *error)
{
    struct Loaded {
        QString error;
        const Table *table = nullptr;
    };
    // Never destroyed: a thread, or an object destroyed at exit, may still use the module.
    static const Loaded &loaded = *[&] {
        auto *result = new Loaded;
        using Entry = const Table *(*)();
        if (auto entry = reinterpret_cast<Entry>(
                loadModuleEntry(builtPath, QString::fromUtf8(fileName), entryPoint, &result->error)))
            result->table = entry();
        return result;
    }();
    if (!loaded.table && error)
        *error = loaded.error;
    return loaded.table;
}

} // namespace quillon
