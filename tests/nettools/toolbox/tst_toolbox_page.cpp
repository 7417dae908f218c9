// The toolbox page: its grid, the dialogs its cards open at both window widths, the FAQ
// entry, and the IP lookup and DNS list against loopback lookup services, a SOCKS5 relay
// and a scripted native channel.
#include "core/appearance/translation_controller.h"
#include "core/platform/service_locator.h"
#include "core/settings/app_setting.h"
#include "fakes/core_config_files.h"
#include "fakes/fake_http_server.h"
#include "fakes/fake_proxy_servers.h"
#include "fakes/load_failure_support.h"
#include "fakes/task_support.h"
#include "fakes/test_support.h"
#include "native/channel/fake_channel.h"
#include "nettools/toolbox/network_speed_test_dialog.h"
#include "nettools/toolbox/toolbox_page.h"
#include "proxy/proxy_service.h"
#include "widgets/faq_view.h"
#include "widgets/markdown/markdown_content_widget.h"
#include "widgets/overlay_dialog.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

using namespace quillon;
using namespace quillon::fakes;

class TestToolboxPage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void gridColumnsFollowItsWidth_data();
    void gridColumnsFollowItsWidth();
    void cardsOpenTheirDialogsByWindowWidth_data();
    void cardsOpenTheirDialogsByWindowWidth();
    void faqCardOpensTheSharedView_data();
    void faqCardOpensTheSharedView();

    void ipLookupWithProxyStopped_data();
    void ipLookupWithProxyStopped();
    void ipLookupVerdict_data();
    void ipLookupVerdict();
    void ipLookupProxiedFailureShowsTheError();
    void ipLookupUnknownAddressSaysWhyAndRetries();
    void ipLookupCancelShowsNothing();
    void ipLookupPageGoneShowsNothing();

    void dnsList_data();
    void dnsList();
    void dnsPageGoneShowsNothing();

private:
    struct Location {
        QString ip;
        QString country;
        QString region;
        QString city;
    };
    static FakeHttpResponse locationReply(const Location &location);
    void markProxyRunning();
    void setWindowWidth(int width);
    OverlayDialog *topDialog() const { return OverlayDialog::topDialog(m_window.get()); }
    QString lineText(const QString &name) const;

    std::unique_ptr<testing::ScopedSettings> m_settings;
    std::unique_ptr<TranslationController> m_translations;
    std::unique_ptr<FakeHttpServer> m_builtIn; // every built-in lookup service: 404
    std::unique_ptr<FakeHttpServer> m_direct;
    std::unique_ptr<FakeHttpServer> m_proxied;
    std::unique_ptr<FakeSocks5Proxy> m_socks;
    std::unique_ptr<FakeChannel> m_channel;
    std::unique_ptr<ProxyService> m_proxy;
    std::unique_ptr<QWidget> m_window;
    QPointer<ToolboxPage> m_page;

    Location m_directLocation;
    Location m_proxiedLocation;
    FakeHttpResponse m_directOverride;
    bool m_overrideDirect = false;
    int m_proxiedStatus = 200;
};

namespace {

const QString kGeneric = QStringLiteral("/generic");

enum class DnsReply { Text, Error, NoEntries, Thrown };

} // namespace

Q_DECLARE_METATYPE(DnsReply)

FakeHttpResponse TestToolboxPage::locationReply(const Location &location)
{
    const QJsonObject json{{QStringLiteral("ip"), location.ip},
                           {QStringLiteral("country"), location.country},
                           {QStringLiteral("region"), location.region},
                           {QStringLiteral("city"), location.city}};
    return FakeHttpResponse::json(QJsonDocument(json).toJson(QJsonDocument::Compact));
}

void TestToolboxPage::init()
{
    m_settings = std::make_unique<testing::ScopedSettings>();
    m_translations = std::make_unique<TranslationController>();
    m_translations->initTranslations();
    QVERIFY(m_translations->changeLocale(QStringLiteral("en_US")));
    ServiceLocator::put(m_translations.get());

    m_builtIn = std::make_unique<FakeHttpServer>();
    m_direct = std::make_unique<FakeHttpServer>();
    m_proxied = std::make_unique<FakeHttpServer>();
    m_socks = std::make_unique<FakeSocks5Proxy>();
    QVERIFY(m_builtIn->listen() && m_direct->listen() && m_proxied->listen() && m_socks->listen());
    m_directLocation = {QStringLiteral("192.0.2.10"), QStringLiteral("Germany"), QStringLiteral("Berlin"),
                        QStringLiteral("Berlin")};
    m_proxiedLocation = {QStringLiteral("198.51.100.20"), QStringLiteral("Japan"), QStringLiteral("Tokyo"),
                         QStringLiteral("Tokyo")};
    m_overrideDirect = false;
    m_proxiedStatus = 200;
    m_direct->route("GET", kGeneric, [this](const FakeHttpRequest &) {
        return m_overrideDirect ? m_directOverride : locationReply(m_directLocation);
    });
    m_proxied->route("GET", kGeneric, [this](const FakeHttpRequest &) {
        return m_proxiedStatus == 200 ? locationReply(m_proxiedLocation)
                                      : FakeHttpResponse::json(R"({"error":"down"})", m_proxiedStatus);
    });
    for (const char *service : {"ip_lookup_geoip_url", "ip_lookup_apijson_url", "ip_lookup_ipinfo_url", "ip_lookup_thordata_url"})
        AppSetting::setUserStringConfig(QLatin1String(service), m_builtIn->url(QStringLiteral("/") + QLatin1String(service)).toString());
    AppSetting::setUserStringConfig(QStringLiteral("getipurldefault"), m_direct->url(kGeneric).toString());
    AppSetting::setUserStringConfig(QStringLiteral("getipurlsimple"), m_proxied->url(kGeneric).toString());
    AppSetting::setUserStringConfig(QStringLiteral("listenHost"), QStringLiteral("127.0.0.1"));
    AppSetting::setUserIntConfig(QStringLiteral("socksPort"), m_socks->port());
    // Nothing answers on the FAQ host: the view shows its failure text.
    AppSetting::setUserStringConfig(FaqView::kHostKey, QStringLiteral("http://127.0.0.1:%1").arg(freeLoopbackPort()));

    m_channel = std::make_unique<FakeChannel>();
    m_proxy = std::make_unique<ProxyService>(m_channel.get());
    m_window = std::make_unique<QWidget>();
    auto *layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    m_page = new ToolboxPage(m_proxy.get(), m_window.get());
    layout->addWidget(m_page);
    m_window->resize(1000, 760);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestToolboxPage::cleanup()
{
    m_window.reset();
    m_proxy.reset();
    m_channel.reset();
    m_socks.reset();
    m_proxied.reset();
    m_direct.reset();
    m_builtIn.reset();
    ServiceLocator::remove<TranslationController>();
    m_translations.reset();
    m_settings.reset();
}

void TestToolboxPage::markProxyRunning()
{
    m_channel->setReply(QStringLiteral("getProxyStats"),
                        FakeChannel::Script::value(QVariantMap{{QStringLiteral("success"), true}}));
    testing::await(m_proxy->getProxyStats());
    QVERIFY(m_proxy->isRunning());
}

void TestToolboxPage::setWindowWidth(int width)
{
    m_window->resize(width, 760);
    QTRY_COMPARE(m_window->width(), width);
}

QString TestToolboxPage::lineText(const QString &name) const
{
    OverlayDialog *dialog = topDialog();
    if (!dialog)
        return QStringLiteral("<no dialog>");
    auto *label = dialog->findChild<QLabel *>(name);
    return label ? label->text() : QStringLiteral("<no %1>").arg(name);
}

// ---------------------------------------------------------------------------------------

void TestToolboxPage::gridColumnsFollowItsWidth_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("columns");
    QTest::newRow("599: two columns") << 599 << 2;
    QTest::newRow("600: three columns") << 600 << 3;
}

void TestToolboxPage::gridColumnsFollowItsWidth()
{
    QFETCH(int, width);
    QFETCH(int, columns);
    ToolboxGrid grid;
    for (int i = 0; i < 6; ++i)
        grid.addCard(new ToolCard(QStringLiteral("network_acceleration.toolbox.tools.faq"),
                                  QStringLiteral("network_acceleration.toolbox.tools.faq_desc"), QStringLiteral("question"),
                                  Qt::red));
    grid.resize(width, grid.heightForWidth(width));
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    QCOMPARE(grid.width(), width);
    QCOMPARE(grid.columns(), columns);
    const QList<ToolCard *> cards = grid.cards();
    const QRect first = cards.first()->geometry();
    // The last card of the first row, and the first card of the second row.
    QCOMPARE(cards[columns - 1]->y(), first.y());
    QVERIFY(cards[columns]->y() > first.bottom());
    QCOMPARE(cards[columns]->x(), first.x());
    // Square cells with three columns; two columns are 0.9 as wide as high.
    const double ratio = double(first.width()) / first.height();
    QVERIFY2(qAbs(ratio - (columns == 3 ? 1.0 : 0.9)) < 0.01, qPrintable(QString::number(ratio)));
    QVERIFY(cards.last()->geometry().right() < width);
    QCOMPARE(cards.last()->geometry().bottom() + 1, grid.height());
}

void TestToolboxPage::cardsOpenTheirDialogsByWindowWidth_data()
{
    QTest::addColumn<int>("tool");
    QTest::addColumn<int>("width");
    for (const int width : {599, 600}) {
        QTest::addRow("diagnosis at %d", width) << int(ToolboxPage::Diagnostic) << width;
        QTest::addRow("speed test at %d", width) << int(ToolboxPage::SpeedTest) << width;
        QTest::addRow("port scanner at %d", width) << int(ToolboxPage::PortScan) << width;
        QTest::addRow("FAQ at %d", width) << int(ToolboxPage::Faq) << width;
    }
}

void TestToolboxPage::cardsOpenTheirDialogsByWindowWidth()
{
    QFETCH(int, tool);
    QFETCH(int, width);
    setWindowWidth(width);
    QCOMPARE(m_page->grid()->columns(), toolbox::gridColumns(m_page->grid()->width()));
    QCOMPARE(m_page->cards().size(), 6);
    m_page->cards().at(tool)->click();
    QPointer<OverlayDialog> dialog = topDialog();
    QVERIFY(dialog && dialog->isVisible());
    if (tool == ToolboxPage::SpeedTest)
        QVERIFY(qobject_cast<NetworkSpeedTestDialog *>(dialog));
    if (tool == ToolboxPage::Faq)
        QCOMPARE(dialog->objectName(), QStringLiteral("faqDialog"));
    const bool wide = width >= 600;
    QCOMPARE(dialog->placement() == OverlayDialog::Placement::FullPage, !wide);
    QCOMPARE(dialog->isDismissible(), wide);
    // A tap outside the box closes it only in the wide form.
    QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(2, 2));
    QCoreApplication::processEvents();
    if (wide) {
        QTRY_VERIFY(dialog.isNull());
    } else {
        QVERIFY(dialog && dialog->isVisible());
        dialog->done(QDialog::Rejected);
        QTRY_VERIFY(dialog.isNull());
    }
}

void TestToolboxPage::faqCardOpensTheSharedView_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("path");
    QTest::newRow("zh_CN") << "zh_CN" << "/Vantrel/help/qa_cn.txt";
    QTest::newRow("en_US") << "en_US" << "/Vantrel/help/qa_en.txt";
    QTest::newRow("ja_JP") << "ja_JP" << "/Vantrel/help/qa_en.txt";
}

// The toolbox card and the network acceleration page's help button open one view, whose
// host is one setting.
void TestToolboxPage::faqCardOpensTheSharedView()
{
    QFETCH(QString, language);
    QFETCH(QString, path);
    FakeHttpServer host;
    QVERIFY(host.listen());
    host.route("GET", path, FakeHttpResponse::text("gone", 404));
    AppSetting::setUserStringConfig(FaqView::kHostKey, host.url().toString(QUrl::StripTrailingSlash) + QLatin1Char('/'));
    AppSetting::setUserStringConfig(QStringLiteral("app_language"), language);
    AppSetting::setUserIntConfig(FaqView::kVersionKey, 5);
    m_page->cards().at(ToolboxPage::Faq)->click();
    QPointer<OverlayDialog> dialog = topDialog();
    QVERIFY(dialog);
    QCOMPARE(dialog->objectName(), QStringLiteral("faqDialog"));
    auto *body = dialog->findChild<MarkdownContentWidget *>(QStringLiteral("faqBody"));
    QVERIFY(body);
    QCOMPARE(body->configuration().url, host.url(path).toString());
    QCOMPARE(body->configuration().version, 5);
    QTRY_VERIFY_WITH_TIMEOUT(body->errorText().has_value(), 10000);
    QVERIFY(body->errorText()->startsWith(QStringLiteral("Load failed")));
    QCOMPARE(host.requestsTo(path).size(), 1);
    dialog->findChild<QToolButton *>(QStringLiteral("closeButton"))->click();
    QTRY_VERIFY(dialog.isNull());
}

// ---------------------------------------------------------------------------------------

void TestToolboxPage::ipLookupWithProxyStopped_data()
{
    QTest::addColumn<QString>("country");
    QTest::addColumn<QString>("region");
    QTest::addColumn<QString>("directLine");
    QTest::newRow("located") << "Germany" << "Berlin" << "Direct IP: 192.0.2.10 \n(Berlin, Berlin, Germany)";
    QTest::newRow("no country") << "" << "Berlin" << "Direct IP: 192.0.2.10";
    QTest::newRow("Taiwan") << "Taiwan" << "Taiwan"
                            << "Direct IP: 192.0.2.10 \n(Berlin, Taiwan of China, Taiwan of China)";
}

void TestToolboxPage::ipLookupWithProxyStopped()
{
    QFETCH(QString, country);
    QFETCH(QString, region);
    QFETCH(QString, directLine);
    m_directLocation.country = country;
    m_directLocation.region = region;
    testing::await(m_page->_showIpLookup());
    OverlayDialog *dialog = topDialog();
    QVERIFY(dialog);
    QCOMPARE(dialog->objectName(), QStringLiteral("ipLookupResultDialog"));
    QCOMPARE(OverlayDialog::openDialogs(m_window.get()).size(), 1); // the loading dialog is gone
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("dialogTitle"))->text(), QStringLiteral("IP lookup"));
    auto *status = dialog->findChild<QLabel *>(QStringLiteral("proxyStatusLine"));
    QCOMPARE(status->property("tone").toString(), QStringLiteral("alarm"));
    QVERIFY2(status->text().startsWith(QStringLiteral("Proxy: <b>")), qPrintable(status->text()));
    QVERIFY(status->text().contains(QStringLiteral(">Off<")));
    QCOMPARE(lineText(QStringLiteral("directIpLine")), directLine);
    QVERIFY(!dialog->findChild<QLabel *>(QStringLiteral("proxyIpLine")));
    QVERIFY(!dialog->findChild<QLabel *>(QStringLiteral("verdictLine")));
    QCOMPARE(m_proxied->requests().size(), 0);
    QVERIFY(m_socks->targets().isEmpty());
    QCOMPARE(m_direct->requests().first().header("accept"), QByteArray("application/json"));
    QVERIFY(dialog->isDismissible());
}

void TestToolboxPage::ipLookupVerdict_data()
{
    QTest::addColumn<bool>("sameAnswer");
    QTest::addColumn<bool>("globalMode");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QString>("tone");
    QTest::newRow("same answer") << true << false
                                 << "The proxy does not change your address: check the server and the routing mode" << "alarm";
    QTest::newRow("same answer, global mode")
        << true << true << "The proxy does not change your address: check the server and the routing mode" << "alarm";
    QTest::newRow("different, global mode") << false << true << "Global mode: all traffic goes through the proxy" << "good";
    QTest::newRow("different, smart mode") << false << false
                                           << "Smart mode: traffic that matches the rules goes through the proxy" << "good";
}

void TestToolboxPage::ipLookupVerdict()
{
    QFETCH(bool, sameAnswer);
    QFETCH(bool, globalMode);
    QFETCH(QString, verdict);
    QFETCH(QString, tone);
    if (sameAnswer)
        m_proxiedLocation = m_directLocation;
    AppSetting::setUserBoolConfig(QStringLiteral("globalModev3"), globalMode);
    markProxyRunning();
    testing::await(m_page->_showIpLookup());
    OverlayDialog *dialog = topDialog();
    QVERIFY(dialog);
    QCOMPARE(dialog->objectName(), QStringLiteral("ipLookupResultDialog"));
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("proxyStatusLine"))->property("tone").toString(), QStringLiteral("good"));
    QCOMPARE(lineText(QStringLiteral("directIpLine")), QStringLiteral("Direct IP: 192.0.2.10 \n(Berlin, Berlin, Germany)"));
    QCOMPARE(lineText(QStringLiteral("proxyIpLine")),
             sameAnswer ? QStringLiteral("Proxy IP: 192.0.2.10 \n(Berlin, Berlin, Germany)")
                        : QStringLiteral("Proxy IP: 198.51.100.20 \n(Tokyo, Tokyo, Japan)"));
    auto *line = dialog->findChild<QLabel *>(QStringLiteral("verdictLine"));
    QVERIFY(line);
    QCOMPARE(line->text(), verdict);
    QCOMPARE(line->property("tone").toString(), tone);
    // The proxied lookup went through the local SOCKS5 port, the direct one did not.
    QCOMPARE(m_proxied->requests().size(), 1);
    bool throughSocks = false;
    for (const auto &target : m_socks->targets()) {
        QVERIFY(target.port != m_direct->port());
        throughSocks = throughSocks || target.port == m_proxied->port();
    }
    QVERIFY(throughSocks);
}

void TestToolboxPage::ipLookupProxiedFailureShowsTheError()
{
    m_proxiedStatus = 503;
    markProxyRunning();
    testing::await(m_page->_showIpLookup());
    OverlayDialog *dialog = topDialog();
    QVERIFY(dialog);
    QCOMPARE(dialog->objectName(), QStringLiteral("ipLookupErrorDialog"));
    QCOMPARE(OverlayDialog::openDialogs(m_window.get()).size(), 1);
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("dialogTitle"))->text(), QStringLiteral("IP lookup failed"));
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("proxyStatusLine"))->property("tone").toString(), QStringLiteral("good"));
    QCOMPARE(lineText(QStringLiteral("errorMessage")), QStringLiteral("Your IP address could not be looked up."));
    QCOMPARE(lineText(QStringLiteral("errorDetails")), QStringLiteral("Details: Exception: Failed to get proxy IP"));
    // No partial result.
    QVERIFY(!dialog->findChild<QLabel *>(QStringLiteral("directIpLine")));
}

// No lookup service answered: "Unknown" comes with the reason and a way to look again,
// whose result replaces this one.
void TestToolboxPage::ipLookupUnknownAddressSaysWhyAndRetries()
{
    m_directOverride = FakeHttpResponse::json(R"({"error":"down"})", 503);
    m_overrideDirect = true;
    testing::await(m_page->_showIpLookup());
    QPointer<OverlayDialog> dialog = topDialog();
    QVERIFY(dialog);
    QCOMPARE(dialog->objectName(), QStringLiteral("ipLookupResultDialog"));
    QCOMPARE(lineText(QStringLiteral("directIpLine")), QStringLiteral("Direct IP: Unknown"));
    const testing::ShownLoadFailure shown = testing::shownLoadFailure(dialog);
    QCOMPARE(shown.sentence, trKey(QStringLiteral("common.load_failure.no_answer")));
    QVERIFY2(shown.detail.contains(QStringLiteral("503")), qPrintable(shown.detail));
    QVERIFY(shown.retry && shown.retry->isVisible());

    m_overrideDirect = false;
    shown.retry->click();
    QTRY_VERIFY(dialog.isNull());
    QTRY_VERIFY_WITH_TIMEOUT(topDialog() && topDialog()->objectName() == QStringLiteral("ipLookupResultDialog"), 20000);
    QCOMPARE(lineText(QStringLiteral("directIpLine")), QStringLiteral("Direct IP: 192.0.2.10 \n(Berlin, Berlin, Germany)"));
    QVERIFY(!testing::shownLoadFailure(topDialog()).retry);
}

void TestToolboxPage::ipLookupCancelShowsNothing()
{
    markProxyRunning();
    // The direct answer is held back; Cancel is tapped while the lookup waits for it.
    m_directOverride = locationReply(m_directLocation);
    m_directOverride.delayMs = 1500;
    m_overrideDirect = true;
    bool tapped = false;
    connect(m_direct.get(), &FakeHttpServer::requestReceived, this, [this, &tapped] {
        OverlayDialog *loading = topDialog();
        QVERIFY(loading);
        QCOMPARE(loading->objectName(), QStringLiteral("ipLookupLoadingDialog"));
        QVERIFY(!loading->isDismissible());
        QCOMPARE(loading->findChild<QLabel *>(QStringLiteral("loadingText"))->text(),
                 QStringLiteral("Looking up your IP address…"));
        loading->findChild<QPushButton *>(QStringLiteral("cancelButton"))->click();
        tapped = true;
    });
    testing::await(m_page->_showIpLookup());
    QVERIFY(tapped);
    QVERIFY(OverlayDialog::openDialogs(m_window.get()).isEmpty());
    // Long after the held answer was due, still nothing, and no proxied lookup was made.
    QTest::qWait(2500);
    QVERIFY(OverlayDialog::openDialogs(m_window.get()).isEmpty());
    QCOMPARE(m_proxied->requests().size(), 0);
    QVERIFY(m_socks->targets().isEmpty());
}

void TestToolboxPage::ipLookupPageGoneShowsNothing()
{
    m_directOverride = locationReply(m_directLocation);
    m_directOverride.noAnswer = true;
    m_overrideDirect = true;
    QCoro::Task<> run = m_page->_showIpLookup();
    QTRY_COMPARE(m_direct->requests().size(), 1);
    QVERIFY(topDialog());
    delete m_page;
    testing::await(std::move(run));
    QTRY_VERIFY(OverlayDialog::openDialogs(m_window.get()).isEmpty());
}

// ---------------------------------------------------------------------------------------

void TestToolboxPage::dnsList_data()
{
    QTest::addColumn<DnsReply>("reply");
    QTest::addColumn<QString>("dialogName");
    QTest::addColumn<QString>("lineName");
    QTest::addColumn<QString>("text");
    QTest::newRow("a text") << DnsReply::Text << "dnsResultDialog" << "dnsResultLine"
                            << "DNS servers: 192.0.2.53\n2001:db8::53";
    QTest::newRow("an error reply") << DnsReply::Error << "dnsResultDialog" << "dnsResultLine" << "DNS servers: []";
    QTest::newRow("no dnsEntries") << DnsReply::NoEntries << "dnsResultDialog" << "dnsResultLine" << "DNS servers: Unknown";
    QTest::newRow("a thrown failure") << DnsReply::Thrown << "dnsErrorDialog" << "errorDetails"
                                      << "Details: method getDNSList is missing";
}

void TestToolboxPage::dnsList()
{
    QFETCH(DnsReply, reply);
    QFETCH(QString, dialogName);
    QFETCH(QString, lineName);
    QFETCH(QString, text);
    const QString method = QStringLiteral("getDNSList");
    FakeChannel::Script script;
    switch (reply) {
    case DnsReply::Text:
        script = FakeChannel::Script::value(QVariantMap{{QStringLiteral("success"), true},
                                                        {QStringLiteral("dnsEntries"), QStringLiteral("192.0.2.53\n2001:db8::53")}});
        break;
    case DnsReply::Error:
        script = FakeChannel::Script::error(QStringLiteral("dns_unavailable"), QStringLiteral("no resolver"));
        break;
    case DnsReply::NoEntries:
        script = FakeChannel::Script::value(QVariantMap{{QStringLiteral("success"), true}});
        break;
    case DnsReply::Thrown:
        script = FakeChannel::Script::failure(QStringLiteral("method getDNSList is missing"));
        break;
    }
    // Held until the loading dialog has been seen.
    m_channel->setReply(method, script.heldBack());
    QCoro::Task<> run = m_page->_showDNSQuery();
    QTRY_COMPARE(m_channel->heldCount(), 1);
    OverlayDialog *loading = topDialog();
    QVERIFY(loading);
    QCOMPARE(loading->objectName(), QStringLiteral("dnsLoadingDialog"));
    QVERIFY(!loading->isDismissible());
    QVERIFY(!loading->findChild<QPushButton *>(QStringLiteral("cancelButton")));
    m_channel->release();
    testing::await(std::move(run));
    QCOMPARE(m_channel->callsTo(method).size(), 1);
    QCOMPARE(OverlayDialog::openDialogs(m_window.get()).size(), 1);
    OverlayDialog *dialog = topDialog();
    QCOMPARE(dialog->objectName(), dialogName);
    QCOMPARE(lineText(lineName), text);
    if (reply == DnsReply::Thrown) {
        QCOMPARE(lineText(QStringLiteral("dialogTitle")), QStringLiteral("DNS query failed"));
        QCOMPARE(lineText(QStringLiteral("errorMessage")), QStringLiteral("The DNS servers could not be read."));
    } else {
        QCOMPARE(lineText(QStringLiteral("dialogTitle")), QStringLiteral("DNS servers"));
    }
    QVERIFY(dialog->isDismissible());
    QCOMPARE(dialog->card()->width(), 500);
    QCOMPARE(dialog->card()->height(), 420);
}

void TestToolboxPage::dnsPageGoneShowsNothing()
{
    m_channel->setReply(QStringLiteral("getDNSList"),
                        FakeChannel::Script::value(QVariantMap{{QStringLiteral("dnsEntries"), QStringLiteral("192.0.2.53")}})
                            .heldBack());
    QCoro::Task<> run = m_page->_showDNSQuery();
    QTRY_COMPARE(m_channel->heldCount(), 1);
    QVERIFY(topDialog());
    delete m_page;
    m_channel->release();
    testing::await(std::move(run));
    QVERIFY(OverlayDialog::openDialogs(m_window.get()).isEmpty());
}

QTEST_MAIN(TestToolboxPage)
#include "tst_toolbox_page.moc"
