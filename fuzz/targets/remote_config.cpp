// The remote configuration and the AI model catalogue, as downloaded from the configuration
// host: the configuration's settings are stored, the catalogue is stored and read back as
// the chat reads its models, and the update check compares the versions it announces.
// Parts, cut at a line "--": the configuration document, the catalogue document. (The
// entries that would send the check to the network, the configuration hosts and the
// catalogue versions, are left out of the configuration.)
#include "aichat/catalogue/ai_model.h"
#include "core/remote/background_service.h"
#include "core/remote/update_service.h"
#include "core/settings/app_setting.h"
#include "fuzz_support.h"

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>
#include <exception>

using namespace quillon;

namespace {

const QStringList kNetworkKeys{QStringLiteral("defaultConfigBaseUrl"), QStringLiteral("backupConfigBaseUrl"),
                               QStringLiteral("modelsVersion"), QStringLiteral("keyCurrentModelsVersion")};

QJsonObject withoutNetworkEntries(QJsonObject config)
{
    const QJsonValue configs = config.value(QStringLiteral("configs"));
    if (!configs.isArray())
        return config;
    QJsonArray kept;
    for (const QJsonValue &entry : configs.toArray()) {
        if (!kNetworkKeys.contains(entry.toObject().value(QStringLiteral("name")).toString()))
            kept.append(entry);
    }
    config.insert(QStringLiteral("configs"), kept);
    return config;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::freshSettings();
    AppSetting::setUserIntConfig(QStringLiteral("modelsVersion"), 1);
    AppSetting::setUserIntConfig(QStringLiteral("keyCurrentModelsVersion"), 1);
    AppSetting::setUserStringConfig(QStringLiteral("defaultConfigBaseUrl"), QStringLiteral("http://127.0.0.1:9"));
    AppSetting::setUserStringConfig(QStringLiteral("backupConfigBaseUrl"), QStringLiteral("http://127.0.0.1:9"));
    const QList<QByteArray> part = fuzz::parts(fuzz::bytes(data, size), 2);

    const QJsonObject config = withoutNetworkEntries(QJsonDocument::fromJson(part.at(0)).object());
    BackgroundService service;
    QCoro::waitFor(service.processConfig(config, true));
    UpdateService::_isNewerVersion(QStringLiteral("3.0.0"), AppSetting::getUserStringConfig(QStringLiteral("lastVersion"), QString()));
    UpdateService::_isNewerVersion(AppSetting::getUserStringConfig(QStringLiteral("miniVersion"), QString()), QStringLiteral("3.0.0"));
    UpdateService::_buildDownloadUrl(AppSetting::getUserStringConfig(QStringLiteral("downloadBaseUrl"), QString()));

    try {
        if (BackgroundService::processModels(QJsonDocument::fromJson(part.at(1)).object(), 2)) {
            for (const AIModel &model : AIModel::getAllModels())
                model.toJson();
        }
        for (const QJsonValue &value : QJsonDocument::fromJson(part.at(1)).object().value(QStringLiteral("models")).toArray())
            AIModel::fromJson(value.toObject());
    } catch (const AIModelFormatError &) {
        // A catalogue the chat cannot read is reported as such.
    }
    return 0;
}
