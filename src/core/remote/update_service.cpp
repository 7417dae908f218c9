#include "core/remote/update_service.h"

#include "core/appearance/translation_controller.h"
#include "core/platform/common_util.h"
#include "core/remote/maker_hosts.h"
#include "core/settings/app_setting.h"

#include <QCoro/QCoroProcess>
#include <QCoro/QCoroSignal>

#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <exception>
#include <stdexcept>

namespace quillon {

namespace {

const QString kLastVersionKey = QStringLiteral("lastVersion");
const QString kMiniVersionKey = QStringLiteral("miniVersion");
const QString kLastVersionDescKey = QStringLiteral("lastVersionDesc");
const QString kHomePageUrlKey = QStringLiteral("homePageUrl");
const QString kAlertIdKey = QStringLiteral("alertID");
const QString kCurrentAlertIdKey = QStringLiteral("currentAlertId");
const QString kNoticeIdKey = QStringLiteral("noticeID");
const QString kCurrentNoticeIdKey = QStringLiteral("currentnoticeID");
const QString kLastNoticeKey = QStringLiteral("lastNotice");
const QString kUpdateConfigBaseUrlKey = QStringLiteral("defaultConfigBaseUrl");

bool endsWithAny(const QString &text, std::initializer_list<const char *> endings)
{
    for (const char *ending : endings) {
        if (text.endsWith(QLatin1String(ending))) {
            return true;
        }
    }
    return false;
}

// The text of `key` with its one parameter filled in (kept out of the coroutines, where the
// compiler does not take a braced parameter map).
QString textWith(const QString &key, const QString &name, const QString &value)
{
    return trKey(key, {{name, value}});
}

bool isInstallerAddress(const QString &url)
{
    return endsWithAny(url, {".dmg", ".pkg", ".zip"});
}

} // namespace

QCoro::Task<InstallerVerdict> UnverifiableInstallerPlatform::verify(QString path)
{
    Q_UNUSED(path);
    co_return InstallerVerdict{false, trKey(kReasonKey)};
}

QCoro::Task<int> UnverifiableInstallerPlatform::run(QString program, QStringList arguments)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    if (!co_await qCoro(process).waitForStarted()) {
        throw std::runtime_error(QStringLiteral("%1 could not start: %2").arg(program, process.errorString()).toStdString());
    }
    co_await qCoro(process).waitForFinished(-1);
    co_return process.exitCode();
}

UpdateService::Hooks UpdateService::defaultHooks()
{
    Hooks hooks;
    hooks.currentVersion = [] { return QCoreApplication::applicationVersion(); };
    hooks.openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    hooks.exitApplication = [](int code) {
        if (code == 0) {
            QCoreApplication::quit();
        } else {
            QCoreApplication::exit(code);
        }
    };
    return hooks;
}

UpdateService::UpdateService(Hooks hooks, QObject *parent)
    : QObject(parent)
    , m_hooks(std::move(hooks))
    , m_platform(std::make_unique<UnverifiableInstallerPlatform>())
{
    m_http.setProxy(QNetworkProxy::NoProxy);
}

UpdateService::~UpdateService()
{
    if (m_reply) {
        m_cancelled = true;
        m_reply->abort();
    }
}

void UpdateService::setInstallerPlatform(std::unique_ptr<InstallerPlatform> platform)
{
    m_platform = platform ? std::move(platform) : std::make_unique<UnverifiableInstallerPlatform>();
}

void UpdateService::onInit()
{
    QTimer::singleShot(m_hooks.firstCheckDelay, this, &UpdateService::runScheduledChecks);
    QTimer::singleShot(m_hooks.secondCheckDelay, this, &UpdateService::runScheduledChecks);
}

void UpdateService::runScheduledChecks()
{
    // Started one after another; none waits for another.
    checkForUpdates();
    _checkAlertMessage();
    _checkNoticMessage();
}

QString UpdateService::currentVersion() const
{
    return m_hooks.currentVersion ? m_hooks.currentVersion() : QCoreApplication::applicationVersion();
}

void UpdateService::setProgress(double progress)
{
    if (progress != m_progress) {
        m_progress = progress;
        Q_EMIT progressChanged(progress);
    }
}

void UpdateService::setDownloading(bool downloading)
{
    if (downloading != m_downloading) {
        m_downloading = downloading;
        Q_EMIT downloadingChanged(downloading);
    }
}

std::optional<bool> UpdateService::_isNewerVersion(const QString &current, const QString &latest)
{
    const QStringList currentParts = current.split(QLatin1Char('.'));
    const QStringList latestParts = latest.split(QLatin1Char('.'));
    const qsizetype shared = std::min(currentParts.size(), latestParts.size());
    for (qsizetype i = 0; i < shared; ++i) {
        bool currentOk = false;
        bool latestOk = false;
        const qlonglong a = currentParts[i].toLongLong(&currentOk);
        const qlonglong b = latestParts[i].toLongLong(&latestOk);
        if (!currentOk || !latestOk) {
            return std::nullopt;
        }
        if (a < b) {
            return true;
        }
        if (a > b) {
            return false;
        }
    }
    return currentParts.size() < latestParts.size();
}

QString UpdateService::_buildDownloadUrl(const QString &base)
{
    if (endsWithAny(base, {".dmg", ".pkg", ".zip", ".exe", ".msi"})) {
        return base;
    }
    QString url = base;
    if (!url.endsWith(QLatin1Char('/'))) {
        url += QLatin1Char('/');
    }
    return url + QStringLiteral("down/Quillon.dmg");
}

bool UpdateService::isNeedUpdate() const
{
    const QString latest = AppSetting::getUserStringConfig(kLastVersionKey, kDefaultLastVersion);
    return _isNewerVersion(currentVersion(), latest).value_or(false);
}

QCoro::Task<void> UpdateService::checkForUpdates()
{
    if (m_updateDialogShown || !m_ui) {
        co_return;
    }
    const QString current = currentVersion();
    const QString latest = AppSetting::getUserStringConfig(kLastVersionKey, kDefaultLastVersion);
    const std::optional<bool> older = _isNewerVersion(current, latest);
    if (!older.value_or(false)) {
        co_return;
    }
    const std::optional<bool> belowMinimum =
        _isNewerVersion(current, AppSetting::getUserStringConfig(kMiniVersionKey, kDefaultMiniVersion));
    if (!belowMinimum) {
        co_return;
    }
    m_updateDialogShown = true;
    const bool forced = *belowMinimum;
    QString title;
    QString description;
    if (forced) {
        title = trKey(QStringLiteral("update_service.current_unavailable_title"));
        description = trKey(QStringLiteral("update_service.current_unavailable_message")) + QLatin1Char('\n')
                      + AppSetting::getUserStringConfig(kLastVersionDescKey, QString());
    } else {
        title = trKey(QStringLiteral("update_service.update_available_title"));
        description = AppSetting::getUserStringConfig(kLastVersionDescKey, QStringLiteral("Found new version: ") + latest);
    }
    const QString url =
        _buildDownloadUrl(AppSetting::getUserStringConfig(kHomePageUrlKey, kDefaultHomePageUrl));
    co_await _showUpdateDialog(title, latest, description, url, forced);
}

QCoro::Task<void> UpdateService::_showUpdateDialog(QString title, QString version, QString description, QString url,
                                                   bool forced)
{
    QPointer<UpdateService> self(this);
    // An installer this system cannot verify is never run, so it is not downloaded either:
    // the offer leads to the maker's download page.
    const bool pageOnly = !m_platform->canVerifyInstallers();
    const UpdateUi::Choice choice = co_await m_ui->showUpdateDialog(
        title, version, description, forced, pageOnly ? UpdateUi::Offer::DownloadPage : UpdateUi::Offer::Install);
    if (!self) {
        co_return;
    }
    if (choice == UpdateUi::Choice::Later) {
        if (forced) {
            _exitApp();
        }
        co_return;
    }
    if (pageOnly) {
        openDownloadPage();
        if (forced) {
            _exitApp();
        }
        co_return;
    }
    const bool installed = co_await downloadAndInstallUpdate(url, forced);
    if (self && (forced || installed)) {
        self->_exitApp();
    }
}

void UpdateService::_exitApp()
{
    QTimer::singleShot(m_hooks.exitDelay, this, [this] {
        if (m_hooks.exitApplication) {
            m_hooks.exitApplication(0);
        } else {
            QCoreApplication::exit(0);
        }
    });
}

bool UpdateService::openDownloadPage()
{
    const QUrl page(AppSetting::getUserStringConfig(kHomePageUrlKey, kDefaultHomePageUrl));
    // The address comes from the remote configuration: only a web address goes to the browser.
    if (!CommonUtil::isWebAddress(page) || !m_hooks.openUrl) {
        qDebug().noquote() << QStringLiteral("Not opening the download page ") + page.toString();
        return false;
    }
    return m_hooks.openUrl(page);
}

QCoro::Task<bool> UpdateService::downloadAndInstallUpdate(QString url, bool forced)
{
    if (url.isEmpty()) {
        co_return false;
    }
    QPointer<UpdateService> self(this);
    if (!isInstallerAddress(url)) {
        // Only web addresses go to the browser: the address comes from the remote
        // configuration, and another scheme could start any program registered for it.
        const QUrl address(url);
        if (CommonUtil::isWebAddress(address) && m_hooks.openUrl) {
            m_hooks.openUrl(address);
        } else {
            qDebug().noquote() << "Not opening the update address " + url;
        }
        co_return false;
    }
    if (m_downloading) {
        // One download at a time; the progress dialog normally keeps a second one from starting.
        co_return false;
    }
    // (No local lives across an await inside the try block: GCC 12 mishandles those.)
    bool installed = false;
    bool failed = false;
    try {
        installed = co_await _downloadAndInstall(url, forced);
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("Update failed: ") + QString::fromUtf8(e.what());
        failed = true;
    }
    if (failed && self && self->m_ui) {
        co_await self->m_ui->showErrorDialog(trKey(QStringLiteral("update_service.download_error_title")),
                                             trKey(QStringLiteral("update_service.download_error_message")));
    }
    co_return installed;
}

QString UpdateService::downloadFolder()
{
    if (!m_downloadDir) {
        // Made with mode 0700: nobody else can swap the file between download and install.
        m_downloadDir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/quillon-update-XXXXXX"));
    }
    return m_downloadDir->isValid() ? m_downloadDir->path() : QString();
}

void UpdateService::cancelDownload()
{
    if (m_reply) {
        m_cancelled = true;
        m_reply->abort();
    }
}

QCoro::Task<UpdateService::Fetched> UpdateService::fetchTo(QUrl address, QString target)
{
    Fetched outcome;
    QFile file(target);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        outcome.error = file.errorString();
        co_return outcome;
    }
    QNetworkRequest request(address);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(static_cast<int>(m_hooks.downloadStallTimeout.count()));
    QNetworkReply *reply = m_http.get(request);
    m_reply = reply;
    QString writeError;
    // Written as it arrives: an installer is not held in memory.
    connect(reply, &QNetworkReply::readyRead, reply, [reply, &file, &writeError] {
        const QByteArray chunk = reply->readAll();
        if (writeError.isEmpty() && file.write(chunk) != chunk.size()) {
            writeError = file.errorString();
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
        if (total != -1 && total > 0) {
            setProgress(static_cast<double>(received) / static_cast<double>(total));
        }
    });
    if (!reply->isFinished()) {
        co_await qCoro(reply, &QNetworkReply::finished);
    }
    reply->disconnect();
    reply->deleteLater();
    m_reply.clear();
    if (writeError.isEmpty() && reply->isOpen()) {
        const QByteArray rest = reply->readAll();
        if (!rest.isEmpty() && file.write(rest) != rest.size()) {
            writeError = file.errorString();
        }
    }
    if (!file.flush() && writeError.isEmpty()) {
        writeError = file.errorString();
    }
    file.close();
    outcome.finalUrl = reply->url();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (m_cancelled) {
        outcome.cancelled = true;
    } else if (!writeError.isEmpty()) {
        outcome.error = writeError;
    } else if (status != 0 && (status < 200 || status > 299)) {
        outcome.error = textWith(QStringLiteral("update_service.download_http_status"), QStringLiteral("status"),
                                 QString::number(status));
    } else if (reply->error() != QNetworkReply::NoError) {
        // Only the stall time-out aborts a download that was not cancelled.
        outcome.error = reply->error() == QNetworkReply::OperationCanceledError
                                ? trKey(QStringLiteral("update_service.download_stalled"))
                                : reply->errorString();
    } else if (status == 0) {
        outcome.error = trKey(QStringLiteral("update_service.download_no_reply"));
    }
    co_return outcome;
}

QCoro::Task<bool> UpdateService::_downloadAndInstall(QString url, bool forced)
{
    QPointer<UpdateService> self(this);
    // Checked before anything is fetched: the address comes from the remote configuration, and
    // a file: or http: one would be read or downloaded only to be refused at the install.
    if (QUrl(url).scheme().toLower() != QLatin1String("https")) {
        qDebug().noquote() << QStringLiteral("Not downloading the update: its address is not https");
        if (m_ui) {
            co_await m_ui->showErrorDialog(trKey(QStringLiteral("update_service.install_error")),
                                           textWith(QStringLiteral("update_service.error_detail"), QStringLiteral("error"),
                                                    trKey(QStringLiteral("update_service.installer_not_https"))));
        }
        co_return false;
    }
    setDownloading(true);
    setProgress(0.0);
    m_cancelled = false;
    if (m_ui) {
        m_ui->openProgressDialog();
    }

    Fetched fetched;
    const QUrl address(url);
    // The file takes the last part of the address's path; the name alone, so nothing in the
    // address can place it outside the download folder.
    const QString name = QFileInfo(address.path()).fileName();
    const QString folder = downloadFolder();
    QString target;
    if (!address.isValid() || name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
        fetched.error = trKey(QStringLiteral("update_service.download_invalid_address"));
    } else if (folder.isEmpty()) {
        fetched.error = trKey(QStringLiteral("update_service.download_no_folder"));
    } else {
        target = folder + QLatin1Char('/') + name;
        qDebug().noquote() << QStringLiteral("Downloading from: ") + url + QStringLiteral(" to: ") + target;
        fetched = co_await fetchTo(address, target);
        if (!self) {
            co_return false;
        }
    }
    if ((fetched.cancelled || !fetched.error.isEmpty()) && !target.isEmpty()) {
        QFile::remove(target);
    }
    if (m_ui && m_ui->isProgressDialogOpen()) {
        m_ui->closeProgressDialog();
    }
    if (fetched.cancelled) {
        qDebug().noquote() << QStringLiteral("Download cancelled: ") + url;
        setDownloading(false);
        co_return false;
    }
    if (!fetched.error.isEmpty()) {
        if (m_ui) {
            co_await m_ui->showErrorDialog(trKey(QStringLiteral("update_service.download_error_title")),
                                           textWith(QStringLiteral("update_service.error_detail"),
                                                    QStringLiteral("error"), fetched.error));
        }
        if (self) {
            self->setDownloading(false);
        }
        co_return false;
    }
    const QFileInfo info(target);
    if (!info.exists()) {
        qDebug().noquote() << QStringLiteral("Downloaded file does not exist: ") + target;
        setDownloading(false);
        co_return false;
    }
    qDebug().noquote() << QStringLiteral("File downloaded successfully: %1 (%2 bytes)").arg(target).arg(info.size());
    const QUrl source = fetched.finalUrl.isValid() ? fetched.finalUrl : address;
    const bool installed = co_await _installUpdate(target, forced, source);
    if (self) {
        self->setDownloading(false);
    }
    co_return installed;
}

QCoro::Task<QString> UpdateService::handOver(QString path, bool forced)
{
    QPointer<UpdateService> self(this);
    if (path.endsWith(QLatin1String(".dmg"))) {
        const int code = co_await m_platform->run(QStringLiteral("open"), QStringList(path));
        qDebug().noquote() << QStringLiteral("Open DMG result: exit code %1").arg(code);
        if (self && self->m_ui) {
            co_await self->m_ui->showInstallReadyDialog(forced);
        }
    } else if (path.endsWith(QLatin1String(".pkg"))) {
        co_await m_platform->run(QStringLiteral("open"), QStringList(path));
    } else {
        const QString folder = QFileInfo(path).absolutePath();
        co_await m_platform->run(QStringLiteral("unzip"),
                                 QStringList() << QStringLiteral("-o") << path << QStringLiteral("-d") << folder);
        if (self) {
            co_await self->m_platform->run(QStringLiteral("open"), QStringList(folder));
        }
    }
    co_return QString();
}

QCoro::Task<bool> UpdateService::_installUpdate(QString path, bool forced, QUrl source)
{
    QPointer<UpdateService> self(this);
    if (!path.endsWith(QLatin1String(".dmg")) && !path.endsWith(QLatin1String(".pkg"))
            && !path.endsWith(QLatin1String(".zip"))) {
        co_return false;
    }
    // Nothing is opened or unpacked before the file passed both checks.
    QString error;
    InstallerVerdict verdict;
    if (source.scheme().toLower() != QLatin1String("https")) {
        error = trKey(QStringLiteral("update_service.installer_not_https"));
    } else {
        try {
            verdict = co_await m_platform->verify(path);
        } catch (const std::exception &e) {
            verdict.reason = QString::fromUtf8(e.what());
        }
        if (!self) {
            co_return false;
        }
        if (!verdict.trusted) {
            error = verdict.reason.isEmpty() ? trKey(QStringLiteral("update_service.installer_not_verified"))
                                             : verdict.reason;
        }
    }
    if (error.isEmpty()) {
        try {
            error = co_await handOver(path, forced);
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
        }
        if (error.isEmpty()) {
            co_return true;
        }
    }
    qDebug().noquote() << QStringLiteral("Install failed: ") + error;
    if (self && self->m_ui) {
        co_await self->m_ui->showErrorDialog(trKey(QStringLiteral("update_service.install_error")),
                                             textWith(QStringLiteral("update_service.error_detail"),
                                                      QStringLiteral("error"), error));
    }
    co_return false;
}

QCoro::Task<void> UpdateService::_checkAlertMessage()
{
    const qint64 alertId = AppSetting::getUserIntConfig(kAlertIdKey, 0);
    if (alertId <= AppSetting::getUserIntConfig(kCurrentAlertIdKey, 0)) {
        co_return;
    }
    AppSetting::setUserIntConfig(kCurrentAlertIdKey, alertId);
    if (m_ui) {
        const QString base = AppSetting::getUserStringConfig(kUpdateConfigBaseUrlKey, maker_hosts::kDefaultConfigBaseUrl);
        m_ui->showAlertMessage(static_cast<int>(alertId), base + kAlertPath);
    }
}

QCoro::Task<void> UpdateService::_checkNoticMessage()
{
    const qint64 noticeId = AppSetting::getUserIntConfig(kNoticeIdKey, 0);
    const QString notice = AppSetting::getUserStringConfig(kLastNoticeKey, QString());
    if (noticeId <= AppSetting::getUserIntConfig(kCurrentNoticeIdKey, 0) || notice.size() <= 4) {
        co_return;
    }
    AppSetting::setUserIntConfig(kCurrentNoticeIdKey, noticeId);
    if (const auto show = m_hooks.showNotification) {
        try {
            co_await show(trKey(QStringLiteral("Quillon")), notice, kNoticePayload);
        } catch (const std::exception &e) {
            qDebug().noquote() << QStringLiteral("The notice could not be shown: ") + QString::fromUtf8(e.what());
        }
    }
}

} // namespace quillon
