// The toolbox's rules without a window: the text of an IP lookup answer, the DNS list's
// text, the verdict of a lookup and the grid's shape.
#include "nettools/toolbox/toolbox_state.h"

#include <QTest>

using namespace quillon;

Q_DECLARE_METATYPE(quillon::IpInfoResult)

class TestToolboxState : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void answerText_data();
    void answerText();
    void dnsText_data();
    void dnsText();
    void verdict();
    void gridShape_data();
    void gridShape();
};

namespace {

IpInfoResult answer(const QString &ip, const QString &country, const QString &region, const QString &city)
{
    IpInfoResult result;
    result.success = true;
    result.ip = ip;
    result.country = country;
    result.region = region;
    result.city = city;
    return result;
}

} // namespace

void TestToolboxState::answerText_data()
{
    QTest::addColumn<IpInfoResult>("answer");
    QTest::addColumn<bool>("chinese");
    QTest::addColumn<QString>("text");

    IpInfoResult failed = answer(QStringLiteral("203.0.113.7"), QStringLiteral("Germany"), {}, {});
    failed.success = false;
    QTest::newRow("failed answer") << failed << false << "Unknown";
    QTest::newRow("no country, region and city filled")
        << answer(QStringLiteral("203.0.113.7"), {}, QStringLiteral("Berlin"), QStringLiteral("Berlin")) << false
        << "203.0.113.7";
    QTest::newRow("english order") << answer(QStringLiteral("203.0.113.7"), QStringLiteral("Germany"),
                                             QStringLiteral("Hesse"), QStringLiteral("Frankfurt"))
                                   << false << "203.0.113.7 \n(Frankfurt, Hesse, Germany)";
    QTest::newRow("chinese order") << answer(QStringLiteral("203.0.113.7"), QStringLiteral("Germany"),
                                             QStringLiteral("Hesse"), QStringLiteral("Frankfurt"))
                                   << true << "203.0.113.7 \n(Germany, Hesse, Frankfurt)";
    QTest::newRow("empty parts keep their place")
        << answer(QStringLiteral("2001:db8::1"), QStringLiteral("Japan"), {}, {}) << false << "2001:db8::1 \n(, , Japan)";
    QTest::newRow("Taiwan in country and region")
        << answer(QStringLiteral("198.51.100.4"), QStringLiteral("Taiwan"), QStringLiteral("Taiwan"), QStringLiteral("Taipei"))
        << true << "198.51.100.4 \n(Taiwan of China, Taiwan of China, Taipei)";
    QTest::newRow("Hong Kong and Macao")
        << answer(QStringLiteral("198.51.100.5"), QStringLiteral("Hong Kong"), QStringLiteral("Macao"), {}) << false
        << "198.51.100.5 \n(, Macao of China, Hong Kong of China)";
}

void TestToolboxState::answerText()
{
    QFETCH(IpInfoResult, answer);
    QFETCH(bool, chinese);
    QFETCH(QString, text);
    QCOMPARE(toolbox::ipAnswerText(answer, chinese), text);
}

void TestToolboxState::dnsText_data()
{
    QTest::addColumn<QVariantMap>("answer");
    QTest::addColumn<QString>("text");
    const QString entries = QStringLiteral("dnsEntries");
    QTest::newRow("text as it comes") << QVariantMap{{entries, QStringLiteral("192.0.2.53\n2001:db8::53")}}
                                      << "192.0.2.53\n2001:db8::53";
    QTest::newRow("failure leaves it empty")
        << QVariantMap{{QStringLiteral("success"), false}, {QStringLiteral("error"), QStringLiteral("down")}, {entries, QString()}}
        << "[]";
    QTest::newRow("a list") << QVariantMap{{entries, QVariantList{QStringLiteral("192.0.2.53"), QStringLiteral("192.0.2.54")}}}
                            << "[192.0.2.53, 192.0.2.54]";
    QTest::newRow("an empty list") << QVariantMap{{entries, QVariantList{}}} << "[]";
    // The answer's success is not consulted.
    QTest::newRow("no key") << QVariantMap{{QStringLiteral("success"), true}} << "Unknown";
}

void TestToolboxState::dnsText()
{
    QFETCH(QVariantMap, answer);
    QFETCH(QString, text);
    QCOMPARE(toolbox::dnsEntriesText(answer), text);
}

void TestToolboxState::verdict()
{
    IpLookupReport report;
    report.directText = QStringLiteral("203.0.113.7 \n(Berlin, Berlin, Germany)");
    report.proxiedText = report.directText;
    QCOMPARE(report.verdict(), IpLookupReport::Verdict::None);
    report.proxyRunning = true;
    QCOMPARE(report.verdict(), IpLookupReport::Verdict::SameAddress);
    // The location counts too: the same address seen elsewhere is a change.
    report.proxiedText = QStringLiteral("203.0.113.7 \n(Tokyo, Tokyo, Japan)");
    QCOMPARE(report.verdict(), IpLookupReport::Verdict::SmartMode);
    report.globalMode = true;
    QCOMPARE(report.verdict(), IpLookupReport::Verdict::GlobalMode);
}

void TestToolboxState::gridShape_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("columns");
    QTest::addColumn<double>("ratio");
    QTest::newRow("599") << 599 << 2 << 0.9;
    QTest::newRow("600") << 600 << 3 << 1.0;
    QTest::newRow("1200") << 1200 << 3 << 1.0;
}

void TestToolboxState::gridShape()
{
    QFETCH(int, width);
    QFETCH(int, columns);
    QFETCH(double, ratio);
    QCOMPARE(toolbox::gridColumns(width), columns);
    QCOMPARE(toolbox::cellWidthToHeight(width), ratio);
}

QTEST_GUILESS_MAIN(TestToolboxState)
#include "tst_toolbox_state.moc"
