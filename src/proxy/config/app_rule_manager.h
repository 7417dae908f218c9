#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace quillon {

// The three per-application routing lists of TUN mode (sent through the proxy, sent
// directly, refused), kept in settings as comma-separated names. The rule editor drives an
// instance; the TUN configuration builder reads the static texts.
class AppRuleManager {
public:
    enum Type { Proxy = 0, Direct = 1, Reject = 2 };

    AppRuleManager() = default;

    // Reads the three lists from their settings (with the built-in defaults).
    void loadAllApps();
    QStringList directApps() const { return m_directApps; }
    QStringList proxyApps() const { return m_proxyApps; }
    QStringList rejectApps() const { return m_rejectApps; }
    // The list of that type; an empty list for any other number.
    QStringList getAppsByType(int type) const;

    // Adds a trimmed name at the front; false for an empty name, another type number or a
    // name already listed. Does not save.
    bool addApp(int type, const QString &name);
    // False for another type number or an index outside the list. Does not save.
    bool removeApp(int type, int index);
    // Stores the three lists; answers whether every setting was written.
    bool saveAllApps();
    bool restoreDefaultProxyApps();
    bool restoreDefaultDirectApps();
    bool restoreDefaultRejectApps();

    // The translated display name of a list type.
    static QString getAppTypeName(int type);
    // The translation key behind getAppTypeName.
    static QString appTypeNameKey(int type);

    // An error message for a name the user typed, or nothing when it is acceptable.
    static std::optional<QString> validateAppName(const QString &name);

    // Texts for the TUN configuration.
    static QString getProxyAppsString();
    static QString getRejectAppsString();
    static QString getDirectAppsString();

    static QString defaultProxyApps();
    static QString defaultDirectApps();

private:
    QStringList *listOf(int type);
    static QStringList parseList(const QString &joined);

    QStringList m_directApps;
    QStringList m_proxyApps;
    QStringList m_rejectApps;
};

} // namespace quillon
