#include "widgets/markdown/markdown_content_loader.h"

#include "core/platform/common_util.h"
#include "core/platform/http_fetch.h"
#include "core/settings/app_setting.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QPointer>
#include <QSaveFile>
#include <QStringDecoder>

#include <exception>

namespace quillon {

namespace {

std::chrono::milliseconds g_timeout = MarkdownContentLoader::kDefaultDownloadTimeout;
constexpr qsizetype kReadableNameLength = 120;

std::optional<QString> decodeUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

std::optional<QString> readCacheFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return decodeUtf8(bytes);
}

// Writes the cache file (atomically) and then its version; the version is only stored when
// the file was written.
void saveToCache(const QString &fileName, const QByteArray &body, int version)
{
    const QString dir = MarkdownContentLoader::cacheDirectory();
    if (!QDir().mkpath(dir))
        throw std::runtime_error("cannot create the folder " + dir.toStdString());
    QSaveFile file(QDir(dir).filePath(fileName));
    if (!file.open(QIODevice::WriteOnly) || file.write(body) != body.size() || !file.commit())
        throw std::runtime_error(file.errorString().toStdString());
    AppSetting::setUserIntConfig(MarkdownContentLoader::cacheVersionKey(fileName), version);
}

} // namespace

QString MarkdownContentLoader::cacheFileName(const QString &url)
{
    QString name = url;
    name.remove(QStringLiteral("https://"));
    name.remove(QStringLiteral("http://"));
    for (const QChar c : {QLatin1Char('/'), QLatin1Char(':'), QLatin1Char('?'), QLatin1Char('&')})
        name.replace(c, QLatin1Char('_'));
    // Kept short enough for any file system, and the digest keeps apart addresses that
    // flatten alike ("http://a/b" and "https://a/b", "a/b?c" and "a/b_c").
    name.truncate(kReadableNameLength);
    name.remove(QLatin1Char('\0'));
    const QByteArray digest = QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return name + QLatin1Char('-') + QString::fromLatin1(digest) + QStringLiteral(".md");
}

QString MarkdownContentLoader::cacheDirectory()
{
    return CommonUtil::getMydataDirectory() + QStringLiteral("/cache");
}

QNetworkAccessManager &MarkdownContentLoader::networkManager()
{
    static QPointer<QNetworkAccessManager> manager;
    if (!manager) {
        manager = new QNetworkAccessManager(QCoreApplication::instance());
        manager->setProxy(QNetworkProxy::NoProxy);
    }
    return *manager;
}

void MarkdownContentLoader::setDownloadTimeout(std::chrono::milliseconds timeout)
{
    g_timeout = timeout;
}

std::chrono::milliseconds MarkdownContentLoader::downloadTimeout()
{
    return g_timeout;
}

QCoro::Task<MarkdownLoadResult> MarkdownContentLoader::load(MarkdownContentConfig config)
{
    MarkdownLoadResult result;
    if (!config.content.isEmpty()) {
        result.text = config.content;
        co_return result;
    }
    if (config.url.isEmpty()) {
        result.error = QString();
        co_return result;
    }
    // The address comes from settings that the remote configuration may set: a local file or
    // a resource of the program is never read in place of the text.
    if (!CommonUtil::isWebAddress(QUrl(config.url))) {
        qDebug().noquote() << QStringLiteral("Markdown text not loaded: its address is not an http(s) address");
        result.error = config.errorText + QStringLiteral(": not a web address");
        result.failure = FetchFailure::Unreadable;
        co_return result;
    }

    const QString fileName = cacheFileName(config.url);
    const QString versionKey = cacheVersionKey(fileName);
    QString cachePath;
    try {
        cachePath = QDir(cacheDirectory()).filePath(fileName);
    } catch (const std::exception &e) {
        qDebug() << "Markdown cache unavailable:" << e.what();
    }
    if (config.version != -1 && !cachePath.isEmpty()
        && AppSetting::getUserIntConfig(versionKey, 0) >= config.version && QFile::exists(cachePath)) {
        if (std::optional<QString> cached = readCacheFile(cachePath)) {
            result.text = *cached;
            co_return result;
        }
    }

    QNetworkRequest request{QUrl(config.url)};
    const HttpResult reply = co_await fetch(networkManager(), request, QByteArrayLiteral("GET"), {}, g_timeout);
    if (reply.status == 200) {
        std::optional<QString> text = decodeUtf8(reply.body);
        if (!text) {
            result.error = config.errorText + QStringLiteral(": ")
                + QStringLiteral("the text is not valid UTF-8");
            result.failure = FetchFailure::Unreadable;
            co_return result;
        }
        try {
            saveToCache(fileName, reply.body, config.version);
        } catch (const std::exception &e) {
            qDebug().noquote() << "Failed to cache markdown content: " + QString::fromStdString(e.what());
        }
        result.text = *text;
    } else if (reply.hasReply()) {
        result.error = config.errorText + QStringLiteral(" (") + QString::number(reply.status) + QLatin1Char(')');
        result.failure = fetchFailureOf(reply);
    } else {
        result.error = config.errorText + QStringLiteral(": ") + reply.errorString;
        result.failure = fetchFailureOf(reply);
    }
    co_return result;
}

} // namespace quillon
