#include "core/app_setting.h"
#include "core/settings_store.h"
#include "core/single_instance.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstring>

using namespace quillon;

namespace {

void say(const char *line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// Child mode, started the way the application starts: decide the role first, and only the
// first copy opens the settings. It then writes a key every few milliseconds; after a raise
// request it writes `afterRaise` more and quits (-1: never quits by itself).
int runCopy(char **argv)
{
    const QString settingsDir = QString::fromLocal8Bit(argv[2]);
    const QString runtimeDir = QString::fromLocal8Bit(argv[3]);
    const QString prefix = QString::fromLocal8Bit(argv[4]);
    const int afterRaise = std::atoi(argv[5]);
    int argc = 1;
    QCoreApplication app(argc, argv);

    SingleInstance instance(settingsDir, runtimeDir);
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
    void secondLaunchRaisesTheFirstAndLeavesTheSettings();
    void killedCopyDoesNotBlockTheNextStart();
    void copiesOfOtherSettingsFoldersRunSideBySide();

private:
    QStringList copyArgs(const QString &prefix, int afterRaise) const
    {
        return {QStringLiteral("--copy"), m_settings->path(), m_runtime->path(), prefix, QString::number(afterRaise)};
    }

    std::unique_ptr<QTemporaryDir> m_settings;
    std::unique_ptr<QTemporaryDir> m_runtime;
};

void TestSingleInstance::init()
{
    m_settings = std::make_unique<QTemporaryDir>();
    m_runtime = std::make_unique<QTemporaryDir>();
}

void TestSingleInstance::secondLaunchRaisesTheFirstAndLeavesTheSettings()
{
    QProcess first;
    first.start(QCoreApplication::applicationFilePath(), copyArgs(QStringLiteral("a"), 50));
    QByteArray firstOut;
    QVERIFY(waitForLine(first, "primary", &firstOut));

    QProcess second;
    second.start(QCoreApplication::applicationFilePath(), copyArgs(QStringLiteral("b"), 0));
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
    killed.start(QCoreApplication::applicationFilePath(), copyArgs(QStringLiteral("k"), -1));
    QByteArray out;
    QVERIFY(waitForLine(killed, "primary", &out));
    killed.kill(); // SIGKILL: the lock file and the socket file stay behind
    QVERIFY(killed.waitForFinished(60000));

    QProcess next;
    next.start(QCoreApplication::applicationFilePath(), copyArgs(QStringLiteral("n"), 3));
    QVERIFY(waitForLine(next, "primary", &out));

    // And it is reachable: a further launch raises it.
    QProcess third;
    third.start(QCoreApplication::applicationFilePath(), copyArgs(QStringLiteral("t"), 0));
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
    SingleInstance mine(m_settings->path(), m_runtime->path());
    SingleInstance other(otherSettings.path(), m_runtime->path());
    SingleInstance again(m_settings->path(), m_runtime->path());
    QCOMPARE(mine.acquire(), SingleInstance::Role::Primary);
    QCOMPARE(other.acquire(), SingleInstance::Role::Primary);
    QCOMPARE(again.acquire(), SingleInstance::Role::Secondary);
    QVERIFY(mine.serverName().startsWith(m_runtime->path()));
}

int main(int argc, char **argv)
{
    if (argc >= 6 && std::strcmp(argv[1], "--copy") == 0)
        return runCopy(argv);
    QCoreApplication app(argc, argv);
    TestSingleInstance test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_single_instance.moc"
