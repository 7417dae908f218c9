#include "nettools/download/app_download_state.h"

#include "core/account/auth_service.h"
#include "core/account/event_logging_service.h"
#include "core/platform/common_util.h"
#include "core/remote/maker_hosts.h"
#include "core/settings/app_setting.h"
#include "proxy/catalogue/server_core_manager_catalogue.h"

#include <QClipboard>
#include <QDebug>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QPointer>
#include <QUrlQuery>

#include <exception>

namespace quillon {

namespace {

std::function<AppDownloadPageState::Deps()> &depsFactory()
{
    static std::function<AppDownloadPageState::Deps()> factory;
    return factory;
}

AppDownloadPageState::Deps builtInDeps()
{
    AppDownloadPageState::Deps deps;
    deps.isAuthenticated = [] { return AuthService::instance().isAuthenticated(); };
    deps.currentUserId = [] {
        const std::optional<BackendUser> user = AuthService::instance().currentUser();
        return user ? user->id : QString();
    };
    deps.userIntId = [] { return ServerCoreManager::getUserIntId(); };
    deps.logEvent = [](const QString &name) { EventLoggingService::instance().logEvent(name); };
    deps.openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    deps.setClipboard = [](const QString &text) {
        if (QClipboard *clipboard = QGuiApplication::clipboard())
            clipboard->setText(text);
    };
    return deps;
}

QString downloadKey(const char *last)
{
    return AppDownloadPageState::kKeyPrefix + QLatin1String(last);
}

} // namespace

AppDownloadPageState::Deps AppDownloadPageState::defaultDeps()
{
    return depsFactory() ? depsFactory()() : builtInDeps();
}

void AppDownloadPageState::setDefaultDepsFactory(std::function<Deps()> factory)
{
    depsFactory() = std::move(factory);
}

AppDownloadPageState::AppDownloadPageState(Deps deps, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(deps))
{
    // Whatever a caller left out works as in the application.
    const Deps defaults = builtInDeps();
    if (!m_deps.isAuthenticated)
        m_deps.isAuthenticated = defaults.isAuthenticated;
    if (!m_deps.currentUserId)
        m_deps.currentUserId = defaults.currentUserId;
    if (!m_deps.userIntId)
        m_deps.userIntId = defaults.userIntId;
    if (!m_deps.logEvent)
        m_deps.logEvent = defaults.logEvent;
    if (!m_deps.openUrl)
        m_deps.openUrl = defaults.openUrl;
    if (!m_deps.setClipboard)
        m_deps.setClipboard = defaults.setClipboard;
}

void AppDownloadPageState::_initializeApp()
{
    m_windowsUrl = AppSetting::getUserStringConfig(kWindowsUrlKey, kDefaultWindowsUrl);
    m_androidUrl = AppSetting::getUserStringConfig(kAndroidUrlKey, kDefaultAndroidUrl);
    m_macosUrl = AppSetting::getUserStringConfig(kMacosUrlKey, kDefaultMacosUrl);
    m_linuxUrl = AppSetting::getUserStringConfig(kLinuxUrlKey, kDefaultLinuxUrl);
    // The base is a remote setting, joined as it stands.
    const QString base =
        AppSetting::getUserStringConfig(QStringLiteral("defaultConfigBaseUrl"), maker_hosts::kDefaultConfigBaseUrl);
    m_iosVersion = int(AppSetting::getUserIntConfig(kIosVersionKey, -1));
    m_kivoraVersion = int(AppSetting::getUserIntConfig(kKivoraVersionKey, 0));
    m_iosHelpUrl = base + kIosHelpPath;
    m_kivoraHelpUrl = base + kKivoraHelpPath;
    m_iosLink.clear();
    m_initialized = true;
}

QList<AppDownloadPageState::TabInfo> AppDownloadPageState::tabs() const
{
    QList<TabInfo> list;
    if (showsKivoraTab()) {
        const QString other = QStringLiteral("network_acceleration_fix.app_download.other_products");
        list.append({Tab::Kivora, other, true, other, QStringLiteral("buildKivoraTab"), QStringLiteral("apps")});
    }
    list.append({Tab::IOS, downloadKey("tabs.ios"), true, downloadKey("tabs.ios"), QStringLiteral("buildIOSTab"), QStringLiteral("phone_iphone")});
    list.append({Tab::Android, downloadKey("tabs.android"), true, downloadKey("tabs.android"), QStringLiteral("buildAndroidTab"),
                 QStringLiteral("android")});
    list.append({Tab::MacOS, downloadKey("tabs.macos"), true, downloadKey("tabs.macos"), QStringLiteral("buildMacTab"),
                 QStringLiteral("laptop")});
    list.append({Tab::Windows, downloadKey("tabs.windows"), true, downloadKey("tabs.windows"), QStringLiteral("buildWindowsTab"),
                 QStringLiteral("window")});
    list.append({Tab::Linux, QStringLiteral("Linux"), false, downloadKey("tabs.linux"), QStringLiteral("buildLinuxTab"),
                 QStringLiteral("terminal")});
    list.append({Tab::OtherDevices, downloadKey("tabs.other_devices"), true, downloadKey("tabs.other_devices"),
                 QStringLiteral("buildOtherDevicesTab"), QStringLiteral("devices")});
    return list;
}

void AppDownloadPageState::logTabBuilt(Tab tab)
{
    for (const TabInfo &info : tabs()) {
        if (info.tab == tab) {
            m_deps.logEvent(info.event);
            return;
        }
    }
}

bool AppDownloadPageState::isWebAddress(const QString &address)
{
    if (address.isEmpty())
        return false;
    return CommonUtil::isWebAddress(QUrl(address, QUrl::StrictMode));
}

bool AppDownloadPageState::checkDownUrl(const QString &address)
{
    // The addresses are remote settings: only a web address goes to the clipboard or the
    // browser, never a script or a local file.
    if (isWebAddress(address))
        return true;
    Q_EMIT notice(kLinkUnavailableKey, 2000, NoticeKind::Warning);
    return false;
}

void AppDownloadPageState::copyDownUrl(const QString &address)
{
    if (!checkDownUrl(address))
        return;
    m_deps.setClipboard(address);
    Q_EMIT notice(downloadKey("download.link_copied"), 2000, NoticeKind::Success);
}

void AppDownloadPageState::openDownUrl(const QString &address)
{
    if (!checkDownUrl(address))
        return;
    // The notice follows the request whatever the system answered.
    m_deps.openUrl(QUrl(address, QUrl::StrictMode));
    Q_EMIT notice(downloadKey("download.opening_page"), 2000, NoticeKind::Plain);
}

QString AppDownloadPageState::fillTitle(QString text, const QString &title)
{
    return text.replace(QStringLiteral("{title}"), title);
}

QString AppDownloadPageState::buildIosLink(const QString &base, const QString &uuid, const QString &token,
                                           qint64 number)
{
    QUrl url(base, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().toLower() != QLatin1String("https") || url.host().isEmpty())
        return {};
    QUrlQuery query(url);
    const auto add = [&query](const QString &name, const QString &value) {
        // Encoded here, so that "&", "=", "+" or "#" in a value stay part of that value.
        const QByteArray encoded = QUrl::toPercentEncoding(value);
        query.addQueryItem(name, encoded.isEmpty() ? QStringLiteral("") : QString::fromLatin1(encoded));
    };
    add(QStringLiteral("uuid"), uuid);
    add(QStringLiteral("token"), token);
    add(QStringLiteral("indexnum"), QString::number(number));
    url.setQuery(query);
    return url.toString(QUrl::FullyEncoded);
}

QCoro::Task<> AppDownloadPageState::_onViewIosLink()
{
    if (!m_deps.isAuthenticated()) {
        Q_EMIT notice(kNotLoggedInKey, 3000, NoticeKind::Warning);
        co_return;
    }
    // Built once per opening of the page; a press while the terms are asked changes nothing.
    if (!m_iosLink.isEmpty() || m_buildingLink)
        co_return;
    m_buildingLink = true;
    QPointer<AppDownloadPageState> self(this);
    const std::function<QCoro::Task<bool>()> termsDialog = m_termsDialog;
    bool agreed = false;
    if (termsDialog)
        agreed = co_await termsDialog();
    if (!self)
        co_return;
    if (!agreed) {
        m_buildingLink = false;
        co_return;
    }
    // A sign-out while the terms were shown leaves no user to build the link for.
    if (!m_deps.isAuthenticated()) {
        m_buildingLink = false;
        Q_EMIT notice(kNotLoggedInKey, 3000, NoticeKind::Warning);
        co_return;
    }
    const QString base = AppSetting::getUserStringConfig(kIosBaseKey, kDefaultIosBase);
    const QString token = AppSetting::getUserStringConfig(kIosTokenKey, QString());
    const QString uuid = m_deps.currentUserId();
    const std::function<QCoro::Task<qint64>()> userIntId = m_deps.userIntId;
    qint64 number = 0;
    bool numbered = false;
    try {
        number = co_await userIntId();
        numbered = true;
    } catch (const std::exception &e) {
        qWarning().noquote() << "The user number for the iOS link is unavailable:" << QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    m_buildingLink = false;
    // The link carries the account's token: it is shown to its owner, never logged.
    const QString link = numbered ? buildIosLink(base, uuid, token, number) : QString();
    if (link.isEmpty()) {
        Q_EMIT notice(kLinkUnavailableKey, 2000, NoticeKind::Warning);
        co_return;
    }
    m_iosLink = link;
    Q_EMIT linkChanged();
}

} // namespace quillon
