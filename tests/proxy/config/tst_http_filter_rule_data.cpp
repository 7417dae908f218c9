#include "core/platform/common_util.h"
#include "fakes/test_support.h"
#include "proxy/config/server_core_manager_http.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include <memory>

using namespace quillon;

namespace {

const QStringList kDatabases = {"geoip.dat", "sr_direct_list.module", "sr_proxy_list.module",
                                "sr_reject_list.module"};

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Writes a ZIP archive with the given entries (a name ending in "/" is a folder).
bool makeArchive(const QString &path, const QList<QPair<QString, QByteArray>> &entries)
{
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdCreate))
        return false;
    for (const auto &[name, bytes] : entries) {
        QuaZipFile file(&zip);
        if (!file.open(QIODevice::WriteOnly, QuaZipNewInfo(name)))
            return false;
        file.write(bytes);
        file.close();
    }
    zip.close();
    return zip.getZipError() == 0;
}

} // namespace

class TestHttpFilterRuleData : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void unpacksBundledArchive();
    void keepsCompleteDatabases();
    void oneMissingUnpacksAll();
    void refusesEntriesOutsideDataFolder();
    void brokenArchiveGivesEmptyPath_data();
    void brokenArchiveGivesEmptyPath();

private:
    QString defdb() const { return CommonUtil::getMydataDirectory() + QStringLiteral("/defdb"); }

    std::unique_ptr<testing::ScopedSettings> m_settings;
    std::unique_ptr<QTemporaryDir> m_home;
};

void TestHttpFilterRuleData::init()
{
    m_settings = std::make_unique<testing::ScopedSettings>();
    m_home = std::make_unique<QTemporaryDir>();
    qputenv("XDG_DATA_HOME", (m_home->path() + QStringLiteral("/share")).toUtf8());
    ServerCoreManager::setRuleDataArchivePath({});
}

void TestHttpFilterRuleData::cleanup()
{
    ServerCoreManager::setRuleDataArchivePath({});
    m_settings.reset();
    m_home.reset();
}

void TestHttpFilterRuleData::unpacksBundledArchive()
{
    testing::LogCapture log;
    const QString geoip = ServerCoreManager::checkHttpRuleDataAndUnzip();
    QCOMPARE(geoip, defdb() + QStringLiteral("/geoip.dat"));
    QVERIFY(log.contains(QStringLiteral("[checkHttpRuleDataAndUnzip] Extracting defdb.zip...")));
    for (const QString &name : kDatabases) {
        const QByteArray bytes = readBytes(defdb() + QLatin1Char('/') + name);
        QVERIFY2(!bytes.isEmpty() && bytes != "<missing>", qPrintable(name));
        QVERIFY(log.contains(QStringLiteral("[checkHttpRuleDataAndUnzip] Extracted defdb/%1 (%2 bytes)")
                                 .arg(name)
                                 .arg(bytes.size())));
    }
    QVERIFY(readBytes(defdb() + QStringLiteral("/sr_direct_list.module")).startsWith("{+forward-rule}\n"));
}

void TestHttpFilterRuleData::keepsCompleteDatabases()
{
    for (const QString &name : kDatabases)
        writeBytes(defdb() + QLatin1Char('/') + name, "mine " + name.toUtf8());
    testing::LogCapture log;
    QCOMPARE(ServerCoreManager::checkHttpRuleDataAndUnzip(), defdb() + QStringLiteral("/geoip.dat"));
    QVERIFY(log.contains(QStringLiteral("[checkHttpRuleDataAndUnzip] Files already exist")));
    QVERIFY(!log.contains(QStringLiteral("Extracting")));
    for (const QString &name : kDatabases)
        QCOMPARE(readBytes(defdb() + QLatin1Char('/') + name), "mine " + name.toUtf8());
}

void TestHttpFilterRuleData::oneMissingUnpacksAll()
{
    for (const QString &name : kDatabases)
        writeBytes(defdb() + QLatin1Char('/') + name, "old");
    QFile::remove(defdb() + QStringLiteral("/sr_reject_list.module"));
    QCOMPARE(ServerCoreManager::checkHttpRuleDataAndUnzip(), defdb() + QStringLiteral("/geoip.dat"));
    for (const QString &name : kDatabases) {
        const QByteArray bytes = readBytes(defdb() + QLatin1Char('/') + name);
        QVERIFY2(bytes != "old" && bytes != "<missing>", qPrintable(name));
    }
}

void TestHttpFilterRuleData::refusesEntriesOutsideDataFolder()
{
    const QString archive = m_home->path() + QStringLiteral("/evil.zip");
    QVERIFY(makeArchive(archive, {{"defdb/", {}},
                                  {"defdb/geoip.dat", "table"},
                                  {"defdb/sr_direct_list.module", {}},
                                  {"defdb/sr_proxy_list.module", "p"},
                                  {"defdb/sr_reject_list.module", "r"},
                                  {"../escaped.txt", "out"},
                                  {"defdb/../../escaped2.txt", "out"},
                                  {m_home->path() + "/absolute.txt", "out"}}));
    ServerCoreManager::setRuleDataArchivePath(archive);

    testing::LogCapture log;
    QCOMPARE(ServerCoreManager::checkHttpRuleDataAndUnzip(), QString());
    QVERIFY(log.contains(QStringLiteral("[checkHttpRuleDataAndUnzip] Error: ")));
    QVERIFY(!QFile::exists(m_home->path() + QStringLiteral("/share/escaped.txt")));
    QVERIFY(!QFile::exists(m_home->path() + QStringLiteral("/escaped2.txt")));
    QVERIFY(!QFile::exists(m_home->path() + QStringLiteral("/share/escaped2.txt")));
    QVERIFY(!QFile::exists(m_home->path() + QStringLiteral("/absolute.txt")));
    // The entries inside the folder were still written; an entry without data is an empty file.
    QCOMPARE(readBytes(defdb() + QStringLiteral("/geoip.dat")), QByteArray("table"));
    QCOMPARE(readBytes(defdb() + QStringLiteral("/sr_direct_list.module")), QByteArray());
}

void TestHttpFilterRuleData::brokenArchiveGivesEmptyPath_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<bool>("exists");
    QTest::newRow("missing archive") << QByteArray() << false;
    QTest::newRow("not a ZIP") << QByteArray("PK\x03\x04 this is not an archive") << true;
}

void TestHttpFilterRuleData::brokenArchiveGivesEmptyPath()
{
    QFETCH(QByteArray, archive);
    QFETCH(bool, exists);
    const QString path = m_home->path() + QStringLiteral("/broken.zip");
    if (exists)
        writeBytes(path, archive);
    ServerCoreManager::setRuleDataArchivePath(path);
    testing::LogCapture log;
    QCOMPARE(ServerCoreManager::checkHttpRuleDataAndUnzip(), QString());
    QVERIFY(log.contains(QStringLiteral("[checkHttpRuleDataAndUnzip] Error: ")));
    QVERIFY(!QFile::exists(defdb() + QStringLiteral("/geoip.dat")));
}

QTEST_GUILESS_MAIN(TestHttpFilterRuleData)
#include "tst_http_filter_rule_data.moc"
