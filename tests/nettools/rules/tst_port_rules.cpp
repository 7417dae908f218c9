#include "nettools/rules/port_rules.h"

#include <QtTest>

#include <variant>

using namespace quillon;

namespace {
using Refusal = PortRules::Refusal;

const QList<PortRule> kHttps{{QStringLiteral("TCP"), 443, QStringLiteral("direct")}};
} // namespace

class TestPortRules : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void typedPort_data();
    void typedPort();
    void storedText_data();
    void storedText();
    void writesWhatItReads();
};

void TestPortRules::typedPort_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("port"); // 0: refused
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");

    const QString error = QStringLiteral("Error");
    const QString empty = QStringLiteral("Please enter a port number");
    const QString invalid = QStringLiteral("Invalid port number (1-65535)");
    QTest::newRow("empty") << "TCP" << "" << 0 << error << empty;
    QTest::newRow("blanks") << "TCP" << "   " << 0 << error << empty;
    QTest::newRow("zero") << "TCP" << "0" << 0 << error << invalid;
    QTest::newRow("65536") << "TCP" << "65536" << 0 << error << invalid;
    QTest::newRow("letters") << "TCP" << "abc" << 0 << error << invalid;
    QTest::newRow("sign") << "TCP" << "+80" << 0 << error << invalid;
    QTest::newRow("negative") << "TCP" << "-80" << 0 << error << invalid;
    QTest::newRow("fraction") << "TCP" << "80.5" << 0 << error << invalid;
    QTest::newRow("inner blank") << "TCP" << "8 0" << 0 << error << invalid;
    QTest::newRow("huge") << "TCP" << "99999999999999999999999" << 0 << error << invalid;
    QTest::newRow("other digits") << "TCP" << QStringLiteral("٤٤٣") << 0 << error << invalid;
    QTest::newRow("duplicate") << "TCP" << "443" << 0 << "Duplicate Rule" << "Rule for TCP:443 already exists";
    QTest::newRow("leading zero is the same port")
        << "TCP" << "0443" << 0 << "Duplicate Rule" << "Rule for TCP:443 already exists";
    QTest::newRow("other protocol, same port") << "UDP" << "443" << 443 << "" << "";
    QTest::newRow("lowest") << "TCP" << "1" << 1 << "" << "";
    QTest::newRow("highest, trimmed") << "TCP" << " 65535 " << 65535 << "" << "";
    QTest::newRow("leading zero stored without it") << "TCP" << "080" << 80 << "" << "";
}

void TestPortRules::typedPort()
{
    QFETCH(QString, protocol);
    QFETCH(QString, typed);
    QFETCH(int, port);
    QFETCH(QString, title);
    QFETCH(QString, message);

    const auto outcome = PortRules::check(kHttps, protocol, typed, QStringLiteral("block"));
    if (port == 0) {
        QVERIFY(std::holds_alternative<Refusal>(outcome));
        const Refusal refusal = std::get<Refusal>(outcome);
        QCOMPARE(refusal.title, title);
        QCOMPARE(refusal.message, message);
        QCOMPARE(refusal.kind == Refusal::Kind::Duplicate, title == QLatin1String("Duplicate Rule"));
    } else {
        QVERIFY(std::holds_alternative<PortRule>(outcome));
        const PortRule rule = std::get<PortRule>(outcome);
        QCOMPARE(rule, (PortRule{protocol, port, QStringLiteral("block")}));
        QCOMPARE(rule.toText(), protocol + QLatin1Char(':') + QString::number(port) + QStringLiteral(":block"));
    }
}

void TestPortRules::storedText_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("kept"); // the rules read, written back

    QTest::newRow("empty") << "" << "";
    QTest::newRow("one") << "UDP:53:socks-out" << "UDP:53:socks-out";
    QTest::newRow("malformed and out-of-range pieces")
        << "TCP:443:direct|bad|UDP:53:block|TCP:99999:direct|TCP:80:evil" << "TCP:443:direct|UDP:53:block";
    QTest::newRow("too many parts") << "TCP:443:direct:x|UDP:1:block" << "UDP:1:block";
    QTest::newRow("unknown protocol") << "ICMP:1:block|TCP:2:block" << "TCP:2:block";
    QTest::newRow("port 0") << "TCP:0:direct" << "";
    QTest::newRow("no action") << "TCP:22:" << "";
    QTest::newRow("outbounds the rule editor does not offer") << "TCP:1:proxy|TCP:2:http-out" << "";
    QTest::newRow("empty pieces") << "|TCP:22:direct||" << "TCP:22:direct";
    QTest::newRow("leading zero") << "TCP:0022:direct" << "TCP:22:direct";
}

void TestPortRules::storedText()
{
    QFETCH(QString, stored);
    QFETCH(QString, kept);
    QCOMPARE(PortRules::format(PortRules::parse(stored)), kept);
}

void TestPortRules::writesWhatItReads()
{
    const QList<PortRule> rules{{QStringLiteral("TCP"), 443, QStringLiteral("direct")},
                                {QStringLiteral("UDP"), 443, QStringLiteral("socks-out")},
                                {QStringLiteral("TCP"), 22, QStringLiteral("block")}};
    const QString text = PortRules::format(rules);
    QCOMPARE(text, QStringLiteral("TCP:443:direct|UDP:443:socks-out|TCP:22:block"));
    QCOMPARE(PortRules::parse(text), rules);
    QCOMPARE(PortRules::format({}), QString());
}

QTEST_APPLESS_MAIN(TestPortRules)
#include "tst_port_rules.moc"
