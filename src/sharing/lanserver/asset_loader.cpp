#include "sharing/lanserver/asset_loader.h"

#include <QFile>
#include <QMutex>
#include <QStringList>

#include <stdexcept>

static void registerLanWebResources()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(lan_web_assets);
        return true;
    }();
    Q_UNUSED(done);
}

namespace quillon {

namespace {

const QStringList kPageKeys = {
    QStringLiteral(":/packages/lan_web_server/assets/httpserver/index.html"),
    QStringLiteral(":/assets/httpserver/index.html"),
};

std::optional<QByteArray> readResource(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

} // namespace

QString AssetLoader::loadAsset()
{
    registerLanWebResources();
    static QMutex mutex;
    static std::optional<QString> cached;
    QMutexLocker lock(&mutex);
    if (cached)
        return *cached;
    for (const QString &key : kPageKeys) {
        if (const auto bytes = readResource(key)) {
            cached = QString::fromUtf8(*bytes);
            return *cached;
        }
    }
    throw std::runtime_error("Unable to load asset \"assets/httpserver/index.html\"");
}

QString AssetLoader::escapeHtml(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&': out += QStringLiteral("&amp;"); break;
        case u'<': out += QStringLiteral("&lt;"); break;
        case u'>': out += QStringLiteral("&gt;"); break;
        case u'"': out += QStringLiteral("&quot;"); break;
        case u'\'': out += QStringLiteral("&#39;"); break;
        default: out += c;
        }
    }
    return out;
}

QString AssetLoader::loadHtmlIndex(const QString &title)
{
    QString page = loadAsset();
    page.replace(QStringLiteral("$title$"), escapeHtml(title));
    return page;
}

std::optional<QByteArray> AssetLoader::loadWebResource(const QString &requestPath)
{
    registerLanWebResources();
    if (!requestPath.startsWith(QLatin1String("/web_res/")))
        return std::nullopt;
    // Only plain names below web_res: no way up and out of it, no empty segments.
    const QStringList segments = requestPath.mid(1).split(QLatin1Char('/'));
    for (const QString &segment : segments) {
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String("..")
            || segment.contains(QLatin1Char('\\')) || segment.contains(QChar(u'\0')))
            return std::nullopt;
    }
    return readResource(QStringLiteral(":/assets/httpserver") + requestPath);
}

} // namespace quillon
