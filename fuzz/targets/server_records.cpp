// Server and relay records from outside: the standard catalogue and the relay catalogues
// (texts of records the remote configuration sets), the stored relay file and the parent
// servers of the user's own relays. Parts, cut at lines "--": the standard catalogue, a
// relay catalogue, the relay file's bytes, the parent servers.
#include "core/settings/app_setting.h"
#include "fuzz_support.h"
#include "proxy/catalogue/kivora_manager.h"
#include "proxy/catalogue/relay_record_builder.h"
#include "proxy/catalogue/relay_store_file.h"
#include "proxy/catalogue/server_core_manager_catalogue.h"
#include "proxy/catalogue/user_number.h"

#include <QCoro/QCoroTask>
#include <QFile>

#include <cstdlib>
#include <exception>

using namespace quillon;

namespace {

void checkEntries(const QList<ServerEntry> &entries)
{
    for (const ServerEntry &entry : entries) {
        entry.keys();
        entry.toVariantMap();
    }
}

QCoro::Task<bool> relayCatalogues()
{
    checkEntries(co_await ServerCoreManager::getMobileServers());
    checkEntries(co_await ServerCoreManager::getOnlyIPV6Servers());
    checkEntries(co_await ServerCoreManager::getStaticResidentialServers());
    co_return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::setUp();
    UserNumber::setAccountWait(std::chrono::milliseconds(0), std::chrono::milliseconds(0));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QList<QByteArray> part = fuzz::parts(fuzz::bytes(data, size), 4);
    AppSetting::setUserStringConfig(QStringLiteral("tavorosrvlists"), QString::fromUtf8(part.at(0)));
    const QString relays = QString::fromUtf8(part.at(1));
    for (const char *key : {"mobileServers", "ipv6OnlyServers", "staticResidentialServers"})
        AppSetting::setUserStringConfig(QString::fromLatin1(key), relays);
    AppSetting::setUserStringConfig(KivoraManager::kParentsKey, QString::fromUtf8(part.at(3)));

    checkEntries(ServerCoreManager::getAllServersList());
    checkEntries(ServerCoreManager::getStandardServers());
    checkEntries(ServerCoreManager::getAdvancedServers());
    checkEntries(ServerCoreManager::getSuperServers());
    if (!QCoro::waitFor(relayCatalogues()))
        abort();
    for (const QString &piece : relays.split(QLatin1Char(',')))
        RelayRecordBuilder::parseDecimal(piece);

    try {
        QFile file(RelayStoreFile::pathOf(KivoraManager::kFileName));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(part.at(2));
        file.close();
        checkEntries(RelayStoreFile::read(KivoraManager::kFileName));
        KivoraManager::getParentServers();
        checkEntries(KivoraManager::getAllForHash());
    } catch (const ServerStoreError &) {
        // A relay file that cannot be read is reported to the user as such.
    }
    return 0;
}
