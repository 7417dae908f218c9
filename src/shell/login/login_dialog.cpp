#include "shell/login/login_dialog.h"

#include "core/appearance/translation_controller.h"
#include "core/platform/common_util.h"
#include "core/settings/app_setting.h"
#include "core/settings/secret_store.h"
#include "shell/login/login_dialog_state.h"
#include "widgets/busy_spinner.h"
#include "widgets/confirm_dialog.h"
#include "widgets/kit_icons.h"
#include "widgets/kit_style.h"
#include "widgets/text_field.h"

#include <QCheckBox>
#include <QDebug>
#include <QDesktopServices>
#include <QEvent>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <memory>

namespace quillon {

namespace {

QFrame *dividerLine(QWidget *parent)
{
    auto *line = new QFrame(parent);
    KitStyle::setKind(line, "divider");
    line->setFixedHeight(1);
    return line;
}

} // namespace

LoginDialog::LoginDialog(QWidget *anyWidgetOfWindow, bool dismissible)
    : OverlayDialog(anyWidgetOfWindow)
    , m_state(new LoginDialogState(this))
{
    setObjectName(QStringLiteral("LoginDialog"));
    setDismissible(dismissible);
    setBoxSize(kBoxWidth);
    build();
    wirePrompts();
    connect(m_state, &LoginDialogState::changed, this, &LoginDialog::render);
    connect(m_state, &LoginDialogState::fieldsChanged, this, [this] {
        m_email->setText(m_state->email());
        m_password->setText(m_state->password());
    });
    connect(m_state, &LoginDialogState::signedIn, this, [this] { done(QDialog::Accepted); });

    // Fades the content in on opening.
    m_fade->setOpacity(0.0);
    m_fadeAnimation->setDirection(QAbstractAnimation::Forward);
    m_fadeAnimation->start();
    m_state->loadDefaultValues();
    render();
}

void LoginDialog::build()
{
    auto *outer = new QVBoxLayout(card());
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(card());
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(m_scroll);

    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("loginContent"));
    m_scroll->setWidget(m_content);
    m_fade = new QGraphicsOpacityEffect(m_content);
    m_content->setGraphicsEffect(m_fade);
    m_fadeAnimation = new QPropertyAnimation(m_fade, "opacity", this);
    m_fadeAnimation->setDuration(300);
    m_fadeAnimation->setStartValue(0.0);
    m_fadeAnimation->setEndValue(1.0);
    m_fadeAnimation->setEasingCurve(QEasingCurve::InQuad);

    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(36, 36, 36, 28);
    column->setSpacing(0);

    auto *badge = new QFrame(m_content);
    KitStyle::setKind(badge, "badge");
    badge->setFixedSize(56, 56);
    badge->setStyleSheet(QStringLiteral("border-radius:28px;"));
    auto *badgeLayout = new QVBoxLayout(badge);
    badgeLayout->setContentsMargins(0, 0, 0, 0);
    m_badgeIcon = new QLabel(badge);
    m_badgeIcon->setAlignment(Qt::AlignCenter);
    badgeLayout->addWidget(m_badgeIcon);
    column->addWidget(badge, 0, Qt::AlignHCenter);
    column->addSpacing(14);

    m_title = new QLabel(m_content);
    m_title->setObjectName(QStringLiteral("loginTitle"));
    KitStyle::setKind(m_title, "headline");
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);
    column->addWidget(m_title);
    column->addSpacing(6);
    m_subtitle = new QLabel(m_content);
    KitStyle::setKind(m_subtitle, "subtitle");
    m_subtitle->setAlignment(Qt::AlignCenter);
    m_subtitle->setWordWrap(true);
    column->addWidget(m_subtitle);
    column->addSpacing(24);

    m_email = new TextField(QStringLiteral("auth.login.email"), QStringLiteral("mail"), m_content);
    m_email->setObjectName(QStringLiteral("emailField"));
    m_email->lineEdit()->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    column->addWidget(m_email);
    column->addSpacing(14);
    m_password = new TextField(QStringLiteral("auth.login.password"), QStringLiteral("lock"), m_content);
    m_password->setObjectName(QStringLiteral("passwordField"));
    m_password->setPassword(true, false);
    column->addWidget(m_password);
    // Where the remembered password is kept, when no keyring answered.
    m_secretsLine = new QLabel(m_content);
    m_secretsLine->setObjectName(QStringLiteral("secretsInFilesLine"));
    KitStyle::setKind(m_secretsLine, "caption");
    m_secretsLine->setWordWrap(true);
    m_secretsLine->setTextFormat(Qt::PlainText);
    column->addSpacing(6);
    column->addWidget(m_secretsLine);
    connect(&SecretStore::instance(), &SecretStore::loadFinished, this, [this] { retranslate(); });
    connect(m_email, &TextField::textChanged, m_state, &LoginDialogState::setEmail);
    connect(m_password, &TextField::textChanged, m_state, &LoginDialogState::setPassword);
    connect(m_password, &TextField::obscuredChanged, this, [this](bool obscured) {
        if (obscured != m_state->obscurePassword()) {
            m_state->toggleObscurePassword();
        }
    });

    column->addSpacing(10);
    m_error = new QLabel(m_content);
    m_error->setObjectName(QStringLiteral("loginError"));
    KitStyle::setKind(m_error, "error");
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setWordWrap(true);
    // Failure texts are never markup, whatever a server put in them.
    m_error->setTextFormat(Qt::PlainText);
    column->addWidget(m_error);

    m_termsRow = new QWidget(m_content);
    auto *termsLayout = new QHBoxLayout(m_termsRow);
    termsLayout->setContentsMargins(0, 4, 0, 4);
    termsLayout->setSpacing(8);
    m_terms = new QCheckBox(m_termsRow);
    m_terms->setObjectName(QStringLiteral("termsCheckBox"));
    termsLayout->addWidget(m_terms, 0, Qt::AlignTop);
    m_termsText = new QLabel(m_termsRow);
    m_termsText->setWordWrap(true);
    m_termsText->setTextFormat(Qt::RichText);
    m_termsText->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    connect(m_termsText, &QLabel::linkActivated, this,
            [](const QString &link) {
                // The site's address comes with the remote configuration: only a web address
                // reaches the desktop.
                const QUrl url(siteUrl(QLatin1Char('/') + link), QUrl::StrictMode);
                if (CommonUtil::isWebAddress(url))
                    QDesktopServices::openUrl(url);
                else
                    qWarning().noquote() << "The product site's address is not a web address; not opened";
            });
    termsLayout->addWidget(m_termsText, 1);
    connect(m_terms, &QCheckBox::toggled, m_state, &LoginDialogState::setAgreeToTerms);
    column->addWidget(m_termsRow);
    column->addSpacing(12);

    m_submit = new QPushButton(m_content);
    m_submit->setObjectName(QStringLiteral("submitButton"));
    KitStyle::setKind(m_submit, "filled");
    m_submit->setMinimumHeight(42);
    m_submit->setCursor(Qt::PointingHandCursor);
    m_submit->setDefault(true);
    auto *submitLayout = new QHBoxLayout(m_submit);
    submitLayout->setContentsMargins(0, 0, 0, 0);
    m_submitSpinner = new BusySpinner(20, m_submit);
    submitLayout->addWidget(m_submitSpinner, 0, Qt::AlignCenter);
    connect(m_submit, &QPushButton::clicked, this, [this] { m_state->_submitForm(); });
    column->addWidget(m_submit);
    column->addSpacing(18);

    auto *orRow = new QHBoxLayout;
    orRow->setSpacing(12);
    orRow->addWidget(dividerLine(m_content), 1, Qt::AlignVCenter);
    m_or = new QLabel(m_content);
    KitStyle::setKind(m_or, "caption");
    orRow->addWidget(m_or);
    orRow->addWidget(dividerLine(m_content), 1, Qt::AlignVCenter);
    column->addLayout(orRow);
    column->addSpacing(10);

    m_modeButton = new QPushButton(m_content);
    m_modeButton->setObjectName(QStringLiteral("modeButton"));
    KitStyle::setKind(m_modeButton, "outlined");
    m_modeButton->setCursor(Qt::PointingHandCursor);
    m_modeButton->setAutoDefault(false);
    connect(m_modeButton, &QPushButton::clicked, this, [this] { switchMode(true); });
    column->addWidget(m_modeButton);
    column->addSpacing(6);

    m_forgot = new QPushButton(m_content);
    m_forgot->setObjectName(QStringLiteral("forgotButton"));
    KitStyle::setKind(m_forgot, "text");
    m_forgot->setCursor(Qt::PointingHandCursor);
    m_forgot->setAutoDefault(false);
    auto *forgotLayout = new QHBoxLayout(m_forgot);
    forgotLayout->setContentsMargins(0, 0, 0, 0);
    m_forgotSpinner = new BusySpinner(16, m_forgot);
    forgotLayout->addWidget(m_forgotSpinner, 0, Qt::AlignCenter);
    connect(m_forgot, &QPushButton::clicked, this, [this] { m_state->_askForResetPassword(); });
    column->addWidget(m_forgot, 0, Qt::AlignHCenter);
    column->addStretch(1);

    m_close = new QToolButton(card());
    m_close->setObjectName(QStringLiteral("closeButton"));
    KitStyle::setKind(m_close, "icon");
    m_close->setFixedSize(32, 32);
    m_close->setIconSize(QSize(20, 20));
    m_close->setCursor(Qt::PointingHandCursor);
    connect(m_close, &QToolButton::clicked, this, [this] { done(QDialog::Rejected); });
    card()->installEventFilter(this);
    m_content->installEventFilter(this);

    connect(m_fadeAnimation, &QPropertyAnimation::finished, this, [this] {
        if (m_fadeAnimation->direction() == QAbstractAnimation::Backward && m_switching) {
            m_state->switchMode();
            m_fadeAnimation->setDirection(QAbstractAnimation::Forward);
            m_fadeAnimation->start();
        } else if (m_fadeAnimation->direction() == QAbstractAnimation::Forward) {
            m_switching = false;
        }
    });
    retranslate();
    refreshIcons();
}

void LoginDialog::wirePrompts()
{
    QPointer<LoginDialog> self(this);
    LoginDialogState::Prompts prompts;
    prompts.termsRequired = [self]() -> QCoro::Task<void> {
        if (self) {
            co_await ConfirmDialog::inform(self, trKey(QStringLiteral("common.status.error")),
                    trKey(QStringLiteral("auth.signup.terms_required")), trKey(QStringLiteral("common.actions.ok")));
        }
    };
    prompts.signUpSucceeded = [self]() -> QCoro::Task<void> {
        if (self) {
            co_await ConfirmDialog::inform(self, trKey(QStringLiteral("auth.login.sign_up_success_title")),
                    trKey(QStringLiteral("auth.login.sign_up_success_message")), trKey(QStringLiteral("auth.login.ok")),
                    ConfirmDialog::Tone::Success, false);
        }
    };
    prompts.confirmReset = [self]() -> QCoro::Task<bool> {
        if (!self) {
            co_return false;
        }
        co_return co_await ConfirmDialog::confirm(self, trKey(QStringLiteral("auth.login.reset_password.confirm_title")),
                trKey(QStringLiteral("auth.login.reset_password.confirm_message")),
                trKey(QStringLiteral("common.actions.cancel")), trKey(QStringLiteral("common.actions.confirm")));
    };
    prompts.askLegacyPassword = [self]() -> QCoro::Task<std::optional<QString>> {
        if (!self) {
            co_return std::nullopt;
        }
        auto *dialog = new ConfirmDialog(self, trKey(QStringLiteral("auth.login.reset_password.confirm_title")), QString());
        dialog->setObjectName(QStringLiteral("legacyPasswordDialog"));
        auto *field = new TextField(QStringLiteral("auth.login.reset_password.old_user_message"), QStringLiteral("lock"));
        field->setObjectName(QStringLiteral("legacyPasswordField"));
        field->setPassword(true, false);
        field->setValidator(&LoginDialogState::validatePassword);
        dialog->addContent(field);
        dialog->addButton(trKey(QStringLiteral("common.actions.cancel")), QDialog::Rejected, ConfirmDialog::ButtonKind::Text);
        dialog->addButton(trKey(QStringLiteral("common.actions.confirm")), QDialog::Accepted,
                ConfirmDialog::ButtonKind::Filled);
        auto answer = std::make_shared<std::optional<QString>>();
        dialog->setAcceptCheck([field, answer] {
            if (!field->validate()) {
                return false;
            }
            *answer = field->text();
            return true;
        });
        const int result = co_await OverlayDialog::run(dialog);
        if (result != QDialog::Accepted) {
            co_return std::nullopt;
        }
        co_return *answer;
    };
    prompts.resetSucceeded = [self]() -> QCoro::Task<void> {
        if (self) {
            co_await ConfirmDialog::inform(self, trKey(QStringLiteral("common.status.success")),
                    trKey(QStringLiteral("auth.login.reset_password.success")), trKey(QStringLiteral("common.actions.ok")),
                    ConfirmDialog::Tone::Success);
        }
    };
    m_state->setPrompts(std::move(prompts));
}

void LoginDialog::switchMode(bool animated)
{
    if (m_state->isLoading()) {
        return;
    }
    if (!animated) {
        m_state->switchMode();
        return;
    }
    // A switch asked for while the content fades in turns the fade around.
    if (m_switching && m_fadeAnimation->direction() == QAbstractAnimation::Backward
            && m_fadeAnimation->state() == QAbstractAnimation::Running) {
        return;
    }
    m_switching = true;
    m_fadeAnimation->setDirection(QAbstractAnimation::Backward);
    if (m_fadeAnimation->state() != QAbstractAnimation::Running) {
        m_fadeAnimation->start();
    }
}

QString LoginDialog::siteUrl(const QString &path)
{
    QString base = AppSetting::getUserStringConfig(QStringLiteral("website_base_url"), kDefaultWebsite);
    while (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    return base + path;
}

QString LoginDialog::termsHtml() const
{
    const QString agreement = trKey(QStringLiteral("auth.signup.terms_agreement"));
    const qsizetype terms = agreement.indexOf(QLatin1String("{{terms}}"));
    const qsizetype privacy = agreement.indexOf(QLatin1String("{{privacy}}"));
    const QString link = palette().color(QPalette::Link).name();
    auto anchor = [&link](const QString &href, const QString &text) {
        return QStringLiteral("<a href=\"%1\" style=\"color:%2;text-decoration:none;\">%3</a>")
                .arg(href, link, text.toHtmlEscaped());
    };
    if (terms < 0 || privacy < terms) {
        return agreement.toHtmlEscaped();
    }
    const QString before = agreement.left(terms);
    const QString between = agreement.mid(terms + 9, privacy - terms - 9);
    return before.toHtmlEscaped() + anchor(QStringLiteral("terms"), trKey(QStringLiteral("auth.signup.terms_of_service")))
            + between.toHtmlEscaped() + anchor(QStringLiteral("privacy"), trKey(QStringLiteral("auth.signup.privacy_policy")));
}

void LoginDialog::render()
{
    const bool login = m_state->isLogin();
    const bool loading = m_state->isLoading();
    m_title->setText(trKey(!login                          ? QStringLiteral("auth.signup.title")
                           : m_state->isReturningUser() ? QStringLiteral("auth.login.title")
                                                        : QStringLiteral("auth.login.title_first")));
    m_subtitle->setText(trKey(login ? QStringLiteral("auth.login.subtitle") : QStringLiteral("auth.signup.subtitle")));
    m_password->setPassword(login || m_state->obscurePassword(), !login);
    m_email->setErrorKey(m_state->emailErrorKey());
    m_password->setErrorKey(m_state->passwordErrorKey());
    const auto error = m_state->errorMessage();
    m_error->setVisible(error.has_value());
    m_error->setText(error.value_or(QString()));
    m_termsRow->setVisible(!login);
    if (m_terms->isChecked() != m_state->agreeToTerms()) {
        m_terms->setChecked(m_state->agreeToTerms());
    }
    m_submit->setText(loading ? QString()
                              : trKey(login ? QStringLiteral("auth.login.sign_in") : QStringLiteral("auth.signup.submit")));
    m_submit->setEnabled(!loading);
    m_submitSpinner->setVisible(loading);
    m_submitSpinner->setColor(palette().color(QPalette::HighlightedText));
    m_modeButton->setText(trKey(login ? QStringLiteral("auth.login.no_account") : QStringLiteral("auth.signup.has_account")));
    m_modeButton->setEnabled(!loading);
    m_forgot->setVisible(login);
    const bool resetting = m_state->isResettingPassword();
    m_forgot->setEnabled(!loading && !resetting);
    m_forgot->setText(resetting ? QString() : trKey(QStringLiteral("auth.login.forgot_password")));
    m_forgot->setMinimumWidth(resetting ? 60 : 0);
    m_forgotSpinner->setVisible(resetting);
    refreshIcons();
    relayout();
}

void LoginDialog::retranslate()
{
    m_or->setText(trKey(QStringLiteral("common.or")));
    m_close->setToolTip(trKey(QStringLiteral("auth.login.close")));
    m_close->setAccessibleName(m_close->toolTip());
    m_termsText->setText(termsHtml());
    m_secretsLine->setText(trKey(SecretStore::kSecretsInFilesLine));
    m_secretsLine->setVisible(SecretStore::instance().mode() == SecretStore::Mode::Files);
    if (m_state) {
        render();
    }
}

void LoginDialog::refreshIcons()
{
    const QColor primary = KitStyle::primary(palette());
    m_badgeIcon->setPixmap(KitIcons::pixmap(m_state->isLogin() ? QStringLiteral("login") : QStringLiteral("person_add"),
            primary, 28, devicePixelRatioF()));
    m_close->setIcon(KitIcons::icon(QStringLiteral("close"), palette().color(QPalette::WindowText), 20));
}

int LoginDialog::preferredBoxHeight(int width) const
{
    if (!m_content) {
        return OverlayDialog::preferredBoxHeight(width);
    }
    // The box's border takes a pixel on each side.
    const int inner = width - 2;
    QLayout *layout = m_content->layout();
    // Shown and hidden rows change the height: no cached answer.
    layout->invalidate();
    return 2 + (layout->hasHeightForWidth() ? layout->totalHeightForWidth(inner) : layout->totalSizeHint().height());
}

void LoginDialog::showEvent(QShowEvent *event)
{
    OverlayDialog::showEvent(event);
    // Typing starts where something is missing.
    TextField *first = m_email->text().isEmpty() || !m_password->text().isEmpty() ? m_email : m_password;
    first->lineEdit()->setFocus(Qt::PopupFocusReason);
}

bool LoginDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_content && event->type() == QEvent::LayoutRequest) {
        relayout();
    }
    if (watched == card() && event->type() == QEvent::Resize) {
        m_close->move(card()->width() - m_close->width() - 12, 12);
        m_close->raise();
    }
    return OverlayDialog::eventFilter(watched, event);
}

void LoginDialog::changeEvent(QEvent *event)
{
    OverlayDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    } else if (event->type() == QEvent::PaletteChange && m_content) {
        m_termsText->setText(termsHtml());
        refreshIcons();
    }
}

QCoro::Task<std::optional<bool>> LoginDialog::run(QWidget *anyWidgetOfWindow, bool dismissible)
{
    auto *dialog = new LoginDialog(anyWidgetOfWindow, dismissible);
    const int result = co_await OverlayDialog::run(dialog);
    if (result == QDialog::Accepted) {
        co_return true;
    }
    if (result == QDialog::Rejected) {
        co_return false;
    }
    co_return std::nullopt;
}

} // namespace quillon
