#include "fakes/test_support.h"
#include "nettools/rules/advanced_rules_state.h"
#include "proxy/config/tun_document.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <nlohmann/json.hpp>

#include <memory>

using namespace quillon;
using Tone = AdvancedRulesState::Tone;

class TestAdvancedRulesState : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void save_data();
    void save();
    void unusableRulesAreRefused_data();
    void unusableRulesAreRefused();
    void savedRulesReachTheTunDocument();
    void loadReadsTrimmedFile();
    void clear_data();
    void clear();
    void failedWrites();
    void exampleIsTheDocumentedList();
    void dialogForm_data();
    void dialogForm();

private:
    QString dataDir() const
    {
        return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/data");
    }
    QString filePath() const { return dataDir() + QStringLiteral("/advanced_rules.txt"); }
    QString fileText() const;
    void writeFile(const QByteArray &text);

    std::unique_ptr<testing::ScopedSettings> m_settings;
    std::unique_ptr<QTemporaryDir> m_home;
};

void TestAdvancedRulesState::init()
{
    m_settings = std::make_unique<testing::ScopedSettings>();
    m_home = std::make_unique<QTemporaryDir>();
    qputenv("XDG_DATA_HOME", m_home->path().toUtf8());
}

void TestAdvancedRulesState::cleanup()
{
    m_home.reset();
    m_settings.reset();
}

QString TestAdvancedRulesState::fileText() const
{
    QFile file(filePath());
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("<missing>");
    return QString::fromUtf8(file.readAll());
}

void TestAdvancedRulesState::writeFile(const QByteArray &text)
{
    QVERIFY(QDir().mkpath(dataDir()));
    QFile file(filePath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

void TestAdvancedRulesState::save_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("notice");
    QTest::addColumn<int>("tone");
    QTest::addColumn<QString>("file");

    const QString before = QStringLiteral("[\"old\"]");
    QTest::newRow("blanks") << " \n\t " << "success_cleared" << int(Tone::Success) << "";
    QTest::newRow("object") << "{}" << "error_invalid_format" << int(Tone::Warning) << before;
    QTest::newRow("number") << "5" << "error_invalid_format" << int(Tone::Warning) << before;
    QTest::newRow("null") << "null" << "error_invalid_format" << int(Tone::Warning) << before;
    QTest::newRow("text") << "\"[]\"" << "error_invalid_format" << int(Tone::Warning) << before;
    QTest::newRow("example") << AdvancedRulesState::exampleText() << "success_saved" << int(Tone::Success)
                             << AdvancedRulesState::exampleText();
    QTest::newRow("broken") << "[" << "error_invalid_json" << int(Tone::Warning) << before;
    QTest::newRow("trailing garbage") << "[] x" << "error_invalid_json" << int(Tone::Warning) << before;
    // The JSON reader takes a NUL for the end of the text; the TUN document would then
    // drop every rule of a text the page had reported saved.
    QTest::newRow("text after a NUL") << QStringLiteral("[{\"outbound\": \"direct\"}]") + QChar(0) + QStringLiteral("x]")
                                      << "error_invalid_json" << int(Tone::Warning) << before;
    QTest::newRow("blank lines") << "\n\n[{\"outbound\": \"direct\"}]\n\n" << "success_saved" << int(Tone::Success)
                                 << "[{\"outbound\": \"direct\"}]";
}

void TestAdvancedRulesState::save()
{
    QFETCH(QString, field);
    QFETCH(QString, notice);
    QFETCH(int, tone);
    QFETCH(QString, file);
    writeFile("[\"old\"]");

    AdvancedRulesState state;
    state.setText(field);
    const AdvancedRulesState::Notice shown = state.saveAdvancedRules();
    QCOMPARE(shown.key, AdvancedRulesState::kKeyPrefix + notice);
    QCOMPARE(int(shown.tone), tone);
    QCOMPARE(fileText(), file);
    QCOMPARE(state.text(), field);
}

void TestAdvancedRulesState::unusableRulesAreRefused_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("reason");
    const QString good = QStringLiteral(R"({"process_name":["a.app"],"network":"tcp","port":22,"outbound":"direct"})");
    QTest::newRow("numbers") << "[1,2]" << 1 << "reason_not_object";
    QTest::newRow("unknown outbound") << "[" + good + R"(,{"network":"tcp","outbound":"proxy-out"}])" << 2
                                      << "reason_unknown_outbound";
    QTest::newRow("port as text") << "[" + good + R"(,{"port":"3389","outbound":"direct"}])" << 2
                                  << "reason_bad_port";
    QTest::newRow("port list with text") << R"([{"port":[80,"443"],"outbound":"direct"}])" << 1 << "reason_bad_port";
    QTest::newRow("no outbound") << R"([{"network":"tcp"}])" << 1 << "reason_no_outbound";
    QTest::newRow("unknown action") << R"([{"action":"drop"}])" << 1 << "reason_unknown_action";
    QTest::newRow("empty logical") << R"([{"type":"logical","rules":[],"outbound":"direct"}])" << 1
                                   << "reason_empty_logical";
}

void TestAdvancedRulesState::unusableRulesAreRefused()
{
    // A rule the TUN configuration would leave out never takes effect: saving it must not
    // report success.
    QFETCH(QString, field);
    QFETCH(int, position);
    QFETCH(QString, reason);
    writeFile("[\"old\"]");
    AdvancedRulesState state;
    state.setText(field);
    const AdvancedRulesState::Notice shown = state.saveAdvancedRules();
    QCOMPARE(shown.key, AdvancedRulesState::kKeyPrefix + QStringLiteral("error_rule_unused"));
    QCOMPARE(shown.tone, Tone::Warning);
    QCOMPARE(shown.rulePosition, position);
    QCOMPARE(shown.reasonKey, AdvancedRulesState::kKeyPrefix + reason);
    QCOMPARE(fileText(), QStringLiteral("[\"old\"]"));
    const QString text = AdvancedRulesState::noticeText(shown, [](const QString &key) {
        return key.endsWith(QLatin1String("error_rule_unused")) ? QStringLiteral("rule @index: @reason") : key;
    });
    QCOMPARE(text, QStringLiteral("rule %1: ").arg(position) + AdvancedRulesState::kKeyPrefix + reason);
}

void TestAdvancedRulesState::savedRulesReachTheTunDocument()
{
    AdvancedRulesState state;
    state.setText(AdvancedRulesState::exampleText());
    QCOMPARE(state.saveAdvancedRules().key, AdvancedRulesState::kKeyPrefix + QStringLiteral("success_saved"));
    const nlohmann::ordered_json rules = TunDocument::compose(TunDocument::fromSettings())["route"]["rules"];
    const nlohmann::ordered_json example = nlohmann::ordered_json::parse(AdvancedRulesState::exampleText().toStdString());
    int found = 0;
    for (const auto &rule : rules)
        found += (rule == example[0] || rule == example[1]) ? 1 : 0;
    QCOMPARE(found, 2);
}

void TestAdvancedRulesState::loadReadsTrimmedFile()
{
    AdvancedRulesState state;
    QVERIFY(state.loading());
    state.loadAdvancedRules();
    QVERIFY(!state.loading());
    QVERIFY(state.text().isEmpty());

    writeFile("\n  [1]  \n");
    state.loadAdvancedRules();
    QCOMPARE(state.text(), QStringLiteral("[1]"));
}

void TestAdvancedRulesState::clear_data()
{
    QTest::addColumn<bool>("confirmed");
    QTest::newRow("confirmed") << true;
    QTest::newRow("cancelled") << false;
}

void TestAdvancedRulesState::clear()
{
    QFETCH(bool, confirmed);
    writeFile("[1]");
    AdvancedRulesState state;
    state.setText(QStringLiteral("[2]"));
    const auto shown = state.clearAdvancedRules(confirmed);
    if (confirmed) {
        QVERIFY(shown);
        QCOMPARE(shown->key, AdvancedRulesState::kKeyPrefix + QStringLiteral("success_cleared"));
        QCOMPARE(shown->tone, Tone::Warning);
        QVERIFY(state.text().isEmpty());
        QCOMPARE(fileText(), QString());
    } else {
        QVERIFY(!shown);
        QCOMPARE(state.text(), QStringLiteral("[2]"));
        QCOMPARE(fileText(), QStringLiteral("[1]"));
    }
}

// A "data" that cannot hold the file (here a plain file where the folder belongs: the
// tests may run as root, who writes into read-only folders).
void TestAdvancedRulesState::failedWrites()
{
    QVERIFY(QDir().mkpath(QFileInfo(dataDir()).absolutePath()));
    QFile blocker(dataDir());
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    AdvancedRulesState state;
    state.setText(QStringLiteral(R"([{"outbound":"direct"}])"));
    testing::LogCapture log;
    const auto saved = state.saveAdvancedRules();
    QCOMPARE(saved.key, AdvancedRulesState::kKeyPrefix + QStringLiteral("error_save_failed"));
    QCOMPARE(saved.tone, Tone::Error);
    const auto cleared = state.clearAdvancedRules(true);
    QVERIFY(cleared);
    QCOMPARE(cleared->key, AdvancedRulesState::kKeyPrefix + QStringLiteral("error_clear_failed"));
    QVERIFY(state.text().isEmpty());
}

void TestAdvancedRulesState::exampleIsTheDocumentedList()
{
    const QString example = AdvancedRulesState::exampleText();
    QVERIFY(example.endsWith(QLatin1Char(']')));
    QCOMPARE(example.count(QLatin1Char('\n')), 13);
    const auto rules = nlohmann::json::parse(example.toStdString());
    QVERIFY(rules.is_array());
    QCOMPARE(rules.size(), size_t(2));
    QCOMPARE(rules[0]["process_name"], nlohmann::json({"Windows App.app", "test.app"}));
    QCOMPARE(rules[0]["port"], nlohmann::json({5900, 3389}));
    QCOMPARE(rules[1]["port"], nlohmann::json(3266));
    QCOMPARE(rules[1]["outbound"], nlohmann::json("direct"));

    const QString doc = AdvancedRulesState::documentation([](const QString &key) { return key.section('.', -1); });
    QCOMPARE(doc, QStringLiteral("doc_process_name\n\ndoc_network\n\ndoc_port\n\ndoc_outbound"));
    QCOMPARE(AdvancedRulesState::copyNotice().key, AdvancedRulesState::kKeyPrefix + QStringLiteral("copied"));
}

void TestAdvancedRulesState::dialogForm_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("dialog");
    QTest::newRow("599") << 599 << false;
    QTest::newRow("600") << 600 << true;
}

void TestAdvancedRulesState::dialogForm()
{
    QFETCH(int, width);
    QFETCH(bool, dialog);
    QCOMPARE(AdvancedRulesState::opensAsDialog(width), dialog);
}

QTEST_GUILESS_MAIN(TestAdvancedRulesState)
#include "tst_advanced_rules_state.moc"
