#include "core/platform/single_instance.h"
#include "core/settings/app_setting.h"
#include "core/settings/settings_store.h"

#include <QCoro/QCoroTask>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <unistd.h>

using namespace quillon;

namespace {

void say(const char *line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// Child mode, started the way the application starts (its runtime folder is whatever its
// environment says): decide the role first, and only the first copy opens the settings. It
// then writes a key every few milliseconds; after a raise request it writes `afterRaise`
// more and quits (-1: never quits by itself).
int runCopy(char **argv)
{
    const QString settingsDir = QString::fromLocal8Bit(argv[2]);
    const QString prefix = QString::fromLocal8Bit(argv[3]);
    const int afterRaise = std::atoi(argv[4]);
    int argc = 1;
    QCoreApplication app(argc, argv);

    SingleInstance instance(settingsDir);
    if (instance.acquire() == SingleInstance::Role::Secondary) {
        QTimer::singleShot(0, &app, [&instance] {
            [](SingleInstance *instance) -> QCoro::Task<void> {
                const bool raised = co_await instance->requestRaise(std::chrono::seconds(20)); // generous: CI is loaded
                say(raised ? "secondary raised the first" : "secondary without an answer");
                QCoreApplication::exit(0);
            }(&instance);
        });
        return app.exec();
    }

    SettingsStore::instance().setFilePath(settingsDir + QStringLiteral("/settings.json"));
    say("primary");
    int written = 0;
    int left = -1;
    QTimer writer;
    QObject::connect(&writer, &QTimer::timeout, &app, [&] {
        AppSetting::setUserIntConfig(prefix + QString::number(written), written);
        ++written;
        if (left > 0 && --left == 0) {
            std::printf("wrote %d\n", written);
            QCoreApplication::quit();
        }
    });
    QObject::connect(&instance, &SingleInstance::raiseRequested, &app, [&] {
        say("raised");
        if (afterRaise >= 0)
            left = afterRaise + 1;
    });
    writer.start(2);
    return app.exec();
}

QJsonObject settingsIn(const QString &dir)
{
    QFile f(dir + QStringLiteral("/settings.json"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object().value(QStringLiteral("settings")).toObject();
}

bool waitForLine(QProcess &process, const QByteArray &line, QByteArray *seen)
{
    QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired()) {
        while (process.canReadLine()) {
            const QByteArray got = process.readLine().trimmed();
            *seen += got + '\n';
            if (got.startsWith(line))
                return true;
        }
        if (process.state() == QProcess::NotRunning) {
            process.waitForReadyRead(0);
            if (!process.canReadLine())
                return false;
            continue;
        }
        process.waitForReadyRead(200);
    }
    return false;
}

} // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void secondLaunchRaisesTheFirstAndLeavesTheSettings_data();
    void secondLaunchRaisesTheFirstAndLeavesTheSettings();
    void killedCopyDoesNotBlockTheNextStart();
    void copiesOfOtherSettingsFoldersRunSideBySide();
    void raiseReachesTheFirst_data();
    void raiseReachesTheFirst();
    void raiseWaitsForAFirstThatListensLate();
    void lockEndsWithItsHolder();
    void settingsFolderIsMadePrivate();
    void unusableLockPlaceIsAnError_data();
    void unusableLockPlaceIsAnError();

private:
    QStringList copyArgs(const QString &prefix, int afterRaise) const
    {
        return {QStringLiteral("--copy"), m_settings->path(), prefix, QString::number(afterRaise)};
    }
    // Starts a copy with its own runtime folder: "" leaves XDG_RUNTIME_DIR unset.
    void startCopy(QProcess &process, const QStringList &args, const QString &runtime) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        if (!runtime.isEmpty())
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        process.setProcessEnvironment(env);
        process.start(QCoreApplication::applicationFilePath(), args);
    }

    std::unique_ptr<QTemporaryDir> m_settings;
    std::unique_ptr<QTemporaryDir> m_runtime;
};

void TestSingleInstance::init()
{
    m_settings = std::make_unique<QTemporaryDir>();
    m_runtime = std::make_unique<QTemporaryDir>();
}

void TestSingleInstance::secondLaunchRaisesTheFirstAndLeavesTheSettings_data()
{
    // Which runtime folder each copy sees: the lock belongs to the settings, not to it.
    QTest::addColumn<bool>("firstHasOne");
    QTest::addColumn<bool>("secondHasOne");
    QTest::addColumn<bool>("sameOne");
    QTest::newRow("one runtime folder") << true << true << true;
    QTest::newRow("two runtime folders") << true << true << false;
    QTest::newRow("second without one") << true << false << false;
    QTest::newRow("first without one") << false << true << false;
}

void TestSingleInstance::secondLaunchRaisesTheFirstAndLeavesTheSettings()
{
    QFETCH(bool, firstHasOne);
    QFETCH(bool, secondHasOne);
    QFETCH(bool, sameOne);
    QTemporaryDir otherRuntime;
    QProcess first;
    startCopy(first, copyArgs(QStringLiteral("a"), 50), firstHasOne ? m_runtime->path() : QString());
    QByteArray firstOut;
    QVERIFY(waitForLine(first, "primary", &firstOut));

    QProcess second;
    startCopy(second, copyArgs(QStringLiteral("b"), 0),
              !secondHasOne ? QString() : sameOne ? m_runtime->path() : otherRuntime.path());
    QVERIFY(second.waitForFinished(60000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(second.readAllStandardOutput().trimmed(), QByteArray("secondary raised the first"));

    QVERIFY2(waitForLine(first, "raised", &firstOut), firstOut.constData());
    QVERIFY2(waitForLine(first, "wrote", &firstOut), firstOut.constData());
    QVERIFY(first.waitForFinished(60000));
    QCOMPARE(first.exitCode(), 0);
    const int written = firstOut.mid(firstOut.indexOf("wrote ") + 6).trimmed().toInt();
    QVERIFY(written > 50);

    // Every key of the first copy is in the file; the second wrote nothing.
    const QJsonObject saved = settingsIn(m_settings->path());
    QCOMPARE(saved.size(), written);
    for (int i = 0; i < written; ++i)
        QVERIFY2(saved.contains(QStringLiteral("a%1").arg(i)), qPrintable(QString::number(i)));
}

void TestSingleInstance::killedCopyDoesNotBlockTheNextStart()
{
    QProcess killed;
    startCopy(killed, copyArgs(QStringLiteral("k"), -1), m_runtime->path());
    QByteArray out;
    QVERIFY(waitForLine(killed, "primary", &out));
    killed.kill(); // SIGKILL: the lock file and the socket file stay behind
    QVERIFY(killed.waitForFinished(60000));

    QProcess next;
    startCopy(next, copyArgs(QStringLiteral("n"), 3), m_runtime->path());
    QVERIFY(waitForLine(next, "primary", &out));

    // And it is reachable: a further launch raises it.
    QProcess third;
    startCopy(third, copyArgs(QStringLiteral("t"), 0), m_runtime->path());
    QVERIFY(third.waitForFinished(60000));
    QCOMPARE(third.exitCode(), 0);
    QCOMPARE(third.readAllStandardOutput().trimmed(), QByteArray("secondary raised the first"));
    QVERIFY(waitForLine(next, "wrote", &out));
    QVERIFY(next.waitForFinished(60000));
    QCOMPARE(next.exitCode(), 0);
}

void TestSingleInstance::copiesOfOtherSettingsFoldersRunSideBySide()
{
    QTemporaryDir otherSettings;
    SingleInstance mine(m_settings->path());
    SingleInstance other(otherSettings.path());
    SingleInstance again(m_settings->path());
    QCOMPARE(mine.acquire(), SingleInstance::Role::Primary);
    QCOMPARE(other.acquire(), SingleInstance::Role::Primary);
    QCOMPARE(again.acquire(), SingleInstance::Role::Secondary);
    // The lock sits beside the settings it guards.
    QCOMPARE(QFileInfo(mine.lockFilePath()).absolutePath(), QFileInfo(m_settings->path()).canonicalFilePath());
}

void TestSingleInstance::raiseReachesTheFirst_data()
{
    QTest::addColumn<int>("depth");
    QTest::newRow("short settings path") << 0;
    // Longer than a local socket's address can be.
    QTest::newRow("long settings path") << 6;
}

void TestSingleInstance::raiseReachesTheFirst()
{
    QFETCH(int, depth);
    QString folder = m_settings->path();
    for (int i = 0; i < depth; ++i)
        folder += QStringLiteral("/a-rather-long-folder-name-%1").arg(i);
    SingleInstance first(folder);
    SingleInstance second(folder);
    QCOMPARE(first.acquire(), SingleInstance::Role::Primary);
    QCOMPARE(second.acquire(), SingleInstance::Role::Secondary);
    QVERIFY(QFileInfo(first.lockFilePath()).absolutePath().startsWith(QFileInfo(m_settings->path()).canonicalFilePath()));
    QVERIFY(QFile::encodeName(first.serverName()).size() < 104);
    QSignalSpy raised(&first, &SingleInstance::raiseRequested);
    QVERIFY(QCoro::waitFor(second.requestRaise(std::chrono::seconds(20))));
    QCOMPARE(raised.size(), 1);
}

void TestSingleInstance::raiseWaitsForAFirstThatListensLate()
{
    // The application answers later launches only once its first frame is up.
    SingleInstance first(m_settings->path());
    SingleInstance second(m_settings->path());
    QCOMPARE(first.acquire(SingleInstance::Listening::Later), SingleInstance::Role::Primary);
    QCOMPARE(second.acquire(), SingleInstance::Role::Secondary);
    QSignalSpy raised(&first, &SingleInstance::raiseRequested);
    QTimer::singleShot(400, &first, [&first] { first.listen(); });
    QVERIFY(QCoro::waitFor(second.requestRaise(std::chrono::seconds(20))));
    QCOMPARE(raised.size(), 1);
}

void TestSingleInstance::lockEndsWithItsHolder()
{
    auto first = std::make_unique<SingleInstance>(m_settings->path());
    QCOMPARE(first->acquire(), SingleInstance::Role::Primary);
    const QString lockPath = first->lockFilePath();
    QVERIFY(QFileInfo::exists(lockPath));
    QCOMPARE(SingleInstance(m_settings->path()).acquire(), SingleInstance::Role::Secondary);
    first.reset();
    // A clean quit leaves no lock file, and the next copy is the first at once.
    QVERIFY(!QFileInfo::exists(lockPath));
    SingleInstance next(m_settings->path());
    QCOMPARE(next.acquire(), SingleInstance::Role::Primary);
    QVERIFY(QFileInfo::exists(lockPath));
}

// The first start makes the settings folder, and only its owner may look inside.
void TestSingleInstance::settingsFolderIsMadePrivate()
{
    const QString folder = m_settings->path() + QStringLiteral("/config/Quillon");
    SingleInstance instance(folder);
    QCOMPARE(instance.acquire(SingleInstance::Listening::Later), SingleInstance::Role::Primary);
    QCOMPARE(QFileInfo(folder).permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser),
             QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void TestSingleInstance::unusableLockPlaceIsAnError_data()
{
    QTest::addColumn<QString>("place");
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("below a plain file") << QStringLiteral("file/Quillon") << false;
    QTest::newRow("read-only folder") << QStringLiteral("locked/Quillon") << true;
}

void TestSingleInstance::unusableLockPlaceIsAnError()
{
    QFETCH(QString, place);
    QFETCH(bool, readOnly);
    if (readOnly && ::geteuid() == 0)
        QSKIP("permissions do not stop root");
    QFile plain(m_settings->filePath(QStringLiteral("file")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    QVERIFY(QDir().mkpath(m_settings->filePath(QStringLiteral("locked/Quillon"))));
    QFile::setPermissions(m_settings->filePath(QStringLiteral("locked/Quillon")),
                          QFile::ReadOwner | QFile::ExeOwner);

    SingleInstance instance(m_settings->filePath(place));
    const SingleInstance::Role role = instance.acquire();
    QFile::setPermissions(m_settings->filePath(QStringLiteral("locked/Quillon")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY(role != SingleInstance::Role::Primary);
    QCOMPARE(role, SingleInstance::Role::Unavailable);
    QVERIFY2(instance.errorString().contains(instance.lockFilePath()), qPrintable(instance.errorString()));
}

int main(int argc, char **argv)
{
    if (argc >= 5 && std::strcmp(argv[1], "--copy") == 0)
        return runCopy(argv);
    QCoreApplication app(argc, argv);
    TestSingleInstance test;
    QTEST_SET_MAIN_SOURCE_PATH
    return quillon::testing::runTests(&test, argc, argv);
}

#include "tst_single_instance.moc"
