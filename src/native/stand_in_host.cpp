#include "native/stand_in_host.h"

#include "core/platform/common_util.h"
#include "core/platform/private_folder.h"
#include "native/relay/relay_proxy_server.h"
#include "native/sm4_cipher.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QSaveFile>
#include <QPointer>
#include <QTcpServer>
#include <QUuid>

#include <stdexcept>

namespace quillon {

namespace {

const QString kSuccess = QStringLiteral("success");
const QString kError = QStringLiteral("error");

QVariantMap failure(const QString &code)
{
    return {{kSuccess, false}, {kError, code}};
}

bool isInteger(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

std::optional<quint16> portOf(const QVariant &value)
{
    if (!isInteger(value))
        return std::nullopt;
    const qint64 port = value.toLongLong();
    if (port < 1 || port > 65535)
        return std::nullopt;
    return quint16(port);
}

std::optional<QString> textOf(const QVariant &value)
{
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

QByteArray readWholeFile(const QString &path)
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return file.readAll();
}

bool portIsTaken(const QHostAddress &address, quint16 port)
{
    QTcpServer probe;
    if (probe.listen(address, port)) {
        probe.close();
        return false;
    }
    return probe.serverError() == QAbstractSocket::AddressInUseError;
}

} // namespace

StandInHost::StandInHost(QObject *parent) : StandInHost(Options{}, parent) {}

StandInHost::StandInHost(Options options, QObject *parent) : QObject(parent), m_options(std::move(options))
{
    ShareServerHost::Options shares;
    shares.dlnaProgram = m_options.dlnaProgram;
    shares.webdavProgram = m_options.webdavProgram;
    shares.sandboxProgram = m_options.sandboxProgram;
    shares.startLimit = m_options.shareServerStartLimit;
    m_shares = std::make_unique<ShareServerHost>(shares, [this] { return dataDir(); });
    m_monotonic.start();
    // Samples of the relayed byte totals, so a query can tell what moved in the last second
    // however irregularly it is polled.
    m_sampler.setInterval(250);
    connect(&m_sampler, &QTimer::timeout, this, &StandInHost::takeSample);
}

StandInHost::~StandInHost()
{
    closeRelays();
}

StandInHost &StandInHost::instance()
{
    static StandInHost host;
    return host;
}

QString StandInHost::dataDir() const
{
    if (!m_options.dataDir.isEmpty())
        return m_options.dataDir;
    // The sharing servers' configurations and the legacy account live here.
    const QString folder = CommonUtil::getMydataDirectory() + QStringLiteral("/native_host");
    private_folder::make(folder);
    return folder;
}

qint64 StandInHost::now() const
{
    return m_options.clock ? m_options.clock() : m_monotonic.elapsed();
}

QCoro::Task<ChannelReply> StandInHost::handleCall(QString method, ChannelMap args)
{
    // Every method answers at once; the channel already delivers the call asynchronously.
    if (method == QLatin1String("startProxy"))
        co_return ChannelReply::value(startProxy(args));
    if (method == QLatin1String("stopProxy"))
        co_return ChannelReply::value(stopProxy());
    if (method == QLatin1String("checkResetProxyConfig")) {
        stopProxy();
        co_return ChannelReply::value(true);
    }
    if (method == QLatin1String("getProxyStats"))
        co_return ChannelReply::value(proxyStats());
    if (method == QLatin1String("getNetworkStats"))
        co_return ChannelReply::value(networkStats());
    if (method == QLatin1String("getDNSList"))
        co_return ChannelReply::value(dnsList());
    if (method == QLatin1String("sm4Encrypt"))
        co_return ChannelReply::value(sm4Encrypt(args));
    if (method == QLatin1String("getOldUserStatus"))
        co_return ChannelReply::value(oldUserStatus());
    if (method == QLatin1String("updateOldUser"))
        co_return ChannelReply::value(updateOldUser());
    using Share = ShareServerHost::Kind;
    if (method == QLatin1String("startDLNAServer"))
        co_return ChannelReply::value(co_await m_shares->start(Share::Dlna, args.toVariantMap()));
    if (method == QLatin1String("startWebdavServer"))
        co_return ChannelReply::value(co_await m_shares->start(Share::Webdav, args.toVariantMap()));
    if (method == QLatin1String("stopDLNAServer"))
        co_return ChannelReply::value(co_await m_shares->stop(Share::Dlna));
    if (method == QLatin1String("stopWebdavServer"))
        co_return ChannelReply::value(co_await m_shares->stop(Share::Webdav));
    if (method == QLatin1String("getDLNAServerStatus"))
        co_return ChannelReply::value(co_await m_shares->status(Share::Dlna));
    if (method == QLatin1String("getWebdavServerStatus"))
        co_return ChannelReply::value(co_await m_shares->status(Share::Webdav));
    if (method == QLatin1String("hideDockIcon") || method == QLatin1String("showDockIcon")) {
        m_dockIconHidden = method == QLatin1String("hideDockIcon");
        co_return ChannelReply::value(true);
    }
    throw ChannelFailure("the native host does not implement " + method.toStdString());
}

QVariantMap StandInHost::readConfigText(const QByteArray &fileText, const QString &key)
{
    const QByteArray trimmed = fileText.trimmed();
    QByteArray json;
    if (trimmed.startsWith('{'))
        json = trimmed;
    else
        json = sm4::decryptFromHex(QString::fromLatin1(trimmed), key).toUtf8();
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw std::runtime_error("configuration is not a JSON object");
    return doc.object().toVariantMap();
}

QVariantMap StandInHost::startProxy(const ChannelMap &args)
{
    const auto configPath = textOf(args.value(QStringLiteral("appConfigPath")));
    const auto listenHost = textOf(args.value(QStringLiteral("listenHost")));
    const auto socks = portOf(args.value(QStringLiteral("socksPort")));
    const auto http = portOf(args.value(QStringLiteral("httpPort")));
    const auto key = textOf(args.value(QStringLiteral("macID")));
    const QHostAddress address(listenHost.value_or(QString()));
    if (!configPath || configPath->isEmpty() || !listenHost || address.isNull() || !socks || !http
        || *socks == *http || !key) {
        qDebug() << "[StandInHost] start refused: missing or malformed arguments";
        return failure(kInvalidArguments);
    }
    if (!address.isLoopback())
        return failure(kListenHostNotLoopback);

    QVariantMap start;
    try {
        start = readConfigText(readWholeFile(*configPath), *key);
    } catch (const std::exception &e) {
        qDebug() << "[StandInHost] start configuration unusable:" << e.what();
        return failure(QFileInfo::exists(*configPath) ? kConfigInvalid : kConfigNotFound);
    }
    const auto tunPath = textOf(start.value(QStringLiteral("tunCfgPath")));
    const auto proxyPath = textOf(start.value(QStringLiteral("ssrCfgPath")));
    const auto listenPort = portOf(start.value(QStringLiteral("listenPort")));
    const bool wellFormed = tunPath && proxyPath && listenPort
                            && start.value(QStringLiteral("canBackRunning")).typeId() == QMetaType::Bool
                            && textOf(start.value(QStringLiteral("userId")))
                            && portOf(start.value(QStringLiteral("httpValidPort")))
                            && textOf(start.value(QStringLiteral("sessionToken")));
    if (!wellFormed || *listenPort != *socks) {
        qDebug() << "[StandInHost] start configuration lacks keys or names another port";
        return failure(kConfigInvalid);
    }
    try {
        const QVariantMap proxy = readConfigText(readWholeFile(*proxyPath), *key);
        // The core is told where to listen twice; both must say the same.
        if (portOf(proxy.value(QStringLiteral("socksPort"))) != socks)
            throw std::runtime_error("proxy configuration names another SOCKS port");
        if (portOf(proxy.value(QStringLiteral("httpPort"))) != http)
            throw std::runtime_error("proxy configuration names another HTTP port");
        if (textOf(proxy.value(QStringLiteral("listenHost"))) != listenHost)
            throw std::runtime_error("proxy configuration names another listening address");
        const QVariant httpCfg = proxy.value(QStringLiteral("httpCfgPath"));
        if (httpCfg.isValid() && !QFileInfo(httpCfg.toString()).isFile())
            throw std::runtime_error("HTTP filter configuration is missing");
    } catch (const std::exception &e) {
        qDebug() << "[StandInHost] proxy configuration unusable:" << e.what();
        return failure(kProxyConfigInvalid);
    }
    try {
        readConfigText(readWholeFile(*tunPath), *key);
    } catch (const std::exception &e) {
        qDebug() << "[StandInHost] TUN configuration unusable:" << e.what();
        return failure(kTunConfigInvalid);
    }

    closeRelays();
    if (const auto error = openRelays(address, *socks, *http))
        return failure(*error);
    qDebug().noquote() << "[StandInHost] proxy listening on" << address.toString() << "SOCKS5" << *socks
                       << "HTTP" << *http;
    Q_EMIT proxyStarted();
    return {{kSuccess, true}};
}

std::optional<QString> StandInHost::openRelays(const QHostAddress &address, quint16 socksPort,
                                               quint16 httpPort)
{
    auto makeRelay = [this](RelayProxyServer::Modes modes) {
        auto relay = std::make_unique<RelayProxyServer>(modes);
        for (auto it = m_hostMap.cbegin(); it != m_hostMap.cend(); ++it)
            relay->mapHost(it.key(), it.value());
        if (m_bufferLimit > 0)
            relay->setBufferLimit(m_bufferLimit);
        return relay;
    };
    auto socks = makeRelay(RelayProxyServer::Socks5Mode);
    auto http = makeRelay(RelayProxyServer::HttpMode);
    const std::pair<RelayProxyServer *, quint16> binds[] = {{socks.get(), socksPort}, {http.get(), httpPort}};
    for (const auto &[relay, port] : binds) {
        if (!relay->listen(address, port)) {
            const QString reason = relay->errorString();
            socks->close();
            http->close();
            qDebug().noquote() << "[StandInHost] cannot listen on port" << port << ":" << reason;
            return portIsTaken(address, port) ? kPortInUse : kListenFailed;
        }
    }
    m_socks = std::move(socks);
    m_http = std::move(http);
    m_listenAddress = address;
    m_samples = {Sample{now(), 0, 0}};
    m_sampler.start();
    return std::nullopt;
}

void StandInHost::closeRelays()
{
    m_sampler.stop();
    m_samples.clear();
    const bool wasRunning = isProxyRunning();
    if (m_socks)
        m_socks->close();
    if (m_http)
        m_http->close();
    m_socks.reset();
    m_http.reset();
    m_listenAddress = QHostAddress();
    if (wasRunning)
        Q_EMIT proxyStopped();
}

bool StandInHost::stopProxy()
{
    closeRelays();
    return true;
}

std::optional<QString> StandInHost::proxyStartProblem(const QHostAddress &address, quint16 socksPort,
                                                     quint16 httpPort)
{
    if (isProxyRunning())
        return std::nullopt;
    if (socksPort == 0 || httpPort == 0 || socksPort == httpPort)
        return kInvalidArguments;
    if (!address.isLoopback())
        return kListenHostNotLoopback;
    for (const quint16 port : {socksPort, httpPort}) {
        RelayProxyServer relay(RelayProxyServer::Socks5Mode);
        if (!relay.listen(address, port)) {
            qDebug().noquote() << "[StandInHost] the proxy could not listen on port" << port << ":" << relay.errorString();
            return portIsTaken(address, port) ? kPortInUse : kListenFailed;
        }
        relay.close();
    }
    return std::nullopt;
}

bool StandInHost::isProxyRunning() const
{
    return m_socks && m_socks->isListening() && m_http && m_http->isListening();
}

quint16 StandInHost::socksPort() const
{
    return m_socks ? m_socks->port() : 0;
}

quint16 StandInHost::httpPort() const
{
    return m_http ? m_http->port() : 0;
}

void StandInHost::mapHost(const QString &host, const QHostAddress &address)
{
    m_hostMap.insert(host, address);
    if (m_socks)
        m_socks->mapHost(host, address);
    if (m_http)
        m_http->mapHost(host, address);
}

QVariantMap StandInHost::proxyStats() const
{
    if (!isProxyRunning())
        return {{kSuccess, false}};
    const Sample totals = currentTotals();
    return {{kSuccess, true},
            {QStringLiteral("listenHost"), m_listenAddress.toString()},
            {QStringLiteral("socksPort"), int(socksPort())},
            {QStringLiteral("httpPort"), int(httpPort())},
            {QStringLiteral("connections"), m_socks->activeConnections() + m_http->activeConnections()},
            {QStringLiteral("uploadBytes"), totals.up},
            {QStringLiteral("downloadBytes"), totals.down}};
}

StandInHost::Sample StandInHost::currentTotals() const
{
    Sample sample{now(), 0, 0};
    for (const RelayProxyServer *relay : {m_socks.get(), m_http.get()}) {
        if (relay) {
            sample.up += relay->bytesUp();
            sample.down += relay->bytesDown();
        }
    }
    return sample;
}

void StandInHost::takeSample()
{
    const Sample sample = currentTotals();
    m_samples.append(sample);
    // Keep the newest sample that is at least a second old and everything after it.
    qsizetype keepFrom = 0;
    for (qsizetype i = 0; i < m_samples.size(); ++i)
        if (m_samples[i].at <= sample.at - 1000)
            keepFrom = i;
    m_samples.remove(0, keepFrom);
}

QVariantMap StandInHost::networkStats()
{
    if (!isProxyRunning())
        return {{kSuccess, false}};
    const Sample totals = currentTotals();
    // The byte totals a second ago: the newest sample at least that old, else the totals at
    // the start (zero), so the figures cover at most the last second.
    Sample base{totals.at, 0, 0};
    for (const Sample &sample : std::as_const(m_samples))
        if (sample.at <= totals.at - 1000)
            base = sample;
    takeSample();
    return {{kSuccess, true},
            {QStringLiteral("uploadSpeed"), totals.up - base.up},
            {QStringLiteral("downloadSpeed"), totals.down - base.down}};
}

QVariantMap StandInHost::dnsList() const
{
    QFile file(m_options.resolvConfPath);
    if (!file.open(QIODevice::ReadOnly))
        return {{kSuccess, false}, {kError, QStringLiteral("dns_unavailable")}, {QStringLiteral("dnsEntries"), QString()}};
    QStringList servers;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (QByteArray line : lines) {
        for (const char mark : {'#', ';'}) {
            const qsizetype comment = line.indexOf(mark);
            if (comment >= 0)
                line.truncate(comment);
        }
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() >= 2 && words[0] == "nameserver") {
            const QHostAddress address(QString::fromLatin1(words[1]));
            if (!address.isNull() && !servers.contains(address.toString()))
                servers.append(address.toString());
        }
    }
    return {{kSuccess, true}, {QStringLiteral("dnsEntries"), servers.join(QLatin1Char('\n'))}};
}

QVariantMap StandInHost::sm4Encrypt(const ChannelMap &args) const
{
    const auto plain = textOf(args.value(QStringLiteral("plainText")));
    const auto password = textOf(args.value(QStringLiteral("password")));
    if (!plain || !password)
        return failure(kInvalidArguments);
    try {
        return {{kSuccess, true}, {QStringLiteral("cipherHex"), sm4::encryptToHex(*plain, *password)}};
    } catch (const std::exception &e) {
        qDebug() << "[StandInHost] SM4 encryption failed:" << e.what();
        return failure(QStringLiteral("encryption_failed"));
    }
}

qint64 StandInHost::dlnaProcessId() const
{
    return m_shares->serverProcessId(ShareServerHost::Kind::Dlna);
}

qint64 StandInHost::webdavProcessId() const
{
    return m_shares->serverProcessId(ShareServerHost::Kind::Webdav);
}

QCoro::Task<void> StandInHost::stopShareServers()
{
    return m_shares->stopAll();
}

QVariantMap StandInHost::oldUserStatus() const
{
    QFile file(dataDir() + QLatin1Char('/') + kLegacyAccountFile);
    if (!file.open(QIODevice::ReadOnly))
        return {{kSuccess, false}};
    const QJsonObject account = QJsonDocument::fromJson(file.readAll()).object();
    const QString email = account.value(QStringLiteral("email")).toString();
    const QString token = account.value(QStringLiteral("toke")).toString();
    if (account.value(QStringLiteral("migrated")).toBool() || email.isEmpty())
        return {{kSuccess, false}};
    return {{kSuccess, true}, {QStringLiteral("email"), email}, {QStringLiteral("toke"), token}};
}

QVariantMap StandInHost::updateOldUser()
{
    const QVariantMap status = oldUserStatus();
    if (!status.value(kSuccess).toBool())
        return {{kSuccess, false}};
    // The account now lives in the application; the host keeps only the fact of the move.
    QSaveFile file(dataDir() + QLatin1Char('/') + kLegacyAccountFile);
    QJsonObject migrated{{QStringLiteral("email"), status.value(QStringLiteral("email")).toString()},
                         {QStringLiteral("migrated"), true}};
    if (!file.open(QIODevice::WriteOnly)
        || file.write(QJsonDocument(migrated).toJson(QJsonDocument::Compact)) < 0 || !file.commit()) {
        qDebug() << "[StandInHost] cannot record the legacy account as migrated";
        return {{kSuccess, false}};
    }
    QFile::setPermissions(file.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return {{kSuccess, true}};
}

} // namespace quillon
