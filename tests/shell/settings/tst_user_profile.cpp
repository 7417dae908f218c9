#include "shell/account_fixture.h"

#include "core/settings/settings_store.h"
#include "shell/login/login_dialog.h"
#include "shell/login/login_dialog_state.h"
#include "shell/settings/settings_dialog.h"
#include "shell/settings/user_profile_page.h"
#include "shell/theme_applier.h"
#include "widgets/action_tile.h"
#include "widgets/confirm_dialog.h"
#include "widgets/text_field.h"

#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <cmath>

using namespace quillon;

namespace {

UserProfilePage *openProfile(AccountFixture &fixture)
{
    return qobject_cast<UserProfilePage *>(showSettingsDialog(fixture.window.get(), 0)->currentPage());
}

QPushButton *buttonWithText(QWidget *dialog, const QString &key)
{
    for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
        if (button->text() == trKey(key)) {
            return button;
        }
    }
    return nullptr;
}

TextField *field(QWidget *dialog, const char *name)
{
    return dialog->findChild<TextField *>(QString::fromLatin1(name));
}

// The message dialog's text once it shows, and closes it.
QString takeMessage(AccountFixture &fixture)
{
    auto *message = fixture.waitForDialog<ConfirmDialog>(QStringLiteral("confirmDialog"));
    if (!message) {
        return QStringLiteral("<no message>");
    }
    const QString text = message->titleLabel()->text() + QStringLiteral(": ") + message->messageLabel()->text();
    QPointer<ConfirmDialog> guard(message);
    QTest::mouseClick(buttonWithText(message, QStringLiteral("common.actions.ok")), Qt::LeftButton);
    if (!QTest::qWaitFor([&] { return !guard; }, 5000)) {
        return QStringLiteral("<message stayed open>");
    }
    return text;
}

// The WCAG contrast ratio of two colours.
double contrast(const QColor &a, const QColor &b)
{
    const auto luminance = [](const QColor &c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// How the text a widget draws stands out from what is under it: in a picture of its parent
// (whose background it shows), the pixel of the widget's place that differs most from that
// place's corner, against that corner.
double drawnContrast(QWidget *widget)
{
    const QImage image = widget->parentWidget()->grab(widget->geometry()).toImage();
    const QColor background = image.pixelColor(0, 0);
    double best = 1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            best = std::max(best, contrast(image.pixelColor(x, y), background));
    return best;
}

QString success(const char *key)
{
    return trKey(QStringLiteral("common.status.success")) + QStringLiteral(": ") + trKey(QString::fromLatin1(key));
}

QString failure(const QString &text)
{
    return trKey(QStringLiteral("common.status.failed")) + QStringLiteral(": ") + text;
}

} // namespace

class TestUserProfile : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void emailValidation_data();
    void emailValidation();
    void passwordValidation();
    void signedOutPage();
    void accountLineReadsInEitherTheme_data();
    void accountLineReadsInEitherTheme();
    void signInFromThePage();
    void signOutAsksFirst();
    void signOutWithoutNetwork();
    void changePassword();
    void changeEmail();
    void narrowLayout();
};

void TestUserProfile::emailValidation_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("key");
    QTest::newRow("empty") << "" << "settings.userpage.email_required";
    QTest::newRow("last label of 1") << "ada@example.c" << "settings.userpage.invalid_email";
    QTest::newRow("last label of 5") << "ada@example.comme" << "settings.userpage.invalid_email";
    QTest::newRow("last label of 2") << "ada@example.io" << "";
    QTest::newRow("last label of 4") << "ada@example.info" << "";
    QTest::newRow("digits, _ and - at the end") << "ada@example.a_-9" << "";
    QTest::newRow("dots and hyphens before @") << "ada.love-lace@example.com" << "";
    QTest::newRow("several labels") << "ada@mail.eu.example.org" << "";
    QTest::newRow("no dot after @") << "ada@localhost" << "settings.userpage.invalid_email";
    QTest::newRow("two at signs") << "ada@b@example.com" << "settings.userpage.invalid_email";
}

void TestUserProfile::emailValidation()
{
    QFETCH(QString, email);
    QFETCH(QString, key);
    QCOMPARE(UserProfileForms::validateNewEmail(email), key);
}

void TestUserProfile::passwordValidation()
{
    QCOMPARE(UserProfileForms::validateCurrentPassword(QString()), QStringLiteral("settings.userpage.password_required"));
    QCOMPARE(UserProfileForms::validateCurrentPassword(QStringLiteral("x")), QString());
    QCOMPARE(UserProfileForms::validateNewPassword(QString()), QStringLiteral("settings.userpage.password_required"));
    QCOMPARE(UserProfileForms::validateNewPassword(QStringLiteral("12345")), QStringLiteral("settings.userpage.password_too_short"));
    QCOMPARE(UserProfileForms::validateNewPassword(QStringLiteral("123456")), QString());
    QCOMPARE(UserProfileForms::validateConfirmPassword(QString(), QStringLiteral("123456")),
            QStringLiteral("settings.userpage.password_required"));
    QCOMPARE(UserProfileForms::validateConfirmPassword(QStringLiteral("123457"), QStringLiteral("123456")),
            QStringLiteral("settings.userpage.passwords_do_not_match"));
    QCOMPARE(UserProfileForms::validateConfirmPassword(QStringLiteral("123456"), QStringLiteral("123456")), QString());
}

void TestUserProfile::signedOutPage()
{
    AccountFixture fixture;
    UserProfilePage *page = openProfile(fixture);
    QCOMPARE(page->accountText(), trKey(QStringLiteral("settings.userpage.not_logged_in")));
    QCOMPARE(page->accountButton()->text(), trKey(QStringLiteral("settings.userpage.sign_in_register")));
    // The change tiles are there but do nothing without a session.
    OverlayDialog *settings = fixture.topDialog();
    QTest::mouseClick(page->changePasswordTile(), Qt::LeftButton);
    QTest::mouseClick(page->changeEmailTile(), Qt::LeftButton);
    QCoreApplication::processEvents();
    QCOMPARE(fixture.topDialog(), settings);
}

void TestUserProfile::accountLineReadsInEitherTheme_data()
{
    QTest::addColumn<bool>("darkFirst");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<int>("width");
    QTest::newRow("light") << false << false << 1280;
    QTest::newRow("light-narrow") << false << false << 560;
    QTest::newRow("dark") << true << true << 1280;
    QTest::newRow("dark-then-light") << true << false << 1280;
    QTest::newRow("light-then-dark") << false << true << 1280;
}

// "Not signed in" is body text: at least 4.5:1 against its card, also after the theme has
// been switched while the page is open.
void TestUserProfile::accountLineReadsInEitherTheme()
{
    QFETCH(bool, darkFirst);
    QFETCH(bool, dark);
    QFETCH(int, width);
    AccountFixture fixture({width, 800});
    const auto useTheme = [&](bool wanted) {
        if (fixture.theme->isDarkMode() != wanted)
            fixture.theme->toggleTheme();
        ThemeApplier::apply(fixture.theme->currentTheme());
        QCoreApplication::processEvents();
    };
    useTheme(darkFirst);
    UserProfilePage *page = openProfile(fixture);
    auto *line = page->findChild<QWidget *>(QStringLiteral("accountLine"));
    QVERIFY(line);
    QTRY_VERIFY(line->isVisible() && line->width() > 0);
    useTheme(dark);
    // Drawn again in the new theme.
    double ratio = 0;
    QTRY_VERIFY2((ratio = drawnContrast(line)) >= 4.5, qPrintable(QStringLiteral("%1:1").arg(ratio, 0, 'f', 2)));
}

void TestUserProfile::signInFromThePage()
{
    AccountFixture fixture;
    UserProfilePage *page = openProfile(fixture);
    QTest::mouseClick(page->accountButton(), Qt::LeftButton);
    auto *login = fixture.waitForDialog<LoginDialog>();
    QVERIFY(login);
    QVERIFY(login->isDismissible());
    login->emailField()->setText(AccountFixture::kEmail);
    login->passwordField()->setText(AccountFixture::kPassword);
    QTest::mouseClick(login->submitButton(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(page->accountText(), AccountFixture::kEmail, 10000);
    QCOMPARE(page->accountButton()->text(), trKey(QStringLiteral("settings.userpage.logout")));
}

void TestUserProfile::signOutAsksFirst()
{
    AccountFixture fixture;
    fixture.signIn();
    AppSetting::setUserEncStringConfig(LoginDialogState::kEmailKey, AccountFixture::kEmail);
    AppSetting::setUserEncStringConfig(LoginDialogState::kPasswordKey, AccountFixture::kPassword);
    int signedOut = 0;
    QObject::connect(&AuthService::instance(), &AuthService::signedOut, fixture.window.get(), [&] { ++signedOut; });
    UserProfilePage *page = openProfile(fixture);
    QCOMPARE(page->accountText(), AccountFixture::kEmail);

    // Cancel, and a click outside, sign nothing out.
    QTest::mouseClick(page->accountButton(), Qt::LeftButton);
    auto *confirm = fixture.waitForDialog<ConfirmDialog>();
    QVERIFY(confirm);
    QCOMPARE(confirm->titleLabel()->text(), trKey(QStringLiteral("settings.userpage.confirm_sign_out")));
    QTest::mouseClick(buttonWithText(confirm, QStringLiteral("common.actions.cancel")), Qt::LeftButton);
    QTest::mouseClick(page->accountButton(), Qt::LeftButton);
    QTRY_VERIFY(fixture.topDialog() != confirm);
    confirm = fixture.waitForDialog<ConfirmDialog>();
    QTest::mouseClick(confirm, Qt::LeftButton, {}, QPoint(2, 2));
    QTest::qWait(100);
    QVERIFY(AuthService::instance().isAuthenticated());
    QVERIFY(fixture.backend.authCalls(QStringLiteral("/logout")).isEmpty());

    QTest::mouseClick(page->accountButton(), Qt::LeftButton);
    QTRY_VERIFY(fixture.topDialog() != confirm);
    confirm = fixture.waitForDialog<ConfirmDialog>();
    QTest::mouseClick(buttonWithText(confirm, QStringLiteral("settings.userpage.sign_out")), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(page->accountText(), trKey(QStringLiteral("settings.userpage.not_logged_in")), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.backend.authCalls(QStringLiteral("/logout")).size(), 1, 10000);
    QCOMPARE(fixture.backend.rpcCalls(QStringLiteral("record_user_device_login")).size(), 1);
    QCOMPARE(signedOut, 1);
    QVERIFY(!AuthService::instance().isAuthenticated());
    // The password leaves with the session; the e-mail stays for the next sign-in.
    QVERIFY(!SettingsStore::instance().contains(LoginDialogState::kPasswordKey));
    QCOMPARE(AppSetting::getUserEncStringConfig(LoginDialogState::kEmailKey, QString()), AccountFixture::kEmail);
}

// Offline, "Sign out" still signs out: the page shows nobody, and neither the session file nor
// the remembered password is left behind.
void TestUserProfile::signOutWithoutNetwork()
{
    AccountFixture fixture;
    fixture.signIn();
    const QString sessionFile = fixture.dir.path() + QStringLiteral("/session.json");
    QVERIFY(QFile::exists(sessionFile));
    AppSetting::setUserEncStringConfig(LoginDialogState::kPasswordKey, AccountFixture::kPassword);
    UserProfilePage *page = openProfile(fixture);
    QCOMPARE(page->accountText(), AccountFixture::kEmail);
    fixture.backend.server().close();

    QTest::mouseClick(page->accountButton(), Qt::LeftButton);
    auto *confirm = fixture.waitForDialog<ConfirmDialog>();
    QVERIFY(confirm);
    QTest::mouseClick(buttonWithText(confirm, QStringLiteral("settings.userpage.sign_out")), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(page->accountText(), trKey(QStringLiteral("settings.userpage.not_logged_in")), 10000);
    QCOMPARE(page->accountButton()->text(), trKey(QStringLiteral("settings.userpage.sign_in_register")));
    QVERIFY(!AuthService::instance().isAuthenticated());
    QVERIFY(!QFile::exists(sessionFile));
    QCOMPARE(AppSetting::getUserEncStringConfig(LoginDialogState::kPasswordKey, QStringLiteral("none")), QStringLiteral("none"));
}

void TestUserProfile::changePassword()
{
    AccountFixture fixture;
    fixture.signIn();
    UserProfilePage *page = openProfile(fixture);

    QTest::mouseClick(page->changePasswordTile(), Qt::LeftButton);
    auto *dialog = fixture.waitForDialog<ConfirmDialog>(QStringLiteral("changePasswordDialog"));
    QVERIFY(dialog);
    QPushButton *confirm = buttonWithText(dialog, QStringLiteral("common.actions.confirm"));
    field(dialog, "currentPasswordField")->setText(AccountFixture::kPassword);
    field(dialog, "newPasswordField")->setText(QStringLiteral("12345"));
    field(dialog, "confirmPasswordField")->setText(QStringLiteral("12346"));
    QTest::mouseClick(confirm, Qt::LeftButton);
    QCOMPARE(field(dialog, "newPasswordField")->errorText(), trKey(QStringLiteral("settings.userpage.password_too_short")));
    QCOMPARE(field(dialog, "confirmPasswordField")->errorText(),
            trKey(QStringLiteral("settings.userpage.passwords_do_not_match")));
    QCOMPARE(field(dialog, "currentPasswordField")->errorText(), QString());
    QCOMPARE(fixture.topDialog(), dialog);

    field(dialog, "newPasswordField")->setText(QStringLiteral("brand-new-1"));
    field(dialog, "confirmPasswordField")->setText(QStringLiteral("brand-new-1"));
    QTest::mouseClick(confirm, Qt::LeftButton);
    QCOMPARE(takeMessage(fixture), success("settings.userpage.password_updated"));
    QCOMPARE(fixture.backend.user(AccountFixture::kEmail)->password, QStringLiteral("brand-new-1"));

    // A wrong current password: the failure's text.
    QTest::mouseClick(page->changePasswordTile(), Qt::LeftButton);
    dialog = fixture.waitForDialog<ConfirmDialog>(QStringLiteral("changePasswordDialog"));
    field(dialog, "currentPasswordField")->setText(QStringLiteral("not-it"));
    field(dialog, "newPasswordField")->setText(QStringLiteral("another-2"));
    field(dialog, "confirmPasswordField")->setText(QStringLiteral("another-2"));
    QTest::mouseClick(buttonWithText(dialog, QStringLiteral("common.actions.confirm")), Qt::LeftButton);
    const QString message = takeMessage(fixture);
    QVERIFY2(message.startsWith(failure(QStringLiteral("Failed to update password: "))), qPrintable(message));
    QVERIFY2(message.contains(QLatin1String("Current password is incorrect")), qPrintable(message));
}

void TestUserProfile::changeEmail()
{
    AccountFixture fixture;
    fixture.signIn();
    UserProfilePage *page = openProfile(fixture);

    QTest::mouseClick(page->changeEmailTile(), Qt::LeftButton);
    auto *dialog = fixture.waitForDialog<ConfirmDialog>(QStringLiteral("changeEmailDialog"));
    QVERIFY(dialog);
    QTest::mouseClick(buttonWithText(dialog, QStringLiteral("common.actions.confirm")), Qt::LeftButton);
    QCOMPARE(field(dialog, "currentPasswordField")->errorText(), trKey(QStringLiteral("settings.userpage.password_required")));
    QCOMPARE(field(dialog, "newEmailField")->errorText(), trKey(QStringLiteral("settings.userpage.email_required")));

    field(dialog, "currentPasswordField")->setText(QStringLiteral("not-it"));
    field(dialog, "newEmailField")->setText(QStringLiteral("ada.new@example.org"));
    QTest::mouseClick(buttonWithText(dialog, QStringLiteral("common.actions.confirm")), Qt::LeftButton);
    QCOMPARE(takeMessage(fixture), failure(trKey(QStringLiteral("settings.userpage.email_update_failed"))));
    QVERIFY(fixture.backend.user(AccountFixture::kEmail).has_value());

    QTest::mouseClick(page->changeEmailTile(), Qt::LeftButton);
    dialog = fixture.waitForDialog<ConfirmDialog>(QStringLiteral("changeEmailDialog"));
    field(dialog, "currentPasswordField")->setText(AccountFixture::kPassword);
    field(dialog, "newEmailField")->setText(QStringLiteral("ada.new@example.org"));
    QTest::mouseClick(buttonWithText(dialog, QStringLiteral("common.actions.confirm")), Qt::LeftButton);
    QCOMPARE(takeMessage(fixture), success("settings.userpage.email_updated"));
    QVERIFY(fixture.backend.user(QStringLiteral("ada.new@example.org")).has_value());
    QCOMPARE(page->accountText(), QStringLiteral("ada.new@example.org"));
}

void TestUserProfile::narrowLayout()
{
    for (int width : {599, 600}) {
        AccountFixture fixture({width, 800});
        UserProfilePage *page = openProfile(fixture);
        QTRY_VERIFY(page->width() > 0);
        QCOMPARE(page->isNarrow(), width < 600);
        // Narrow: the button under the account line, the whole width.
        const QRect button = page->accountButton()->geometry();
        const QRect line = page->findChild<QWidget *>(QStringLiteral("accountLine"))->geometry();
        QCOMPARE(button.top() > line.bottom(), width < 600);
    }
}

QTEST_MAIN(TestUserProfile)
#include "tst_user_profile.moc"
