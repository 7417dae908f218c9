#include "core/settings/aes256.h"
#include "core/settings/app_setting.h"
#include "core/settings/encryption_util.h"
#include "fakes/test_support.h"

#include <QTest>

using namespace quillon;

class TestCiphers : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aesKnownAnswers_data();
    void aesKnownAnswers();
    void aesEmptyTextIsOneBlock();
    void aesKeyIsCutAfter32Bytes();
    void aesFailuresGiveEmptyText_data();
    void aesFailuresGiveEmptyText();
    void ctrRoundTripAndFreshIv();
    void ctrEmptyTextIs44Characters();
    void ctrRejectsShortData();
    void ctrRejectsTamperedPadding();
    void ctrKeyComesFromSetting();
};

// Vectors made with: openssl enc -aes-256-cbc -K <hex of the first 32 key bytes, zero padded>
//                    -iv 00000000000000000000000000000000 -base64
void TestCiphers::aesKnownAnswers_data()
{
    QTest::addColumn<QString>("deviceId");
    QTest::addColumn<QString>("plain");
    QTest::addColumn<QString>("base64");
    QTest::newRow("no guid, padded key") << QStringLiteral("0000-0000-0000-0000") << QStringLiteral("hello quillon")
                                         << QStringLiteral("1KnKL5XSuxLnMeweprWAmQ==");
    QTest::newRow("guid, cut key, utf8") << QStringLiteral("3F2A9C1E-7B44-4D0A-9E15-2C6F8B1D0A77")
                                         << QStringLiteral("pässwörd ✓") << QStringLiteral("8wIgTT6SvhUZLIx7bMKrBw==");
    QTest::newRow("guid, empty text") << QStringLiteral("3F2A9C1E-7B44-4D0A-9E15-2C6F8B1D0A77") << QString()
                                      << QStringLiteral("5V+ZNhW/ZVldGTu4dOKnhA==");
}

void TestCiphers::aesKnownAnswers()
{
    QFETCH(QString, deviceId);
    QFETCH(QString, plain);
    QFETCH(QString, base64);
    QCOMPARE(AES256::encryptToBase64(deviceId, plain), base64);
    QCOMPARE(AES256::decryptFromBase64(deviceId, base64), plain);
}

void TestCiphers::aesEmptyTextIsOneBlock()
{
    QCOMPARE(AES256::encryptToBase64(QStringLiteral("any"), QString()).size(), 24);
}

void TestCiphers::aesKeyIsCutAfter32Bytes()
{
    const QString a = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ012345-first");
    const QString b = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ012345-second");
    QCOMPARE(AES256::_prepareKey(a), AES256::_prepareKey(b));
    QCOMPARE(AES256::encryptToBase64(a, QStringLiteral("x")), AES256::encryptToBase64(b, QStringLiteral("x")));
    QCOMPARE(AES256::_prepareKey(QStringLiteral("ab")), QByteArray("ab") + QByteArray(30, '\0'));
}

void TestCiphers::aesFailuresGiveEmptyText_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("input");
    QTest::newRow("wrong key") << QStringLiteral("other-device") << QStringLiteral("1KnKL5XSuxLnMeweprWAmQ==");
    QTest::newRow("not base64") << QStringLiteral("0000-0000-0000-0000") << QStringLiteral("**not base64**");
    QTest::newRow("not a block") << QStringLiteral("0000-0000-0000-0000") << QStringLiteral("AAAA");
}

void TestCiphers::aesFailuresGiveEmptyText()
{
    QFETCH(QString, key);
    QFETCH(QString, input);
    testing::LogCapture log;
    QCOMPARE(AES256::decryptFromBase64(key, input), QString());
    QVERIFY(log.contains(QStringLiteral("Decryption error: ")));
}

void TestCiphers::ctrRoundTripAndFreshIv()
{
    testing::ScopedSettings settings;
    const QString text = QStringLiteral(R"([{"id":"gpt","name":"模型"}])");
    const QString a = EncryptionUtil::encryptAES(text);
    const QString b = EncryptionUtil::encryptAES(text);
    QVERIFY(a != b);
    QCOMPARE(EncryptionUtil::decryptAES(a), text);
    QCOMPARE(EncryptionUtil::decryptAES(b), text);
}

void TestCiphers::ctrEmptyTextIs44Characters()
{
    testing::ScopedSettings settings;
    QCOMPARE(EncryptionUtil::encryptAES(QString()).size(), 44);
}

void TestCiphers::ctrRejectsShortData()
{
    testing::ScopedSettings settings;
    const QString fifteen = QString::fromLatin1(QByteArray(15, 'x').toBase64());
    try {
        EncryptionUtil::decryptAES(fifteen);
        QFAIL("no exception");
    } catch (const EncryptionError &e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Decryption failed: Invalid encrypted data"));
    }
}

void TestCiphers::ctrRejectsTamperedPadding()
{
    testing::ScopedSettings settings;
    QByteArray raw = QByteArray::fromBase64(EncryptionUtil::encryptAES(QStringLiteral("abc")).toLatin1());
    raw[raw.size() - 1] = char(raw.at(raw.size() - 1) ^ 0x5A);
    QVERIFY_THROWS_EXCEPTION(EncryptionError, EncryptionUtil::decryptAES(QString::fromLatin1(raw.toBase64())));
}

// Made with: openssl enc -aes-256-ctr -nopad -K <hex of the first 32 characters of the default
// key text> -iv 000102030405060708090a0b0c0d0e0f over "models" + ten 0x0a padding bytes, IV in front.
void TestCiphers::ctrKeyComesFromSetting()
{
    testing::ScopedSettings settings;
    const QString vector = QStringLiteral("AAECAwQFBgcICQoLDA0OD+wKydMhWZXxdQ3OEpnRogQ=");
    QCOMPARE(EncryptionUtil::kDefaultKeyText.size(), 34);
    QCOMPARE(EncryptionUtil::decryptAES(vector), QStringLiteral("models"));
    QVERIFY(AppSetting::setUserStringConfig(EncryptionUtil::kKeyTextSetting,
                                            QStringLiteral("ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ99")));
    QVERIFY_THROWS_EXCEPTION(EncryptionError, EncryptionUtil::decryptAES(vector));
}

QTEST_GUILESS_MAIN(TestCiphers)
#include "tst_ciphers.moc"
