#include "core/platform/http_fetch.h"
#include "core/platform/microhttpd_library.h"
#include "core/settings/app_setting.h"
#include "fakes/test_support.h"
#include "proxy/net/http_server_service.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QTest>

using namespace quillon;

namespace {

// The shared objects mapped into this process whose file name starts with `prefix`.
QStringList mappedLibraries(const QString &prefix)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return {QStringLiteral("(cannot read /proc/self/maps)")};
    QStringList found;
    const QList<QByteArray> lines = maps.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const qsizetype slash = line.lastIndexOf('/');
        if (slash < 0)
            continue;
        const QString name = QString::fromUtf8(line.mid(slash + 1));
        if (name.startsWith(prefix) && !found.contains(name))
            found.append(name);
    }
    return found;
}

} // namespace

// The HTTP server library and its TLS chain cost the start-up many symbol look-ups, so this
// program (which links every layer, as the app does) must not map them until a server starts.
class TestMicrohttpdLibrary : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void notMappedBeforeAServerStarts_data();
    void notMappedBeforeAServerStarts();
    void mappedOnceTheLoopbackServerServes();
    void openFailsWithTheReason_data();
    void openFailsWithTheReason();
};

void TestMicrohttpdLibrary::notMappedBeforeAServerStarts_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::newRow("libmicrohttpd") << QStringLiteral("libmicrohttpd.so");
    QTest::newRow("libgnutls") << QStringLiteral("libgnutls.so");
}

void TestMicrohttpdLibrary::notMappedBeforeAServerStarts()
{
    QFETCH(QString, prefix);
    QCOMPARE(mappedLibraries(prefix), QStringList());
}

void TestMicrohttpdLibrary::mappedOnceTheLoopbackServerServes()
{
    testing::ScopedSettings settings;
    AppSetting::setUserIntConfig(QStringLiteral("valid_port"), 0); // any free loopback port
    HttpServerService service;
    QVERIFY(service.startServer());

    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/health").arg(service.port()));
    const HttpResult reply = QCoro::waitFor(fetch(manager, QNetworkRequest(url), "GET", {}, std::chrono::seconds(10)));
    QCOMPARE(reply.status, 200);
    QCOMPARE(mappedLibraries(QStringLiteral("libmicrohttpd.so")).size(), 1);
    service.stopServer();
}

void TestMicrohttpdLibrary::openFailsWithTheReason_data()
{
    QTest::addColumn<QByteArray>("fileName");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no such library") << QByteArray("libquillon-absent.so.0") << QStringLiteral("No such file");
    // A library that exists but is not the HTTP server's: the first function is missing.
    QTest::newRow("function missing") << QByteArray("libc.so.6") << QStringLiteral("MHD_start_daemon");
}

void TestMicrohttpdLibrary::openFailsWithTheReason()
{
    QFETCH(QByteArray, fileName);
    QFETCH(QString, reason);
    QString error;
    QVERIFY(!MicrohttpdLibrary::open(fileName.constData(), &error));
    QVERIFY2(error.startsWith(QStringLiteral("Cannot load ") + QString::fromUtf8(fileName) + QStringLiteral(": ")),
             qPrintable(error));
    QVERIFY2(error.contains(reason), qPrintable(error));
}

QTEST_GUILESS_MAIN(TestMicrohttpdLibrary)
#include "tst_microhttpd_library.moc"
