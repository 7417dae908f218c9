#include "proxy/catalogue/server_core_manager_catalogue.h"
#include "proxy/config/server_core_manager_http.h"

#include "core/platform/common_util.h"
#include "core/platform/zip_archive.h"
#include "core/settings/app_setting.h"
#include "proxy/net/http_server_service.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSaveFile>
#include <QUrl>

#include <memory>
#include <stdexcept>

// Resources of a static library are only linked in when something refers to them.
static void initProxyRuleAssets()
{
    Q_INIT_RESOURCE(proxy_rule_assets);
}

namespace quillon {

namespace {

const QString kRuleSetSeparator = QStringLiteral("#*#");
const QString kForwardHeader = QStringLiteral("{+forward-rule}");
const QStringList kRuleDatabases = {
    QStringLiteral("geoip.dat"),
    QStringLiteral("sr_direct_list.module"),
    QStringLiteral("sr_proxy_list.module"),
    QStringLiteral("sr_reject_list.module"),
};

// Defaults of the services whose domains always go through the proxy, so that the address
// checks see the exit address.
const QString kDefaultIpEchoUrl = QStringLiteral("https://api.ipify.org");
const QString kFurtherIpCheckDomain = QStringLiteral("ipinfo.io");
const QString kDefaultSdkDomain = QStringLiteral("vantrel.net");

QMutex g_archiveMutex;
QString g_archivePath;

QString dataDir()
{
    return CommonUtil::getMydataDirectory();
}

QString joinPath(const QString &dir, const QString &name)
{
    return QDir(dir).filePath(name);
}

void writeTextAtomically(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()).toStdString());
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()).toStdString());
}

bool writeBytesAtomically(const QString &path, const QByteArray &bytes, QString *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        *error = path + QStringLiteral(": ") + file.errorString();
        return false;
    }
    return true;
}

QString hostOf(const QString &url, const QString &fallbackUrl)
{
    const QString host = QUrl(url.trimmed()).host();
    return host.isEmpty() ? QUrl(fallbackUrl).host() : host;
}

QStringList enabledRuleSetNames()
{
    const QString joined = AppSetting::getUserStringConfig(QStringLiteral("kenablerules"), QString());
    QStringList names = joined.split(kRuleSetSeparator);
    for (QString &name : names)
        name = name.trimmed();
    return names;
}

// Resolves an archive entry below `root`; empty when the entry would land outside it.
QString entryTarget(const QDir &root, const QString &entryName)
{
    QString name = entryName;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (name.isEmpty() || name.contains(QChar(0)) || name.startsWith(QLatin1Char('/'))
        || QDir::isAbsolutePath(name))
        return {};
    const QStringList parts = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        if (part == QLatin1String(".."))
            return {};
    }
    const QString target = QDir::cleanPath(root.absoluteFilePath(parts.join(QLatin1Char('/'))));
    const QString rootPath = QDir::cleanPath(root.absolutePath());
    if (target != rootPath && !target.startsWith(rootPath + QLatin1Char('/')))
        return {};
    return target;
}

// Unpacks every entry of the archive below `root`, in archive order.
bool unpackArchive(const QByteArray &archive, const QString &root, QString *error)
{
    const ZipModule *zips = zipModule(error);
    if (!zips)
        return false;
    const std::unique_ptr<ZipReader> archiveReader = zips->reader(archive);
    ZipReader &zip = *archiveReader;
    if (!zip.open()) {
        *error = QStringLiteral("not a ZIP archive (code %1)").arg(zip.zipError());
        return false;
    }
    const QDir rootDir(root);
    bool ok = true;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        const QString name = zip.currentFileName();
        const QString target = entryTarget(rootDir, name);
        if (target.isEmpty()) {
            qDebug().noquote() << "[checkHttpRuleDataAndUnzip] Error: refused entry outside the data folder:" << name;
            ok = false;
            continue;
        }
        if (name.endsWith(QLatin1Char('/')) || name.endsWith(QLatin1Char('\\'))) {
            if (!QDir().mkpath(target)) {
                *error = QStringLiteral("cannot create folder ") + target;
                return false;
            }
            continue;
        }
        if (!QDir().mkpath(QFileInfo(target).absolutePath())) {
            *error = QStringLiteral("cannot create folder ") + QFileInfo(target).absolutePath();
            return false;
        }
        QByteArray bytes;
        const ZipReader::EntryRead read = zip.readCurrentFile(&bytes);
        if (read == ZipReader::EntryRead::CannotOpen) {
            *error = QStringLiteral("cannot read entry ") + name;
            return false;
        }
        if (read == ZipReader::EntryRead::Damaged) {
            *error = QStringLiteral("damaged entry ") + name;
            return false;
        }
        if (!writeBytesAtomically(target, bytes, error))
            return false;
        qDebug().noquote() << QStringLiteral("[checkHttpRuleDataAndUnzip] Extracted %1 (%2 bytes)")
                                  .arg(name)
                                  .arg(bytes.size());
    }
    if (zip.zipError() != 0) {
        *error = QStringLiteral("damaged archive (code %1)").arg(zip.zipError());
        return false;
    }
    if (!ok)
        *error = QStringLiteral("the archive holds entries outside the data folder");
    return ok;
}

// Copies the built-in template folder `resourceDir` to `targetDir`, rewriting only files
// whose content differs.
void syncTemplates(const QString &resourceDir, const QString &targetDir)
{
    QDirIterator it(resourceDir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString relative = QDir(resourceDir).relativeFilePath(source);
        const QString target = joinPath(targetDir, relative);
        QFile in(source);
        if (!in.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = in.readAll();
        QFile existing(target);
        if (existing.open(QIODevice::ReadOnly) && existing.readAll() == bytes)
            continue;
        existing.close();
        QDir().mkpath(QFileInfo(target).absolutePath());
        QString error;
        if (!writeBytesAtomically(target, bytes, &error))
            qDebug().noquote() << "[getHttpTemplateDir] cannot write template:" << error;
    }
}

} // namespace

QString ServerCoreManager::defaultRuleDataArchivePath()
{
    return QStringLiteral(":/assets/res/defdb.zip");
}

void ServerCoreManager::setRuleDataArchivePath(const QString &path)
{
    QMutexLocker lock(&g_archiveMutex);
    g_archivePath = path;
}

bool ServerCoreManager::isSafeRuleSetName(const QString &name)
{
    return !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
           && !name.contains(QLatin1String("..")) && !name.contains(QChar(0));
}

QString ServerCoreManager::getHttpTemplateDir()
{
    const QString folder = isChineseUser() ? QStringLiteral("templatecn") : QStringLiteral("template");
    const QString bundled = QDir(CommonUtil::getResourcePathDir())
                                .filePath(QStringLiteral("LocalAgent.bundle/") + folder);
    if (QFileInfo(bundled).isDir())
        return bundled;
    initProxyRuleAssets();
    const QString target = joinPath(dataDir(), QStringLiteral("LocalAgent.bundle/") + folder);
    syncTemplates(QStringLiteral(":/LocalAgent.bundle/") + folder, target);
    return target;
}

QString ServerCoreManager::buildAllHttpConfig(const CoreListenSettings &listen)
{
    const QString listenHost = listen.listenHost;
    const qint64 httpPort = listen.httpPort;
    const bool globalMode = AppSetting::getUserBoolConfig(QStringLiteral("globalModev3"), false);

    const QString actionFile = buildUserActionToFile();
    const QString templateDir = getHttpTemplateDir();
    const QString data = dataDir();
    const QString geoip = checkHttpRuleDataAndUnzip();
    qDebug().noquote() << "[buildAllHttpConfig] rule databases:" << geoip;
    const QString tempDir = CommonUtil::getTempFilePathDir();
    const bool useProxyList = AppSetting::getUserBoolConfig(QStringLiteral("default"), true);
    const bool useBlockList = AppSetting::getUserBoolConfig(QStringLiteral("blockads"), true);
    const bool useDirectList = AppSetting::getUserBoolConfig(QStringLiteral("directcn"), true);

    QString text;
    auto line = [&text](const QString &directive, const QString &value) {
        text += directive + QLatin1Char(' ') + value + QLatin1Char('\n');
    };
    line(QStringLiteral("buffer-limit"), QStringLiteral("524288"));
    line(QStringLiteral("keep-alive-timeout"), QStringLiteral("600"));
    line(QStringLiteral("enable-proxy-authentication-forwarding"), QStringLiteral("0"));
    line(QStringLiteral("tolerate-pipelining"), QStringLiteral("1"));
    line(QStringLiteral("enforce-blocks"), QStringLiteral("0"));
    line(QStringLiteral("split-large-forms"), QStringLiteral("0"));
    line(QStringLiteral("listen-address"), CoreListenSettings::hostPort(listenHost, httpPort));
    line(QStringLiteral("allow-cgi-request-crunching"), QStringLiteral("0"));
    line(QStringLiteral("enable-edit-actions"), QStringLiteral("0"));
    line(QStringLiteral("enable-remote-toggle"), QStringLiteral("0"));
    line(QStringLiteral("debug"), QStringLiteral("0"));
    line(QStringLiteral("log-messages"), QStringLiteral("0"));
    line(QStringLiteral("accept-intercepted-requests"), QStringLiteral("0"));
    line(QStringLiteral("enable-remote-http-toggle"), QStringLiteral("0"));
    line(QStringLiteral("socket-timeout"), QStringLiteral("1200"));
    line(QStringLiteral("toggle"), QStringLiteral("1"));
    line(QStringLiteral("global-mode"), globalMode ? QStringLiteral("1") : QStringLiteral("0"));
    line(QStringLiteral("confdir"), data);
    line(QStringLiteral("templdir"), templateDir);
    line(QStringLiteral("mmdbpath"), geoip);
    line(QStringLiteral("logdir"), tempDir);
    const QString defdb = joinPath(data, QStringLiteral("defdb"));
    if (!globalMode && useProxyList)
        line(QStringLiteral("actionsfile"), joinPath(defdb, QStringLiteral("sr_proxy_list.module")));
    if (useBlockList)
        line(QStringLiteral("actionsfile"), joinPath(defdb, QStringLiteral("sr_reject_list.module")));
    if (!globalMode && useDirectList)
        line(QStringLiteral("actionsfile"), joinPath(defdb, QStringLiteral("sr_direct_list.module")));
    line(QStringLiteral("actionsfile"), actionFile);

    const QString path = joinPath(data, QStringLiteral("http_%1.conf").arg(httpPort));
    writeTextAtomically(path, text.toUtf8());
    return path;
}

QString ServerCoreManager::checkHttpRuleDataAndUnzip()
{
    try {
        const QString data = dataDir();
        const QString defdb = joinPath(data, QStringLiteral("defdb"));
        const QString geoip = joinPath(defdb, QStringLiteral("geoip.dat"));
        bool allPresent = true;
        for (const QString &name : kRuleDatabases)
            allPresent = allPresent && QFileInfo::exists(joinPath(defdb, name));
        if (allPresent) {
            qDebug().noquote() << "[checkHttpRuleDataAndUnzip] Files already exist";
            return geoip;
        }

        QString archivePath;
        {
            QMutexLocker lock(&g_archiveMutex);
            archivePath = g_archivePath.isEmpty() ? defaultRuleDataArchivePath() : g_archivePath;
        }
        initProxyRuleAssets();
        QFile asset(archivePath);
        if (!asset.open(QIODevice::ReadOnly))
            throw std::runtime_error(QStringLiteral("cannot open %1: %2").arg(archivePath, asset.errorString()).toStdString());
        const QByteArray archive = asset.readAll();
        if (!QDir().mkpath(data))
            throw std::runtime_error(QStringLiteral("cannot create %1").arg(data).toStdString());
        qDebug().noquote() << "[checkHttpRuleDataAndUnzip] Extracting defdb.zip...";
        QString error;
        if (!unpackArchive(archive, data, &error))
            throw std::runtime_error(error.toStdString());
        if (!QFileInfo::exists(geoip))
            throw std::runtime_error("the archive holds no defdb/geoip.dat");
        return geoip;
    } catch (const std::exception &e) {
        qDebug().noquote() << "[checkHttpRuleDataAndUnzip] Error: " + QString::fromStdString(e.what());
        return {};
    }
}

QString ServerCoreManager::buildUserActionToFile()
{
    const QString data = dataDir();
    const QString path = joinPath(data, QStringLiteral("Default.acl"));
    if (AppSetting::getUserBoolConfig(QStringLiteral("globalModev3"), false)) {
        writeTextAtomically(path, buildGlobalAction().toUtf8());
        return path;
    }

    QDir().mkpath(joinPath(data, QStringLiteral("rules")));
    QString text;
    for (const QString &name : enabledRuleSetNames()) {
        // The list can come from the remote configuration: a name must not reach outside
        // the rules folder.
        if (!isSafeRuleSetName(name)) {
            qDebug().noquote() << "[buildUserActionToFile] skipped rule set with an unsafe name:" << name;
            continue;
        }
        text += getUserActionFromFileName(name) + QLatin1Char('\n');
    }
    if (!text.startsWith(kForwardHeader))
        text.prepend(kForwardHeader + QLatin1Char('\n'));
    text += getFinalRule();
    writeTextAtomically(path, text.toUtf8());
    return path;
}

QString ServerCoreManager::getUserActionFromFileName(const QString &name)
{
    return getUserActionFromFile(joinPath(joinPath(dataDir(), QStringLiteral("rules")), name + QStringLiteral(".txt")));
}

QString ServerCoreManager::getUserActionFromFile(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return QStringLiteral("\n");
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()).toStdString());
    return QString::fromUtf8(file.readAll());
}

QString ServerCoreManager::getFinalRule()
{
    const QStringList domains = {
        hostOf(AppSetting::getUserStringConfig(QStringLiteral("getipurldefault"), CommonUtil::kDefaultGeoIpUrl),
               CommonUtil::kDefaultGeoIpUrl),
        hostOf(AppSetting::getUserStringConfig(QStringLiteral("getipurlsimple"), kDefaultIpEchoUrl), kDefaultIpEchoUrl),
        hostOf(AppSetting::getUserStringConfig(CommonUtil::kSpeedTestUrlKey, CommonUtil::kDefaultSpeedTestUrl),
               CommonUtil::kDefaultSpeedTestUrl),
        kFurtherIpCheckDomain,
    };
    QString text = QStringLiteral("\n");
    for (const QString &domain : domains)
        text += QStringLiteral("DOMAIN-SUFFIX,") + domain + QStringLiteral(",PROXY\n");
    text += QLatin1Char('\n');
    text += AppSetting::getUserBoolConfig(QStringLiteral("proxyfinal"), false)
                ? QStringLiteral("DOMAIN-SUFFIX,*,PROXY\n")
                : QStringLiteral("DOMAIN-SUFFIX,*,DIRECT\n");
    return text;
}

QString ServerCoreManager::buildGlobalAction()
{
    QStringList lines = {
        kForwardHeader,
        QStringLiteral("DOMAIN-SUFFIX,127.*.*.*,DIRECT"),
        QStringLiteral("DOMAIN-SUFFIX,10.*.*.*,DIRECT"),
    };
    for (int second = 16; second <= 31; ++second)
        lines << QStringLiteral("DOMAIN-SUFFIX,172.%1.*.*,DIRECT").arg(second);
    lines << QStringLiteral("DOMAIN-SUFFIX,192.168.*.*,DIRECT") << QStringLiteral("IP-CIDR,10.0.0.0/8,DIRECT")
          << QStringLiteral("IP-CIDR,172.16.0.0/12,DIRECT") << QStringLiteral("IP-CIDR,192.168.0.0/16,DIRECT")
          << QStringLiteral("IP-CIDR,127.0.0.0/8,DIRECT") << QStringLiteral("IP-CIDR,10.0.0.0/7,DIRECT")
          << QStringLiteral("IP-CIDR,172.16.0.0/14,DIRECT") << QStringLiteral("IP-CIDR,192.168.0.0/21,DIRECT")
          << QStringLiteral("DOMAIN-SUFFIX,")
                 + AppSetting::getUserStringConfig(QStringLiteral("defSDKDomain"), kDefaultSdkDomain)
                 + QStringLiteral(",DIRECT")
          << QStringLiteral("DOMAIN-SUFFIX,*,PROXY");
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString ServerCoreManager::buildPacFile(const ServerEntry &server)
{
    Q_UNUSED(server);
    return QStringLiteral("http://127.0.0.1:") + QString::number(loopbackServerPort());
}

qint64 ServerCoreManager::loopbackServerPort()
{
    const HttpServerService &server = HttpServerService::instance();
    if (server.isRunning())
        return server.port();
    return AppSetting::getUserIntConfig(QStringLiteral("valid_port"), 18082);
}

void ServerCoreManager::checkFirstRun()
{
    if (!AppSetting::getUserBoolConfig(QStringLiteral("firstRun"), true))
        return;
    AppSetting::setUserBoolConfig(QStringLiteral("firstRun"), false);

    const QString data = dataDir();
    QDir parent(data);
    parent.cdUp();
    const QString earlier = parent.filePath(QStringLiteral("Lumiscope/cfg/Default.acl"));
    QFile source(earlier);
    if (!source.exists())
        return;
    if (!source.open(QIODevice::ReadOnly)) {
        qDebug().noquote() << "[checkFirstRun] cannot read" << earlier << source.errorString();
        return;
    }
    const QByteArray bytes = source.readAll();
    const QString rulesDir = joinPath(data, QStringLiteral("rules"));
    QDir().mkpath(rulesDir);
    QString error;
    if (!writeBytesAtomically(joinPath(rulesDir, QStringLiteral("Default.txt")), bytes, &error)) {
        qDebug().noquote() << "[checkFirstRun] cannot import the earlier rule file:" << error;
        return;
    }
    QStringList names = enabledRuleSetNames();
    if (!names.contains(QStringLiteral("Default"))) {
        names.append(QStringLiteral("Default"));
        AppSetting::setUserStringConfig(QStringLiteral("kenablerules"), names.join(kRuleSetSeparator));
    }
}

} // namespace quillon
