#include "nettools/toolbox/toolbox_state.h"

#include "core/platform/common_util.h"
#include "core/settings/app_setting.h"
#include "proxy/catalogue/server_core_manager_catalogue.h"
#include "proxy/config/core_listen_settings.h"
#include "proxy/proxy_service.h"

#include <QDebug>
#include <QStringList>

#include <exception>

namespace quillon {

namespace toolbox {

int gridColumns(int width)
{
    return width >= kWideMinWidth ? 3 : 2;
}

double cellWidthToHeight(int width)
{
    return width >= kWideMinWidth ? 1.0 : 0.9;
}

QString ipAnswerText(const IpInfoResult &answer, bool chinese)
{
    if (!answer.success)
        return QStringLiteral("Unknown");
    const QString ip = answer.ip.isEmpty() ? QStringLiteral("Unknown") : answer.ip;
    if (answer.country.isEmpty())
        return ip;
    const QStringList parts = chinese ? QStringList{answer.country, answer.region, answer.city}
                                      : QStringList{answer.city, answer.region, answer.country};
    QString text = ip + QStringLiteral(" \n(") + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
    text.replace(QStringLiteral("Taiwan"), QStringLiteral("Taiwan of China"));
    text.replace(QStringLiteral("Hong Kong"), QStringLiteral("Hong Kong of China"));
    text.replace(QStringLiteral("Macao"), QStringLiteral("Macao of China"));
    return text;
}

QString dnsEntriesText(const QVariantMap &answer)
{
    const auto it = answer.constFind(QStringLiteral("dnsEntries"));
    if (it == answer.constEnd())
        return QStringLiteral("Unknown");
    const QVariant &value = *it;
    if (value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList) {
        QStringList items;
        for (const QVariant &item : value.toList())
            items << item.toString();
        return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    const QString text = value.toString();
    return text.isEmpty() ? QStringLiteral("[]") : text;
}

} // namespace toolbox

IpLookupReport::Verdict IpLookupReport::verdict() const
{
    if (!proxyRunning)
        return Verdict::None;
    if (directText == proxiedText)
        return Verdict::SameAddress;
    return globalMode ? Verdict::GlobalMode : Verdict::SmartMode;
}

IpLookupRun::IpLookupRun(bool proxyRunning, QObject *parent)
    : QObject(parent)
    , m_proxyRunning(proxyRunning)
    , m_globalMode(AppSetting::getUserBoolConfig(QStringLiteral("globalModev3"), false))
{
}

void IpLookupRun::cancel()
{
    m_cancelled = true;
    m_token.cancel();
}

QCoro::Task<IpLookupRun::Outcome> IpLookupRun::run()
{
    Outcome outcome;
    try {
        outcome = co_await lookUp();
    } catch (const std::exception &e) {
        outcome.kind = Outcome::Kind::Failure;
        outcome.failureText = QString::fromUtf8(e.what());
    }
    if (m_cancelled)
        outcome.kind = Outcome::Kind::Cancelled;
    outcome.report.proxyRunning = m_proxyRunning;
    outcome.report.globalMode = m_globalMode;
    co_return outcome;
}

QPair<QString, int> IpLookupRun::proxiedLookupProxy()
{
    const CoreListenSettings listen = CoreListenSettings::current(false);
    return {listen.localHost(), int(listen.socksPort)};
}

QCoro::Task<IpLookupRun::Outcome> IpLookupRun::lookUp()
{
    Outcome outcome;
    const bool chinese = ServerCoreManager::isChineseUser();
    const QString directUrl = AppSetting::getUserStringConfig(QStringLiteral("getipurldefault"), CommonUtil::kDefaultGeoIpUrl);
    const QString proxiedUrl = AppSetting::getUserStringConfig(QStringLiteral("getipurlsimple"), ProxyService::kDefaultIpEchoUrl);

    const IpInfoResult direct = co_await IpUtil::getIpInfo(&m_token, directUrl, 0);
    if (m_cancelled)
        co_return outcome;
    outcome.report.directText = toolbox::ipAnswerText(direct, chinese);
    if (!direct.success) {
        outcome.report.directFailure = direct.failure == FetchFailure::None ? FetchFailure::NoAnswer : direct.failure;
        outcome.report.directError = direct.error;
    }

    if (m_proxyRunning) {
        const auto [host, port] = proxiedLookupProxy();
        const IpInfoResult proxied = co_await IpUtil::getIpInfo(&m_token, proxiedUrl, port, host);
        if (m_cancelled)
            co_return outcome;
        if (!proxied.success) {
            qDebug().noquote() << "IP lookup through the proxy failed:" << proxied.error;
            // The application's own failure, in the form such failures read as text.
            outcome.kind = Outcome::Kind::Failure;
            outcome.failureText = QStringLiteral("Exception: ") + kProxyFailure;
            co_return outcome;
        }
        outcome.report.proxiedText = toolbox::ipAnswerText(proxied, chinese);
    }
    outcome.kind = Outcome::Kind::Report;
    co_return outcome;
}

} // namespace quillon
