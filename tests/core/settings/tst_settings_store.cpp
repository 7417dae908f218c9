#include "core/settings/app_setting.h"
#include "core/settings/settings_store.h"
#include "fakes/task_support.h"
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

#include <sys/resource.h>

using namespace quillon;

namespace {

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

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

// Child mode: the save is cut off by the system in the middle of writing (no file may grow),
// as a crash or a power cut would cut it.
int interruptedSave(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    SettingsStore::instance().setFilePath(QString::fromLocal8Bit(argv[2]));
    AppSetting::getUserStringConfig(QStringLiteral("a"), {});
    const rlimit noGrowth{0, 0};
    ::setrlimit(RLIMIT_FSIZE, &noGrowth);
    AppSetting::setUserStringConfig(QStringLiteral("a"), QStringLiteral("never written"));
    SettingsStore::instance().flush(); // ends the process with SIGXFSZ
    return 0;
}

} // namespace

class TestSettingsStore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void settersOfOneTurnAreOneWrite();
    void workerThreadAndWindowThreadLoseNothing();
    void quitRightAfterSetterKeepsIt();
    void fileIsPrivate();
    void folderIsPrivate();
    void failedSaveIsReportedOnceAndRetried_data();
    void failedSaveIsReportedOnceAndRetried();
    void unreadableEntriesSurviveSaves();
    void newerFileIsCopiedAsideBeforeItsFirstSave();
    void onlyTheStoresOwnLeftoversAreRemoved();
    void savesRunOffTheCallingThread();
    void changesOfSeveralTurnsAreOneWrite();
    void awaitedSaveAnswersTheOutcome_data();
    void awaitedSaveAnswersTheOutcome();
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

// The settings folder holds every setting and the lock of the running copy: only its owner
// may look inside, also when an earlier version made it readable to all.
void TestSettingsStore::folderIsPrivate()
{
    testing::ScopedSettings settings;
    const QString folder = settings.dir() + QStringLiteral("/config/Quillon");
    SettingsStore::instance().setFilePath(folder + QStringLiteral("/settings.json"));
    const QFileDevice::Permissions owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    const auto perms = [&] {
        return QFileInfo(folder).permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
    };
    QVERIFY(AppSetting::setUserStringConfig(QStringLiteral("k"), QStringLiteral("v")));
    QVERIFY(SettingsStore::instance().flush());
    QCOMPARE(perms(), owner);

    QVERIFY(QFile::setPermissions(folder, owner | QFileDevice::ReadGroup | QFileDevice::ExeGroup
                                                | QFileDevice::ReadOther | QFileDevice::ExeOther));
    SettingsStore::instance().setFilePath(folder + QStringLiteral("/settings.json"));
    QVERIFY(AppSetting::setUserStringConfig(QStringLiteral("k"), QStringLiteral("w")));
    QVERIFY(SettingsStore::instance().flush());
    QCOMPARE(perms(), owner);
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
    const QString path = dir.filePath(file);
    SettingsStore &store = SettingsStore::instance();
    store.setFilePath(path);
    QCOMPARE(AppSetting::getUserStringConfig(QStringLiteral("a"), QStringLiteral("d")), QStringLiteral("d"));
    // The way to the file is blocked after the store has read it.
    const QString blockerPath = dir.filePath(blocker);
    if (blocker.contains(QLatin1Char('/'))) {
        QVERIFY(QDir().mkpath(blockerPath)); // a folder (with something in it) where the file goes
    } else {
        QFile f(blockerPath);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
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

void TestSettingsStore::unreadableEntriesSurviveSaves()
{
    testing::ScopedSettings settings;
    const QByteArray entries = R"({
        "colour": {"type": "colour", "value": "#ffcc00"},
        "number_as_text": {"type": "string", "value": 5},
        "newer_entry": {"type": "string", "value": "x", "version": 2},
        "bare": 42,
        "good": {"type": "string", "value": "fine"}
    })";
    writeFile(settings.path(), R"({"version": 1, "settings": )" + entries + "}");
    const QJsonObject original = QJsonDocument::fromJson(entries).object();

    testing::LogCapture log;
    QCOMPARE(AppSetting::getUserStringConfig(QStringLiteral("good"), {}), QStringLiteral("fine"));
    QCOMPARE(AppSetting::getUserStringConfig(QStringLiteral("number_as_text"), QStringLiteral("d")),
             QStringLiteral("d"));
    QVERIFY(log.contains(QStringLiteral("entries this version cannot read")));

    QVERIFY(AppSetting::setUserStringConfig(QStringLiteral("new"), QStringLiteral("v")));
    QVERIFY(SettingsStore::instance().flush());
    QJsonObject saved = settingsInFile(settings.path());
    for (const QString &key : {QStringLiteral("colour"), QStringLiteral("number_as_text"),
                               QStringLiteral("newer_entry"), QStringLiteral("bare"), QStringLiteral("good")})
        QCOMPARE(saved.value(key), original.value(key));
    QVERIFY(saved.contains(QStringLiteral("new")));

    // Read again and saved again: still there. A setter replaces one; remove drops one.
    SettingsStore::instance().setFilePath(settings.path());
    QVERIFY(AppSetting::setUserStringConfig(QStringLiteral("colour"), QStringLiteral("red")));
    QVERIFY(SettingsStore::instance().remove(QStringLiteral("bare")));
    QVERIFY(SettingsStore::instance().flush());
    saved = settingsInFile(settings.path());
    QCOMPARE(saved.value(QStringLiteral("colour")).toObject().value(QStringLiteral("value")),
             QJsonValue(QStringLiteral("red")));
    QVERIFY(!saved.contains(QStringLiteral("bare")));
    QCOMPARE(saved.value(QStringLiteral("newer_entry")), original.value(QStringLiteral("newer_entry")));
}

void TestSettingsStore::newerFileIsCopiedAsideBeforeItsFirstSave()
{
    testing::ScopedSettings settings;
    const QByteArray newer = R"({"version": 2, "profiles": {"main": true},
        "settings": {"a": {"type": "string", "value": "1"}, "b": {"type": "vector", "value": [1, 2]}}})";
    writeFile(settings.path(), newer);
    QCOMPARE(AppSetting::getUserStringConfig(QStringLiteral("a"), {}), QStringLiteral("1"));
    QVERIFY(QDir(settings.dir()).entryList({QStringLiteral("settings.json.newer-*")}).isEmpty());

    QVERIFY(AppSetting::setUserStringConfig(QStringLiteral("c"), QStringLiteral("3")));
    QVERIFY(SettingsStore::instance().flush());
    const QStringList copies = QDir(settings.dir()).entryList({QStringLiteral("settings.json.newer-*")});
    QCOMPARE(copies.size(), 1);
    QCOMPARE(readFile(settings.dir() + QLatin1Char('/') + copies.first()), newer);

    const QJsonObject root = QJsonDocument::fromJson(readFile(settings.path())).object();
    QCOMPARE(root.value(QStringLiteral("version")).toInt(), 2);
    QCOMPARE(root.value(QStringLiteral("profiles")), QJsonDocument::fromJson(newer).object().value(QStringLiteral("profiles")));
    const QJsonObject saved = root.value(QStringLiteral("settings")).toObject();
    QCOMPARE(saved.value(QStringLiteral("b")).toObject().value(QStringLiteral("type")), QJsonValue(QStringLiteral("vector")));
    QVERIFY(saved.contains(QStringLiteral("c")));

    // One copy per file read, not one per save.
    QVERIFY(AppSetting::setUserStringConfig(QStringLiteral("d"), QStringLiteral("4")));
    QVERIFY(SettingsStore::instance().flush());
    QCOMPARE(QDir(settings.dir()).entryList({QStringLiteral("settings.json.newer-*")}).size(), 1);
}

void TestSettingsStore::onlyTheStoresOwnLeftoversAreRemoved()
{
    testing::ScopedSettings settings;
    const QByteArray before = R"({"version": 1, "settings": {"a": {"type": "string", "value": "kept"}}})";
    writeFile(settings.path(), before);
    // Files of the user's (or of other programs) beside the settings, whatever their names.
    const QStringList others = {
        settings.path() + QStringLiteral(".backup"), settings.path() + QStringLiteral(".ABC123"),
        settings.path() + QStringLiteral(".Xy12zQ"), settings.path() + QStringLiteral(".bak"),
        settings.path() + QStringLiteral(".broken-20260101-120000"),
        settings.path() + QStringLiteral(".saving-backup1"), settings.dir() + QStringLiteral("/other.saving-Xy12zQ")};
    for (const QString &other : others)
        writeFile(other, "keep");

    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--interrupted-save"), settings.path()});
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    QCOMPARE(readFile(settings.path()), before);
    const QStringList leftovers = QDir(settings.dir()).entryList({QStringLiteral("settings.json.saving-??????")},
                                                                 QDir::Files | QDir::Hidden);
    QCOMPARE(leftovers.size(), 1);

    // The next start clears what the cut save left and nothing else.
    SettingsStore::instance().setFilePath(settings.path());
    QCOMPARE(AppSetting::getUserStringConfig(QStringLiteral("a"), {}), QStringLiteral("kept"));
    QVERIFY(!QFile::exists(settings.dir() + QLatin1Char('/') + leftovers.first()));
    for (const QString &other : others)
        QVERIFY2(QFile::exists(other), qPrintable(other));
}

void TestSettingsStore::savesRunOffTheCallingThread()
{
    // The save fails (a folder stands where the file goes), so the store says on which
    // thread it tried.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    QVERIFY(QDir().mkpath(path + QStringLiteral("/x")));
    SettingsStore &store = SettingsStore::instance();
    store.setFilePath(path);
    QThread *savingThread = nullptr;
    QObject context;
    QObject::connect(store.events(), &SettingsStoreEvents::saveFailed, &context,
                     [&savingThread] { savingThread = QThread::currentThread(); }, Qt::DirectConnection);
    QVERIFY(AppSetting::setUserStringConfig(QStringLiteral("a"), QStringLiteral("1")));
    QTRY_VERIFY_WITH_TIMEOUT(savingThread, 10000);
    QVERIFY(savingThread != QThread::currentThread());
    QObject::disconnect(store.events(), nullptr, &context, nullptr);
    store.setFilePath(dir.filePath(QStringLiteral("unused.json")));
}

void TestSettingsStore::changesOfSeveralTurnsAreOneWrite()
{
    testing::ScopedSettings settings;
    SettingsStore &store = SettingsStore::instance();
    const quint64 before = store.fileReplacements();
    // A figure stored per probe, each in a turn of its own, as a latency test stores them.
    for (int i = 0; i < 20; ++i) {
        QVERIFY(AppSetting::setUserIntConfig(QStringLiteral("ksrvms%1").arg(i), i));
        QCoreApplication::processEvents();
    }
    QTRY_COMPARE_WITH_TIMEOUT(settingsInFile(settings.path()).size(), 20, 10000);
    // One write for the whole run (a second one only when this thread was held up for
    // longer than the store's delay between two of them).
    QVERIFY2(store.fileReplacements() - before <= 2, qPrintable(QString::number(store.fileReplacements() - before)));
}

void TestSettingsStore::awaitedSaveAnswersTheOutcome_data()
{
    QTest::addColumn<bool>("blocked");
    QTest::newRow("written") << false;
    QTest::newRow("folder in the file's place") << true;
}

void TestSettingsStore::awaitedSaveAnswersTheOutcome()
{
    QFETCH(bool, blocked);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    SettingsStore &store = SettingsStore::instance();
    store.setFilePath(path);
    if (blocked)
        QVERIFY(QDir().mkpath(path + QStringLiteral("/x")));
    QVERIFY(AppSetting::setUserStringConfig(QStringLiteral("a"), QStringLiteral("1")));
    const SettingsStore::SaveOutcome outcome = testing::await(store.saved());
    QCOMPARE(outcome.ok, !blocked);
    QCOMPARE(outcome.reason.isEmpty(), !blocked);
    if (!blocked)
        QCOMPARE(settingsInFile(path).value(QStringLiteral("a")).toObject().value(QStringLiteral("value")),
                 QJsonValue(QStringLiteral("1")));
    // Asked again with nothing new: the same answer, without waiting for a change.
    QCOMPARE(testing::await(store.saved()).ok, !blocked);
    store.setFilePath(dir.filePath(QStringLiteral("unused.json")));
}

int main(int argc, char **argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "--set-and-quit") == 0)
        return setAndQuit(argc, argv);
    if (argc >= 3 && std::strcmp(argv[1], "--interrupted-save") == 0)
        return interruptedSave(argc, argv);
    QCoreApplication app(argc, argv);
    TestSettingsStore test;
    QTEST_SET_MAIN_SOURCE_PATH
    return quillon::testing::runTests(&test, argc, argv);
}

#include "tst_settings_store.moc"
