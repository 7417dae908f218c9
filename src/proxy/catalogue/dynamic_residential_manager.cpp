#include "proxy/catalogue/dynamic_residential_manager.h"

#include "core/settings/app_setting.h"
#include "proxy/catalogue/relay_record_builder.h"
#include "proxy/catalogue/user_number.h"

#include <QDebug>

#include <algorithm>
#include <limits>

namespace quillon {

namespace {

// The stored keys in the order they are written, which is also the field order of the
// mirror setting (the catalogue's relay record order).
const QStringList &entryKeys()
{
    static const QStringList keys = {
        QStringLiteral("id"),         QStringLiteral("suf"),        QStringLiteral("num"),
        QStringLiteral("noteName"),   QStringLiteral("displayName"), QStringLiteral("relayIndex"),
        QStringLiteral("relayHost"),  QStringLiteral("relayPort"),  QStringLiteral("relayPortCount"),
        QStringLiteral("relayUser"),  QStringLiteral("relayPass"),  QStringLiteral("flag"),
        QStringLiteral("sort"),
    };
    return keys;
}

qint64 residentialId(const ResidentialEntry &entry)
{
    return RelayRecordBuilder::parseDecimal(entry.contains(QStringLiteral("id")) ? entry.text(QStringLiteral("id"))
                                                                                  : QStringLiteral("0"))
        .value_or(0);
}

} // namespace

QList<ResidentialEntry> DynamicResidentialManager::getAll()
{
    return RelayStoreFile::read(kFileName);
}

QCoro::Task<QList<ServerEntry>> DynamicResidentialManager::getAllForHash()
{
    const QList<ResidentialEntry> entries = getAll();
    if (entries.isEmpty())
        co_return QList<ServerEntry>();
    const qint64 h = co_await UserNumber::forResidential();
    const bool chinese = AppSetting::getUserStringConfig(QStringLiteral("app_language"), QStringLiteral("en_US"))
                             .startsWith(QLatin1String("zh"));
    const bool rotating = AppSetting::getUserBoolConfig(QStringLiteral("res_rotating_port"), false);

    struct Built {
        qint64 sort;
        qint64 id;
        ServerEntry entry;
    };
    QList<Built> built;
    for (const ResidentialEntry &e : entries) {
        const QString id = e.text(QStringLiteral("id"));
        const QStringList keys = e.keys();
        const auto notText = std::find_if(keys.begin(), keys.end(),
                                          [&e](const QString &key) { return !e.isText(key); });
        if (notText != keys.end()) {
            qWarning().noquote() << QStringLiteral("Residential server %1 skipped: \"%2\" is not a text")
                                        .arg(id, *notText);
            continue;
        }
        RelayRecordBuilder::Fields f;
        f.id = id;
        f.suf = e.text(QStringLiteral("suf"));
        f.num = e.text(QStringLiteral("num"));
        f.nameEn = e.text(QStringLiteral("noteName"));
        f.nameLocal = e.text(QStringLiteral("displayName"));
        f.relayIndex = e.text(QStringLiteral("relayIndex"));
        f.relayHost = e.text(QStringLiteral("relayHost"));
        f.basePort = e.contains(QStringLiteral("relayPort")) ? e.text(QStringLiteral("relayPort")) : QStringLiteral("80");
        f.portCount = e.contains(QStringLiteral("relayPortCount")) ? e.text(QStringLiteral("relayPortCount"))
                                                                   : QStringLiteral("1");
        f.userTemplate = e.text(QStringLiteral("relayUser"));
        f.relayPass = e.text(QStringLiteral("relayPass"));
        f.flag = e.text(QStringLiteral("flag"));
        f.sort = e.contains(QStringLiteral("sort")) ? e.text(QStringLiteral("sort")) : QStringLiteral("0");
        QString problem;
        auto record = RelayRecordBuilder::build(f, h, chinese, rotating, &problem);
        if (!record) {
            qWarning().noquote() << QStringLiteral("Residential server %1 skipped: %2").arg(id, problem);
            continue;
        }
        built.append({record->integer(QStringLiteral("sort")).value_or(0), residentialId(e), *record});
    }
    std::stable_sort(built.begin(), built.end(), [](const Built &a, const Built &b) {
        return a.sort != b.sort ? a.sort < b.sort : a.id > b.id;
    });
    QList<ServerEntry> out;
    out.reserve(built.size());
    for (const Built &b : std::as_const(built))
        out.append(b.entry);
    co_return out;
}

ResidentialEntry DynamicResidentialManager::add(const NewEntry &n)
{
    return addAll({n}).constFirst();
}

QList<ResidentialEntry> DynamicResidentialManager::addAll(const QList<NewEntry> &newEntries)
{
    QList<ResidentialEntry> entries = getAll();
    if (newEntries.isEmpty())
        return {};
    qint64 largest = 0;
    for (const ResidentialEntry &e : std::as_const(entries))
        largest = std::max(largest, residentialId(e));
    if (largest > std::numeric_limits<qint64>::max() - newEntries.size())
        throw ServerStoreError("no residential server id is left");
    qint64 id = std::max(largest + 1, kFirstId);
    const QString suf = AppSetting::getUserStringConfig(QStringLiteral("dynamicResidentialPrefix"), kDefaultPrefix);
    const QString num = AppSetting::getUserStringConfig(QStringLiteral("dynamicResidentialNum"), QStringLiteral("1"));

    QList<ResidentialEntry> added;
    added.reserve(newEntries.size());
    for (const NewEntry &n : newEntries) {
        const QString name = n.displayName.trimmed().isEmpty() ? n.countryName : n.displayName;
        ResidentialEntry e;
        e.setText(QStringLiteral("id"), QString::number(id++));
        e.setText(QStringLiteral("suf"), suf);
        e.setText(QStringLiteral("num"), num);
        e.setText(QStringLiteral("noteName"), name);
        e.setText(QStringLiteral("displayName"), name);
        e.setText(QStringLiteral("relayIndex"), n.relayIndex);
        e.setText(QStringLiteral("relayHost"), n.relayHost);
        e.setText(QStringLiteral("relayPort"), QStringLiteral("80"));
        e.setText(QStringLiteral("relayPortCount"), QStringLiteral("1"));
        e.setText(QStringLiteral("relayUser"), n.relayUser);
        e.setText(QStringLiteral("relayPass"), n.countryCode);
        e.setText(QStringLiteral("flag"), n.countryCode);
        e.setText(QStringLiteral("sort"), QStringLiteral("0"));
        added.append(e);
    }
    entries.append(added);
    saveAll(entries);
    return added;
}

void DynamicResidentialManager::saveAll(const QList<ResidentialEntry> &entries)
{
    RelayStoreFile::write(kFileName, entries);
    QStringList mirror;
    mirror.reserve(entries.size());
    for (const ResidentialEntry &e : entries) {
        QStringList values;
        for (const QString &key : entryKeys())
            values.append(e.text(key));
        mirror.append(values.join(QLatin1Char(',')));
    }
    if (!AppSetting::setUserStringConfig(kMirrorKey, mirror.join(QLatin1Char(';'))))
        throw ServerStoreError("cannot store setting dynamicResidentialServers");
}

void DynamicResidentialManager::deleteById(const QString &id)
{
    QList<ResidentialEntry> entries = getAll();
    entries.removeIf([&id](const ResidentialEntry &e) { return e.text(QStringLiteral("id")) == id; });
    saveAll(entries);
}

void DynamicResidentialManager::deleteByCountry(const QString &code)
{
    QList<ResidentialEntry> entries = getAll();
    entries.removeIf([&code](const ResidentialEntry &e) { return e.text(QStringLiteral("flag")).startsWith(code); });
    saveAll(entries);
}

std::optional<ResidentialEntry> DynamicResidentialManager::getById(const QString &id)
{
    const QList<ResidentialEntry> entries = getAll();
    for (const ResidentialEntry &e : entries) {
        if (e.text(QStringLiteral("id")) == id)
            return e;
    }
    return std::nullopt;
}

} // namespace quillon
