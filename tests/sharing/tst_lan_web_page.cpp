// The LAN page in a real browser: Debian's Chromium, driven by playwright-core from
// tests/web (installed by scripts/setup), against our server on 127.0.0.1.
#include "lan_fixture.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

using namespace quillon;
using namespace quillon::testing;

class TestLanWebPage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void pageWorksInChromium();
};

void TestLanWebPage::pageWorksInChromium()
{
    const QString webDir = QDir::cleanPath(QStringLiteral(QUILLON_TEST_DATA "/../../web"));
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty() || !QFileInfo::exists(QStringLiteral("/usr/bin/chromium"))
        || !QFileInfo::exists(webDir + QStringLiteral("/node_modules/playwright-core/package.json")))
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

    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(webDir);
    process.start(node, {webDir + QStringLiteral("/lan_page.test.mjs"),
                         QStringLiteral("http://127.0.0.1:%1").arg(server.port()),
                         fx.base + QStringLiteral("/drop/holiday-photos"),
                         fx.base + QStringLiteral("/pick/quote \"double\".bin")});
    QVERIFY(process.waitForStarted(30000));
    const bool finished = process.waitForFinished(240000);
    const QString output = QString::fromUtf8(process.readAll());
    qInfo().noquote() << output;
    if (!finished)
        process.kill();
    QVERIFY2(finished, "the browser run did not finish");
    QCOMPARE(process.exitCode(), 0);

    // What the page did is on the disk.
    QCOMPARE(fx.read(QStringLiteral("holiday-photos/inner/deep.txt")), QByteArray("deep inside\n"));
    QCOMPARE(QFileInfo(fx.root + QStringLiteral("/holiday-photos/video.bin")).size(), qint64(12 * 1024 * 1024));
    QCOMPARE(fx.read(QStringLiteral("notes.txt")), QStringLiteral("first line\nsecond line — ünïcode\n").toUtf8());
    QVERIFY(QFileInfo(fx.root + QStringLiteral("/made here")).isDir());
    QVERIFY(!QFileInfo::exists(fx.root + QStringLiteral("/old.log")));
    QCOMPARE(fx.read(QStringLiteral("quote \"double\".bin")), picked);
    QVERIFY(fx.leftoverTemporaries().isEmpty());
}

QTEST_GUILESS_MAIN(TestLanWebPage)
#include "tst_lan_web_page.moc"
