#include "core/platform/on_demand_library.h"

#include <dlfcn.h>

namespace quillon {

void *SymbolResolver::find(const char *name)
{
    if (!m_failure.isEmpty())
        return nullptr;
    ::dlerror();
    void *symbol = ::dlsym(m_handle, name);
    if (!symbol) {
        const char *reason = ::dlerror();
        m_failure = reason ? QByteArray(reason) : QByteArray(name) + " is missing";
    }
    return symbol;
}

namespace on_demand {

QString loaderError(const char *fileName, const char *reason)
{
    return QStringLiteral("Cannot load %1: %2").arg(QString::fromUtf8(fileName), QString::fromUtf8(reason));
}

void *openHandle(const char *fileName, QString *error)
{
    // Never closed: threads, or objects that are destroyed at exit, may still run in it.
    void *handle = ::dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
    if (!handle && error)
        *error = loaderError(fileName, ::dlerror());
    return handle;
}

} // namespace on_demand

} // namespace quillon
