// The speed test dialog: what it reads when it opens, its rows and results during and after
// a run against a loopback file server and a SOCKS5 relay, its two layouts and closing.
#include "core/appearance/translation_controller.h"
#include "core/platform/common_util.h"
#include "core/platform/service_locator.h"
#include "core/settings/app_setting.h"
#include "fakes/fake_file_server.h"
#include "fakes/task_support.h"
#include "fakes/test_support.h"
#include "native/channel/fake_channel.h"
#include "native/relay/relay_proxy_server.h"
#include "nettools/toolbox/network_speed_test_dialog.h"
#include "proxy/proxy_service.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <memory>

using namespace quillon;
using namespace quillon::fakes;

class TestSpeedTestDialog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void opensWithTheStoredAddressAndProxyState();
    void proxyStartedAfterOpeningIsNotUsed();
    void rowsWithoutLengthStayAtZeroUntilTheEnd();
    void figuresHaveRoomForTheirLargestValues();
    void resultsWithProxyShowTheComparison();
    void failureShowsTheErrorBox();
    void failedProxiedLegShowsNoComparison();
    void wideAndNarrowLayouts();
    void closingMidRunStopsTheDownload();

private:
    void markProxyRunning(ProxyService &proxy);
    void saveScreen(QWidget *window, const QString &name);

    std::unique_ptr<testing::ScopedSettings> m_settings;
    std::unique_ptr<TranslationController> m_translations;
    std::unique_ptr<FakeFileServer> m_files;
    std::unique_ptr<RelayProxyServer> m_relay;
    std::unique_ptr<FakeChannel> m_channel;
    std::unique_ptr<ProxyService> m_proxy;
    std::unique_ptr<QWidget> m_window;
};

void TestSpeedTestDialog::init()
{
    m_settings = std::make_unique<testing::ScopedSettings>();
    m_translations = std::make_unique<TranslationController>();
    m_translations->initTranslations();
    QVERIFY(m_translations->changeLocale(QStringLiteral("en_US")));
    ServiceLocator::put(m_translations.get());
    m_files = std::make_unique<FakeFileServer>();
    QVERIFY(m_files->listen());
    m_relay = std::make_unique<RelayProxyServer>(RelayProxyServer::Socks5Mode);
    QVERIFY(m_relay->listen(QHostAddress::LocalHost, 0));
    AppSetting::setUserIntConfig(QStringLiteral("socksPort"), m_relay->port());
    AppSetting::setUserStringConfig(CommonUtil::kSpeedTestUrlKey, m_files->url().toString());
    m_channel = std::make_unique<FakeChannel>();
    m_proxy = std::make_unique<ProxyService>(m_channel.get());
    m_window = std::make_unique<QWidget>();
    m_window->resize(1000, 760);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestSpeedTestDialog::cleanup()
{
    m_window.reset();
    m_proxy.reset();
    m_channel.reset();
    m_relay.reset();
    m_files.reset();
    ServiceLocator::remove<TranslationController>();
    m_translations.reset();
    m_settings.reset();
}

void TestSpeedTestDialog::markProxyRunning(ProxyService &proxy)
{
    m_channel->setReply(QStringLiteral("getProxyStats"),
                        FakeChannel::Script::value(QVariantMap{{QStringLiteral("success"), true}}));
    testing::await(proxy.getProxyStats());
    QVERIFY(proxy.isRunning());
}

void TestSpeedTestDialog::saveScreen(QWidget *window, const QString &name)
{
    const QString dir = qEnvironmentVariable("QUILLON_SCREENS_DIR");
    if (!dir.isEmpty())
        window->grab().save(dir + QStringLiteral("/speed_test_%1.png").arg(name));
}

void TestSpeedTestDialog::opensWithTheStoredAddressAndProxyState()
{
    auto *dialog = NetworkSpeedTestDialog::open(m_window.get(), m_proxy.get());
    QCOMPARE(dialog->parentWidget(), m_window.get());
    QCOMPARE(dialog->addressField()->text(), m_files->url().toString());
    QCOMPARE(dialog->badge()->text(), QStringLiteral("Proxy off"));
    QCOMPARE(dialog->startButton()->text(), QStringLiteral("Start test"));
    QVERIFY(dialog->startButton()->isEnabled());
    QVERIFY(!dialog->directRowShown() && !dialog->proxyRowShown());
    QVERIFY(dialog->resultsBox()->isHidden());
    QVERIFY(dialog->errorBox()->isHidden());
    saveScreen(m_window.get(), QStringLiteral("idle"));
    dialog->closeDialog();

    // Without a stored address the built-in default is shown, and never stored.
    testing::ScopedSettings fresh;
    markProxyRunning(*m_proxy);
    auto *second = NetworkSpeedTestDialog::open(m_window.get(), m_proxy.get());
    QCOMPARE(second->addressField()->text(), CommonUtil::kDefaultSpeedTestUrl);
    QCOMPARE(second->badge()->text(), QStringLiteral("Proxy on"));
    second->addressField()->setText(QStringLiteral("http://127.0.0.1:1/edited"));
    QVERIFY(!AppSetting::isConfigExist(CommonUtil::kSpeedTestUrlKey));
    second->closeDialog();
}

void TestSpeedTestDialog::proxyStartedAfterOpeningIsNotUsed()
{
    m_files->setOptions({300 * 1000, true, 0, 200, -1});
    QPointer<NetworkSpeedTestDialog> dialog = NetworkSpeedTestDialog::open(m_window.get(), m_proxy.get());
    markProxyRunning(*m_proxy);
    QTest::mouseClick(dialog->startButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(dialog->run()->showResults(), 20000);
    QCOMPARE(m_files->requests().size(), 1);
    QCOMPARE(m_relay->bytesDown(), 0);
    QTRY_VERIFY(!dialog->resultsBox()->isHidden());
    // Only the direct speed, no comparison.
    const QString results = dialog->resultsText();
    QVERIFY2(results.contains(QStringLiteral("Direct speed")), qPrintable(results));
    QVERIFY2(!results.contains(QStringLiteral("Proxy speed")), qPrintable(results));
    QVERIFY2(!results.contains(QStringLiteral("faster")) && !results.contains(QStringLiteral("slower")),
             qPrintable(results));
    QVERIFY(dialog->statusLabel()->isHidden());
    dialog->closeDialog();
    QTRY_VERIFY(dialog.isNull());
}

void TestSpeedTestDialog::rowsWithoutLengthStayAtZeroUntilTheEnd()
{
    m_files->setOptions({3 * 1000 * 1000, false, 1000 * 1000, 200, -1});
    auto *dialog = NetworkSpeedTestDialog::open(m_window.get(), m_proxy.get());
    QTest::mouseClick(dialog->startButton(), Qt::LeftButton);
    QTRY_VERIFY(!dialog->startButton()->isEnabled());
    QCOMPARE(dialog->startButton()->text(), QStringLiteral("Testing…"));
    QTRY_VERIFY_WITH_TIMEOUT(m_files->bytesSent() > 200 * 1000, 20000);
    QTRY_VERIFY(dialog->directRowShown());
    QCOMPARE(dialog->directRowSpeed(), QStringLiteral("0.00 Mbps"));
    QCOMPARE(dialog->directRowPercent(), QStringLiteral("0.0%"));
    QVERIFY(dialog->directStopButton()->isVisible());
    QCOMPARE(dialog->statusLabel()->text(), QStringLiteral("Testing the direct connection…"));
    saveScreen(m_window.get(), QStringLiteral("running"));
    QTRY_VERIFY_WITH_TIMEOUT(dialog->run()->showResults(), 30000);
    QVERIFY(dialog->run()->directSpeed() > 0);
    QTRY_VERIFY(dialog->startButton()->isEnabled());
    QVERIFY(!dialog->directRowShown()); // rows show during a run only
    QVERIFY(dialog->resultsText().contains(QString::number(dialog->run()->directSpeed(), 'f', 2) + " Mbps"));
    dialog->closeDialog();
}

// A row laid out while it shows "0.00 Mbps" already has room for a four-digit speed and a
// finished percentage: a figure that grows never waits for the next layout to fit (which,
// on a busy machine, comes after the figure has been drawn cut).
void TestSpeedTestDialog::figuresHaveRoomForTheirLargestValues()
{
    m_files->setOptions({1000 * 1000, true, 0, 200, 0}); // holds back every byte
    auto *dialog = NetworkSpeedTestDialog::open(m_window.get(), m_proxy.get());
    dialog->_startSpeedTest();
    QTRY_VERIFY(dialog->directRowShown());
    QTRY_COMPARE(m_files->requests().size(), 1);
    QCoreApplication::processEvents();
    QCOMPARE(dialog->directRowSpeed(), QStringLiteral("0.00 Mbps"));
    const QWidget *row = dialog->findChild<QWidget *>(QStringLiteral("directRow"));
    QVERIFY(row);
    for (const auto &[name, largest] : {std::pair{"speed", "9999.99 Mbps"}, std::pair{"percent", "100.0%"}}) {
        const auto *label = row->findChild<QLabel *>(QLatin1String(name));
        QVERIFY(label);
        QLabel probe{QString::fromLatin1(largest)};
        probe.setFont(label->font());
        QVERIFY2(label->width() >= probe.sizeHint().width(),
                 qPrintable(QStringLiteral("%1: %2 px for \"%3\", which needs %4")
                                    .arg(QLatin1String(name)).arg(label->width()).arg(QLatin1String(largest))
                                    .arg(probe.sizeHint().width())));
    }
    dialog->closeDialog();
}

void TestSpeedTestDialog::resultsWithProxyShowTheComparison()
{
    m_files->setOptions({500 * 1000, true, 0, 200, -1});
    markProxyRunning(*m_proxy);
    auto *dialog = NetworkSpeedTestDialog::open(m_window.get(), m_proxy.get());
    QTest::mouseClick(dialog->startButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(dialog->run()->showResults(), 20000);
    QVERIFY2(dialog->errorBox()->isHidden(), qPrintable(dialog->run()->errorText()));
    QVERIFY(m_relay->bytesDown() >= 500 * 1000);
    QTRY_VERIFY(!dialog->resultsBox()->isHidden());
    // The view follows the run's last change within a moment.
    const auto expected = [&] {
        const SpeedComparison c = SpeedComparison::build(dialog->run()->directSpeed(), dialog->run()->proxySpeed());
        return QStringList{c.proxyFaster ? QStringLiteral("The proxy is %1% faster").arg(c.percent)
                                         : QStringLiteral("The proxy is %1% slower").arg(c.percent),
                           c.difference + QStringLiteral(" Mbps"), QStringLiteral("Proxy speed")};
    };
    const auto shows = [&] {
        const QString results = dialog->resultsText();
        const QStringList want = expected();
        return std::all_of(want.begin(), want.end(), [&](const QString &w) { return results.contains(w); });
    };
    QTRY_VERIFY2(shows(), qPrintable(dialog->resultsText() + QStringLiteral("\nwanted: ") + expected().join(u'|')));
    saveScreen(m_window.get(), QStringLiteral("results"));
    dialog->closeDialog();
}

void TestSpeedTestDialog::failureShowsTheErrorBox()
{
    AppSetting::setUserStringConfig(CommonUtil::kSpeedTestUrlKey, QStringLiteral("not an address"));
    auto *dialog = NetworkSpeedTestDialog::open(m_window.get(), m_proxy.get());
    QTest::mouseClick(dialog->startButton(), Qt::LeftButton);
    QTRY_VERIFY(!dialog->errorBox()->isHidden());
    QVERIFY(dialog->findChild<QLabel *>() != nullptr);
    QVERIFY(dialog->run()->errorText().startsWith(QStringLiteral("The direct test failed: Invalid URL")));
    // The error quotes what a server answered: it is never read as markup.
    int texts = 0;
    for (const QLabel *label : dialog->errorBox()->findChildren<QLabel *>()) {
        if (label->text().isEmpty())
            continue;
        ++texts;
        QCOMPARE(label->textFormat(), Qt::PlainText);
    }
    QCOMPARE(texts, 1);
    QVERIFY(dialog->resultsBox()->isHidden());
    QVERIFY(dialog->startButton()->isEnabled());
    saveScreen(m_window.get(), QStringLiteral("error"));
    dialog->closeDialog();
}

void TestSpeedTestDialog::failedProxiedLegShowsNoComparison()
{
    // The proxied leg cannot reach the proxy: its error shows, and no proxied speed or
    // comparison is made up from the zero it never measured.
    m_files->setOptions({300 * 1000, true, 0, 200, -1});
    m_relay.reset(); // its port is now closed
    markProxyRunning(*m_proxy);
    auto *dialog = NetworkSpeedTestDialog::open(m_window.get(), m_proxy.get());
    QTest::mouseClick(dialog->startButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->run()->testing(), 20000);
    QVERIFY2(dialog->run()->errorText().startsWith(QStringLiteral("The proxy test failed")),
             qPrintable(dialog->run()->errorText()));
    QTRY_VERIFY(!dialog->errorBox()->isHidden());
    QTRY_VERIFY(!dialog->resultsBox()->isHidden());
    const QString results = dialog->resultsText();
    QVERIFY2(results.contains(QStringLiteral("Direct speed")), qPrintable(results));
    QVERIFY2(!results.contains(QStringLiteral("Proxy speed")), qPrintable(results));
    QVERIFY2(!results.contains(QStringLiteral("faster")) && !results.contains(QStringLiteral("slower")),
             qPrintable(results));
    dialog->closeDialog();
}

void TestSpeedTestDialog::wideAndNarrowLayouts()
{
    QPointer<NetworkSpeedTestDialog> dialog = NetworkSpeedTestDialog::open(m_window.get(), m_proxy.get());
    QVERIFY(dialog->isWideLayout());
    QCOMPARE(dialog->panel()->size(), NetworkSpeedTestDialog::kPanelSize);
    QCOMPARE(dialog->panel()->geometry().center(), m_window->rect().center());
    // Narrow: the whole window, and a tap outside the panel is impossible.
    m_window->resize(420, 700);
    QTRY_COMPARE(dialog->panel()->geometry(), m_window->rect());
    QVERIFY(!dialog->isWideLayout());
    saveScreen(m_window.get(), QStringLiteral("narrow"));
    QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(2, 2));
    QVERIFY(!dialog.isNull());
    // Wide again: a tap on the barrier closes it.
    m_window->resize(1000, 760);
    QTRY_VERIFY(dialog->isWideLayout());
    QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(5, 5));
    QTRY_VERIFY(dialog.isNull());
    // The close button closes too.
    dialog = NetworkSpeedTestDialog::open(m_window.get(), m_proxy.get());
    dialog->findChild<QToolButton *>(QStringLiteral("closeButton"))->click();
    QTRY_VERIFY(dialog.isNull());
}

void TestSpeedTestDialog::closingMidRunStopsTheDownload()
{
    m_files->setOptions({50 * 1000 * 1000, true, 1000 * 1000, 200, -1});
    QPointer<NetworkSpeedTestDialog> dialog = NetworkSpeedTestDialog::open(m_window.get(), m_proxy.get());
    QTest::mouseClick(dialog->startButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(dialog->run()->directProgress() > 0, 20000);
    dialog->closeDialog();
    QTRY_VERIFY(dialog.isNull());
    QTRY_VERIFY_WITH_TIMEOUT(m_files->openTransfers() == 0, 20000);
    QVERIFY(m_files->bytesSent() < 50 * 1000 * 1000);
}

QTEST_MAIN(TestSpeedTestDialog)
#include "tst_speed_test_dialog.moc"
