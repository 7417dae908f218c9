#pragma once

#include <QCoro/QCoroTask>

#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <optional>

namespace quillon {

// What the login dialog knows and does, without a widget: the two field texts, the mode,
// the busy flags and the error line; validation, submit, the legacy-account check, the
// forgot-password flow and the mapping of account errors to messages. The dialog draws it
// and answers its questions (Prompts) with dialogs of its own.
class LoginDialogState : public QObject {
    Q_OBJECT

public:
    // The questions and notices of the flows. An empty prompt counts as cancelled.
    struct Prompts {
        // "Please accept the terms" (sign-up without the check box).
        std::function<QCoro::Task<void>()> termsRequired;
        // The registration went through; closing it switches to sign-in mode.
        std::function<QCoro::Task<void>()> signUpSucceeded;
        // Send a reset e-mail to a registered address? true only for confirm.
        std::function<QCoro::Task<bool>()> confirmReset;
        // The new password of a legacy account, none when cancelled.
        std::function<QCoro::Task<std::optional<QString>>()> askLegacyPassword;
        // The password was reset.
        std::function<QCoro::Task<void>()> resetSucceeded;
    };

    explicit LoginDialogState(QObject *parent = nullptr);

    void setPrompts(Prompts prompts) { m_prompts = std::move(prompts); }

    // Reads the remembered e-mail and password into the fields.
    void loadDefaultValues();

    QString email() const { return m_email; }
    QString password() const { return m_password; }
    void setEmail(const QString &email);
    void setPassword(const QString &password);

    bool isLoading() const { return m_isLoading; }
    bool isLogin() const { return m_isLogin; }
    // Whether this device has signed in before (a password was remembered after a sign-in):
    // only then does the sign-in form welcome the user back.
    bool isReturningUser() const { return m_returningUser; }
    std::optional<QString> errorMessage() const { return m_errorMessage; }
    bool obscurePassword() const { return m_obscurePassword; }
    bool agreeToTerms() const { return m_agreeToTerms; }
    bool isResettingPassword() const { return m_isResettingPassword; }
    // The validation messages (translation keys) of the last submit; empty when fine.
    QString emailErrorKey() const { return m_emailErrorKey; }
    QString passwordErrorKey() const { return m_passwordErrorKey; }

    void setAgreeToTerms(bool agree);
    void toggleObscurePassword();
    // The mode switch, in one update (the dialog fades around it).
    void switchMode();

    // Runs both validators and keeps their messages; answers whether both passed.
    bool validate();
    QCoro::Task<void> _submitForm();
    QCoro::Task<int> _checkOldUserStatus();
    QCoro::Task<void> _askForResetPassword();
    QCoro::Task<void> _resetPassword(bool registered, std::optional<QString> newPassword);

    static QString validateEmail(const QString &email);
    static QString validatePassword(const QString &password);
    // The message for an account failure: a translation chosen by substring tests on the
    // lower-cased text, else the translation of "auth.errors.unknown" (the text goes to the log).
    static QString _getLocalizedErrorMessage(const QString &errorText);
    // The translation of a known failure text, or an empty text.
    static QString knownErrorMessage(const QString &errorText);
    // The message for a failure of a sign-in, sign-up or reset: a known text's translation,
    // else a sentence of its kind (no network, no answer, an unreadable answer, a refusal with
    // its status); the failure's own text goes to the log only.
    static QString messageOf(const std::exception &error);
    // The text of a failure as the mapping reads it.
    static QString errorTextOf(const std::exception &error);
    // Upper-case hexadecimal MD5 of the UTF-8 bytes, as the legacy service expects them.
    static QString legacyHash(const QString &text);

    static inline const QString kEmailKey = QStringLiteral("last_login_email");
    static inline const QString kPasswordKey = QStringLiteral("last_login_password");

Q_SIGNALS:
    // Something shown changed.
    void changed();
    // The field texts were set by the state (remembered values, a cleared password).
    void fieldsChanged();
    // The sign-in went through: the dialog closes with true.
    void signedIn();

private:
    void setLoading(bool loading);
    void setError(std::optional<QString> message);

    Prompts m_prompts;
    QString m_email;
    QString m_password;
    bool m_isLoading = false;
    bool m_isLogin = true;
    bool m_returningUser = false;
    std::optional<QString> m_errorMessage;
    bool m_obscurePassword = true;
    bool m_agreeToTerms = false;
    bool m_isResettingPassword = false;
    QString m_emailErrorKey;
    QString m_passwordErrorKey;
};

} // namespace quillon
