#pragma once

#include <QObject>
#include <QPointer>

#include <typeindex>
#include <unordered_map>

namespace quillon {

// A type-keyed registry of the process-wide controllers and services created at start-up
// (translations, theme, lifecycle, updates). Whoever needs one looks it up by its type;
// a lookup of a type that was never registered (or was destroyed) answers nullptr.
class ServiceLocator {
public:
    template<typename T>
    static void put(T *service)
    {
        entries()[std::type_index(typeid(T))] = QPointer<QObject>(service);
    }

    template<typename T>
    static T *find()
    {
        const auto it = entries().find(std::type_index(typeid(T)));
        if (it == entries().end()) {
            return nullptr;
        }
        return qobject_cast<T *>(it->second.data());
    }

    template<typename T>
    static void remove()
    {
        entries().erase(std::type_index(typeid(T)));
    }

    // Forgets every entry; tests use it so no test sees another's services.
    static void clear() { entries().clear(); }

private:
    static std::unordered_map<std::type_index, QPointer<QObject>> &entries()
    {
        static std::unordered_map<std::type_index, QPointer<QObject>> map;
        return map;
    }
};

} // namespace quillon
