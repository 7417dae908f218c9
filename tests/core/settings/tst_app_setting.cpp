#include "core/platform/common_util.h"
#include "core/settings/app_setting.h"
#include "core/settings/settings_store.h"
#include "fakes/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

using namespace quillon;
using Value = SettingsStore::Value;

Q_DECLARE_METATYPE(SettingsStore::Value)

class TestAppSetting : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void intKinds_data();
    void intKinds();
    void boolKinds_data();
    void boolKinds();
    void stringKinds_data();
    void stringKinds();
    void missingKeysGiveDefaults();
    void valuesSurviveReloadWithTheirKind();
    void stringListRefusesOtherKinds();
    void brokenFileIsKeptAside_data();
    void brokenFileIsKeptAside();
    void encryptedValues();
};

void TestAppSetting::intKinds_data()
{
    QTest::addColumn<Value>("stored");
    QTest::addColumn<qint64>("expected");
    QTest::newRow("int") << Value(qint64(42)) << qint64(42);
    QTest::newRow("text decimal") << Value(QStringLiteral("60")) << qint64(60);
    QTest::newRow("text blanks and sign") << Value(QStringLiteral("  -17 ")) << qint64(-17);
    QTest::newRow("text plus sign") << Value(QStringLiteral("+8")) << qint64(8);
    QTest::newRow("text hex") << Value(QStringLiteral("0x1F")) << qint64(31);
    QTest::newRow("text negative hex") << Value(QStringLiteral("-0x10")) << qint64(-16);
    QTest::newRow("text word") << Value(QStringLiteral("abc")) << qint64(-1);
    QTest::newRow("text fraction") << Value(QStringLiteral("2.5")) << qint64(-1);
    QTest::newRow("text empty") << Value(QString()) << qint64(-1);
    QTest::newRow("text overflow") << Value(QStringLiteral("99999999999999999999")) << qint64(-1);
    QTest::newRow("double") << Value(3.9) << qint64(3);
    QTest::newRow("negative double") << Value(-3.9) << qint64(-3);
    QTest::newRow("bool") << Value(true) << qint64(-1);
    QTest::newRow("list") << Value(QStringList{QStringLiteral("1")}) << qint64(-1);
}

void TestAppSetting::intKinds()
{
    QFETCH(Value, stored);
    QFETCH(qint64, expected);
    testing::ScopedSettings settings;
    QVERIFY(SettingsStore::instance().setValue(QStringLiteral("k"), stored));
    QCOMPARE(AppSetting::getUserIntConfig(QStringLiteral("k"), -1), expected);
}

void TestAppSetting::boolKinds_data()
{
    QTest::addColumn<Value>("stored");
    QTest::addColumn<bool>("defaultValue");
    QTest::addColumn<bool>("expected");
    QTest::newRow("bool") << Value(false) << true << false;
    QTest::newRow("TRUE") << Value(QStringLiteral("TRUE")) << false << true;
    QTest::newRow("True") << Value(QStringLiteral("True")) << false << true;
    QTest::newRow("text 1") << Value(QStringLiteral("1")) << true << false;
    QTest::newRow("text yes") << Value(QStringLiteral("yes")) << true << false;
    QTest::newRow("int 2") << Value(qint64(2)) << false << true;
    QTest::newRow("int 0") << Value(qint64(0)) << true << false;
    QTest::newRow("double") << Value(1.0) << false << false;
    QTest::newRow("list") << Value(QStringList()) << true << true;
}

void TestAppSetting::boolKinds()
{
    QFETCH(Value, stored);
    QFETCH(bool, defaultValue);
    QFETCH(bool, expected);
    testing::ScopedSettings settings;
    QVERIFY(SettingsStore::instance().setValue(QStringLiteral("k"), stored));
    QCOMPARE(AppSetting::getUserBoolConfig(QStringLiteral("k"), defaultValue), expected);
}

void TestAppSetting::stringKinds_data()
{
    QTest::addColumn<Value>("stored");
    QTest::addColumn<QString>("expected");
    QTest::newRow("text") << Value(QStringLiteral("abc")) << QStringLiteral("abc");
    QTest::newRow("bool true") << Value(true) << QStringLiteral("true");
    QTest::newRow("bool false") << Value(false) << QStringLiteral("false");
    QTest::newRow("int") << Value(qint64(18082)) << QStringLiteral("18082");
    QTest::newRow("list") << Value(QStringList{QStringLiteral("a"), QStringLiteral("b")})
                          << QStringLiteral("[a, b]");
}

void TestAppSetting::stringKinds()
{
    QFETCH(Value, stored);
    QFETCH(QString, expected);
    testing::ScopedSettings settings;
    QVERIFY(SettingsStore::instance().setValue(QStringLiteral("k"), stored));
    QCOMPARE(AppSetting::getUserStringConfig(QStringLiteral("k"), QStringLiteral("d")), expected);
}

void TestAppSetting::missingKeysGiveDefaults()
{
    testing::ScopedSettings settings;
    QCOMPARE(AppSetting::getUserStringConfig(QStringLiteral("nope"), QStringLiteral("d")), QStringLiteral("d"));
    QCOMPARE(AppSetting::getUserIntConfig(QStringLiteral("nope"), 7), qint64(7));
    QCOMPARE(AppSetting::getUserBoolConfig(QStringLiteral("nope"), true), true);
    QCOMPARE(AppSetting::getUserStringListConfig(QStringLiteral("nope"), {QStringLiteral("x")}),
             QStringList{QStringLiteral("x")});
    QVERIFY(!AppSetting::isConfigExist(QStringLiteral("nope")));
    QVERIFY(!QFile::exists(settings.path())); // reading never creates the file
}

void TestAppSetting::valuesSurviveReloadWithTheirKind()
{
    testing::ScopedSettings settings;
    QVERIFY(AppSetting::setUserStringConfig(QStringLiteral("s"), QStringLiteral("héllo")));
    QVERIFY(AppSetting::setUserIntConfig(QStringLiteral("i"), std::numeric_limits<qint64>::max()));
    QVERIFY(AppSetting::setUserBoolConfig(QStringLiteral("b"), true));
    QVERIFY(AppSetting::setUserStringListConfig(QStringLiteral("l"), {QStringLiteral("/a"), QStringLiteral("/b")}));
    QVERIFY(SettingsStore::instance().setValue(QStringLiteral("d"), 2.5));

    SettingsStore::instance().setFilePath(settings.path()); // forget memory, read the file again
    auto store = [](const char *key) { return SettingsStore::instance().value(QString::fromLatin1(key)); };
    QCOMPARE(std::get<QString>(*store("s")), QStringLiteral("héllo"));
    QCOMPARE(std::get<qint64>(*store("i")), std::numeric_limits<qint64>::max());
    QCOMPARE(std::get<bool>(*store("b")), true);
    QCOMPARE(std::get<QStringList>(*store("l")), (QStringList{QStringLiteral("/a"), QStringLiteral("/b")}));
    QCOMPARE(std::get<double>(*store("d")), 2.5);
    QVERIFY(AppSetting::isConfigExist(QStringLiteral("b")));

    // Writing another kind under a key replaces the value and its kind.
    QVERIFY(AppSetting::setUserStringConfig(QStringLiteral("b"), QStringLiteral("no")));
    QVERIFY(std::holds_alternative<QString>(*store("b")));
}

void TestAppSetting::stringListRefusesOtherKinds()
{
    testing::ScopedSettings settings;
    QVERIFY(AppSetting::setUserStringConfig(QStringLiteral("server_share_folders"), QStringLiteral("/x")));
    QVERIFY_THROWS_EXCEPTION(SettingsStoreError,
                             AppSetting::getUserStringListConfig(QStringLiteral("server_share_folders"), {}));
}

void TestAppSetting::brokenFileIsKeptAside_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("not json") << QByteArray("this is not json");
    QTest::newRow("truncated") << QByteArray(R"({"version":1,"settings":{"a":{"type":"string","val)");
    QTest::newRow("wrong shape") << QByteArray(R"([1,2,3])");
}

void TestAppSetting::brokenFileIsKeptAside()
{
    QFETCH(QByteArray, content);
    testing::ScopedSettings settings;
    QFile f(settings.path());
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
    f.close();

    testing::LogCapture log;
    QCOMPARE(AppSetting::getUserStringConfig(QStringLiteral("a"), QStringLiteral("default")),
             QStringLiteral("default"));
    QCOMPARE(log.lines().size(), 1);
    QVERIFY(log.contains(QStringLiteral("unreadable")));

    const QStringList kept = QDir(settings.dir()).entryList({QStringLiteral("settings.json.broken-*")});
    QCOMPARE(kept.size(), 1);
    QFile keptFile(settings.dir() + QLatin1Char('/') + kept.first());
    QVERIFY(keptFile.open(QIODevice::ReadOnly));
    QCOMPARE(keptFile.readAll(), content);

    // The store works on from defaults and writes a sound file again.
    QVERIFY(AppSetting::setUserStringConfig(QStringLiteral("a"), QStringLiteral("b")));
    SettingsStore::instance().setFilePath(settings.path());
    QCOMPARE(AppSetting::getUserStringConfig(QStringLiteral("a"), {}), QStringLiteral("b"));
}

void TestAppSetting::encryptedValues()
{
    testing::ScopedSettings settings;
    QTemporaryDir ids;
    auto useMachineId = [&](const QByteArray &id) {
        const QString path = ids.path() + QStringLiteral("/machine-id");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(id + "\n");
        f.close();
        CommonUtil::setMachineIdPaths({path});
    };
    useMachineId("3f2a9c1e7b444d0a9e152c6f8b1d0a77");
    QVERIFY(AppSetting::setUserEncStringConfig(QStringLiteral("last_login_password"), QStringLiteral("s3cret")));
    const QString stored = AppSetting::getUserStringConfig(QStringLiteral("last_login_password"), {});
    QVERIFY(!stored.contains(QStringLiteral("s3cret")));
    QCOMPARE(AppSetting::getUserEncStringConfig(QStringLiteral("last_login_password"), QStringLiteral("d")),
             QStringLiteral("s3cret"));

    // Another machine reads the empty text, not the default; a missing key gives the default.
    useMachineId("0123456789abcdef0123456789abcdef");
    QCOMPARE(AppSetting::getUserEncStringConfig(QStringLiteral("last_login_password"), QStringLiteral("d")),
             QString());
    QCOMPARE(AppSetting::getUserEncStringConfig(QStringLiteral("missing"), QStringLiteral("d")),
             QStringLiteral("d"));
    QVERIFY(AppSetting::setUserStringConfig(QStringLiteral("not_base64"), QStringLiteral("%%%")));
    QCOMPARE(AppSetting::getUserEncStringConfig(QStringLiteral("not_base64"), QStringLiteral("d")), QString());
    CommonUtil::setMachineIdPaths(CommonUtil::defaultMachineIdPaths());
}

QTEST_GUILESS_MAIN(TestAppSetting)
#include "tst_app_setting.moc"
