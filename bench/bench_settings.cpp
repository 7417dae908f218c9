// Sets 1,000 keys in one turn of the event loop and prints how long the setters took, when
// the store's writer had them in the file (after its coalescing delay, off this thread), how
// long a save asked for at once takes, and how many times the file was replaced.
#include "core/settings/app_setting.h"
#include "core/settings/settings_store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <QCoro/QCoroTask>

#include <cstdio>

using namespace quillon;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    SettingsStore &store = SettingsStore::instance();
    store.setFilePath(dir.filePath(QStringLiteral("settings.json")));
    AppSetting::getUserBoolConfig(QStringLiteral("warm_up"), false); // load outside the timing

    constexpr int kKeys = 1000;
    const quint64 before = store.fileReplacements();
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kKeys; ++i)
        AppSetting::setUserStringConfig(QStringLiteral("remote_key_%1").arg(i), QStringLiteral("value %1").arg(i));
    const qint64 settersNs = timer.nsecsElapsed();
    while (store.fileReplacements() == before)
        QThread::usleep(200);
    const qint64 savedNs = timer.nsecsElapsed();

    AppSetting::setUserStringConfig(QStringLiteral("one_more"), QStringLiteral("value"));
    timer.restart();
    const bool ok = QCoro::waitFor(AppSetting::saved());
    const qint64 awaitedNs = timer.nsecsElapsed();

    std::printf("settings: %d setters in one turn: %.3f ms (%.2f us per key); in the file after %.3f ms "
                "(coalescing delay %lld ms); a save awaited at once %.3f ms (%s); file replacements: %llu\n",
                kKeys, settersNs / 1e6, settersNs / 1e3 / kKeys, savedNs / 1e6,
                static_cast<long long>(SettingsStore::kSaveDelay.count()), awaitedNs / 1e6,
                ok ? "written" : "FAILED", static_cast<unsigned long long>(store.fileReplacements() - before));
    store.setFilePath(dir.filePath(QStringLiteral("unused.json")));
    return 0;
}
