#include "proxy/catalogue/kivora_manager.h"

#include "core/platform/common_util.h"
#include "core/settings/aes256.h"
#include "core/settings/app_setting.h"
#include "proxy/catalogue/relay_record_builder.h"

#include <QDateTime>
#include <QDebug>

#include <algorithm>
#include <limits>

namespace quillon {

const QString KivoraManager::kDefaultParents =
    QStringLiteral("1,tws22-,1,Taiwan of China,中国台湾;2,uss13-,1,USA,美国");

namespace {

const QString kPass = QStringLiteral("relayPass");

QString encrypted(const QString &plain)
{
    return AES256::encryptToBase64(CommonUtil::getDeviceId(), plain);
}

// The entry as callers see it: the password in the clear.
RelayEntry decrypted(RelayEntry entry)
{
    if (entry.contains(kPass)) {
        const QString stored = entry.text(kPass);
        entry.setText(kPass, stored.isEmpty() ? QString() : AES256::decryptFromBase64(CommonUtil::getDeviceId(), stored));
    }
    return entry;
}

qint64 relayId(const RelayEntry &entry)
{
    return RelayRecordBuilder::parseDecimal(entry.text(QStringLiteral("id"))).value_or(0);
}

void setRelayFields(RelayEntry &e, const KivoraManager::RelayFields &r)
{
    e.setText(QStringLiteral("displayName"), r.displayName);
    e.setText(QStringLiteral("parentId"), r.parentId);
    e.setText(QStringLiteral("relayHost"), r.relayHost);
    e.setText(QStringLiteral("relayPort"), r.relayPort);
    e.setText(QStringLiteral("relayUser"), r.relayUser);
    e.setText(kPass, encrypted(r.relayPass));
}

} // namespace

QList<RelayEntry> KivoraManager::getAll()
{
    QList<RelayEntry> out = RelayStoreFile::read(kFileName);
    for (RelayEntry &e : out)
        e = decrypted(e);
    return out;
}

QList<KivoraManager::ParentServer> KivoraManager::getParentServers()
{
    QList<ParentServer> out;
    const QString text = AppSetting::getUserStringConfig(kParentsKey, kDefaultParents);
    if (text.isEmpty())
        return out;
    const QStringList records = text.split(QLatin1Char(';'));
    for (const QString &record : records) {
        const QStringList fields = record.split(QLatin1Char(','));
        if (fields.size() < 5) {
            if (!record.trimmed().isEmpty())
                qWarning().noquote() << "Relay parent server record skipped (fewer than 5 fields):" << record;
            continue;
        }
        ParentServer p;
        p.id = fields.at(0).trimmed();
        p.suf = fields.at(1).trimmed();
        p.num = RelayRecordBuilder::parseDecimal(fields.at(2).trimmed()).value_or(1);
        p.nameen = fields.at(3).trimmed();
        p.namecn = fields.at(4).trimmed();
        out.append(p);
    }
    return out;
}

QList<ServerEntry> KivoraManager::getAllForHash()
{
    const QList<RelayEntry> relays = getAll();
    if (relays.isEmpty())
        return {};
    const QList<ParentServer> parents = getParentServers();
    QList<ServerEntry> out;
    for (const RelayEntry &r : relays) {
        const qint64 p = RelayRecordBuilder::parseDecimal(r.text(QStringLiteral("parentId"))).value_or(0);
        if (p < 1)
            continue;
        const QString parentId = QString::number(p);
        const auto parent = std::find_if(parents.begin(), parents.end(),
                                         [&parentId](const ParentServer &s) { return s.id == parentId; });
        if (parent == parents.end())
            continue;
        if (parent->num < 1) {
            qWarning().noquote() << QStringLiteral("User relay %1 skipped: its parent server %2 has %3 instances")
                                        .arg(r.text(QStringLiteral("id")), parentId)
                                        .arg(parent->num);
            continue;
        }
        ServerEntry e;
        e.setText(QStringLiteral("id"), r.text(QStringLiteral("id")));
        e.setText(QStringLiteral("suf"), parent->suf);
        e.setInt(QStringLiteral("num"), parent->num);
        e.setText(QStringLiteral("nameen"), parent->nameen);
        e.setText(QStringLiteral("namecn"), parent->namecn);
        e.setInt(QStringLiteral("relayIndex"), 0);
        e.setInt(QStringLiteral("type"), 4);
        e.setInt(QStringLiteral("vip"), 0);
        e.setInt(QStringLiteral("notcp"), 1);
        e.setInt(QStringLiteral("shake"), 0);
        e.setInt(QStringLiteral("kcptun"), 0);
        e.setInt(QStringLiteral("port"), 443);
        e.setBool(QStringLiteral("isCustom"), true);
        e.setText(QStringLiteral("parentid"), parentId);
        e.setText(QStringLiteral("relayHost"), r.text(QStringLiteral("relayHost")));
        e.setText(QStringLiteral("relayPort"), r.text(QStringLiteral("relayPort")));
        e.setText(QStringLiteral("relayUser"), r.text(QStringLiteral("relayUser")));
        e.setText(QStringLiteral("relayPass"), r.text(kPass));
        e.setText(QStringLiteral("nameCustom"), r.text(QStringLiteral("displayName")));
        out.append(e);
    }
    return out;
}

RelayEntry KivoraManager::add(const RelayFields &relay)
{
    QList<RelayEntry> entries = RelayStoreFile::read(kFileName);
    qint64 largest = kLowestId;
    for (const RelayEntry &e : std::as_const(entries))
        largest = std::max(largest, relayId(e));
    if (largest == std::numeric_limits<qint64>::max())
        throw ServerStoreError("no relay id is left");

    RelayEntry e;
    e.setText(QStringLiteral("id"), QString::number(largest + 1));
    setRelayFields(e, relay);
    e.setInt(QStringLiteral("createdAt"), QDateTime::currentMSecsSinceEpoch());
    entries.append(e);
    RelayStoreFile::write(kFileName, entries);
    return decrypted(e);
}

bool KivoraManager::update(const QString &id, const RelayFields &relay)
{
    QList<RelayEntry> entries = RelayStoreFile::read(kFileName);
    for (RelayEntry &e : entries) {
        if (e.text(QStringLiteral("id")) != id)
            continue;
        setRelayFields(e, relay);
        e.setInt(QStringLiteral("updatedAt"), QDateTime::currentMSecsSinceEpoch());
        RelayStoreFile::write(kFileName, entries);
        return true;
    }
    return false;
}

bool KivoraManager::deleteById(const QString &id)
{
    QList<RelayEntry> entries = RelayStoreFile::read(kFileName);
    const auto removed = entries.removeIf([&id](const RelayEntry &e) { return e.text(QStringLiteral("id")) == id; });
    if (removed == 0)
        return false;
    RelayStoreFile::write(kFileName, entries);
    return true;
}

std::optional<RelayEntry> KivoraManager::getById(const QString &id)
{
    const QList<RelayEntry> entries = getAll();
    for (const RelayEntry &e : entries) {
        if (e.text(QStringLiteral("id")) == id)
            return e;
    }
    return std::nullopt;
}

} // namespace quillon
