#include "core/microhttpd_library.h"

#include <QByteArray>

#include <dlfcn.h>

#include <type_traits>

namespace quillon {

namespace {

QString loaderError(const char *fileName, const char *reason)
{
    return QStringLiteral("Cannot load %1: %2").arg(QString::fromUtf8(fileName), QString::fromUtf8(reason));
}

struct LoadResult {
    std::unique_ptr<MicrohttpdLibrary> library;
    QString error;
};

} // namespace

const char *MicrohttpdLibrary::fileName()
{
    return QUILLON_MICROHTTPD_SONAME;
}

std::unique_ptr<MicrohttpdLibrary> MicrohttpdLibrary::open(const char *fileName, QString *error)
{
    // Never closed: a server's threads may still run in it while the process ends.
    void *handle = ::dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        if (error)
            *error = loaderError(fileName, ::dlerror());
        return nullptr;
    }
    auto library = std::make_unique<MicrohttpdLibrary>();
    const char *missing = nullptr;
    const char *reason = nullptr;
    auto resolve = [&](auto &slot, const char *symbol) {
        if (missing)
            return;
        ::dlerror();
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(::dlsym(handle, symbol));
        if (!slot) {
            missing = symbol;
            reason = ::dlerror();
        }
    };
#define QUILLON_MICROHTTPD_RESOLVE(name) resolve(library->name, "MHD_" #name);
    QUILLON_MICROHTTPD_FUNCTIONS(QUILLON_MICROHTTPD_RESOLVE)
#undef QUILLON_MICROHTTPD_RESOLVE
    if (missing) {
        if (error) {
            const QByteArray text = reason ? QByteArray(reason) : QByteArray(missing) + " is missing";
            *error = loaderError(fileName, text.constData());
        }
        return nullptr;
    }
    return library;
}

const MicrohttpdLibrary *MicrohttpdLibrary::load(QString *error)
{
    // Never destroyed: servers that are themselves static objects stop at exit through it.
    static const LoadResult &result = *[] {
        auto *loaded = new LoadResult;
        loaded->library = open(fileName(), &loaded->error);
        return loaded;
    }();
    if (!result.library && error)
        *error = result.error;
    return result.library.get();
}

const MicrohttpdLibrary &MicrohttpdLibrary::loaded()
{
    const MicrohttpdLibrary *library = load();
    Q_ASSERT(library);
    return *library;
}

} // namespace quillon
