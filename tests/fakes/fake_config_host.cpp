#include "fakes/fake_config_host.h"

#include <QBuffer>
#include <QImage>
#include <QJsonDocument>

namespace quillon::fakes {

FakeConfigHost::FakeConfigHost(const QString &basePath, QObject *parent)
    : QObject(parent)
    , m_basePath(basePath)
{
    m_server.route("GET", m_basePath + QStringLiteral("/Vantrel/cfgmac.json"),
                   [this](const FakeHttpRequest &) { return m_config; });
    m_server.route("GET", m_basePath + QStringLiteral("/Vantrel/models.json"),
                   [this](const FakeHttpRequest &) { return m_models; });
}

bool FakeConfigHost::listen()
{
    return m_server.listen();
}

QString FakeConfigHost::baseUrl() const
{
    return m_server.url().toString(QUrl::StripTrailingSlash) + m_basePath;
}

void FakeConfigHost::setConfig(const QJsonObject &document)
{
    m_config = FakeHttpResponse::json(QJsonDocument(document).toJson(QJsonDocument::Compact));
}

void FakeConfigHost::setConfigResponse(const FakeHttpResponse &response)
{
    m_config = response;
}

void FakeConfigHost::setModels(const QJsonObject &document)
{
    m_models = FakeHttpResponse::json(QJsonDocument(document).toJson(QJsonDocument::Compact));
}

void FakeConfigHost::setModelsResponse(const FakeHttpResponse &response)
{
    m_models = response;
}

int FakeConfigHost::configRequests() const
{
    return int(m_server.requestsTo(m_basePath + QStringLiteral("/Vantrel/cfgmac.json")).size());
}

int FakeConfigHost::modelsRequests() const
{
    return int(m_server.requestsTo(m_basePath + QStringLiteral("/Vantrel/models.json")).size());
}

QJsonObject FakeConfigHost::config(const QJsonArray &entries, const QString &validKey)
{
    return {{validKey, 1}, {QStringLiteral("configs"), entries}};
}

QJsonObject FakeConfigHost::entry(const QString &name, const QJsonValue &value)
{
    return {{QStringLiteral("name"), name}, {QStringLiteral("value"), value}};
}

QJsonObject FakeConfigHost::models(const QJsonArray &list)
{
    return {{QStringLiteral("status"), 1}, {QStringLiteral("models"), list}};
}

FakeProbeHost::FakeProbeHost(QObject *parent)
    : QObject(parent)
{
    m_server.setFallback([this](const FakeHttpRequest &request) {
        const QStringList parts = request.path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (parts.size() != 3 || parts.at(1) != QLatin1String("images") || parts.at(2) != QLatin1String("cancel.png"))
            return FakeHttpResponse::text("not found", 404);
        FakeHttpResponse response;
        response.contentType = "image/png";
        switch (m_answers.value(parts.at(0), Answer::NotFound)) {
        case Answer::Png:
            response.body = pngImage();
            break;
        case Answer::NotPng:
            response.body = "<html>an error page, sent as a picture</html>";
            break;
        case Answer::WrongType:
            response.body = pngImage();
            response.contentType = "text/html";
            break;
        case Answer::NotFound:
            return FakeHttpResponse::text("not found", 404);
        }
        return response;
    });
}

bool FakeProbeHost::listen()
{
    return m_server.listen();
}

QString FakeProbeHost::probeUrlPattern() const
{
    return m_server.url().toString(QUrl::StripTrailingSlash) + QStringLiteral("/@domain/images/cancel.png");
}

void FakeProbeHost::setAnswer(const QString &domain, Answer answer)
{
    m_answers.insert(domain, answer);
}

QStringList FakeProbeHost::probedDomains() const
{
    QStringList out;
    for (const FakeHttpRequest &request : m_server.requests())
        out.append(request.path.section(QLatin1Char('/'), 1, 1));
    return out;
}

QByteArray FakeProbeHost::pngImage()
{
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace quillon::fakes
