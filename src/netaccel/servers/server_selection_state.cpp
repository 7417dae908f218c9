#include "netaccel/servers/server_selection_state.h"

#include "core/appearance/translation_controller.h"
#include "core/platform/common_util.h"
#include "core/settings/app_setting.h"
#include "proxy/catalogue/country_util.h"
#include "proxy/catalogue/dynamic_residential_manager.h"
#include "proxy/catalogue/server_core_manager_catalogue.h"

#include <QDateTime>
#include <QDebug>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QTcpSocket>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>

#include <exception>

namespace quillon {

namespace {

const QString kPromoMaxKey = QStringLiteral("showKivoraPromoMax");
const QString kPromoCountKey = QStringLiteral("showKivoraPromo");
const QString kPromoLinkKey = QStringLiteral("kivoraAppLink");
const QString kRotatingPortKey = QStringLiteral("res_rotating_port");
const QString kLastTestKey = QStringLiteral("kLastLatencyTest");
const QString kLatencyKeyPrefix = QStringLiteral("ksrvms");
const QString kFirstVisitKey = QStringLiteral("firstSelectServer");

QString selectionFailureText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("Unknown error");
}

QCoro::Task<void> selectionDelay(std::chrono::milliseconds pause)
{
    co_await QCoro::sleepFor(pause);
}

ServerSelectionState::ListSource syncList(QList<ServerEntry> (*get)())
{
    return [get]() -> QCoro::Task<QList<ServerEntry>> { co_return get(); };
}

// A connection on a real socket; closing waits until the socket reports it closed.
class TcpLatencyConnection : public LatencyConnection {
public:
    explicit TcpLatencyConnection(std::unique_ptr<QTcpSocket> socket)
        : m_socket(std::move(socket))
    {
    }

    QCoro::Task<void> close() override
    {
        QTcpSocket *socket = m_socket.get();
        socket->disconnectFromHost();
        if (socket->state() != QAbstractSocket::UnconnectedState)
            co_await qCoro(socket, &QAbstractSocket::disconnected, std::chrono::milliseconds(3000));
        if (socket->state() != QAbstractSocket::UnconnectedState)
            socket->abort();
    }

private:
    std::unique_ptr<QTcpSocket> m_socket;
};

QCoro::Task<std::unique_ptr<LatencyConnection>> tcpConnect(QString host, quint16 port, std::chrono::milliseconds timeout)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->setProxy(QNetworkProxy::NoProxy);
    QElapsedTimer clock;
    clock.start();
    // The state goes through the host lookup and the connect; it falls back to unconnected on
    // any failure (lookup, refusal, unreachable).
    socket->connectToHost(host, port);
    while (socket->state() != QAbstractSocket::ConnectedState) {
        if (socket->state() == QAbstractSocket::UnconnectedState)
            throw std::runtime_error(socket->errorString().toStdString());
        const auto left = timeout - std::chrono::milliseconds(clock.elapsed());
        if (left <= std::chrono::milliseconds(0)
                || !co_await qCoro(socket.get(), &QAbstractSocket::stateChanged, left)) {
            socket->abort();
            throw std::runtime_error("Connection timed out");
        }
    }
    co_return std::make_unique<TcpLatencyConnection>(std::move(socket));
}

} // namespace

ServerSelectionState::Connector ServerSelectionState::tcpConnector()
{
    return tcpConnect;
}

ServerSelectionState::Deps ServerSelectionState::defaultDeps()
{
    Deps deps;
    deps.superServers = syncList(&ServerCoreManager::getSuperServers);
    deps.advancedServers = syncList(&ServerCoreManager::getAdvancedServers);
    deps.standardServers = syncList(&ServerCoreManager::getStandardServers);
    deps.kivoraServers = syncList(&ServerCoreManager::getKivoraServers);
    deps.dynamicResidentialServers = &ServerCoreManager::getDynamicResidentialServers;
    deps.mobileServers = &ServerCoreManager::getMobileServers;
    deps.staticResidentialServers = &ServerCoreManager::getStaticResidentialServers;
    deps.ipv6OnlyServers = &ServerCoreManager::getOnlyIPV6Servers;
    deps.serverDomain = [](QString suf, QString num) -> QCoro::Task<QString> {
        co_return co_await ServerCoreManager::getServerDomain(suf, num);
    };
    deps.connect = tcpConnector();
    deps.now = [] { return QDateTime::currentMSecsSinceEpoch(); };
    deps.stopwatch = [] {
        static QElapsedTimer clock = [] {
            QElapsedTimer t;
            t.start();
            return t;
        }();
        return clock.elapsed();
    };
    deps.delay = selectionDelay;
    deps.residentialById = [](QString id) { return DynamicResidentialManager::getById(id); };
    deps.deleteResidential = [](QString id) { DynamicResidentialManager::deleteById(id); };
    deps.deleteResidentialCountry = [](QString code) { DynamicResidentialManager::deleteByCountry(code); };
    deps.countryName = [](QString code, QString language) { return CountryUtil::getCountryName(code, language); };
    deps.openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    return deps;
}

ServerSelectionState::ServerSelectionState(NetAccelHooks::ServerResult onResult, std::optional<QString> selectedId,
                                           bool showKivoraTab, Deps deps, QObject *parent)
    : QObject(parent)
    , m_onResult(std::move(onResult))
    , m_showKivoraTab(showKivoraTab)
    , m_deps(std::move(deps))
    , m_selectedId(std::move(selectedId))
{
    const Deps defaults = defaultDeps();
    const auto fill = [](auto &field, const auto &fallback) {
        if (!field)
            field = fallback;
    };
    fill(m_deps.superServers, defaults.superServers);
    fill(m_deps.advancedServers, defaults.advancedServers);
    fill(m_deps.standardServers, defaults.standardServers);
    fill(m_deps.kivoraServers, defaults.kivoraServers);
    fill(m_deps.dynamicResidentialServers, defaults.dynamicResidentialServers);
    fill(m_deps.mobileServers, defaults.mobileServers);
    fill(m_deps.staticResidentialServers, defaults.staticResidentialServers);
    fill(m_deps.ipv6OnlyServers, defaults.ipv6OnlyServers);
    fill(m_deps.serverDomain, defaults.serverDomain);
    fill(m_deps.connect, defaults.connect);
    fill(m_deps.now, defaults.now);
    fill(m_deps.stopwatch, defaults.stopwatch);
    fill(m_deps.delay, defaults.delay);
    fill(m_deps.residentialById, defaults.residentialById);
    fill(m_deps.deleteResidential, defaults.deleteResidential);
    fill(m_deps.deleteResidentialCountry, defaults.deleteResidentialCountry);
    fill(m_deps.countryName, defaults.countryName);
    fill(m_deps.openUrl, defaults.openUrl);
    m_initialTab = initialTabFor(m_selectedId, m_showKivoraTab);
}

ServerSelectionState::~ServerSelectionState() = default;

void ServerSelectionState::setUi(Ui ui)
{
    m_ui = std::move(ui);
}

void ServerSelectionState::start()
{
    _loadServers();
}

int ServerSelectionState::initialTabFor(const std::optional<QString> &selectedId, bool showKivoraTab)
{
    if (!selectedId)
        return 1;
    bool ok = false;
    qint64 n = selectedId->toLongLong(&ok, 10);
    if (!ok)
        n = 0;
    if (n > 1000000)
        return showKivoraTab ? 2 : 1;
    if (n > 15000)
        return 0;
    return 1;
}

std::optional<int> ServerSelectionState::latency(const QString &id) const
{
    const auto it = m_latencies.constFind(id);
    if (it == m_latencies.constEnd())
        return std::nullopt;
    return *it;
}

bool ServerSelectionState::isSelected(const ServerEntry &server) const
{
    return m_selectedId && server.contains(QStringLiteral("id")) && server.text(QStringLiteral("id")) == *m_selectedId;
}

ServerSelectionState::LatencyLabel ServerSelectionState::latencyLabel(std::optional<int> value)
{
    if (!value)
        return {QStringLiteral("-"), LatencyTone::None, false, 45};
    if (*value < 0)
        return {trKey(QStringLiteral("serverselectionpage.Timeout")), LatencyTone::Poor, false, 80};
    const QString text = QString::number(*value) + QStringLiteral("ms");
    if (*value < 100)
        return {text, LatencyTone::Good, true, 80};
    if (*value < 300)
        return {text, LatencyTone::Fair, true, 80};
    return {text, LatencyTone::Poor, true, 80};
}

QString ServerSelectionState::countryFlag(const QString &code)
{
    if (code.size() < 2)
        return {};
    QString two = code.left(2).toUpper();
    if (two == QLatin1String("TW") || two == QLatin1String("HK") || two == QLatin1String("MO"))
        two = QStringLiteral("CN");
    else if (two == QLatin1String("UK"))
        two = QStringLiteral("GB");
    QString flag;
    for (const QChar c : std::as_const(two)) {
        const char32_t point = char32_t(c.unicode()) + 127397;
        flag += QString::fromUcs4(&point, 1);
    }
    return flag;
}

bool ServerSelectionState::isDeletable(const ServerEntry &server)
{
    const auto &json = server.json();
    const auto it = json.find("sort");
    return !(it != json.end() && it->is_number_integer() && it->get<qint64>() == 1);
}

QWidget *ServerSelectionState::hostWidget()
{
    return m_ui.host.data();
}

void ServerSelectionState::setSelectedId(const std::optional<QString> &id)
{
    m_selectedId = id;
    Q_EMIT selectionChanged();
}

void ServerSelectionState::showMessage(const QString &text, MessageKind kind)
{
    Q_EMIT message(text, kind);
}

void ServerSelectionState::reportResult(std::optional<ServerEntry> server, bool keepOpen)
{
    if (m_onResult)
        m_onResult(std::move(server), keepOpen);
}

QCoro::Task<void> ServerSelectionState::_loadServers()
{
    QPointer<ServerSelectionState> self(this);
    const Deps deps = m_deps;
    m_isLoading = true;
    Q_EMIT loadingChanged(true);

    // The promotion counts every load that finds a link; once it reached its maximum the
    // link is no longer read, so a newly opened page shows no box.
    const qint64 promoMax = AppSetting::getUserIntConfig(kPromoMaxKey, 12);
    const qint64 promoCount = AppSetting::getUserIntConfig(kPromoCountKey, 0);
    if (promoCount < promoMax) {
        m_kivoraAppLink = AppSetting::getUserStringConfig(kPromoLinkKey, QString());
        if (m_kivoraAppLink.size() >= 5)
            AppSetting::setUserIntConfig(kPromoCountKey, promoCount + 1);
    }

    std::exception_ptr failure;
    try {
        QList<ServerEntry> super = co_await deps.superServers();
        QList<ServerEntry> advanced = co_await deps.advancedServers();
        QList<ServerEntry> standard = co_await deps.standardServers();
        QList<ServerEntry> kivora = co_await deps.kivoraServers();
        QList<ServerEntry> dynamic = co_await deps.dynamicResidentialServers();
        QList<ServerEntry> mobile = co_await deps.mobileServers();
        QList<ServerEntry> staticResidential = co_await deps.staticResidentialServers();
        QList<ServerEntry> ipv6 = co_await deps.ipv6OnlyServers();
        const bool rotating = AppSetting::getUserBoolConfig(kRotatingPortKey, false);
        if (!self)
            co_return;
        m_superServers = std::move(super);
        m_advancedServers = std::move(advanced);
        m_standardServers = std::move(standard);
        m_kivoraServers = std::move(kivora);
        m_dynamicResidentialServers = std::move(dynamic);
        m_mobileServers = std::move(mobile);
        m_staticResidentialServers = std::move(staticResidential);
        m_ipv6OnlyServers = std::move(ipv6);
        m_rotatingPort = rotating;
        m_isLoading = false;
        Q_EMIT listsChanged();
        Q_EMIT rotatingPortChanged(rotating);
        Q_EMIT loadingChanged(false);
        _initLoadLatency();
        [](QPointer<ServerSelectionState> state, Deps d) -> QCoro::Task<void> {
            co_await d.delay(kFirstVisitDelay);
            if (state)
                co_await state->_checkFirstTimeAndShowNewFeature();
        }(self, deps);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        m_isLoading = false;
        Q_EMIT loadingChanged(false);
        showMessage(QStringLiteral("Load servers failed: ") + selectionFailureText(failure), MessageKind::Failure);
    }
    Q_EMIT loadFinished(!failure);
}

QCoro::Task<void> ServerSelectionState::_initLoadLatency()
{
    const qint64 now = m_deps.now();
    const qint64 last = AppSetting::getUserIntConfig(kLastTestKey, 0);
    if (now - last > kLatencyTestWindowMs) {
        co_await _testLatency();
        // Stored whether or not the page is still shown: the window counts from the start.
        AppSetting::setUserIntConfig(kLastTestKey, now);
        co_return;
    }
    for (const QList<ServerEntry> *list : {&m_superServers, &m_advancedServers, &m_standardServers}) {
        for (const ServerEntry &server : *list) {
            const QString id = server.text(QStringLiteral("id"));
            const QString key = kLatencyKeyPrefix + id;
            if (AppSetting::isConfigExist(key))
                m_latencies.insert(id, int(AppSetting::getUserIntConfig(key, 0)));
        }
    }
    Q_EMIT latenciesReset();
}

QCoro::Task<void> ServerSelectionState::_testLatency()
{
    if (m_isTesting)
        co_return;
    QPointer<ServerSelectionState> self(this);
    const Deps deps = m_deps;
    m_isTesting = true;
    m_latencies.clear();
    Q_EMIT testingChanged(true);
    Q_EMIT latenciesReset();

    const QList<ServerEntry> servers = m_superServers + m_advancedServers + m_standardServers;
    for (const ServerEntry &server : servers) {
        if (!self)
            break;
        if (!server.contains(QStringLiteral("suf")) || !server.contains(QStringLiteral("port"))
                || !server.contains(QStringLiteral("id")))
            continue;
        const QString id = server.text(QStringLiteral("id"));
        if (id.isEmpty())
            continue;
        bool numeric = false;
        int port = server.text(QStringLiteral("port")).toInt(&numeric, 10);
        if (!numeric)
            port = 80;

        std::unique_ptr<LatencyConnection> connection;
        qint64 elapsed = 0;
        try {
            const QString host = co_await deps.serverDomain(server.text(QStringLiteral("suf")),
                                                            server.text(QStringLiteral("num")));
            if (!host.isEmpty() && port > 0 && port <= 65535) {
                const qint64 started = deps.stopwatch();
                connection = co_await deps.connect(host, quint16(port), kConnectTimeout);
                elapsed = deps.stopwatch() - started;
            }
        } catch (const std::exception &e) {
            qDebug().noquote() << QStringLiteral("Latency test of server %1 failed: %2").arg(id, QString::fromUtf8(e.what()));
            connection.reset();
        }
        if (!connection) {
            // The figure of an earlier success stays stored; only the label shows the failure.
            if (self) {
                m_latencies.insert(id, -1);
                Q_EMIT latencyChanged(id);
            }
            continue;
        }
        if (self) {
            const int figure = int(elapsed / 3);
            m_latencies.insert(id, figure);
            AppSetting::setUserIntConfig(kLatencyKeyPrefix + id, figure);
            Q_EMIT latencyChanged(id);
        }
        co_await connection->close();
    }
    if (self) {
        m_isTesting = false;
        Q_EMIT testingChanged(false);
        Q_EMIT testFinished();
    }
}

void ServerSelectionState::selectServer(const ServerEntry &server)
{
    m_selectedId = server.text(QStringLiteral("id"));
    Q_EMIT selectionChanged();
    // Reported in any case, also when the page has gone meanwhile.
    [](NetAccelHooks::ServerResult onResult, ServerEntry copy,
       std::function<QCoro::Task<void>(std::chrono::milliseconds)> delay) -> QCoro::Task<void> {
        co_await delay(kResultDelay);
        if (onResult)
            onResult(std::move(copy), false);
    }(m_onResult, server, m_deps.delay);
}

QCoro::Task<void> ServerSelectionState::reloadDynamicResidential()
{
    QPointer<ServerSelectionState> self(this);
    const auto source = m_deps.dynamicResidentialServers;
    QList<ServerEntry> list;
    try {
        list = co_await source();
    } catch (const std::exception &e) {
        qWarning().noquote() << QStringLiteral("Reloading the dynamic residential servers failed: ")
                                        + QString::fromUtf8(e.what());
        co_return;
    }
    if (!self)
        co_return;
    m_dynamicResidentialServers = std::move(list);
    Q_EMIT listsChanged();
}

QCoro::Task<void> ServerSelectionState::_navigateToAllocationPage()
{
    QPointer<ServerSelectionState> self(this);
    auto allocate = m_ui.allocate;
    if (!allocate) {
        QPointer<QWidget> host = m_ui.host;
        allocate = [host]() -> QCoro::Task<bool> {
            if (!host)
                co_return false;
            co_return co_await showResidentialAllocationDialog(host.data());
        };
    }
    const bool saved = co_await allocate();
    if (self && saved)
        co_await self->reloadDynamicResidential();
}

QCoro::Task<void> ServerSelectionState::_deleteDynamicResidentialServer(QString id)
{
    QPointer<ServerSelectionState> self(this);
    const Deps deps = m_deps;
    const std::optional<ServerEntry> entry = deps.residentialById(id);
    if (!entry)
        co_return;
    const QString flag = entry->text(QStringLiteral("flag"));
    const QString language = AppSetting::getUserStringConfig(QStringLiteral("app_language"), QStringLiteral("en_US"))
                                     .startsWith(QLatin1String("zh"))
            ? QStringLiteral("zh")
            : QStringLiteral("en");
    const QString country = deps.countryName(flag, language);
    const auto ask = m_ui.askDelete;
    QString answer;
    if (ask)
        answer = co_await ask(country);
    if (!self)
        co_return;
    try {
        if (answer == QLatin1String("current"))
            deps.deleteResidential(id);
        else if (answer == QLatin1String("all_country"))
            deps.deleteResidentialCountry(flag);
        else
            co_return;
    } catch (const std::exception &e) {
        qWarning().noquote() << QStringLiteral("Deleting residential servers failed: ") + QString::fromUtf8(e.what());
        co_return;
    }
    co_await reloadDynamicResidential();
}

void ServerSelectionState::_toggleRotatingPort(bool value)
{
    AppSetting::setUserBoolConfig(kRotatingPortKey, value);
    m_rotatingPort = value;
    Q_EMIT rotatingPortChanged(value);
}

void ServerSelectionState::_openKivoraPromoLink()
{
    // The link is a remote setting: only a web address goes to the browser.
    const QUrl url(m_kivoraAppLink, QUrl::StrictMode);
    bool opened = false;
    if (CommonUtil::isWebAddress(url)) {
        try {
            opened = m_deps.openUrl(url);
        } catch (const std::exception &) {
            opened = false;
        }
    }
    if (!opened)
        showMessage(trKey(QStringLiteral("common.status.error")) + QStringLiteral(": Open link failed."), MessageKind::Failure);
}

void ServerSelectionState::_openKivora5Website()
{
    const QUrl url(AppSetting::getUserStringConfig(kWebsiteUrlKey, kDefaultWebsiteUrl), QUrl::StrictMode);
    try {
        if (!CommonUtil::isWebAddress(url) || !m_deps.openUrl(url))
            showMessage(QStringLiteral("Cannot open website"), MessageKind::Failure);
    } catch (const std::exception &e) {
        showMessage(QStringLiteral("Failed to open website: ") + QString::fromUtf8(e.what()), MessageKind::Failure);
    }
}

QCoro::Task<void> ServerSelectionState::_checkFirstTimeAndShowNewFeature()
{
    if (AppSetting::getUserIntConfig(kFirstVisitKey, 0) != 0)
        co_return;
    QPointer<ServerSelectionState> self(this);
    const auto delay = m_deps.delay;
    AppSetting::setUserIntConfig(kFirstVisitKey, 1);
    co_await delay(kFirstVisitDelay);
    if (!self)
        co_return;
    if (const auto show = m_ui.showFeatureDialog)
        co_await show();
    if (!self)
        co_return;
    co_await delay(kAfterDialogDelay);
    if (!self)
        co_return;
    const auto move = self->m_ui.moveToTab;
    if (!move || !move(0))
        qDebug() << "TabController is null";
}

} // namespace quillon
