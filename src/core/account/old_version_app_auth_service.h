#pragma once

#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace quillon {

// Client of the earlier product generation's account service: multipart form POSTs to
// "/sdk/index2.php" below setting `old_version_app_auth_service_base_url`, the operation in
// field `name`, JSON answers. It never fails: failures come back as {"code":500,...}.
class OldVersionAppAuthService {
public:
    using Fields = QList<QPair<QString, QString>>;
    using NetworkFactory = std::function<std::unique_ptr<QNetworkAccessManager>()>;

    static inline const QString kDefaultBaseUrl = QStringLiteral("https://sdk.lumiscope.net");
    // The service's fixed verification code for password resets (kept in setting
    // `old_version_app_vercode`).
    static inline const QString kDefaultVerificationCode = QStringLiteral("lmvq");

    OldVersionAppAuthService() = default;

    QCoro::Task<QJsonObject> sendDataRequest(QString operation, Fields fields);
    // "forgotpwd": answer keys `ret` (1 on success), `userID`, `msg`.
    QCoro::Task<QJsonObject> resetPassword(QString email, QString newPasswordHash);
    // "check_and_update_user": answer key `type`.
    QCoro::Task<QJsonObject> checkAndUpdateUser(QString token, QString email, QString password);

    QString baseUrl() const { return m_baseUrl; }

    // Decodes an answer body as the service sends it (a JSON object, or a JSON object quoted
    // as a text); a failure answer otherwise.
    static QJsonObject decodeAnswer(const QByteArray &body);

    // Where each request's fresh HTTP client comes from (direct by default), and the connect
    // and receive time-out (60 s each by default).
    static void setNetworkFactory(NetworkFactory factory);
    static void setTimeoutForTesting(std::chrono::milliseconds timeout);

private:
    QString m_baseUrl;
};

} // namespace quillon
