// The LAN page in a real browser: Debian's Chromium, driven by playwright-core from
// tests/web (installed by scripts/setup), against our server on 127.0.0.1.
#include "sharing/lan_fixture.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

using namespace quillon;
using namespace quillon::testing;

class TestLanWebPage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void pageWorksInChromium();
    void uploadedPageCannotCallTheApi();
};

namespace {

QString webDir()
{
    return QDir::cleanPath(QStringLiteral(QUILLON_TEST_DATA "/../../web"));
}

QString nodeForBrowserTests()
{
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty() || !QFileInfo::exists(QStringLiteral("/usr/bin/chromium"))
        || !QFileInfo::exists(webDir() + QStringLiteral("/node_modules/playwright-core/package.json")))
        return {};
    return node;
}

// Runs one of the browser scripts of tests/web; true when it finished and passed.
bool runBrowserScript(const QString &node, const QString &script, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(webDir());
    process.start(node, QStringList{webDir() + QLatin1Char('/') + script} + arguments);
    if (!process.waitForStarted(30000))
        return false;
    const bool finished = process.waitForFinished(240000);
    qInfo().noquote() << QString::fromUtf8(process.readAll());
    if (!finished) {
        qWarning("the browser run did not finish");
        process.kill();
        process.waitForFinished();
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

void TestLanWebPage::pageWorksInChromium()
{
    const QString node = nodeForBrowserTests();
    if (node.isEmpty())
        QSKIP("needs node, /usr/bin/chromium and tests/web/node_modules (scripts/setup installs them)");

    LanFixture fx;
    fx.write(QStringLiteral("share/notes.txt"), "first line\n");
    fx.write(QStringLiteral("share/old.log"), "old\n");
    fx.write(QStringLiteral("share/<img src=x onerror=alert(1)>.txt"), "trap");
    fx.write(QStringLiteral("share/.hidden"), "h");
    fx.write(QStringLiteral("drop/holiday-photos/a.txt"), "a\n");
    fx.write(QStringLiteral("drop/holiday-photos/inner/deep.txt"), "deep inside\n");
    {
        QFile big(fx.base + QStringLiteral("/drop/holiday-photos/video.bin"));
        QVERIFY(big.open(QIODevice::WriteOnly));
        big.write(QByteArray(12 * 1024 * 1024, 'v'));
    }
    QByteArray picked(300 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < picked.size(); ++i)
        picked[i] = char((i * 7919) >> 3);
    fx.write(QStringLiteral("pick/quote \"double\".bin"), picked);
    RunningServer server(fx.root, QStringLiteral("Living-room <Mac> & 照片"));

    QVERIFY(runBrowserScript(node, QStringLiteral("lan_page.test.mjs"),
                             {QStringLiteral("http://127.0.0.1:%1").arg(server.port()),
                              fx.base + QStringLiteral("/drop/holiday-photos"),
                              fx.base + QStringLiteral("/pick/quote \"double\".bin")}));

    // What the page did is on the disk.
    QCOMPARE(fx.read(QStringLiteral("holiday-photos/inner/deep.txt")), QByteArray("deep inside\n"));
    QCOMPARE(QFileInfo(fx.root + QStringLiteral("/holiday-photos/video.bin")).size(), qint64(12 * 1024 * 1024));
    QCOMPARE(fx.read(QStringLiteral("notes.txt")), QStringLiteral("first line\nsecond line — ünïcode\n").toUtf8());
    QVERIFY(QFileInfo(fx.root + QStringLiteral("/made here")).isDir());
    QVERIFY(!QFileInfo::exists(fx.root + QStringLiteral("/old.log")));
    QCOMPARE(fx.read(QStringLiteral("quote \"double\".bin")), picked);
    QVERIFY(fx.leftoverTemporaries().isEmpty());
}

void TestLanWebPage::uploadedPageCannotCallTheApi()
{
    const QString node = nodeForBrowserTests();
    if (node.isEmpty())
        QSKIP("needs node, /usr/bin/chromium and tests/web/node_modules (scripts/setup installs them)");

    LanFixture fx;
    fx.write(QStringLiteral("share/victim.txt"), "keep me");
    // Deletes a shared file through the API before its load event, then frames the LAN page.
    fx.write(QStringLiteral("upload/evil.html"), R"(<!doctype html>
<title>evil</title>
<script>
  document.title = 'script ran';
  var request = new XMLHttpRequest();
  request.open('POST', '/delete?file=victim.txt', false);
  request.send();
  document.title = 'deleted with status ' + request.status;
</script>
<iframe src="/"></iframe>
)");
    RunningServer server(fx.root);
    QVERIFY(runBrowserScript(node, QStringLiteral("lan_uploaded_page.test.mjs"),
                             {QStringLiteral("http://127.0.0.1:%1").arg(server.port()),
                              fx.base + QStringLiteral("/upload/evil.html")}));
    QCOMPARE(fx.read(QStringLiteral("victim.txt")), QByteArray("keep me"));
    QVERIFY(QFileInfo::exists(fx.root + QStringLiteral("/evil.html")));
}

QTEST_GUILESS_MAIN(TestLanWebPage)
#include "tst_lan_web_page.moc"
