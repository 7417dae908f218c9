#include "core/app_setting.h"
#include "core/settings_store.h"
#include "fakes/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <cstring>

using namespace quillon;

namespace {

QJsonObject settingsInFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object().value(QStringLiteral("settings")).toObject();
}

// Child mode: set one value and quit in the same turn, as a user closing the window right
// after changing a setting would.
int setAndQuit(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    SettingsStore::instance().setFilePath(QString::fromLocal8Bit(argv[2]));
    QMetaObject::invokeMethod(&app, [] {
        AppSetting::setUserStringConfig(QStringLiteral("last_key"), QStringLiteral("kept"));
        QCoreApplication::quit();
    }, Qt::QueuedConnection);
    return app.exec();
}

} // namespace

class TestSettingsStore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void settersOfOneTurnAreOneWrite();
    void workerThreadAndWindowThreadLoseNothing();
    void quitRightAfterSetterKeepsIt();
    void fileIsPrivate();
    void failedSaveIsReportedOnceAndRetried_data();
    void failedSaveIsReportedOnceAndRetried();
};

void TestSettingsStore::settersOfOneTurnAreOneWrite()
{
    testing::ScopedSettings settings;
    SettingsStore &store = SettingsStore::instance();
    const quint64 before = store.fileReplacements();
    for (int i = 0; i < 1000; ++i)
        QVERIFY(AppSetting::setUserIntConfig(QStringLiteral("key%1").arg(i), i));
    // Served from memory at once, written only once the turn is over.
    QCOMPARE(AppSetting::getUserIntConfig(QStringLiteral("key999"), -1), qint64(999));
    QCOMPARE(store.fileReplacements(), before);
    QVERIFY(!QFile::exists(settings.path()));

    QTRY_COMPARE_WITH_TIMEOUT(store.fileReplacements(), before + 1, 10000);
    QCOMPARE(settingsInFile(settings.path()).size(), 1000);
    // Nothing is pending afterwards: a flush writes nothing more.
    QVERIFY(store.flush());
    QCoreApplication::processEvents();
    QCOMPARE(store.fileReplacements(), before + 1);

    // A later turn with changes is one more write.
    QVERIFY(AppSetting::setUserBoolConfig(QStringLiteral("flag"), true));
    QVERIFY(SettingsStore::instance().remove(QStringLiteral("key0")));
    QTRY_COMPARE_WITH_TIMEOUT(store.fileReplacements(), before + 2, 10000);
    const QJsonObject saved = settingsInFile(settings.path());
    QVERIFY(saved.contains(QStringLiteral("flag")));
    QVERIFY(!saved.contains(QStringLiteral("key0")));
}

void TestSettingsStore::workerThreadAndWindowThreadLoseNothing()
{
    testing::ScopedSettings settings;
    constexpr int kEach = 500;
    QThread *worker = QThread::create([] {
        for (int i = 0; i < kEach; ++i)
            AppSetting::setUserIntConfig(QStringLiteral("worker%1").arg(i), i);
    });
    worker->start();
    for (int i = 0; i < kEach; ++i) {
        AppSetting::setUserIntConfig(QStringLiteral("window%1").arg(i), i);
        if (i % 50 == 0)
            QCoreApplication::processEvents(); // let saves run while the worker writes
    }
    QVERIFY(worker->wait(30000));
    delete worker;
    QTRY_VERIFY_WITH_TIMEOUT(settingsInFile(settings.path()).size() == 2 * kEach, 10000);

    SettingsStore::instance().setFilePath(settings.path()); // read the file again
    for (int i = 0; i < kEach; ++i) {
        QCOMPARE(AppSetting::getUserIntConfig(QStringLiteral("worker%1").arg(i), -1), qint64(i));
        QCOMPARE(AppSetting::getUserIntConfig(QStringLiteral("window%1").arg(i), -1), qint64(i));
    }
}

void TestSettingsStore::quitRightAfterSetterKeepsIt()
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/settings.json");
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--set-and-quit"), path});
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(settingsInFile(path).value(QStringLiteral("last_key")).toObject().value(QStringLiteral("value")),
             QJsonValue(QStringLiteral("kept")));
}

void TestSettingsStore::fileIsPrivate()
{
    testing::ScopedSettings settings;
    QVERIFY(AppSetting::setUserStringConfig(QStringLiteral("k"), QStringLiteral("v")));
    QVERIFY(SettingsStore::instance().flush());
    const auto perms = QFileInfo(settings.path()).permissions();
    QCOMPARE(perms & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup
                      | QFileDevice::WriteOther),
             QFileDevice::Permissions());
}

void TestSettingsStore::failedSaveIsReportedOnceAndRetried_data()
{
    // Both block even a process that may write anywhere (tests run as root in CI, where a
    // read-only folder would not stop it).
    QTest::addColumn<QString>("blocker"); // relative to the store's folder
    QTest::addColumn<QString>("file");
    QTest::newRow("folder below a plain file") << QStringLiteral("sub") << QStringLiteral("sub/settings.json");
    QTest::newRow("a folder in the file's place") << QStringLiteral("settings.json/x") << QStringLiteral("settings.json");
}

void TestSettingsStore::failedSaveIsReportedOnceAndRetried()
{
    QFETCH(QString, blocker);
    QFETCH(QString, file);
    QTemporaryDir dir;
    const QString blockerPath = dir.filePath(blocker);
    if (blocker.contains(QLatin1Char('/'))) {
        QVERIFY(QDir().mkpath(blockerPath)); // a folder (with something in it) where the file goes
    } else {
        QFile f(blockerPath);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    const QString path = dir.filePath(file);
    SettingsStore &store = SettingsStore::instance();
    store.setFilePath(path);
    QSignalSpy failures(store.events(), &SettingsStoreEvents::saveFailed);
    testing::LogCapture log;

    // Accepted and served from memory; the save fails afterwards, once reported.
    QVERIFY(AppSetting::setUserStringConfig(QStringLiteral("a"), QStringLiteral("1")));
    QVERIFY(!store.flush());
    QVERIFY(AppSetting::setUserStringConfig(QStringLiteral("b"), QStringLiteral("2")));
    QVERIFY(!store.flush());
    QCOMPARE(AppSetting::getUserStringConfig(QStringLiteral("a"), {}), QStringLiteral("1"));
    QCOMPARE(failures.size(), 1);
    QCOMPARE(failures.first().at(0).toString(), path);
    QVERIFY(!failures.first().at(1).toString().isEmpty());
    const QStringList lines = log.lines().filter(QStringLiteral("Settings could not be saved"));
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().contains(path), qPrintable(lines.first()));

    // Once the file can be written again, the next save holds everything set meanwhile.
    if (QFileInfo(path).isDir())
        QVERIFY(QDir(path).removeRecursively());
    else
        QVERIFY(QFile::remove(blockerPath));
    QVERIFY(store.flush());
    const QJsonObject saved = settingsInFile(path);
    QVERIFY(saved.contains(QStringLiteral("a")));
    QVERIFY(saved.contains(QStringLiteral("b")));
    QCOMPARE(failures.size(), 1);
    store.setFilePath(dir.filePath(QStringLiteral("unused.json")));
}

int main(int argc, char **argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "--set-and-quit") == 0)
        return setAndQuit(argc, argv);
    QCoreApplication app(argc, argv);
    TestSettingsStore test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_settings_store.moc"
