#include "shell/settings/user_profile_page.h"

#include "core/account/auth_service.h"
#include "core/appearance/translation_controller.h"
#include "shell/login/login_dialog.h"
#include "shell/settings/settings_page_frame.h"
#include "widgets/action_tile.h"
#include "widgets/confirm_dialog.h"
#include "widgets/elided_label.h"
#include "widgets/kit_icons.h"
#include "widgets/kit_style.h"
#include "widgets/text_field.h"

#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace quillon {

QString UserProfileForms::validateCurrentPassword(const QString &text)
{
    return text.isEmpty() ? QStringLiteral("settings.userpage.password_required") : QString();
}

QString UserProfileForms::validateNewEmail(const QString &text)
{
    // Dots and hyphens before the at sign, dotted labels after it, a last label of 2 to 4.
    static const QRegularExpression pattern(QStringLiteral("^[\\w.-]+@([\\w-]+\\.)+[\\w-]{2,4}$"));
    if (text.isEmpty()) {
        return QStringLiteral("settings.userpage.email_required");
    }
    if (!pattern.match(text).hasMatch()) {
        return QStringLiteral("settings.userpage.invalid_email");
    }
    return {};
}

QString UserProfileForms::validateNewPassword(const QString &text)
{
    if (text.isEmpty()) {
        return QStringLiteral("settings.userpage.password_required");
    }
    if (text.size() < 6) {
        return QStringLiteral("settings.userpage.password_too_short");
    }
    return {};
}

QString UserProfileForms::validateConfirmPassword(const QString &text, const QString &newPassword)
{
    if (text.isEmpty()) {
        return QStringLiteral("settings.userpage.password_required");
    }
    if (text != newPassword) {
        return QStringLiteral("settings.userpage.passwords_do_not_match");
    }
    return {};
}

UserProfilePage::UserProfilePage(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("UserProfilePage"));
    auto *column = SettingsPageFrame::scrollingColumn(this);
    m_body = column->parentWidget();

    m_title = SettingsPageFrame::addHeading(column, "title", 18);
    m_title->setObjectName(QStringLiteral("userPageTitle"));

    auto *panel = new QFrame(m_body);
    panel->setObjectName(QStringLiteral("accountPanel"));
    KitStyle::setKind(panel, "card");
    m_panel = panel;
    new QGridLayout(panel);
    m_avatar = new QLabel(panel);
    m_avatar->setFixedSize(48, 48);
    m_avatar->setAlignment(Qt::AlignCenter);
    m_avatar->setObjectName(QStringLiteral("accountAvatar"));
    m_account = new ElidedLabel(panel);
    m_account->setObjectName(QStringLiteral("accountLine"));
    QFont accountFont = font();
    accountFont.setPixelSize(15);
    accountFont.setWeight(QFont::DemiBold);
    m_account->setFont(accountFont);
    m_accountCaption = new QLabel(panel);
    KitStyle::setKind(m_accountCaption, "caption");
    m_accountCaption->setWordWrap(true);
    m_accountButton = new QPushButton(panel);
    m_accountButton->setObjectName(QStringLiteral("accountButton"));
    m_accountButton->setCursor(Qt::PointingHandCursor);
    m_accountButton->setIconSize(QSize(18, 18));
    connect(m_accountButton, &QPushButton::clicked, this, [this] {
        if (m_signedIn) {
            _showLogoutConfirmation();
        } else {
            _showToLoginORRegister();
        }
    });
    column->addWidget(panel);
    column->addSpacing(26);

    m_section = SettingsPageFrame::addHeading(column, "section", 8);
    auto *actions = new QFrame(m_body);
    KitStyle::setKind(actions, "card");
    auto *actionColumn = new QVBoxLayout(actions);
    actionColumn->setContentsMargins(4, 4, 4, 4);
    actionColumn->setSpacing(0);
    m_passwordTile = new ActionTile(QStringLiteral("lock"), QStringLiteral("settings.userpage.change_password"),
            QStringLiteral("settings.userpage.change_password_description"), actions);
    m_passwordTile->setObjectName(QStringLiteral("changePasswordTile"));
    connect(m_passwordTile, &ActionTile::clicked, this, [this] { _clickChangePassword(); });
    actionColumn->addWidget(m_passwordTile);
    auto *line = new QFrame(actions);
    KitStyle::setKind(line, "divider");
    actionColumn->addWidget(line);
    m_emailTile = new ActionTile(QStringLiteral("mail"), QStringLiteral("settings.userpage.change_email"),
            QStringLiteral("settings.userpage.change_email_description"), actions);
    m_emailTile->setObjectName(QStringLiteral("changeEmailTile"));
    connect(m_emailTile, &ActionTile::clicked, this, [this] { _clickChangeEmail(); });
    actionColumn->addWidget(m_emailTile);
    column->addWidget(actions);
    column->addStretch(1);

    refresh();
}

void UserProfilePage::arrange()
{
    const int margin = m_narrow ? 4 : 24;
    m_body->layout()->setContentsMargins(margin, m_narrow ? 14 : 22, margin, margin);
    auto *grid = static_cast<QGridLayout *>(m_panel->layout());
    for (QWidget *w : {static_cast<QWidget *>(m_avatar), static_cast<QWidget *>(m_account),
                 static_cast<QWidget *>(m_accountCaption), static_cast<QWidget *>(m_accountButton)}) {
        grid->removeWidget(w);
    }
    grid->setContentsMargins(18, 16, 18, 16);
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(2);
    grid->setColumnStretch(1, 1);
    grid->addWidget(m_avatar, 0, 0, 2, 1, Qt::AlignVCenter);
    grid->addWidget(m_account, 0, 1, Qt::AlignBottom);
    grid->addWidget(m_accountCaption, 1, 1, Qt::AlignTop);
    if (m_narrow) {
        grid->setColumnStretch(2, 0);
        grid->addWidget(m_accountButton, 2, 0, 1, 2);
        grid->setRowMinimumHeight(2, 0);
        grid->setVerticalSpacing(6);
    } else {
        grid->addWidget(m_accountButton, 0, 2, 2, 1, Qt::AlignVCenter);
    }
    m_arranged = true;
}

void UserProfilePage::resizeEvent(QResizeEvent *event)
{
    const bool narrow = window()->width() < kNarrowBelow;
    if (narrow != m_narrow || !m_arranged) {
        m_narrow = narrow;
        arrange();
    }
    QWidget::resizeEvent(event);
}

QString UserProfilePage::accountText() const
{
    return m_account->text();
}

void UserProfilePage::refresh()
{
    AuthService &auth = AuthService::instance();
    const auto user = auth.isInitialized() ? auth.currentUser() : std::nullopt;
    m_signedIn = auth.isInitialized() && auth.isAuthenticated();
    m_email = user ? user->email : QString();
    retranslate();
    refreshIcons();
}

void UserProfilePage::retranslate()
{
    m_title->setText(trKey(QStringLiteral("settings.userpage.title")));
    m_account->setText(m_email.isEmpty() ? trKey(QStringLiteral("settings.userpage.not_logged_in")) : m_email);
    m_accountCaption->setText(trKey(QStringLiteral("settings_fix.userpage.account_info")));
    m_accountButton->setText(trKey(m_signedIn ? QStringLiteral("settings.userpage.logout")
                                              : QStringLiteral("settings.userpage.sign_in_register")));
    KitStyle::setKind(m_accountButton, m_signedIn ? "danger" : "filled");
    m_section->setText(trKey(QStringLiteral("settings.userpage.account_security")));
}

void UserProfilePage::refreshIcons()
{
    const QPalette p = palette();
    const qreal dpr = devicePixelRatioF();
    QPixmap avatar(QSize(48, 48) * dpr);
    avatar.setDevicePixelRatio(dpr);
    avatar.fill(Qt::transparent);
    {
        QPainter painter(&avatar);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor disc = KitStyle::primary(p);
        disc.setAlpha(KitStyle::isDark(p) ? 60 : 36);
        painter.setPen(Qt::NoPen);
        painter.setBrush(disc);
        painter.drawEllipse(QRectF(0, 0, 48, 48));
        painter.drawPixmap(QPointF(12, 12), KitIcons::pixmap(QStringLiteral("person"), KitStyle::primary(p), 24, dpr));
    }
    m_avatar->setPixmap(avatar);
    const QColor buttonColor = m_signedIn ? KitStyle::error(p) : p.color(QPalette::HighlightedText);
    m_accountButton->setIcon(KitIcons::icon(m_signedIn ? QStringLiteral("logout") : QStringLiteral("login"), buttonColor, 18));
}

void UserProfilePage::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange && m_title) {
        retranslate();
    } else if (event->type() == QEvent::PaletteChange && m_avatar) {
        refreshIcons();
    }
    QWidget::changeEvent(event);
}

QCoro::Task<void> UserProfilePage::_showToLoginORRegister()
{
    QPointer<UserProfilePage> self(this);
    const std::optional<bool> result = co_await LoginDialog::run(this, true);
    if (self && result == true) {
        self->refresh();
    }
}

QCoro::Task<void> UserProfilePage::_showLogoutConfirmation()
{
    QPointer<UserProfilePage> self(this);
    const bool confirmed = co_await ConfirmDialog::confirm(this, trKey(QStringLiteral("settings.userpage.confirm_sign_out")),
            trKey(QStringLiteral("settings.userpage.confirm_sign_out_message")),
            trKey(QStringLiteral("common.actions.cancel")), trKey(QStringLiteral("settings.userpage.sign_out")),
            ConfirmDialog::ButtonKind::Danger);
    if (!confirmed || !self) {
        co_return;
    }
    // Signs out on this machine whether or not the backend answers; the remembered password
    // goes with the session, the e-mail stays for the next sign-in.
    co_await AuthService::instance().signOut();
    if (self) {
        self->refresh();
    }
}

QCoro::Task<void> UserProfilePage::_showMessageDialog(QString message, bool isError)
{
    co_await ConfirmDialog::inform(this,
            trKey(isError ? QStringLiteral("common.status.failed") : QStringLiteral("common.status.success")), message,
            trKey(QStringLiteral("common.actions.ok")),
            isError ? ConfirmDialog::Tone::Failure : ConfirmDialog::Tone::Success, true);
}

namespace {

TextField *hiddenField(const QString &labelKey, const QString &name)
{
    auto *field = new TextField(labelKey, QStringLiteral("lock"));
    field->setObjectName(name);
    field->setPassword(true, false);
    return field;
}

// A change form of the given fields with Cancel and Confirm; Confirm closes it only once every
// field is valid, and then `collect` takes the two values the account call needs.
QCoro::Task<std::optional<QPair<QString, QString>>> askForm(QWidget *parent, QString titleKey, QString name,
        QList<TextField *> fields, std::function<QPair<QString, QString>()> collect)
{
    auto *dialog = new ConfirmDialog(parent, trKey(titleKey), QString());
    dialog->setObjectName(name);
    auto form = std::make_shared<FieldGroup>();
    for (TextField *field : fields) {
        dialog->addContent(field);
    }
    dialog->addButton(trKey(QStringLiteral("common.actions.cancel")), QDialog::Rejected, ConfirmDialog::ButtonKind::Text);
    dialog->addButton(trKey(QStringLiteral("common.actions.confirm")), QDialog::Accepted, ConfirmDialog::ButtonKind::Filled);
    for (TextField *field : fields) {
        form->add(field);
    }
    auto values = std::make_shared<QPair<QString, QString>>();
    dialog->setAcceptCheck([form, values, collect] {
        if (!form->validate()) {
            return false;
        }
        *values = collect();
        return true;
    });
    if (co_await OverlayDialog::run(dialog) != QDialog::Accepted) {
        co_return std::nullopt;
    }
    co_return *values;
}

struct AccountUpdate {
    bool updated = false;
    std::optional<QString> failure; // what the account service threw
};

// Runs one account change under a loading dialog.
QCoro::Task<AccountUpdate> runUnderLoading(QWidget *parent, QString loadingKey, std::function<QCoro::Task<bool>()> call)
{
    QPointer<LoadingDialog> loading = new LoadingDialog(parent, trKey(loadingKey));
    loading->open();
    AccountUpdate outcome;
    try {
        outcome.updated = co_await call();
    } catch (const std::exception &e) {
        outcome.failure = QString::fromUtf8(e.what());
    }
    if (loading) {
        loading->done(QDialog::Accepted);
    }
    co_return outcome;
}

} // namespace

QCoro::Task<void> UserProfilePage::_clickChangeEmail()
{
    if (!AuthService::instance().isInitialized() || !AuthService::instance().isAuthenticated()) {
        co_return;
    }
    QPointer<UserProfilePage> self(this);
    auto *password = hiddenField(QStringLiteral("settings.userpage.current_password"), QStringLiteral("currentPasswordField"));
    password->setValidator(&UserProfileForms::validateCurrentPassword);
    auto *email = new TextField(QStringLiteral("settings.userpage.new_email"), QStringLiteral("mail"));
    email->setObjectName(QStringLiteral("newEmailField"));
    email->lineEdit()->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    email->setValidator(&UserProfileForms::validateNewEmail);
    const QList<TextField *> fields{password, email};
    const auto values = co_await askForm(this, QStringLiteral("settings.userpage.change_email"),
            QStringLiteral("changeEmailDialog"), fields,
            [password, email] { return QPair<QString, QString>(email->text(), password->text()); });
    if (!values || !self) {
        co_return;
    }

    const AccountUpdate outcome = co_await runUnderLoading(this, QStringLiteral("settings.userpage.updating_email"),
            [values] { return AuthService::instance().updateEmail(values->first, values->second); });
    if (!self) {
        co_return;
    }
    if (outcome.failure) {
        co_await self->_showMessageDialog(*outcome.failure, true);
    } else if (outcome.updated) {
        self->refresh();
        co_await self->_showMessageDialog(trKey(QStringLiteral("settings.userpage.email_updated")));
    } else {
        co_await self->_showMessageDialog(trKey(QStringLiteral("settings.userpage.email_update_failed")), true);
    }
}

QCoro::Task<void> UserProfilePage::_clickChangePassword()
{
    if (!AuthService::instance().isInitialized() || !AuthService::instance().isAuthenticated()) {
        co_return;
    }
    QPointer<UserProfilePage> self(this);
    auto *current = hiddenField(QStringLiteral("settings.userpage.current_password"), QStringLiteral("currentPasswordField"));
    current->setValidator(&UserProfileForms::validateCurrentPassword);
    auto *fresh = hiddenField(QStringLiteral("settings.userpage.new_password"), QStringLiteral("newPasswordField"));
    fresh->setValidator(&UserProfileForms::validateNewPassword);
    auto *confirm = hiddenField(QStringLiteral("settings.userpage.confirm_password"), QStringLiteral("confirmPasswordField"));
    confirm->setValidator([fresh](const QString &text) { return UserProfileForms::validateConfirmPassword(text, fresh->text()); });
    const QList<TextField *> fields{current, fresh, confirm};
    const auto values = co_await askForm(this, QStringLiteral("settings.userpage.change_password"),
            QStringLiteral("changePasswordDialog"), fields,
            [current, fresh] { return QPair<QString, QString>(current->text(), fresh->text()); });
    if (!values || !self) {
        co_return;
    }

    const AccountUpdate outcome = co_await runUnderLoading(this, QStringLiteral("settings.userpage.updating_password"),
            [values] { return AuthService::instance().updatePassword(values->first, values->second); });
    if (!self) {
        co_return;
    }
    if (outcome.failure) {
        co_await self->_showMessageDialog(*outcome.failure, true);
    } else if (outcome.updated) {
        co_await self->_showMessageDialog(trKey(QStringLiteral("settings.userpage.password_updated")));
    }
}

} // namespace quillon
