#include "proxy/config/server_core_manager_tun.h"

#include "core/platform/common_util.h"
#include "proxy/config/core_config_file.h"
#include "proxy/config/tun_document.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <stdexcept>

namespace quillon {

namespace {

QString advancedRulesPath()
{
    return QDir(CommonUtil::getMydataDirectory()).filePath(QStringLiteral("data/advanced_rules.txt"));
}

} // namespace

QCoro::Task<QString> ServerCoreManager::buildTunConfig()
{
    co_return co_await buildTunSystemConfig();
}

QCoro::Task<QString> ServerCoreManager::buildTunSystemConfig()
{
    const TunDocument::Inputs inputs = TunDocument::fromSettings();
    const QByteArray plain = CoreConfigFile::jsonText(TunDocument::compose(inputs));
    const QByteArray text = co_await CoreConfigFile::encrypt(plain, CoreConfigFile::accountKey());
    // Named: GCC 12 destroys a temporary of a co_await expression twice.
    QCoro::Task<QString> writing = CoreConfigFile::writeWithFallbackInBackground(
        QStringLiteral("tunconfig.json"), QStringLiteral("vantrel_tun_config.json"), text);
    const QString path = co_await writing;
    co_return path;
}

QString ServerCoreManager::loadAdvancedRulesFromFile()
{
    try {
        QFile file(advancedRulesPath());
        if (!file.exists())
            return {};
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error(file.errorString().toStdString());
        return QString::fromUtf8(file.readAll()).trimmed();
    } catch (const std::exception &e) {
        qDebug().noquote() << "Error loading advanced rules: " + QString::fromUtf8(e.what());
    }
    return {};
}

bool ServerCoreManager::saveAdvancedRulesToFile(const QString &text)
{
    try {
        const QString path = advancedRulesPath();
        if (!QDir().mkpath(QFileInfo(path).absolutePath()))
            throw std::runtime_error("cannot create the folder " + QFileInfo(path).absolutePath().toStdString());
        QSaveFile file(path);
        const QByteArray data = text.trimmed().toUtf8();
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit())
            throw std::runtime_error(file.errorString().toStdString());
        return true;
    } catch (const std::exception &e) {
        qDebug().noquote() << "Error saving advanced rules: " + QString::fromUtf8(e.what());
    }
    return false;
}

QString ServerCoreManager::_formatAppListToJSON(const QString &list)
{
    QStringList items;
    for (const QString &name : TunDocument::appNames(list))
        items.append(QString::fromStdString(nlohmann::json(name.toStdString()).dump()));
    return items.join(QLatin1Char(','));
}

} // namespace quillon
