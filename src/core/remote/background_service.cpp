#include "core/remote/background_service.h"

#include "core/account/auth_service.h"
#include "core/platform/http_fetch.h"
#include "core/remote/maker_hosts.h"
#include "core/remote/remote_config_policy.h"
#include "core/settings/app_setting.h"
#include "core/settings/encryption_util.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QSet>

#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>

namespace quillon {

namespace {

const QString kConfigCheckInterval = QStringLiteral("config_check_interval");
const QString kDefaultConfigBaseUrlKey = QStringLiteral("defaultConfigBaseUrl");
const QString kBackupConfigBaseUrlKey = QStringLiteral("backupConfigBaseUrl");
const QString kModelsVersion = QStringLiteral("modelsVersion");
const QString kCurrentModelsVersion = QStringLiteral("keyCurrentModelsVersion");
const QString kDefaultModels = QStringLiteral("keyDefaultModels");
const QString kInitDisableModels = QStringLiteral("defaultInitDisableModels");
const QString kSkipBestAuthCheck = QStringLiteral("skipBestAuthCheck");
const QString kAuthApiBaseUrlList = QStringLiteral("authApiBaseUrlList");
const QString kAuthApiBaseUrlMain = QStringLiteral("authApiBaseUrlMain");
const QString kSkipBestServerCheck = QStringLiteral("skipBestServerCheck");
const QString kServerDomains = QStringLiteral("srvdomains");
const QString kUsedDomain = QStringLiteral("usedDomain");

// The longest interval a QTimer can carry, in whole minutes.
constexpr qint64 kMaxIntervalMinutes = std::numeric_limits<int>::max() / 60000;

class DownloadError : public std::runtime_error {
public:
    explicit DownloadError(const QString &text)
        : std::runtime_error(text.toStdString())
    {
    }
};

QString errorText(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

// A plain client for one check or probe: no proxy, redirects followed.
void setUpClient(QNetworkAccessManager &manager)
{
    manager.setProxy(QNetworkProxy::NoProxy);
    manager.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

QUrl joined(const QString &base, const QString &path)
{
    QString text = base.trimmed();
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return QUrl(text + path);
}

// GETs a remote JSON file. Statuses of 500 and above, transport errors and time-outs are
// failures; any other status is an answer for the caller to judge.
QCoro::Task<HttpResult> getJson(QNetworkAccessManager &manager, QUrl url, std::chrono::milliseconds timeout)
{
    if (!url.isValid() || url.scheme().isEmpty())
        throw DownloadError(QStringLiteral("Invalid address: ") + url.toString());
    QNetworkRequest request(url);
    request.setRawHeader("Accept", "application/json");
    HttpResult result = co_await fetch(manager, request, QByteArrayLiteral("GET"), {}, timeout);
    if (result.timedOut)
        throw DownloadError(QStringLiteral("Request timed out: ") + url.toString());
    if (!result.hasReply())
        throw DownloadError(result.errorString);
    if (result.status >= 500)
        throw DownloadError(QStringLiteral("Server error %1").arg(result.status));
    co_return result;
}

QJsonObject jsonObject(const QByteArray &body)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        throw DownloadError(QStringLiteral("Body is not JSON: ") + error.errorString());
    if (!document.isObject())
        throw DownloadError(QStringLiteral("Body is not a JSON object"));
    return document.object();
}

bool equalsOne(const QJsonValue &value)
{
    return value.isDouble() && value.toDouble() == 1.0;
}

QStringList listSetting(const QString &key, const QString &defaultValue)
{
    QStringList out;
    for (const QString &item : AppSetting::getUserStringConfig(key, defaultValue).split(QLatin1Char(';'))) {
        const QString trimmed = item.trimmed();
        if (!trimmed.isEmpty())
            out.append(trimmed);
    }
    return out;
}

QCoro::Task<QString> defaultCurrentServerDomain()
{
    if (AppSetting::isConfigExist(kUsedDomain))
        co_return AppSetting::getUserStringConfig(kUsedDomain, QString());
    const QStringList domains = listSetting(kServerDomains, maker_hosts::kDefaultServerDomains);
    co_return domains.isEmpty() ? QString() : domains.first();
}

// Probes `first` (when not empty), then every candidate in order; answers the first that
// `alive` accepts, or the empty text.
QCoro::Task<QString> firstAlive(QString first, QStringList candidates,
                                std::function<QCoro::Task<bool>(QString)> alive)
{
    if (!first.isEmpty() && co_await alive(first))
        co_return first;
    for (const QString &candidate : candidates) {
        if (co_await alive(candidate))
            co_return candidate;
    }
    co_return QString();
}

// Moves the setting `key` to the first address that answers (`current` first); when none
// does, `current` stays. `what` names the address in the log.
QCoro::Task<void> adoptFirstAlive(QString current, QStringList candidates,
                                  std::function<QCoro::Task<bool>(QString)> alive, QString key, QString what)
{
    const QString best = co_await firstAlive(current, candidates, std::move(alive));
    if (best.isEmpty()) {
        qDebug().noquote() << QStringLiteral("No ") + what + QStringLiteral(" answered; keeping ") + current;
    } else if (best != current) {
        qDebug().noquote() << what.left(1).toUpper() + what.mid(1) + QStringLiteral(" is now ") + best;
        AppSetting::setUserStringConfig(key, best);
    }
}

} // namespace

BackgroundService::Hooks BackgroundService::defaultHooks()
{
    Hooks hooks;
    hooks.currentServerDomain = defaultCurrentServerDomain;
    hooks.nowMs = [] { return QDateTime::currentMSecsSinceEpoch(); };
    return hooks;
}

BackgroundService &BackgroundService::instance()
{
    static BackgroundService service;
    return service;
}

BackgroundService::BackgroundService(Hooks hooks, QObject *parent)
    : QObject(parent)
    , m_hooks(std::move(hooks))
{
}

void BackgroundService::setHooks(Hooks hooks)
{
    m_hooks = std::move(hooks);
}

void BackgroundService::setInitialized(bool value)
{
    if (m_isInitialized == value)
        return;
    m_isInitialized = value;
    Q_EMIT initializedChanged(value);
}

void BackgroundService::start()
{
    if (m_starts++ > 0)
        return;
    runConfigCheck();
    checkAndGetBestAuthUrl();
    checkAndGetBestServerDomain();

    // Below one minute the check would repeat without pause, hammering the host.
    qint64 minutes = AppSetting::getUserIntConfig(kConfigCheckInterval, 60);
    if (minutes < 1) {
        qDebug().noquote() << QStringLiteral("config_check_interval %1 is below 1 minute; using 1").arg(minutes);
        minutes = 1;
    }
    minutes = std::min(minutes, kMaxIntervalMinutes);
    auto *timer = new QTimer(this);
    timer->setInterval(std::chrono::milliseconds(minutes * 60000));
    connect(timer, &QTimer::timeout, this, [this] { runConfigCheck(); });
    timer->start();
    m_timer = timer;
}

void BackgroundService::stop()
{
    if (m_starts == 0)
        return;
    if (--m_starts > 0)
        return;
    // Deleted now rather than later: the last stop may come while the application quits.
    delete m_timer.data();
    m_timer = nullptr;
}

std::chrono::milliseconds BackgroundService::configCheckInterval() const
{
    return m_timer ? m_timer->intervalAsDuration() : std::chrono::milliseconds(0);
}

bool BackgroundService::isModelsExist()
{
    return AppSetting::isConfigExist(kDefaultModels);
}

QCoro::Task<void> BackgroundService::runConfigCheck()
{
    QPointer<BackgroundService> self(this);
    try {
        const bool modelsExist = isModelsExist();
        setInitialized(modelsExist);
        co_await doDownloadConfig(modelsExist);
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("Config check failed: ") + errorText(e);
    } catch (...) {
        qDebug().noquote() << QStringLiteral("Config check failed");
    }
    if (self) {
        ++self->m_finishedChecks;
        Q_EMIT self->checkFinished();
    }
}

QCoro::Task<void> BackgroundService::doDownloadConfig(bool modelsExist)
{
    QPointer<BackgroundService> self(this);
    const auto timeout = m_hooks.downloadTimeout;
    QNetworkAccessManager manager;
    setUpClient(manager);

    const QString bases[] = {
        AppSetting::getUserStringConfig(kDefaultConfigBaseUrlKey, maker_hosts::kDefaultConfigBaseUrl),
        AppSetting::getUserStringConfig(kBackupConfigBaseUrlKey, maker_hosts::kBackupConfigBaseUrl),
    };
    for (const QString &base : bases) {
        try {
            const HttpResult result = co_await getJson(manager, joined(base, kConfigPath), timeout);
            if (result.status != 200)
                throw DownloadError(QStringLiteral("Failed to load config: %1").arg(result.status));
            const QJsonObject config = jsonObject(result.body);
            if (!self)
                co_return;
            if (co_await self->processConfig(config, modelsExist))
                co_return;
            throw DownloadError(QStringLiteral("Invalid config data format"));
        } catch (const std::exception &e) {
            qDebug().noquote() << QStringLiteral("Error downloading config: ") + errorText(e);
        }
        if (!self)
            co_return;
    }
}

QString BackgroundService::textForm(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        const double d = value.toDouble();
        if (std::trunc(d) == d && std::abs(d) < 9.0e15)
            return QString::number(qint64(d));
        return QString::number(d, 'g', QLocale::FloatingPointShortest);
    }
    case QJsonValue::Array:
        // As JSON text, so that a reader can take the list apart again.
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return QString();
}

QCoro::Task<bool> BackgroundService::processConfig(QJsonObject config, bool modelsExist)
{
    QPointer<BackgroundService> self(this);
    const bool valid = equalsOne(config.value(QStringLiteral("status"))) || equalsOne(config.value(QStringLiteral("result")));
    const QJsonValue configs = config.value(QStringLiteral("configs"));
    if (!valid || !configs.isArray())
        co_return false;

    // All in this turn of the event loop, so the store replaces its file once for the lot.
    QSet<QString> refused;
    for (const QJsonValue &entry : configs.toArray()) {
        const QJsonObject item = entry.toObject();
        const QJsonValue name = item.value(QStringLiteral("name"));
        const QJsonValue value = item.value(QStringLiteral("value"));
        if (!name.isString() || value.isNull() || value.isUndefined())
            continue;
        const QString key = name.toString();
        const QString text = textForm(value);
        const RemoteConfigPolicy::Verdict verdict = RemoteConfigPolicy::judge(key, text);
        if (verdict != RemoteConfigPolicy::Verdict::Accept) {
            // By name only: the value may be meant to mislead whoever reads the log, or be a secret.
            if (!refused.contains(key)) {
                refused.insert(key);
                qWarning().noquote() << QStringLiteral("Remote configuration: setting %1 refused: %2")
                                                .arg(key, RemoteConfigPolicy::reason(verdict));
            }
            continue;
        }
        AppSetting::setUserStringConfig(key, text);
    }

    if (self)
        co_await self->downloadModels(modelsExist);
    co_return true;
}

QCoro::Task<void> BackgroundService::downloadModels(bool modelsExist)
{
    QPointer<BackgroundService> self(this);
    const qint64 current = AppSetting::getUserIntConfig(kCurrentModelsVersion, 0);
    const qint64 announced = AppSetting::getUserIntConfig(kModelsVersion, 0);
    if (current == announced && modelsExist) {
        setInitialized(true);
        co_return;
    }

    const auto timeout = m_hooks.downloadTimeout;
    QNetworkAccessManager manager;
    setUpClient(manager);
    const QString bases[] = {
        AppSetting::getUserStringConfig(kDefaultConfigBaseUrlKey, maker_hosts::kDefaultConfigBaseUrl),
        AppSetting::getUserStringConfig(kBackupConfigBaseUrlKey, maker_hosts::kBackupConfigBaseUrl),
    };
    for (const QString &base : bases) {
        try {
            const HttpResult result = co_await getJson(manager, joined(base, kModelsPath), timeout);
            if (result.status != 200)
                throw DownloadError(QStringLiteral("Failed to load models: %1").arg(result.status));
            if (!processModels(jsonObject(result.body), announced))
                throw DownloadError(QStringLiteral("Invalid models data format"));
            if (self)
                self->setInitialized(true);
            co_return;
        } catch (const std::exception &e) {
            qDebug().noquote() << QStringLiteral("Error downloading models: ") + errorText(e);
        }
    }
}

bool BackgroundService::processModels(const QJsonObject &document, qint64 version)
{
    const QJsonValue models = document.value(QStringLiteral("models"));
    if (!equalsOne(document.value(QStringLiteral("status"))) || !models.isArray())
        return false;

    // Encrypted before anything is stored: a failure leaves the stored catalogue as it was.
    const QString json = QString::fromUtf8(QJsonDocument(models.toArray()).toJson(QJsonDocument::Compact));
    const QString encrypted = EncryptionUtil::encryptAES(json);
    if (!AppSetting::setUserStringConfig(kDefaultModels, encrypted))
        throw DownloadError(QStringLiteral("The model catalogue could not be stored"));
    AppSetting::setUserIntConfig(kCurrentModelsVersion, version);

    const QString disabled = AppSetting::getUserStringConfig(kInitDisableModels, kDefaultInitDisableModels);
    for (const QString &id : disabled.split(QLatin1Char(';'))) {
        if (id.isEmpty() || AppSetting::isConfigExist(id))
            continue;
        AppSetting::setUserBoolConfig(id, false);
    }
    return true;
}

QCoro::Task<void> BackgroundService::checkAndGetBestAuthUrl()
{
    try {
        if (AppSetting::getUserBoolConfig(kSkipBestAuthCheck, false))
            co_return;
        const QStringList candidates = listSetting(kAuthApiBaseUrlList, maker_hosts::kDefaultAuthApiBaseUrls);
        const QString main = AppSetting::getUserStringConfig(kAuthApiBaseUrlMain, AuthService::kDefaultAuthApiBaseUrl).trimmed();
        const auto timeout = m_hooks.probeTimeout;

        auto manager = std::make_shared<QNetworkAccessManager>();
        setUpClient(*manager);
        auto alive = [manager, timeout](QString base) -> QCoro::Task<bool> {
            QNetworkRequest request(joined(base, QStringLiteral("/api/check")));
            request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
            const HttpResult result = co_await fetch(*manager, request, QByteArrayLiteral("GET"), {}, timeout);
            // A host whose answer stops after its status line is not one to rely on.
            co_return !result.timedOut && (result.status == 200 || result.status == 401);
        };
        co_await adoptFirstAlive(main, candidates, alive, kAuthApiBaseUrlMain, QStringLiteral("backend address"));
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("Backend address check failed: ") + errorText(e);
    }
}

QCoro::Task<void> BackgroundService::checkAndGetBestServerDomain()
{
    try {
        if (AppSetting::getUserBoolConfig(kSkipBestServerCheck, false))
            co_return;
        const QStringList candidates = listSetting(kServerDomains, maker_hosts::kDefaultServerDomains);
        const auto timeout = m_hooks.probeTimeout;
        const auto currentDomain = m_hooks.currentServerDomain ? m_hooks.currentServerDomain : defaultCurrentServerDomain;
        const QString current = (co_await currentDomain()).trimmed();

        auto manager = std::make_shared<QNetworkAccessManager>();
        setUpClient(*manager);
        auto alive = [manager, timeout](QString domain) -> QCoro::Task<bool> {
            QNetworkRequest request(maker_hosts::serverProbeUrl(domain));
            request.setRawHeader("Accept", "image/png");
            const HttpResult result = co_await fetch(*manager, request, QByteArrayLiteral("GET"), {}, timeout);
            const QByteArray type = result.rawHeader("content-type");
            co_return result.status == 200 && type.contains("image/png") && maker_hosts::isPngImage(result.body);
        };
        co_await adoptFirstAlive(current, candidates, alive, kUsedDomain, QStringLiteral("server domain"));
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("Server domain check failed: ") + errorText(e);
    }
}

QCoro::Task<QString> BackgroundService::getScrollingNoticeMessage()
{
    try {
        const qint64 noticeId = AppSetting::getUserIntConfig(QStringLiteral("noticeID"), 0);
        const QString notice = AppSetting::getUserStringConfig(QStringLiteral("lastNotice"), QString());
        const qint64 shownId = AppSetting::getUserIntConfig(QStringLiteral("lastMarqueeNoticeId"), 0);
        if (notice.length() <= 4)
            co_return QString();
        const qint64 now = m_hooks.nowMs ? m_hooks.nowMs() : QDateTime::currentMSecsSinceEpoch();
        if (noticeId != shownId) {
            AppSetting::setUserIntConfig(QStringLiteral("lastMarqueeNoticeId"), noticeId);
            AppSetting::setUserIntConfig(QStringLiteral("lastMarqueeTimeStart"), now);
            co_return notice;
        }
        qint64 start = AppSetting::getUserIntConfig(QStringLiteral("lastMarqueeTimeStart"), 0);
        if (start == 0) {
            AppSetting::setUserIntConfig(QStringLiteral("lastMarqueeTimeStart"), now);
            start = now;
        }
        co_return now - start <= kNoticePeriodMs ? notice : QString();
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("获取滚动通知消息失败: ") + errorText(e);
    }
    co_return QString();
}

} // namespace quillon
