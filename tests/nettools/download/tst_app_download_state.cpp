// The download page's logic without a window: the settings it reads when it opens, its
// tabs, which addresses its buttons accept, and the personal iOS link.

#include "core/remote/maker_hosts.h"
#include "core/settings/app_setting.h"
#include "fakes/task_support.h"
#include "fakes/test_support.h"
#include "nettools/download/app_download_state.h"

#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

#include <memory>

using namespace quillon;
using State = AppDownloadPageState;

namespace {

// What the state did through its dependencies.
struct Recorder {
    bool signedIn = true;
    QString userId = QStringLiteral("5b0e6a8e-1f3c-4d2a-9c7e-2a1b3c4d5e6f");
    qint64 userNumber = 42;
    QStringList events;
    QList<QUrl> opened;
    QStringList copied;
    int userNumberCalls = 0;

    State::Deps deps()
    {
        State::Deps d;
        d.isAuthenticated = [this] { return signedIn; };
        d.currentUserId = [this] { return signedIn ? userId : QString(); };
        d.userIntId = [this]() -> QCoro::Task<qint64> {
            ++userNumberCalls;
            co_return userNumber;
        };
        d.logEvent = [this](const QString &name) { events << name; };
        d.openUrl = [this](const QUrl &url) {
            opened << url;
            return true;
        };
        d.setClipboard = [this](const QString &text) { copied << text; };
        return d;
    }
};

QStringList noticeKeys(const QSignalSpy &spy)
{
    QStringList keys;
    for (const QList<QVariant> &args : spy)
        keys << args.at(0).toString();
    return keys;
}

} // namespace

class TestAppDownloadState : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void readsTheSettingsWhenItOpens();
    void tabsBySiblingVersion_data();
    void tabsBySiblingVersion();
    void onlyWebAddressesAreUsed_data();
    void onlyWebAddressesAreUsed();
    void copyAndOpen();
    void everyTitleReplaced();
    void iosLinkQuery_data();
    void iosLinkQuery();
    void iosLinkFlow();
    void iosLinkNeedsAnHttpsBase_data();
    void iosLinkNeedsAnHttpsBase();
    void iosTokenNeverLogged();

private:
    std::unique_ptr<testing::ScopedSettings> m_settings;
    std::unique_ptr<Recorder> m_rec;
};

void TestAppDownloadState::init()
{
    m_settings = std::make_unique<testing::ScopedSettings>();
    m_rec = std::make_unique<Recorder>();
}

void TestAppDownloadState::cleanup()
{
    m_rec.reset();
    m_settings.reset();
}

void TestAppDownloadState::readsTheSettingsWhenItOpens()
{
    State state(m_rec->deps());
    QVERIFY(!state.isInitialized());
    QCOMPARE(state.tabCount(), 0);
    state._initializeApp();
    QCOMPARE(state.windowsUrl(), State::kDefaultWindowsUrl);
    QVERIFY(state.windowsUrl().endsWith(QLatin1String("/download/QuillonSetup.zip")));
    QVERIFY(state.androidUrl().endsWith(QLatin1String("/download/quillon.apk")));
    QVERIFY(state.macosUrl().endsWith(QLatin1String("/download/Quillon.dmg")));
    QVERIFY(state.linuxUrl().endsWith(QLatin1String("/download/Quillon.AppImage")));
    QCOMPARE(state.iosHelpUrl(), maker_hosts::kDefaultConfigBaseUrl + QStringLiteral("/Vantrel/help/iosxray.txt"));
    QCOMPARE(state.kivoraHelpUrl(), maker_hosts::kDefaultConfigBaseUrl + QStringLiteral("/Vantrel/help/kivora.txt"));
    QCOMPARE(state.iosHelpVersion(), -1);
    QCOMPARE(state.kivoraHelpVersion(), 0);

    AppSetting::setUserStringConfig(QStringLiteral("defaultConfigBaseUrl"), QStringLiteral("http://127.0.0.1:9/cfg"));
    AppSetting::setUserStringConfig(State::kLinuxUrlKey, QStringLiteral("https://mirror.example/q.AppImage"));
    AppSetting::setUserIntConfig(State::kIosVersionKey, 3);
    // Changes after opening reach the page only when it opens again.
    QCOMPARE(state.linuxUrl(), State::kDefaultLinuxUrl);
    state._initializeApp();
    QCOMPARE(state.iosHelpUrl(), QStringLiteral("http://127.0.0.1:9/cfg/Vantrel/help/iosxray.txt"));
    QCOMPARE(state.linuxUrl(), QStringLiteral("https://mirror.example/q.AppImage"));
    QCOMPARE(state.iosHelpVersion(), 3);
}

void TestAppDownloadState::tabsBySiblingVersion_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<QStringList>("events");
    const QStringList six = {"buildIOSTab",   "buildAndroidTab", "buildMacTab",
                             "buildWindowsTab", "buildLinuxTab", "buildOtherDevicesTab"};
    QTest::newRow("0: six from iOS") << 0 << six;
    QTest::newRow("-1: six from iOS") << -1 << six;
    QTest::newRow("1: seven from the sibling tab") << 1 << QStringList{"buildKivoraTab"} + six;
}

void TestAppDownloadState::tabsBySiblingVersion()
{
    QFETCH(int, version);
    QFETCH(QStringList, events);
    AppSetting::setUserIntConfig(State::kKivoraVersionKey, version);
    State state(m_rec->deps());
    state._initializeApp();
    QCOMPARE(state.tabCount(), events.size());
    QStringList logged;
    for (const State::TabInfo &tab : state.tabs())
        logged << tab.event;
    QCOMPARE(logged, events);
    const State::TabInfo linux = state.tabs().at(events.size() - 2);
    QCOMPARE(linux.label, QStringLiteral("Linux"));
    QVERIFY(!linux.labelIsKey);
    QCOMPARE(linux.headingKey, QStringLiteral("network_acceleration.app_download.tabs.linux"));
}

void TestAppDownloadState::onlyWebAddressesAreUsed_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("usable");
    QTest::newRow("https") << QStringLiteral("https://www.vantrel.net/download/QuillonSetup.zip") << true;
    QTest::newRow("http with port") << QStringLiteral("http://127.0.0.1:8080/q.zip") << true;
    QTest::newRow("upper-case scheme") << QStringLiteral("HTTPS://www.vantrel.net/q.zip") << true;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("script") << QStringLiteral("javascript:alert(1)") << false;
    QTest::newRow("local file") << QStringLiteral("file:///etc/passwd") << false;
    QTest::newRow("other scheme") << QStringLiteral("ftp://www.vantrel.net/q.zip") << false;
    QTest::newRow("no host") << QStringLiteral("https:///q.zip") << false;
    QTest::newRow("no scheme") << QStringLiteral("www.vantrel.net/q.zip") << false;
}

void TestAppDownloadState::onlyWebAddressesAreUsed()
{
    QFETCH(QString, address);
    QFETCH(bool, usable);
    State state(m_rec->deps());
    QSignalSpy notices(&state, &State::notice);
    state.copyDownUrl(address);
    state.openDownUrl(address);
    if (usable) {
        QCOMPARE(m_rec->copied, QStringList{address});
        QCOMPARE(m_rec->opened.size(), 1);
        QCOMPARE(m_rec->opened.constFirst(), QUrl(address));
        QVERIFY(!noticeKeys(notices).contains(State::kLinkUnavailableKey));
    } else {
        QVERIFY(m_rec->copied.isEmpty());
        QVERIFY(m_rec->opened.isEmpty());
        QCOMPARE(noticeKeys(notices), QStringList(2, State::kLinkUnavailableKey));
        QCOMPARE(notices.at(0).at(1).toInt(), 2000);
    }
}

void TestAppDownloadState::copyAndOpen()
{
    State state(m_rec->deps());
    QSignalSpy notices(&state, &State::notice);
    const QString address = QStringLiteral("https://www.vantrel.net/download/quillon.apk");
    state.copyDownUrl(address);
    QCOMPARE(noticeKeys(notices), QStringList{QStringLiteral("network_acceleration.app_download.download.link_copied")});
    QCOMPARE(notices.at(0).at(1).toInt(), 2000);
    // The notice follows the request whatever the system answered.
    State::Deps refusing = m_rec->deps();
    refusing.openUrl = [this](const QUrl &url) {
        m_rec->opened << url;
        return false;
    };
    State other(refusing);
    QSignalSpy otherNotices(&other, &State::notice);
    other.openDownUrl(address);
    QCOMPARE(m_rec->opened.size(), 1);
    QCOMPARE(noticeKeys(otherNotices),
             QStringList{QStringLiteral("network_acceleration.app_download.download.opening_page")});
    QCOMPARE(otherNotices.at(0).at(1).toInt(), 2000);
}

void TestAppDownloadState::everyTitleReplaced()
{
    QCOMPARE(State::fillTitle(QStringLiteral("{title}: get {title} now"), QStringLiteral("Quillon")),
             QStringLiteral("Quillon: get Quillon now"));
    QCOMPARE(State::fillTitle(QStringLiteral("no title"), QStringLiteral("Quillon")), QStringLiteral("no title"));
}

void TestAppDownloadState::iosLinkQuery_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("uuid");
    QTest::addColumn<QString>("token");
    QTest::addColumn<qint64>("number");
    QTest::addColumn<QString>("link");
    QTest::newRow("empty token, user number 42")
        << QStringLiteral("https://www.vantrel.net/app/ios/") << QStringLiteral("u-1") << QString() << qint64(42)
        << QStringLiteral("https://www.vantrel.net/app/ios/?uuid=u-1&token=&indexnum=42");
    QTest::newRow("values that would split the query")
        << QStringLiteral("https://www.vantrel.net/app/ios/") << QStringLiteral("a&indexnum=1") << QStringLiteral("x+y=z#f")
        << qint64(7)
        << QStringLiteral("https://www.vantrel.net/app/ios/?uuid=a%26indexnum%3D1&token=x%2By%3Dz%23f&indexnum=7");
    QTest::newRow("base with its own query")
        << QStringLiteral("https://www.vantrel.net/app/ios/?lang=en") << QStringLiteral("u") << QStringLiteral("t")
        << qint64(1) << QStringLiteral("https://www.vantrel.net/app/ios/?lang=en&uuid=u&token=t&indexnum=1");
}

void TestAppDownloadState::iosLinkQuery()
{
    QFETCH(QString, base);
    QFETCH(QString, uuid);
    QFETCH(QString, token);
    QFETCH(qint64, number);
    QFETCH(QString, link);
    const QString built = State::buildIosLink(base, uuid, token, number);
    QCOMPARE(built, link);
    // Read back, every value is whole.
    const QUrlQuery query{QUrl(built)};
    QCOMPARE(query.queryItemValue(QStringLiteral("uuid"), QUrl::FullyDecoded), uuid);
    QCOMPARE(query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded), token);
    QCOMPARE(query.allQueryItemValues(QStringLiteral("indexnum")), QStringList{QString::number(number)});
}

void TestAppDownloadState::iosLinkFlow()
{
    AppSetting::setUserStringConfig(State::kIosTokenKey, QString());
    m_rec->userId = QStringLiteral("a&b");
    State state(m_rec->deps());
    state._initializeApp();
    QSignalSpy notices(&state, &State::notice);
    QSignalSpy changed(&state, &State::linkChanged);
    int asked = 0;
    bool answer = false;
    state.setTermsDialog([&]() -> QCoro::Task<bool> {
        ++asked;
        co_return answer;
    });

    // Signed out: the notice, no terms.
    m_rec->signedIn = false;
    testing::await(state._onViewIosLink());
    QCOMPARE(noticeKeys(notices), QStringList{State::kNotLoggedInKey});
    QCOMPARE(notices.at(0).at(1).toInt(), 3000);
    QCOMPARE(asked, 0);

    // Declined: nothing changes, and the next press asks again.
    m_rec->signedIn = true;
    testing::await(state._onViewIosLink());
    QCOMPARE(asked, 1);
    QVERIFY(state.iosLink().isEmpty());
    QCOMPARE(changed.size(), 0);
    QCOMPARE(m_rec->userNumberCalls, 0);

    answer = true;
    testing::await(state._onViewIosLink());
    QCOMPARE(asked, 2);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(state.iosLink(), QStringLiteral("https://www.vantrel.net/app/ios/?uuid=a%26b&token=&indexnum=42"));
    QVERIFY(state.iosLink().contains(QLatin1String("&token=&indexnum=42")));

    // Once built, a press does nothing.
    testing::await(state._onViewIosLink());
    QCOMPARE(asked, 2);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(notices.size(), 1);

    // Opening the page again starts without it.
    state._initializeApp();
    QVERIFY(state.iosLink().isEmpty());
}

void TestAppDownloadState::iosLinkNeedsAnHttpsBase_data()
{
    QTest::addColumn<QString>("base");
    QTest::newRow("plain http") << QStringLiteral("http://www.vantrel.net/app/ios/");
    QTest::newRow("script") << QStringLiteral("javascript:alert(1)//");
    QTest::newRow("empty") << QString();
    QTest::newRow("no host") << QStringLiteral("https:///app/ios/");
}

void TestAppDownloadState::iosLinkNeedsAnHttpsBase()
{
    QFETCH(QString, base);
    AppSetting::setUserStringConfig(State::kIosBaseKey, base);
    QVERIFY(State::buildIosLink(base, QStringLiteral("u"), QStringLiteral("t"), 1).isEmpty());
    State state(m_rec->deps());
    state._initializeApp();
    state.setTermsDialog([]() -> QCoro::Task<bool> { co_return true; });
    QSignalSpy notices(&state, &State::notice);
    QSignalSpy changed(&state, &State::linkChanged);
    testing::await(state._onViewIosLink());
    QVERIFY(state.iosLink().isEmpty());
    QCOMPARE(changed.size(), 0);
    QCOMPARE(noticeKeys(notices), QStringList{State::kLinkUnavailableKey});
    QVERIFY(!state.isBuildingLink());
}

void TestAppDownloadState::iosTokenNeverLogged()
{
    const QString token = QStringLiteral("tok-5ecret-7f3a");
    AppSetting::setUserStringConfig(State::kIosTokenKey, token);
    testing::LogCapture log;
    State::Deps deps = m_rec->deps();
    deps.userIntId = []() -> QCoro::Task<qint64> {
        throw std::runtime_error("no account service");
        co_return 0;
    };
    for (bool failing : {false, true}) {
        State state(failing ? deps : m_rec->deps());
        state._initializeApp();
        state.setTermsDialog([]() -> QCoro::Task<bool> { co_return true; });
        testing::await(state._onViewIosLink());
        QCOMPARE(state.iosLink().contains(token), !failing);
    }
    QVERIFY2(log.firstLineContainingAny({token}).isEmpty(), qPrintable(log.firstLineContainingAny({token})));
}

QTEST_MAIN(TestAppDownloadState)
#include "tst_app_download_state.moc"
