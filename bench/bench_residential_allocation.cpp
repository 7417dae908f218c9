// Allocates 1,000 residential entries the way the allocation dialog saves them (pool 1 with a
// city, pool 2 with every exit of a 1,000-exit country) and prints the time and how many
// times the store's file was written; then, for comparison, 1,000 entries added one by one.
#include "core/settings/settings_store.h"
#include "netaccel/relays/residential_allocation.h"
#include "proxy/catalogue/dynamic_residential_manager.h"
#include "proxy/catalogue/relay_store_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

using namespace quillon;

namespace {

constexpr int kCount = 1000;

void report(const char *what, qint64 ns, quint64 writes)
{
    std::printf("%-44s %9.3f ms  file writes: %llu  entries stored: %lld\n", what, ns / 1e6,
                static_cast<unsigned long long>(writes), static_cast<long long>(DynamicResidentialManager::getAll().size()));
}

void clearStore()
{
    DynamicResidentialManager::saveAll({});
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir dir;
    qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8());
    QCoreApplication app(argc, argv);
    SettingsStore::instance().setFilePath(dir.filePath(QStringLiteral("settings.json")));
    clearStore();

    QElapsedTimer timer;
    quint64 before = RelayStoreFile::writeCount();
    timer.start();
    DynamicResidentialManager::addAll(ResidentialAllocation::pool1Entries(QStringLiteral("US"), QStringLiteral("New York"),
                                                                          kCount, QString(), QStringLiteral("en")));
    report("pool 1: 1,000 entries, one save", timer.nsecsElapsed(), RelayStoreFile::writeCount() - before);

    clearStore();
    QRandomGenerator random(1);
    LocationDataPelmar country{QStringLiteral("DE"), QStringLiteral("Germany"), kCount};
    before = RelayStoreFile::writeCount();
    timer.restart();
    DynamicResidentialManager::addAll(ResidentialAllocation::pool2Entries(country, kCount, QString(), random));
    report("pool 2: all 1,000 exits drawn, one save", timer.nsecsElapsed(), RelayStoreFile::writeCount() - before);

    clearStore();
    const auto entries = ResidentialAllocation::pool1Entries(QStringLiteral("US"), std::nullopt, kCount, QString(),
                                                             QStringLiteral("en"));
    before = RelayStoreFile::writeCount();
    timer.restart();
    for (const auto &e : entries)
        DynamicResidentialManager::add(e);
    report("for comparison: 1,000 entries added one by one", timer.nsecsElapsed(),
           RelayStoreFile::writeCount() - before);

    SettingsStore::instance().setFilePath(dir.filePath(QStringLiteral("unused.json")));
    return 0;
}
