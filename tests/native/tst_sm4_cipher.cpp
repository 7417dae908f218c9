#include "native/sm4_cipher.h"

#include <QTest>

using namespace quillon;

class TestSm4Cipher : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void knownAnswers_data();
    void knownAnswers();
    void roundTrip_data();
    void roundTrip();
    void freshVectorEveryTime();
    void refusesBadText_data();
    void refusesBadText();
};

// Vectors made with: openssl enc -sm4-cbc -K <first 16 bytes of sha256(key text)>
//                    -iv 000102030405060708090a0b0c0d0e0f
void TestSm4Cipher::knownAnswers_data()
{
    QTest::addColumn<QString>("plain");
    QTest::addColumn<QByteArray>("cipherHex");
    QTest::newRow("text") << QStringLiteral("hello quillon") << QByteArray("4b48e155aa32e4babcdfec78b758dcb0");
    QTest::newRow("empty is one padding block") << QString() << QByteArray("c17356c709c7833e9ea71d3ea12114dd");
}

void TestSm4Cipher::knownAnswers()
{
    QFETCH(QString, plain);
    QFETCH(QByteArray, cipherHex);
    const QByteArray key = sm4::deriveKey(QStringLiteral("quillon"));
    QCOMPARE(key.toHex(), QByteArray("7cb699c3cd32ef9a35625756969fffac"));
    const QByteArray iv = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
    QCOMPARE(sm4::encrypt(key, iv, plain.toUtf8()).toHex(), cipherHex);
    // The hexadecimal form is the vector followed by the ciphertext.
    QCOMPARE(sm4::decryptFromHex(QString::fromLatin1(iv.toHex() + cipherHex), QStringLiteral("quillon")), plain);
}

void TestSm4Cipher::roundTrip_data()
{
    QTest::addColumn<QString>("plain");
    QTest::addColumn<QString>("key");
    QTest::newRow("json, device id") << QStringLiteral(R"({"listenPort":1088,"userId":"3F2A"})")
                                     << QStringLiteral("3F2A9C1E-7B44-4D0A-9E15-2C6F8B1D0A77");
    QTest::newRow("utf8, empty key") << QStringLiteral("中国台湾 01 ✓") << QString();
    QTest::newRow("exact block") << QStringLiteral("0123456789abcdef") << QStringLiteral("user-42");
    QTest::newRow("large") << QString(100000, QLatin1Char('x')) << QStringLiteral("user-42");
}

void TestSm4Cipher::roundTrip()
{
    QFETCH(QString, plain);
    QFETCH(QString, key);
    const QString hex = sm4::encryptToHex(plain, key);
    const qsizetype bytes = plain.toUtf8().size();
    QCOMPARE(hex.size(), 2 * (16 + (bytes / 16 + 1) * 16));
    QCOMPARE(hex, hex.toLower());
    QCOMPARE(sm4::decryptFromHex(hex, key), plain);
}

void TestSm4Cipher::freshVectorEveryTime()
{
    const QString a = sm4::encryptToHex(QStringLiteral("same"), QStringLiteral("k"));
    const QString b = sm4::encryptToHex(QStringLiteral("same"), QStringLiteral("k"));
    QVERIFY(a != b);
    QCOMPARE(sm4::decryptFromHex(b, QStringLiteral("k")), QStringLiteral("same"));
}

void TestSm4Cipher::refusesBadText_data()
{
    const QString good = sm4::encryptToHex(QStringLiteral(R"({"a":1})"), QStringLiteral("right"));
    QString tampered = good;
    tampered[tampered.size() - 1] = tampered.endsWith(QLatin1Char('0')) ? QLatin1Char('1') : QLatin1Char('0');
    QTest::addColumn<QString>("hex");
    QTest::addColumn<QString>("key");
    QTest::newRow("wrong key") << good << QStringLiteral("wrong");
    QTest::newRow("tampered last block") << tampered << QStringLiteral("right");
    QTest::newRow("not hex") << QStringLiteral("{\"a\":1}") << QStringLiteral("right");
    QTest::newRow("odd digits") << good.chopped(1) << QStringLiteral("right");
    QTest::newRow("vector only") << good.left(32) << QStringLiteral("right");
    QTest::newRow("not whole blocks") << good.chopped(2) << QStringLiteral("right");
}

void TestSm4Cipher::refusesBadText()
{
    QFETCH(QString, hex);
    QFETCH(QString, key);
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, sm4::decryptFromHex(hex, key));
}

QTEST_GUILESS_MAIN(TestSm4Cipher)
#include "tst_sm4_cipher.moc"
