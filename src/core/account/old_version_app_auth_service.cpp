#include "core/account/old_version_app_auth_service.h"

#include "core/account/secret_transport.h"
#include "core/platform/common_util.h"
#include "core/settings/app_setting.h"

#include <QCoro/QCoroNetworkReply>
#include <QDebug>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QUrl>

namespace quillon {

namespace {

OldVersionAppAuthService::NetworkFactory &factorySlot()
{
    static OldVersionAppAuthService::NetworkFactory factory;
    return factory;
}

std::chrono::milliseconds g_timeout{60000};

QJsonObject failure(const QString &message, const QJsonValue &data = QJsonValue::Null)
{
    return {{QStringLiteral("code"), 500}, {QStringLiteral("message"), message}, {QStringLiteral("data"), data}};
}

QString kindName(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Array: return QStringLiteral("array");
    case QJsonValue::Double: return QStringLiteral("number");
    case QJsonValue::Bool: return QStringLiteral("boolean");
    case QJsonValue::Null: return QStringLiteral("null");
    default: return QStringLiteral("unknown");
    }
}

// A text answer: a JSON object, possibly quoted as a string with its quotes escaped.
QJsonObject decodeText(QString text, const QByteArray &body)
{
    if (text.size() >= 2 && text.startsWith(QLatin1Char('"')) && text.endsWith(QLatin1Char('"'))) {
        text = text.mid(1, text.size() - 2);
        text.replace(QStringLiteral("\\\""), QStringLiteral("\""));
    }
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &err);
    if (err.error != QJsonParseError::NoError)
        return failure(QStringLiteral("响应解析失败: ") + err.errorString(), QString::fromUtf8(body));
    if (!doc.isObject())
        return failure(QStringLiteral("响应解析失败: not a JSON object"), QString::fromUtf8(body));
    return doc.object();
}

std::unique_ptr<QNetworkAccessManager> makeNetwork()
{
    if (factorySlot())
        return factorySlot()();
    auto manager = std::make_unique<QNetworkAccessManager>();
    manager->setProxy(QNetworkProxy::NoProxy);
    return manager;
}

} // namespace

void OldVersionAppAuthService::setNetworkFactory(NetworkFactory factory)
{
    factorySlot() = std::move(factory);
}

void OldVersionAppAuthService::setTimeoutForTesting(std::chrono::milliseconds timeout)
{
    g_timeout = timeout;
}

QJsonObject OldVersionAppAuthService::decodeAnswer(const QByteArray &body)
{
    QJsonParseError err{};
    // Wrapped so a top-level string or scalar parses too.
    const QJsonDocument doc = QJsonDocument::fromJson("[" + body + "]", &err);
    if (err.error == QJsonParseError::NoError && doc.isArray() && doc.array().size() == 1) {
        const QJsonValue value = doc.array().at(0);
        if (value.isObject())
            return value.toObject();
        if (value.isString())
            return decodeText(value.toString(), body);
        return failure(QStringLiteral("未知的响应类型: ") + kindName(value), QString::fromUtf8(body));
    }
    return decodeText(QString::fromUtf8(body).trimmed(), body);
}

QCoro::Task<QJsonObject> OldVersionAppAuthService::sendDataRequest(QString operation, Fields fields)
{
    if (m_baseUrl.isEmpty())
        m_baseUrl = AppSetting::getUserStringConfig(QStringLiteral("old_version_app_auth_service_base_url"),
                                                    kDefaultBaseUrl);
    fields.append({QStringLiteral("name"), operation});
    QString base = m_baseUrl;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    const QUrl address(base + QStringLiteral("/sdk/index2.php"));
    // The fields hold the typed password and the account token.
    if (!secret_transport::mayCarrySecrets(address)) {
        const QString refusal = secret_transport::refusal(address);
        qDebug().noquote() << "Legacy account request not sent: " + refusal;
        co_return failure(QStringLiteral("请求失败: ") + refusal);
    }

    // A fresh client for every request.
    std::unique_ptr<QNetworkAccessManager> network = makeNetwork();
    auto *multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    for (const auto &field : std::as_const(fields)) {
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QStringLiteral("form-data; name=\"%1\"").arg(field.first));
        part.setBody(field.second.toUtf8());
        multipart->append(part);
    }
    QNetworkRequest request(address);
    request.setRawHeader("Accept", "application/json");
    // Limits the connection set-up and every wait for answer bytes.
    request.setTransferTimeout(int(g_timeout.count()));

    QNetworkReply *reply = network->post(request, multipart);
    multipart->setParent(reply);
    if (!reply->isFinished())
        co_await reply;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();
    const QString errorText = reply->errorString();
    const QByteArray body = reply->isOpen() ? reply->readAll() : QByteArray();
    reply->deleteLater();

    if (status == 0 || (error != QNetworkReply::NoError && status < 200)) {
        qDebug().noquote() << "Legacy account request failed: " + errorText;
        co_return failure(QStringLiteral("请求失败: ") + errorText);
    }
    if (status != 200) {
        qDebug().noquote() << "Legacy account request answered status " + QString::number(status);
        co_return failure(QStringLiteral("请求失败: unexpected status %1").arg(status));
    }
    co_return decodeAnswer(body);
}

QCoro::Task<QJsonObject> OldVersionAppAuthService::resetPassword(QString email, QString newPasswordHash)
{
    Fields fields;
    fields.append({QStringLiteral("mail"), email});
    fields.append({QStringLiteral("newpassword"), newPasswordHash});
    fields.append({QStringLiteral("vercode"), AppSetting::getUserStringConfig(QStringLiteral("old_version_app_vercode"),
                                                                              kDefaultVerificationCode)});
    fields.append({QStringLiteral("appType"), QStringLiteral("1")});
    fields.append({QStringLiteral("appVersion"), QStringLiteral("1.5.9")});
    fields.append({QStringLiteral("macID"), CommonUtil::getDeviceId()});
    co_return co_await sendDataRequest(QStringLiteral("forgotpwd"), fields);
}

QCoro::Task<QJsonObject> OldVersionAppAuthService::checkAndUpdateUser(QString token, QString email, QString password)
{
    Fields fields;
    fields.append({QStringLiteral("app_id"), QStringLiteral("quillon")});
    fields.append({QStringLiteral("email"), email});
    fields.append({QStringLiteral("passwd"), password});
    fields.append({QStringLiteral("saveToken"), token});
    fields.append({QStringLiteral("token"), token});
    fields.append({QStringLiteral("macID"), CommonUtil::getDeviceId()});
    co_return co_await sendDataRequest(QStringLiteral("check_and_update_user"), fields);
}

} // namespace quillon
