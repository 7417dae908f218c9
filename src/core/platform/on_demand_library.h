#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <memory>

namespace quillon {

// Looks the symbols of one opened library up by name. After the first one that is missing it
// looks up no more, and keeps the loader's reason.
class SymbolResolver {
public:
    explicit SymbolResolver(void *handle) : m_handle(handle) {}

    // Points `slot`, a pointer to a function or to a variable (a library's data symbol), at
    // the symbol `name`.
    template <typename Pointer>
    void operator()(Pointer &slot, const char *name)
    {
        slot = reinterpret_cast<Pointer>(find(name));
    }
    // Why a symbol was not found; empty when every one was.
    const QByteArray &failure() const { return m_failure; }

private:
    void *find(const char *name);

    void *m_handle;
    QByteArray m_failure;
};

namespace on_demand {
// Opens the library `fileName` for the rest of the process; null, and the error, when the
// loader cannot.
void *openHandle(const char *fileName, QString *error);
// "Cannot load <fileName>: <reason>".
QString loaderError(const char *fileName, const char *reason);
} // namespace on_demand

// A library opened with dlopen when it is first needed instead of linked. Each library a
// program links is mapped and its symbols bound by the dynamic loader at every start, before
// main() and so before the first window shows, whether or not that run ever uses it.
// `Library` derives from OnDemandLibrary<Library>, holds a pointer for each symbol it uses, and
// gives
//   static const char *fileName();        the file load() opens (the library's SONAME)
//   void resolve(SymbolResolver &symbol); symbol(member, "name") for each member.
template <typename Library>
class OnDemandLibrary {
public:
    // The library the build was made with, opened once per process from any thread. Null
    // when it cannot be opened, or lacks a symbol; `error` then names the library and gives
    // the loader's reason. Every later call gives the same answer.
    static const Library *load(QString *error = nullptr)
    {
        // Never destroyed: objects that are static themselves may still use it at exit.
        static const Loaded &loaded = *new Loaded(Library::fileName());
        if (!loaded.library && error)
            *error = loaded.error;
        return loaded.library.get();
    }

    // What load() opened, for code that runs only once load() has succeeded.
    static const Library &loaded()
    {
        const Library *library = load();
        Q_ASSERT(library);
        return *library;
    }

    // Opens the library `fileName` and resolves every symbol: null, and the reason in `error`,
    // when either fails. An opened library stays loaded for the rest of the process.
    static std::unique_ptr<Library> open(const char *fileName, QString *error = nullptr)
    {
        void *handle = on_demand::openHandle(fileName, error);
        if (!handle)
            return nullptr;
        auto library = std::make_unique<Library>();
        SymbolResolver resolver(handle);
        library->resolve(resolver);
        if (!resolver.failure().isEmpty()) {
            if (error)
                *error = on_demand::loaderError(fileName, resolver.failure().constData());
            return nullptr;
        }
        return library;
    }

private:
    struct Loaded {
        explicit Loaded(const char *fileName) : library(open(fileName, &error)) {}
        QString error; // before `library`, which is made with it
        std::unique_ptr<Library> library;
    };
};

} // namespace quillon
