#include "shell/account_fixture.h"

#include "core/account/email_validator.h"
#include "core/settings/settings_store.h"
#include "fakes/fake_http_server.h"
#include "fakes/url_catcher.h"
#include "shell/login/login_dialog.h"
#include "shell/login/login_dialog_state.h"
#include "widgets/text_field.h"

#include <QCheckBox>
#include <QDir>
#include <QDesktopServices>
#include <QTextDocumentFragment>
#include <QUrl>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>

using namespace quillon;
using namespace quillon::fakes;

namespace {

const QString kNewEmail = QStringLiteral("new.user@example.org");

// A state whose prompts answer as scripted and record that they were asked.
struct ScriptedState {
    LoginDialogState state;
    QStringList asked;
    bool confirmReset = true;
    std::optional<QString> legacyPassword;

    ScriptedState()
    {
        LoginDialogState::Prompts prompts;
        prompts.termsRequired = [this]() -> QCoro::Task<void> {
            asked << QStringLiteral("termsRequired");
            co_return;
        };
        prompts.signUpSucceeded = [this]() -> QCoro::Task<void> {
            asked << QStringLiteral("signUpSucceeded");
            co_return;
        };
        prompts.confirmReset = [this]() -> QCoro::Task<bool> {
            asked << QStringLiteral("confirmReset");
            co_return confirmReset;
        };
        prompts.askLegacyPassword = [this]() -> QCoro::Task<std::optional<QString>> {
            asked << QStringLiteral("askLegacyPassword");
            co_return legacyPassword;
        };
        prompts.resetSucceeded = [this]() -> QCoro::Task<void> {
            asked << QStringLiteral("resetSucceeded");
            co_return;
        };
        state.setPrompts(std::move(prompts));
    }

    void fill(const QString &email, const QString &password)
    {
        state.setEmail(email);
        state.setPassword(password);
    }
    void submit() { testing::await(state._submitForm()); }
    QString error() const { return state.errorMessage().value_or(QStringLiteral("<none>")); }
};

QString remembered(const QString &key)
{
    return AppSetting::getUserEncStringConfig(key, QStringLiteral("<unset>"));
}

FakeHttpResponse legacyAnswer(const QByteArray &json)
{
    return FakeHttpResponse::json(json);
}

} // namespace

class TestLoginDialog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void errorMapping_data();
    void errorMapping();
    void validation_data();
    void validation();
    void signInRemembersPasswordOnlyOnSuccess();
    void disabledAccountNeverSendsPassword();
    void legacyAccount_data();
    void legacyAccount();
    void signUp();
    void signUpAnsweredWithNothing();
    void unreadableFailuresShowASentence_data();
    void unreadableFailuresShowASentence();
    void forgotPassword();
    void legacyPasswordReset_data();
    void legacyPasswordReset();
    void dialogModesAndResults();
    void dialogSignsIn();
    void welcomeBackOnlyAfterASignIn();
    void termsLinks();
    void consentSentenceWhole_data();
    void consentSentenceWhole();
    void termsLinksOpenOnlyWebAddresses_data();
    void termsLinksOpenOnlyWebAddresses();
};

// Catches the addresses the dialog hands to the default browser.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl &url) { urls.append(url); }
};

void TestLoginDialog::errorMapping_data()
{
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("key");
    QTest::newRow("not confirmed") << "Email not confirmed" << "auth.errors.email_not_confirmed";
    QTest::newRow("invalid credentials") << "invalid credentials" << "auth.errors.invalid_credentials";
    QTest::newRow("any letter case") << "Invalid LOGIN Credentials" << "auth.errors.invalid_credentials";
    QTest::newRow("user not found") << "User not found" << "auth.errors.user_not_found";
    QTest::newRow("legacy invalid account") << "The account is invalid" << "auth.errors.user_not_found";
    QTest::newRow("weak password") << "AuthWeakPasswordException: weak password" << "auth.errors.weak_password";
    QTest::newRow("email exists") << "Email already exists" << "auth.errors.email_already_exists";
    QTest::newRow("already registered") << "User already registered" << "auth.errors.email_already_exists";
    QTest::newRow("not active") << "user is not active" << "auth.errors.account_disabled";
    QTest::newRow("disabled") << "Account disabled" << "auth.errors.account_disabled";
    QTest::newRow("legacy default") << "Unkown error" << "auth.errors.unknown";
    QTest::newRow("unknown") << "An unknown error occurred" << "auth.errors.unknown";
    QTest::newRow("first row wins") << "user not found, invalid credentials" << "auth.errors.invalid_credentials";
    QTest::newRow("no row: the unknown error") << "Network Unreachable" << "auth.errors.unknown";
}

void TestLoginDialog::errorMapping()
{
    QFETCH(QString, error);
    QFETCH(QString, key);
    AccountFixture fixture;
    QCOMPARE(LoginDialogState::_getLocalizedErrorMessage(error), key.isEmpty() ? error.toLower() : trKey(key));
}

void TestLoginDialog::validation_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("emailKey");
    QTest::addColumn<QString>("passwordKey");
    const QString ok = QStringLiteral("ada@example.com");
    QTest::newRow("both empty") << "" << "" << "auth.login.validation.email_required" << "auth.login.validation.password_required";
    QTest::newRow("no at sign") << "ada.example.com" << "123456" << "auth.login.validation.email_invalid" << "";
    QTest::newRow("no domain dot") << "ada@example" << "123456" << "auth.login.validation.email_invalid" << "";
    QTest::newRow("double dot") << "ada..b@example.com" << "123456" << "auth.login.validation.email_invalid" << "";
    QTest::newRow("blank inside") << "ada @example.com" << "123456" << "auth.login.validation.email_invalid" << "";
    QTest::newRow("numeric top label") << "ada@example.123" << "123456" << "auth.login.validation.email_invalid" << "";
    QTest::newRow("plus and subdomain") << "ada+tag@mail.example.co.uk" << "123456" << "" << "";
    QTest::newRow("five characters") << ok << "12345" << "" << "auth.login.validation.password_length";
    QTest::newRow("six characters") << ok << "123456" << "" << "";
}

void TestLoginDialog::validation()
{
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(QString, emailKey);
    QFETCH(QString, passwordKey);
    QCOMPARE(LoginDialogState::validateEmail(email), emailKey);
    QCOMPARE(LoginDialogState::validatePassword(password), passwordKey);
    QCOMPARE(EmailValidator::validate(email), emailKey.isEmpty());
}

void TestLoginDialog::signInRemembersPasswordOnlyOnSuccess()
{
    AccountFixture fixture;
    ScriptedState s;
    QSignalSpy signedIn(&s.state, &LoginDialogState::signedIn);

    s.fill(AccountFixture::kEmail, QStringLiteral("wrong-password"));
    s.submit();
    QCOMPARE(s.error(), trKey(QStringLiteral("auth.errors.invalid_credentials")));
    QVERIFY(!s.state.isLoading());
    QCOMPARE(signedIn.count(), 0);
    QCOMPARE(remembered(LoginDialogState::kEmailKey), AccountFixture::kEmail);
    QCOMPARE(remembered(LoginDialogState::kPasswordKey), QStringLiteral("<unset>"));

    s.fill(AccountFixture::kEmail, AccountFixture::kPassword);
    s.submit();
    QCOMPARE(signedIn.count(), 1);
    QVERIFY(AuthService::instance().isAuthenticated());
    QCOMPARE(remembered(LoginDialogState::kPasswordKey), AccountFixture::kPassword);
    // A known e-mail never reaches the legacy service.
    QVERIFY(fixture.legacy.requests().isEmpty());
}

void TestLoginDialog::disabledAccountNeverSendsPassword()
{
    AccountFixture fixture;
    fixture.backend.addUser(QStringLiteral("off@example.com"), AccountFixture::kPassword, false);
    ScriptedState s;
    s.fill(QStringLiteral("off@example.com"), AccountFixture::kPassword);
    s.submit();
    QCOMPARE(s.error(), trKey(QStringLiteral("auth.errors.account_disabled")));
    QVERIFY(fixture.backend.authCalls(QStringLiteral("/token")).isEmpty());
    QVERIFY(!AuthService::instance().isAuthenticated());
}

void TestLoginDialog::legacyAccount_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("migrates");
    QTest::addColumn<QString>("expectedError");
    QTest::addColumn<bool>("signInTried");
    QTest::newRow("moved over") << QByteArray(R"({"type":1})") << true << QString() << true;
    QTest::newRow("wrong legacy password") << QByteArray(R"({"type":2})") << false
                                           << "auth.errors.invalid_credentials" << false;
    QTest::newRow("move failed") << QByteArray(R"({"type":-1})") << false << "auth.errors.upgrade_failed_and_retry" << false;
    QTest::newRow("type as text counts as 1") << QByteArray(R"({"type":"2"})") << false
                                              << "auth.errors.invalid_credentials" << true;
    QTest::newRow("service failure counts as 1") << QByteArray("not json") << false
                                                 << "auth.errors.invalid_credentials" << true;
}

void TestLoginDialog::legacyAccount()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, migrates);
    QFETCH(QString, expectedError);
    QFETCH(bool, signInTried);
    AccountFixture fixture;
    const QString email = QStringLiteral("old.user@example.net");
    const QString password = QStringLiteral("legacy-pass");
    fixture.legacy.setHandler([&](const FakeLegacyAuthService::Request &request) {
        // The legacy service moves the account over to the backend before it answers.
        if (migrates && request.field(QStringLiteral("name")) == QLatin1String("check_and_update_user")) {
            fixture.backend.addUser(email, password);
        }
        return legacyAnswer(answer);
    });
    ScriptedState s;
    QSignalSpy signedIn(&s.state, &LoginDialogState::signedIn);
    s.fill(email, password);
    s.submit();

    QCOMPARE(fixture.legacy.requests().size(), 1);
    const auto request = fixture.legacy.requests().first();
    const QString token = LoginDialogState::legacyHash(password);
    QCOMPARE(token, QString::fromLatin1(QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Md5).toHex().toUpper()));
    QCOMPARE(request.field(QStringLiteral("name")), QStringLiteral("check_and_update_user"));
    QCOMPARE(request.field(QStringLiteral("email")), email);
    QCOMPARE(request.field(QStringLiteral("passwd")), password);
    QCOMPARE(request.field(QStringLiteral("saveToken")), token);
    QCOMPARE(request.field(QStringLiteral("token")), token);

    QCOMPARE(signedIn.count(), migrates ? 1 : 0);
    if (expectedError.isEmpty()) {
        QVERIFY(s.state.errorMessage().value_or(QString()).isEmpty());
    } else {
        QCOMPARE(s.error(), trKey(expectedError));
    }
    QCOMPARE(fixture.backend.authCalls(QStringLiteral("/token")).isEmpty(), !signInTried);
    QVERIFY(!s.state.isLoading() || migrates);
}

void TestLoginDialog::signUp()
{
    AccountFixture fixture;
    ScriptedState s;
    s.state.switchMode();
    QVERIFY(!s.state.isLogin());
    s.fill(kNewEmail, QStringLiteral("fresh-pass"));

    // Without the terms: a notice and no account call, the e-mail is remembered already.
    s.submit();
    QCOMPARE(s.asked, QStringList{QStringLiteral("termsRequired")});
    QVERIFY(fixture.backend.rpcCalls().isEmpty());
    QVERIFY(fixture.backend.authCalls().isEmpty());
    QCOMPARE(remembered(LoginDialogState::kEmailKey), kNewEmail);

    s.state.setAgreeToTerms(true);
    s.submit();
    QCOMPARE(s.asked.last(), QStringLiteral("signUpSucceeded"));
    QCOMPARE(fixture.backend.authCalls(QStringLiteral("/signup")).size(), 1);
    QVERIFY(fixture.backend.user(kNewEmail).has_value());
    QVERIFY(s.state.isLogin());
    QCOMPARE(s.state.email(), kNewEmail);
    QVERIFY(!s.state.isLoading());
    // Registering is not signing in: no password is kept.
    QCOMPARE(remembered(LoginDialogState::kPasswordKey), QStringLiteral("<unset>"));

    // A taken address maps the backend's text.
    s.state.switchMode();
    s.fill(kNewEmail, QStringLiteral("fresh-pass"));
    s.submit();
    QCOMPARE(s.error(), trKey(QStringLiteral("auth.errors.email_already_exists")));
}

void TestLoginDialog::signUpAnsweredWithNothing()
{
    AccountFixture fixture;
    fixture.backend.setAuthOverride(FakeHttpResponse::json("{}"));
    ScriptedState s;
    s.state.switchMode();
    s.state.setAgreeToTerms(true);
    s.fill(kNewEmail, QStringLiteral("fresh-pass"));
    s.submit();
    QCOMPARE(s.error(), trKey(QStringLiteral("auth.errors.signup_failed")));
    QVERIFY(!s.state.isLogin());
    QVERIFY(!s.asked.contains(QStringLiteral("signUpSucceeded")));
}

// What the backend or the network says in its own words (an HTML error page, a resolver's
// message) stays in the log: the dialog shows a translated sentence of its kind, as plain text.
void TestLoginDialog::unreadableFailuresShowASentence_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("status");
    QTest::newRow("HTML 501") << "html" << "auth.errors.service_refused" << "501";
    QTest::newRow("JSON 500 of no known kind") << "json" << "auth.errors.service_refused" << "500";
    QTest::newRow("no network") << "offline" << "auth.errors.no_network" << "";
}

void TestLoginDialog::unreadableFailuresShowASentence()
{
    QFETCH(QString, situation);
    QFETCH(QString, key);
    QFETCH(QString, status);
    AccountFixture fixture;
    if (situation == QLatin1String("html")) {
        FakeHttpResponse page = FakeHttpResponse::text(
            "<!DOCTYPE HTML><html><head><title>Error response</title></head><body><h1>Error response</h1>"
            "<p>Error code: 501</p><p>Message: Unsupported method ('POST').</p></body></html>",
            501);
        page.contentType = "text/html";
        fixture.backend.setAuthOverride(page);
    } else if (situation == QLatin1String("json")) {
        fixture.backend.setAuthOverride(FakeHttpResponse::json(R"({"msg":"Database <b>exploded</b>"})", 500));
    } else {
        // A port where nothing listens: the request fails before any answer.
        QString base;
        {
            FakeHttpServer closed;
            QVERIFY(closed.listen());
            base = closed.url().toString();
        }
        AppSetting::setUserStringConfig(QStringLiteral("authApiBaseUrlMain"), base);
        AuthService &auth = AuthService::instance();
        auth.resetForTesting();
        auth.setSessionFilePathForTesting(fixture.dir.path() + QStringLiteral("/session.json"));
        auth.setDeviceIdSourceForTesting([] { return QStringLiteral("DEV-TEST"); });
        testing::await(auth.initialize());
    }
    auto *dialog = new LoginDialog(fixture.window.get(), true);
    OverlayDialog::run(dialog);
    dialog->state()->setEmail(AccountFixture::kEmail);
    dialog->state()->setPassword(AccountFixture::kPassword);
    testing::await(dialog->state()->_submitForm());

    QString expected = trKey(key);
    expected.replace(QLatin1String("@status"), status);
    auto *label = dialog->findChild<QLabel *>(QStringLiteral("loginError"));
    QVERIFY(label);
    QCOMPARE(dialog->state()->errorMessage().value_or(QString()), expected);
    QCOMPARE(label->text(), expected);
    QCOMPARE(label->textFormat(), Qt::PlainText);
    QVERIFY(!label->text().contains(QLatin1Char('<')));
    QVERIFY(!label->text().contains(QLatin1String("rror code")));
    dialog->close();
}

void TestLoginDialog::forgotPassword()
{
    AccountFixture fixture;
    ScriptedState s;
    testing::await(s.state._askForResetPassword());
    QCOMPARE(s.error(), trKey(QStringLiteral("auth.login.reset_password.email_required")));
    QVERIFY(fixture.backend.rpcCalls().isEmpty());

    s.fill(AccountFixture::kEmail, QString());
    s.confirmReset = false;
    testing::await(s.state._askForResetPassword());
    QCOMPARE(s.asked, QStringList{QStringLiteral("confirmReset")});
    QVERIFY(fixture.backend.authCalls(QStringLiteral("/recover")).isEmpty());

    s.confirmReset = true;
    testing::await(s.state._askForResetPassword());
    QCOMPARE(fixture.backend.authCalls(QStringLiteral("/recover")).size(), 1);
    QCOMPARE(fixture.backend.authCalls(QStringLiteral("/recover")).first().body.value(QLatin1String("email")).toString(),
            AccountFixture::kEmail);
    QCOMPARE(s.asked.last(), QStringLiteral("resetSucceeded"));
    QCOMPARE(s.error(), QStringLiteral("<none>"));
    QVERIFY(!s.state.isLoading());
    QVERIFY(!s.state.isResettingPassword());
    QVERIFY(fixture.legacy.requests().isEmpty());
}

void TestLoginDialog::legacyPasswordReset_data()
{
    QTest::addColumn<std::optional<QString>>("newPassword");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<QString>("error");
    QTest::newRow("cancelled") << std::optional<QString>() << QByteArray() << false << "<none>";
    QTest::newRow("reset") << std::optional<QString>("new-pass") << QByteArray(R"({"ret":1,"userID":"77"})") << true
                           << "<none>";
    QTest::newRow("refused with a message") << std::optional<QString>("new-pass")
                                            << QByteArray(R"({"ret":0,"msg":"The account is invalid"})") << false
                                            << "auth.errors.user_not_found";
    QTest::newRow("refused without a message") << std::optional<QString>("new-pass") << QByteArray(R"({"ret":0})")
                                               << false << "auth.errors.unknown";
    QTest::newRow("service failure") << std::optional<QString>("new-pass") << QByteArray("<html>") << false
                                     << "auth.errors.unknown";
}

void TestLoginDialog::legacyPasswordReset()
{
    QFETCH(std::optional<QString>, newPassword);
    QFETCH(QByteArray, answer);
    QFETCH(bool, succeeds);
    QFETCH(QString, error);
    AccountFixture fixture;
    fixture.legacy.setHandler([&](const FakeLegacyAuthService::Request &) { return legacyAnswer(answer); });
    ScriptedState s;
    s.legacyPassword = newPassword;
    s.fill(QStringLiteral("old.user@example.net"), QString());
    testing::await(s.state._askForResetPassword());

    QCOMPARE(s.asked.first(), QStringLiteral("askLegacyPassword"));
    QCOMPARE(s.asked.contains(QStringLiteral("resetSucceeded")), succeeds);
    QCOMPARE(s.error(), error.startsWith(QLatin1Char('<')) ? error : trKey(error));
    QVERIFY(!s.state.isLoading());
    if (!newPassword) {
        QVERIFY(fixture.legacy.requests().isEmpty());
        return;
    }
    QCOMPARE(fixture.legacy.requests().size(), 1);
    const auto request = fixture.legacy.requests().first();
    QCOMPARE(request.field(QStringLiteral("name")), QStringLiteral("forgotpwd"));
    QCOMPARE(request.field(QStringLiteral("mail")), QStringLiteral("old.user@example.net"));
    QCOMPARE(request.field(QStringLiteral("newpassword")), LoginDialogState::legacyHash(*newPassword));
}

void TestLoginDialog::dialogModesAndResults()
{
    AccountFixture fixture;
    AppSetting::setUserEncStringConfig(LoginDialogState::kEmailKey, AccountFixture::kEmail);
    AppSetting::setUserEncStringConfig(LoginDialogState::kPasswordKey, AccountFixture::kPassword);

    auto result = LoginDialog::run(fixture.window.get(), true);
    auto *dialog = fixture.waitForDialog<LoginDialog>();
    QVERIFY(dialog);
    QCOMPARE(dialog->emailField()->text(), AccountFixture::kEmail);
    QCOMPARE(dialog->passwordField()->text(), AccountFixture::kPassword);
    QVERIFY(dialog->passwordField()->isObscured());
    QVERIFY(!dialog->passwordField()->toggleAction());
    QVERIFY(!dialog->termsCheckBox()->isVisibleTo(dialog));

    // To sign-up: the remembered password goes, an eye button and the terms appear.
    QTest::mouseClick(dialog->modeButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->state()->isLogin(), 5000);
    QCOMPARE(dialog->passwordField()->text(), QString());
    QVERIFY(dialog->passwordField()->toggleAction());
    QVERIFY(dialog->termsCheckBox()->isVisibleTo(dialog));
    QVERIFY(!dialog->forgotButton()->isVisibleTo(dialog));
    dialog->passwordField()->toggleAction()->trigger();
    QVERIFY(!dialog->passwordField()->isObscured());
    QCOMPARE(dialog->submitButton()->text(), trKey(QStringLiteral("auth.signup.submit")));

    // And back: hidden again, the e-mail kept.
    QTest::mouseClick(dialog->modeButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(dialog->state()->isLogin(), 5000);
    QVERIFY(dialog->passwordField()->isObscured());
    QCOMPARE(dialog->emailField()->text(), AccountFixture::kEmail);

    // Invalid fields show their messages under them and send nothing.
    dialog->emailField()->setText(QStringLiteral("not-an-address"));
    QTest::mouseClick(dialog->submitButton(), Qt::LeftButton);
    QCOMPARE(dialog->emailField()->errorText(), trKey(QStringLiteral("auth.login.validation.email_invalid")));
    QCOMPARE(dialog->passwordField()->errorText(), trKey(QStringLiteral("auth.login.validation.password_required")));
    QVERIFY(fixture.backend.rpcCalls().isEmpty());

    // A click outside closes a dismissible dialog without a value.
    QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(testing::await(std::move(result)), std::optional<bool>());

    // The close button answers false; a click outside a dialog that may not be dismissed
    // does nothing.
    auto closed = LoginDialog::run(fixture.window.get(), false);
    dialog = fixture.waitForDialog<LoginDialog>();
    QVERIFY(dialog);
    QPointer<LoginDialog> guard(dialog);
    QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::keyClick(dialog, Qt::Key_Escape);
    QCoreApplication::processEvents();
    QVERIFY(guard && guard->isVisible());
    QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
    QCOMPARE(testing::await(std::move(closed)), std::optional<bool>(false));
}

void TestLoginDialog::dialogSignsIn()
{
    AccountFixture fixture;
    auto result = LoginDialog::run(fixture.window.get(), false);
    auto *dialog = fixture.waitForDialog<LoginDialog>();
    QVERIFY(dialog);
    QTest::keyClicks(dialog->emailField()->lineEdit(), AccountFixture::kEmail);
    QTest::keyClicks(dialog->passwordField()->lineEdit(), AccountFixture::kPassword);
    QTest::mouseClick(dialog->submitButton(), Qt::LeftButton);
    QCOMPARE(testing::await(std::move(result)), std::optional<bool>(true));
    QVERIFY(AuthService::instance().isAuthenticated());
}

// A first sign-in is greeted as one; "Welcome back" is for a device that has signed in before.
void TestLoginDialog::welcomeBackOnlyAfterASignIn()
{
    AccountFixture fixture;
    auto *first = new LoginDialog(fixture.window.get(), true);
    OverlayDialog::run(first);
    auto *title = first->findChild<QLabel *>(QStringLiteral("loginTitle"));
    QVERIFY(title);
    QTRY_COMPARE(title->text(), trKey(QStringLiteral("auth.login.title_first")));
    QVERIFY(title->text() != trKey(QStringLiteral("auth.login.title")));
    first->close();

    AppSetting::setUserEncStringConfig(LoginDialogState::kPasswordKey, AccountFixture::kPassword);
    auto *again = new LoginDialog(fixture.window.get(), true);
    OverlayDialog::run(again);
    title = again->findChild<QLabel *>(QStringLiteral("loginTitle"));
    QTRY_COMPARE(title->text(), trKey(QStringLiteral("auth.login.title")));
    again->close();
}

// The dialog opened at its sign-up form, and its consent text (the label with the terms link).
static LoginDialog *openSignUp(AccountFixture &fixture)
{
    auto *dialog = new LoginDialog(fixture.window.get(), true);
    OverlayDialog::run(dialog);
    dialog->switchMode(false);
    return dialog;
}

static QLabel *consentLabel(LoginDialog *dialog)
{
    for (QLabel *label : dialog->findChildren<QLabel *>()) {
        if (label->text().contains(QLatin1String("href=\"terms\"")))
            return label;
    }
    return nullptr;
}

void TestLoginDialog::termsLinks()
{
    AccountFixture fixture;
    AppSetting::setUserStringConfig(QStringLiteral("website_base_url"), QStringLiteral("https://site.example/"));
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    auto *dialog = openSignUp(fixture);
    QLabel *terms = consentLabel(dialog);
    QVERIFY(terms);
    // The text before {{terms}}, the two links and the text between them; nothing after {{privacy}}.
    const QString shown = QTextDocumentFragment::fromHtml(terms->text()).toPlainText();
    QCOMPARE(shown, QStringLiteral("I have read and agree to the Terms of Service and the Privacy Policy"));
    Q_EMIT terms->linkActivated(QStringLiteral("terms"));
    Q_EMIT terms->linkActivated(QStringLiteral("privacy"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QCOMPARE(catcher.urls, (QList<QUrl>{QUrl(QStringLiteral("https://site.example/terms")),
                                   QUrl(QStringLiteral("https://site.example/privacy"))}));
}

// The check box says what it agrees to in every language: what the dialog shows is the whole
// translated sentence with the two links' texts in place, so no language may put words after
// {{privacy}}, where the shown text ends.
void TestLoginDialog::consentSentenceWhole_data()
{
    QTest::addColumn<QString>("code");
    const QStringList files = QDir(TranslationController::kDefaultLocaleDirectory)
                                      .entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    QCOMPARE(files.size(), 10);
    for (const QString &file : files)
        QTest::newRow(qPrintable(file.chopped(5))) << file.chopped(5);
}

void TestLoginDialog::consentSentenceWhole()
{
    QFETCH(QString, code);
    AccountFixture fixture;
    QVERIFY(fixture.translations->changeLocale(code));
    auto *dialog = openSignUp(fixture);
    QLabel *terms = consentLabel(dialog);
    QVERIFY(terms);
    const QString sentence = trKey(QStringLiteral("auth.signup.terms_agreement"));
    QVERIFY2(sentence.endsWith(QLatin1String("{{privacy}}")),
             qPrintable(code + QStringLiteral(": text after {{privacy}} is never shown: ") + sentence));
    QString whole = sentence;
    whole.replace(QLatin1String("{{terms}}"), trKey(QStringLiteral("auth.signup.terms_of_service")))
            .replace(QLatin1String("{{privacy}}"), trKey(QStringLiteral("auth.signup.privacy_policy")));
    QCOMPARE(QTextDocumentFragment::fromHtml(terms->text()).toPlainText(), whole);
    dialog->reject();
}

void TestLoginDialog::termsLinksOpenOnlyWebAddresses_data()
{
    QTest::addColumn<QString>("site"); // setting website_base_url, from the remote configuration
    QTest::addColumn<bool>("opened");
    QTest::newRow("web site") << "http://site.example" << true;
    QTest::newRow("local file") << "file:///etc/passwd" << false;
    QTest::newRow("network share") << "smb://host.example/share" << false;
}

void TestLoginDialog::termsLinksOpenOnlyWebAddresses()
{
    QFETCH(QString, site);
    QFETCH(bool, opened);
    AccountFixture fixture;
    AppSetting::setUserStringConfig(QStringLiteral("website_base_url"), site);
    testing::UrlCatcher catcher;
    auto *dialog = openSignUp(fixture);
    QLabel *terms = consentLabel(dialog);
    QVERIFY(terms);
    Q_EMIT terms->linkActivated(QStringLiteral("terms"));
    QCOMPARE(catcher.urls, opened ? QList<QUrl>{QUrl(site + QStringLiteral("/terms"))} : QList<QUrl>{});
}

QTEST_MAIN(TestLoginDialog)
#include "tst_login_dialog.moc"
