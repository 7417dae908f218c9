#include "shell/login/login_dialog_state.h"

#include "core/account/auth_service.h"
#include "core/account/backend_client.h"
#include "core/account/email_validator.h"
#include "core/account/old_version_app_auth_service.h"
#include "core/appearance/translation_controller.h"
#include "core/settings/app_setting.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QJsonDocument>
#include <QPointer>

#include <cmath>

namespace quillon {

LoginDialogState::LoginDialogState(QObject *parent)
    : QObject(parent)
{
}

void LoginDialogState::loadDefaultValues()
{
    m_email = AppSetting::getUserEncStringConfig(kEmailKey, QString());
    m_password = AppSetting::getUserEncStringConfig(kPasswordKey, QString());
    m_returningUser = !m_password.isEmpty();
    Q_EMIT fieldsChanged();
    Q_EMIT changed();
}

void LoginDialogState::setEmail(const QString &email)
{
    m_email = email;
}

void LoginDialogState::setPassword(const QString &password)
{
    m_password = password;
}

void LoginDialogState::setAgreeToTerms(bool agree)
{
    if (agree != m_agreeToTerms) {
        m_agreeToTerms = agree;
        Q_EMIT changed();
    }
}

void LoginDialogState::toggleObscurePassword()
{
    m_obscurePassword = !m_obscurePassword;
    Q_EMIT changed();
}

void LoginDialogState::switchMode()
{
    m_isLogin = !m_isLogin;
    m_errorMessage.reset();
    m_emailErrorKey.clear();
    m_passwordErrorKey.clear();
    if (!m_isLogin) {
        m_password.clear();
        Q_EMIT fieldsChanged();
    } else {
        m_obscurePassword = true;
    }
    Q_EMIT changed();
}

void LoginDialogState::setLoading(bool loading)
{
    m_isLoading = loading;
    Q_EMIT changed();
}

void LoginDialogState::setError(std::optional<QString> message)
{
    m_errorMessage = std::move(message);
    Q_EMIT changed();
}

QString LoginDialogState::validateEmail(const QString &email)
{
    if (email.isEmpty()) {
        return QStringLiteral("auth.login.validation.email_required");
    }
    if (!EmailValidator::validate(email)) {
        return QStringLiteral("auth.login.validation.email_invalid");
    }
    return {};
}

QString LoginDialogState::validatePassword(const QString &password)
{
    if (password.isEmpty()) {
        return QStringLiteral("auth.login.validation.password_required");
    }
    if (password.size() < 6) {
        return QStringLiteral("auth.login.validation.password_length");
    }
    return {};
}

bool LoginDialogState::validate()
{
    m_emailErrorKey = validateEmail(m_email);
    m_passwordErrorKey = validatePassword(m_password);
    Q_EMIT changed();
    return m_emailErrorKey.isEmpty() && m_passwordErrorKey.isEmpty();
}

QString LoginDialogState::legacyHash(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex()).toUpper();
}

QString LoginDialogState::errorTextOf(const std::exception &error)
{
    if (const auto *account = dynamic_cast<const AccountError *>(&error)) {
        return account->message();
    }
    if (const auto *backend = dynamic_cast<const BackendError *>(&error)) {
        if (backend->kind() == BackendError::Kind::Auth) {
            return backend->message();
        }
    }
    return QString::fromUtf8(error.what());
}

QString LoginDialogState::knownErrorMessage(const QString &errorText)
{
    static const QList<QPair<QLatin1String, QLatin1String>> table = {
        {QLatin1String("email not confirmed"), QLatin1String("auth.errors.email_not_confirmed")},
        {QLatin1String("invalid credentials"), QLatin1String("auth.errors.invalid_credentials")},
        {QLatin1String("invalid login credentials"), QLatin1String("auth.errors.invalid_credentials")},
        {QLatin1String("user not found"), QLatin1String("auth.errors.user_not_found")},
        {QLatin1String("account is invalid"), QLatin1String("auth.errors.user_not_found")},
        {QLatin1String("weak password"), QLatin1String("auth.errors.weak_password")},
        {QLatin1String("email already exists"), QLatin1String("auth.errors.email_already_exists")},
        {QLatin1String("user already registered"), QLatin1String("auth.errors.email_already_exists")},
        {QLatin1String("user is not active"), QLatin1String("auth.errors.account_disabled")},
        {QLatin1String("account disabled"), QLatin1String("auth.errors.account_disabled")},
        {QLatin1String("unkown error"), QLatin1String("auth.errors.unknown")},
        {QLatin1String("unknown error"), QLatin1String("auth.errors.unknown")},
    };
    const QString lower = errorText.toLower();
    for (const auto &[needle, key] : table) {
        if (lower.contains(needle)) {
            return trKey(key);
        }
    }
    return {};
}

QString LoginDialogState::_getLocalizedErrorMessage(const QString &errorText)
{
    const QString known = knownErrorMessage(errorText);
    if (!known.isEmpty()) {
        return known;
    }
    // A server's own words (an HTML page, a stack trace) are no message for the user: they
    // stay in the log, and the dialog says that something went wrong.
    qDebug().noquote() << QStringLiteral("Unknown error message: ") + errorText.toLower();
    return trKey(QStringLiteral("auth.errors.unknown"));
}

QString LoginDialogState::messageOf(const std::exception &error)
{
    if (const auto *account = dynamic_cast<const AccountError *>(&error)) {
        // The account service's refusals are already sentences of ours, translated.
        const QString known = knownErrorMessage(account->message());
        return known.isEmpty() ? account->message() : known;
    }
    const QString text = errorTextOf(error);
    const QString known = knownErrorMessage(text);
    if (!known.isEmpty()) {
        return known;
    }
    qDebug().noquote() << QStringLiteral("Unknown error message: ") + text.toLower();
    const auto *backend = dynamic_cast<const BackendError *>(&error);
    if (!backend) {
        return trKey(QStringLiteral("auth.errors.unknown"));
    }
    switch (backend->kind()) {
    case BackendError::Kind::Network:
        return trKey(QStringLiteral("auth.errors.no_network"));
    case BackendError::Kind::Timeout:
        return trKey(QStringLiteral("auth.errors.no_answer"));
    case BackendError::Kind::Reply:
        return trKey(QStringLiteral("auth.errors.unreadable"));
    case BackendError::Kind::Auth:
    case BackendError::Kind::Rpc:
        break;
    }
    if (backend->status() <= 0) {
        return trKey(QStringLiteral("auth.errors.unknown"));
    }
    QString refused = trKey(QStringLiteral("auth.errors.service_refused"));
    refused.replace(QLatin1String("@status"), QString::number(backend->status()));
    return refused;
}

QCoro::Task<void> LoginDialogState::_submitForm()
{
    if (!validate()) {
        co_return;
    }
    QPointer<LoginDialogState> self(this);
    const QString email = m_email;
    const QString password = m_password;
    // Only the e-mail is remembered here; the password is kept once it has signed in.
    AppSetting::setUserEncStringConfig(kEmailKey, email);

    if (!m_isLogin && !m_agreeToTerms) {
        if (m_prompts.termsRequired) {
            co_await m_prompts.termsRequired();
        }
        co_return;
    }

    m_errorMessage = QString();
    setLoading(true);

    const bool registered = co_await AuthService::instance().checkUserIsRegistered(email);
    if (!self) {
        co_return;
    }
    if (!registered) {
        const int type = co_await _checkOldUserStatus();
        if (!self) {
            co_return;
        }
        if (type == 2) {
            m_isLoading = false;
            setError(trKey(QStringLiteral("auth.errors.invalid_credentials")));
            co_return;
        }
        if (type == -1) {
            m_isLoading = false;
            setError(trKey(QStringLiteral("auth.errors.upgrade_failed_and_retry")));
            co_return;
        }
    }

    QString failure;
    try {
        if (m_isLogin) {
            co_await AuthService::instance().signInWithPassword(email, password);
            AppSetting::setUserEncStringConfig(kPasswordKey, password);
            if (self) {
                Q_EMIT self->signedIn();
            }
            co_return;
        }
        const AuthResponse answer = co_await AuthService::instance().signUp(email.trimmed(), password);
        if (!self) {
            co_return;
        }
        m_isLoading = false;
        if (!answer.session && !answer.user) {
            setError(trKey(QStringLiteral("auth.errors.signup_failed")));
            co_return;
        }
        Q_EMIT changed();
        if (m_prompts.signUpSucceeded) {
            co_await m_prompts.signUpSucceeded();
        }
        if (self) {
            self->m_isLogin = true;
            Q_EMIT self->changed();
        }
        co_return;
    } catch (const std::exception &e) {
        failure = messageOf(e);
    }
    if (self) {
        m_isLoading = false;
        setError(failure);
    }
}

QCoro::Task<int> LoginDialogState::_checkOldUserStatus()
{
    const QString email = m_email;
    const QString password = m_password;
    try {
        OldVersionAppAuthService service;
        const QJsonObject answer = co_await service.checkAndUpdateUser(legacyHash(password), email, password);
        const QJsonValue type = answer.value(QLatin1String("type"));
        if (!type.isDouble()) {
            co_return 1;
        }
        const double number = type.toDouble();
        if (std::floor(number) != number || std::abs(number) > 1e9) {
            co_return 1;
        }
        co_return static_cast<int>(number);
    } catch (...) {
        co_return 1;
    }
}

QCoro::Task<void> LoginDialogState::_askForResetPassword()
{
    const QString email = m_email;
    if (email.isEmpty() || !EmailValidator::validate(email)) {
        setError(trKey(QStringLiteral("auth.login.reset_password.email_required")));
        co_return;
    }
    QPointer<LoginDialogState> self(this);
    m_isResettingPassword = true;
    setError(std::nullopt);
    const bool registered = co_await AuthService::instance().checkUserIsRegistered(email);
    if (!self) {
        co_return;
    }
    m_isResettingPassword = false;
    Q_EMIT changed();

    if (registered) {
        const bool confirmed = m_prompts.confirmReset ? co_await m_prompts.confirmReset() : false;
        if (!self || !confirmed) {
            co_return;
        }
        co_await self->_resetPassword(true, std::nullopt);
        co_return;
    }
    std::optional<QString> newPassword;
    if (m_prompts.askLegacyPassword) {
        newPassword = co_await m_prompts.askLegacyPassword();
    }
    if (!self || !newPassword) {
        co_return;
    }
    co_await self->_resetPassword(false, newPassword);
}

QCoro::Task<void> LoginDialogState::_resetPassword(bool registered, std::optional<QString> newPassword)
{
    QPointer<LoginDialogState> self(this);
    const QString email = m_email;
    m_errorMessage.reset();
    setLoading(true);
    bool succeeded = false;
    std::optional<QString> error;
    try {
        if (registered) {
            co_await AuthService::instance().resetPassword(email);
            succeeded = true;
        } else if (newPassword && !newPassword->isEmpty()) {
            OldVersionAppAuthService service;
            const QJsonObject answer = co_await service.resetPassword(email, legacyHash(*newPassword));
            qDebug().noquote() << QStringLiteral("Reset password result: ")
                            + QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact));
            const QJsonValue ret = answer.value(QLatin1String("ret"));
            if (ret.isDouble() && ret.toDouble() == 1 && answer.contains(QLatin1String("userID"))) {
                succeeded = true;
            } else {
                const QJsonValue msg = answer.value(QLatin1String("msg"));
                error = _getLocalizedErrorMessage(msg.isString() ? msg.toString() : QStringLiteral("Unkown error"));
            }
        } else {
            error = trKey(QStringLiteral("auth.login.validation.password_required"));
        }
    } catch (const std::exception &e) {
        error = messageOf(e);
    }
    if (!self) {
        co_return;
    }
    m_isLoading = false;
    setError(error);
    if (succeeded && m_prompts.resetSucceeded) {
        co_await m_prompts.resetSucceeded();
    }
}

} // namespace quillon
