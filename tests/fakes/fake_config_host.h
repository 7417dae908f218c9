#pragma once

#include "fakes/fake_http_server.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

namespace quillon::fakes {

// The maker's configuration host on loopback: the remote configuration at
// "/Vantrel/cfgmac.json" and the AI model catalogue at "/Vantrel/models.json", below an
// optional base path (the backup host publishes below "/new"). Unset files answer 404.
class FakeConfigHost : public QObject {
    Q_OBJECT
public:
    explicit FakeConfigHost(const QString &basePath = QString(), QObject *parent = nullptr);

    bool listen();
    // The base address the settings take ("http://127.0.0.1:<port>" + base path).
    QString baseUrl() const;
    FakeHttpServer &server() { return m_server; }

    void setConfig(const QJsonObject &document);
    void setConfigResponse(const FakeHttpResponse &response);
    void setModels(const QJsonObject &document);
    void setModelsResponse(const FakeHttpResponse &response);

    int configRequests() const;
    int modelsRequests() const;

    // A configuration document: {"result": 1, "configs": [{"name":…, "value":…}, …]}.
    static QJsonObject config(const QJsonArray &entries, const QString &validKey = QStringLiteral("result"));
    static QJsonObject entry(const QString &name, const QJsonValue &value);
    // A catalogue document: {"status": 1, "models": [...]}.
    static QJsonObject models(const QJsonArray &models);

private:
    QString m_basePath;
    FakeHttpServer m_server;
    FakeHttpResponse m_config = FakeHttpResponse::json("{}", 404);
    FakeHttpResponse m_models = FakeHttpResponse::json("{}", 404);
};

// Servers of the proxy network answering the reachability probe: a PNG test image at
// "/<domain>/images/cancel.png", one per domain marked alive. The probe address setting
// takes probeUrlPattern().
class FakeProbeHost : public QObject {
    Q_OBJECT
public:
    enum class Answer { Png, NotPng, WrongType, NotFound };

    explicit FakeProbeHost(QObject *parent = nullptr);
    bool listen();
    // "http://127.0.0.1:<port>/@domain/images/cancel.png".
    QString probeUrlPattern() const;
    void setAnswer(const QString &domain, Answer answer);
    // The domains probed, in order.
    QStringList probedDomains() const;

    static QByteArray pngImage();

private:
    FakeHttpServer m_server;
    QHash<QString, Answer> m_answers;
};

} // namespace quillon::fakes
