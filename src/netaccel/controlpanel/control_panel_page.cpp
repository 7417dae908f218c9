#include "netaccel/controlpanel/control_panel_page.h"

#include "core/appearance/translation_controller.h"
#include "netaccel/netaccel_hooks.h"
#include "widgets/connect_button.h"
#include "widgets/kit_icons.h"
#include "widgets/kit_style.h"
#include "widgets/marquee_text.h"
#include "widgets/overlay_dialog.h"
#include "widgets/snackbar.h"

#include <QDialog>
#include <QEvent>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillon {

namespace {

// A row of the selector card: the whole row is the tap target.
class TapRow : public QFrame {
public:
    explicit TapRow(std::function<void()> onTap, QWidget *parent = nullptr)
        : QFrame(parent)
        , m_onTap(std::move(onTap))
    {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap)
            m_onTap();
        QFrame::mouseReleaseEvent(event);
    }

private:
    std::function<void()> m_onTap;
};

// The alert colour of failures, and the selector rows' tints: the server blue, the rule mode
// purple, the proxy mode orange.
const QColor kAlertColour(244, 67, 54);
const QColor kServerTint(33, 150, 243);
const QColor kRuleTint(156, 39, 176);
const QColor kModeTint(255, 152, 0);

QLabel *iconTile(const QString &icon, const QColor &tint, QWidget *parent)
{
    auto *tile = new QLabel(parent);
    tile->setFixedSize(40, 40);
    tile->setAlignment(Qt::AlignCenter);
    tile->setPixmap(KitIcons::pixmap(icon, tint, 22, parent->devicePixelRatioF()));
    QColor back = tint;
    back.setAlphaF(0.15);
    tile->setStyleSheet(QStringLiteral("background: %1; border-radius: 10px;").arg(back.name(QColor::HexArgb)));
    return tile;
}

std::function<ControlPanelState::Deps()> &panelDepsFactory()
{
    static std::function<ControlPanelState::Deps()> factory;
    return factory;
}

// Brings a view in over 300 ms (the switch between the panel and the server selection).
void fadeIn(QWidget *view)
{
    auto *effect = new QGraphicsOpacityEffect(view);
    effect->setOpacity(0.0);
    view->setGraphicsEffect(effect);
    auto *animation = new QPropertyAnimation(effect, "opacity", view);
    animation->setDuration(300);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    QObject::connect(animation, &QPropertyAnimation::finished, view, [view] { view->setGraphicsEffect(nullptr); });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace

void ControlPanelPage::setDefaultDepsFactory(std::function<ControlPanelState::Deps()> factory)
{
    panelDepsFactory() = std::move(factory);
}

ControlPanelPage::ControlPanelPage(QWidget *parent)
    : ControlPanelPage(panelDepsFactory() ? panelDepsFactory()() : ControlPanelState::defaultDeps(), parent)
{
}

ControlPanelPage::ControlPanelPage(ControlPanelState::Deps deps, QWidget *parent)
    : QWidget(parent)
    , m_state(new ControlPanelState(std::move(deps), this))
{
    setObjectName(QStringLiteral("ControlPanelPage"));
    build();
    connect(m_state, &ControlPanelState::changed, this, &ControlPanelPage::refresh);
    connect(m_state, &ControlPanelState::message, this, &ControlPanelPage::showMessage);
    connect(m_state, &ControlPanelState::warningDialogRequested, this, &ControlPanelPage::showWarningDialog);
    connect(m_state, &ControlPanelState::serverPageOpenChanged, this, &ControlPanelPage::setServerPageOpen);
    refresh();
    m_state->start();
}

ControlPanelPage::~ControlPanelPage()
{
    // The mode dialog lives on the window and acts on this panel: it goes with it.
    if (m_proxyModeDialog)
        m_proxyModeDialog->done(QDialog::Rejected);
}

QWidget *ControlPanelPage::selectorRow(const QString &objectName, QLabel **icon, QLabel **title, QLabel **subtitle,
                                       std::function<void()> onTap)
{
    auto *row = new TapRow(std::move(onTap));
    row->setObjectName(objectName);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(12);
    layout->addWidget(*icon);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    *title = new QLabel(row);
    QFont bold = (*title)->font();
    bold.setBold(true);
    (*title)->setFont(bold);
    *subtitle = new QLabel(row);
    (*subtitle)->setWordWrap(true);
    (*subtitle)->setForegroundRole(QPalette::PlaceholderText);
    (*subtitle)->setMaximumHeight((*subtitle)->fontMetrics().lineSpacing() * 2 + 2);
    texts->addWidget(*title);
    texts->addWidget(*subtitle);
    layout->addLayout(texts, 1);
    auto *chevron = new QLabel(QStringLiteral("›"), row);
    QFont big = chevron->font();
    big.setPointSizeF(big.pointSizeF() * 1.6);
    chevron->setFont(big);
    chevron->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(chevron);
    return row;
}

void ControlPanelPage::build()
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    outer->addWidget(m_stack);

    m_panel = new QWidget(m_stack);
    m_stack->addWidget(m_panel);
    auto *layout = new QVBoxLayout(m_panel);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);

    m_notice = new MarqueeText(m_panel);
    m_notice->setObjectName(QStringLiteral("noticeText"));
    m_notice->setFixedHeight(30);
    m_notice->setCursor(Qt::PointingHandCursor);
    QFont noticeFont = m_notice->font();
    noticeFont.setPointSizeF(14 * 0.75);
    m_notice->setFont(noticeFont);
    connect(m_notice, &MarqueeText::clicked, m_state, &ControlPanelState::_onNoticeMessageTap);
    layout->addWidget(m_notice);

    // Status card: the button and the running-info row, centred, 500 points wide at most.
    auto *card = new QWidget(m_panel);
    card->setObjectName(QStringLiteral("statusCard"));
    card->setMaximumWidth(500);
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(0, 8, 0, 8);
    cardLayout->setSpacing(12);
    m_button = new ConnectButton(card);
    m_button->setObjectName(QStringLiteral("connectButton"));
    connect(m_button, &ConnectButton::clicked, m_state, [this] { m_state->_toggleConnection(); });
    cardLayout->addWidget(m_button, 0, Qt::AlignHCenter);
    // The running-info row is a chip: filled in the success colour while connected, outlined
    // while not, so the two states differ at a glance whatever the theme's primary colour.
    auto *chipRow = new QHBoxLayout;
    chipRow->addStretch(1);
    m_infoChip = new QFrame(card);
    m_infoChip->setObjectName(QStringLiteral("runningInfoChip"));
    chipRow->addWidget(m_infoChip);
    chipRow->addStretch(1);
    auto *info = new QHBoxLayout(m_infoChip);
    info->setContentsMargins(12, 4, 6, 4);
    info->setSpacing(6);
    m_infoIcon = new QLabel(card);
    m_infoIcon->setObjectName(QStringLiteral("runningInfoIcon"));
    m_infoIcon->setFixedSize(18, 18);
    info->addWidget(m_infoIcon);
    m_infoText = new QLabel(card);
    m_infoText->setObjectName(QStringLiteral("runningInfo"));
    info->addWidget(m_infoText);
    m_copyButton = new QToolButton(card);
    m_copyButton->setObjectName(QStringLiteral("copyCommandButton"));
    m_copyButton->setAutoRaise(true);
        m_copyButton->setCursor(Qt::PointingHandCursor);
    connect(m_copyButton, &QToolButton::clicked, m_state, &ControlPanelState::copyProxyCommand);
    info->addWidget(m_copyButton);
    cardLayout->addLayout(chipRow);
    layout->addWidget(card, 0, Qt::AlignHCenter);
    layout->addStretch(1);

    // Selector card.
    auto *selectors = new QFrame(m_panel);
    selectors->setObjectName(QStringLiteral("selectorCard"));
    selectors->setFrameShape(QFrame::StyledPanel);
    auto *rows = new QVBoxLayout(selectors);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    auto divider = [selectors] {
        auto *line = new QFrame(selectors);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Plain);
        line->setForegroundRole(QPalette::Mid);
        return line;
    };
    m_serverIcon = iconTile(QStringLiteral("dns"), kServerTint, selectors);
    rows->addWidget(selectorRow(QStringLiteral("serverRow"), &m_serverIcon, &m_serverTitle, &m_serverSubtitle,
                                [this] { m_state->switchToServerListPage(); }));
    rows->addWidget(divider());
    m_ruleIcon = iconTile(QStringLiteral("filter_alt"), kRuleTint, selectors);
    rows->addWidget(selectorRow(QStringLiteral("ruleModeRow"), &m_ruleIcon, &m_ruleTitle, &m_ruleSubtitle,
                                [this] { m_state->_switchGlobalMode(!m_state->globalMode()); }));
    rows->addWidget(divider());
    m_modeIcon = iconTile(QStringLiteral("router"), kModeTint, selectors);
    rows->addWidget(selectorRow(QStringLiteral("proxyModeRow"), &m_modeIcon, &m_modeTitle, &m_modeSubtitle,
                                [this] { _switchProxyMethod(); }));
    layout->addWidget(selectors);
}

void ControlPanelPage::refresh()
{
    const ProxyConnectionState s = m_state->connectionState();
    using Look = ConnectButton::Look;
    switch (s) {
    case ProxyConnectionState::connected:
        m_button->setLook(Look::Connected);
        m_button->setLabel(trKey(QStringLiteral("controlpanelpage.Connected")));
        break;
    case ProxyConnectionState::connecting:
        m_button->setLook(Look::Connecting);
        m_button->setLabel(trKey(QStringLiteral("controlpanelpage.Connecting")));
        break;
    case ProxyConnectionState::disconnected:
    case ProxyConnectionState::disconnecting:
        m_button->setLook(Look::Disconnected);
        m_button->setLabel(trKey(QStringLiteral("controlpanelpage.Disconnected")));
        break;
    }
    m_button->setInteractive(!m_state->reconnectPending()
                             && (s == ProxyConnectionState::connected || s == ProxyConnectionState::disconnected));
    m_button->setScale(m_state->shrinkAnimationOn() ? m_state->buttonScale() : 1.0);

    const bool connected = s == ProxyConnectionState::connected;
    const bool connecting = s == ProxyConnectionState::connecting;
    m_infoIcon->setVisible(!connecting);
    const qreal dpr = devicePixelRatioF();
    m_infoIcon->setPixmap(connected ? KitIcons::pixmap(QStringLiteral("check_circle"), KitStyle::success(palette()), 18, dpr)
                                    : KitIcons::pixmap(QStringLiteral("play_circle"), KitStyle::primary(palette()), 18, dpr));
    m_copyButton->setIcon(KitIcons::icon(QStringLiteral("content_copy"), KitStyle::primary(palette()), 18));
    m_infoText->setVisible(!connecting);
    m_infoText->setText(connected ? m_state->runningInfo() : trKey(QStringLiteral("controlpanelpage.Tap_to_connect")));
    m_copyButton->setVisible(connected);
    m_infoChip->setVisible(!connecting);
    {
        const QColor success = KitStyle::success(palette());
        QColor fill = success;
        fill.setAlphaF(KitStyle::isDark(palette()) ? 0.22 : 0.14);
        const QColor outline = palette().color(QPalette::Mid);
        const QString css = connected
                ? QStringLiteral("QFrame#runningInfoChip{background:rgba(%1,%2,%3,%4);border:1px solid %5;border-radius:15px;}"
                                 "QFrame#runningInfoChip QLabel{color:%5;font-weight:600;}")
                          .arg(fill.red()).arg(fill.green()).arg(fill.blue()).arg(fill.alphaF(), 0, 'f', 2).arg(success.name())
                : QStringLiteral("QFrame#runningInfoChip{background:transparent;border:1px solid %1;border-radius:15px;}")
                          .arg(outline.name());
        if (m_infoChip->styleSheet() != css)
            m_infoChip->setStyleSheet(css);
    }

    QColor noticeColor = palette().color(QPalette::Highlight);
    noticeColor.setAlphaF(0.7);
    m_notice->setColor(noticeColor);
    m_notice->setText(m_state->noticeText());

    m_serverTitle->setText(trKey(QStringLiteral("controlpanelpage.Server_selection")));
    m_serverSubtitle->setText(m_state->serverSubtitle());
    m_ruleTitle->setText(trKey(QStringLiteral("controlpanelpage.Rule_mode")));
    m_ruleSubtitle->setText(trKey(m_state->globalMode() ? QStringLiteral("controlpanelpage.Global_mode_description")
                                                        : QStringLiteral("controlpanelpage.Smart_mode_description")));
    m_ruleIcon->setPixmap(KitIcons::pixmap(m_state->globalMode() ? QStringLiteral("public") : QStringLiteral("filter_alt"),
                                           kRuleTint, 22, dpr));
    m_serverIcon->setPixmap(KitIcons::pixmap(QStringLiteral("dns"), kServerTint, 22, dpr));
    m_modeIcon->setPixmap(KitIcons::pixmap(QStringLiteral("router"), kModeTint, 22, dpr));
    m_modeTitle->setText(trKey(QStringLiteral("controlpanelpage_fix.Proxy_mode")));
    m_modeSubtitle->setText(m_state->proxyModeLabel());
}

QString ControlPanelPage::messageText() const
{
    const Snackbar *shown = Snackbar::current(window());
    return shown ? shown->text() : QString();
}

void ControlPanelPage::showMessage(const QString &text, ControlPanelState::MessageKind kind, int milliseconds)
{
    Snackbar::Kind shown = Snackbar::Kind::Plain;
    switch (kind) {
    case ControlPanelState::MessageKind::Plain:
        break;
    case ControlPanelState::MessageKind::Success:
        shown = Snackbar::Kind::Success;
        break;
    case ControlPanelState::MessageKind::Warning:
        shown = Snackbar::Kind::Warning;
        break;
    case ControlPanelState::MessageKind::Failure:
        shown = Snackbar::Kind::Failure;
        break;
    }
    Snackbar *bar = Snackbar::show(this, text, shown, std::chrono::milliseconds(milliseconds));
    // A connection that failed is told on the alert colour, the colour of the connected label.
    if (kind == ControlPanelState::MessageKind::Failure)
        bar->setColours(kAlertColour, Qt::white);
}

void ControlPanelPage::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange && m_state)
        m_state->retranslate();
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::PaletteChange)
        refresh();
    QWidget::changeEvent(event);
}

void ControlPanelPage::showWarningDialog(const QString &text)
{
    if (m_warningDialog)
        m_warningDialog->done(QDialog::Rejected);
    auto *dialog = new OverlayDialog(this);
    dialog->setObjectName(QStringLiteral("startFailedDialog"));
    dialog->setDismissible(false);
    dialog->setBoxSize(400 + 48);
    auto *layout = new QVBoxLayout(dialog->card());
    layout->setContentsMargins(24, 22, 24, 18);
    layout->setSpacing(14);
    auto *title = new QHBoxLayout;
    title->setSpacing(8);
    auto *icon = new QLabel(dialog->card());
    icon->setPixmap(KitIcons::pixmap(QStringLiteral("warning"), KitStyle::warning(palette()), 24, devicePixelRatioF()));
    title->addWidget(icon);
    auto *titleText = new QLabel(trKey(QStringLiteral("common.tips")), dialog->card());
    QFont bold = titleText->font();
    bold.setBold(true);
    titleText->setFont(bold);
    title->addWidget(titleText, 1);
    layout->addLayout(title);
    auto *fixed = new QLabel(trKey(QStringLiteral("controlpanelpage_fix.start_failed")), dialog->card());
    fixed->setObjectName(QStringLiteral("startFailedTitle"));
    layout->addWidget(fixed);
    auto *detail = new QLabel(text, dialog->card());
    detail->setObjectName(QStringLiteral("startFailedText"));
    detail->setWordWrap(true);
    QPalette primary = detail->palette();
    primary.setColor(QPalette::WindowText, palette().color(QPalette::Highlight));
    detail->setPalette(primary);
    layout->addWidget(detail);
    auto *ok = new QPushButton(trKey(QStringLiteral("common.actions.ok")), dialog->card());
    ok->setObjectName(QStringLiteral("okButton"));
    connect(ok, &QPushButton::clicked, dialog, [dialog] { dialog->done(QDialog::Accepted); });
    layout->addWidget(ok, 0, Qt::AlignRight);
    m_warningDialog = dialog;
    dialog->open();
}

void ControlPanelPage::_switchProxyMethod()
{
    if (m_proxyModeDialog)
        m_proxyModeDialog->done(QDialog::Rejected);
    const QString current = ControlPanelState::storedProxyMode();
    auto *dialog = new OverlayDialog(this);
    dialog->setObjectName(QStringLiteral("proxyModeDialog"));
    dialog->setBoxSize(460);
    QWidget *card = dialog->card();
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(24, 22, 24, 18);
    layout->setSpacing(6);
    auto *title = new QLabel(trKey(QStringLiteral("controlpanelpage_fix.Proxy_mode")), card);
    QFont bold = title->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    title->setFont(bold);
    layout->addWidget(title);
    const QList<std::pair<QString, QString>> modes = {
        {QStringLiteral("tun"), QStringLiteral("Tun")},
        {QStringLiteral("system"), QStringLiteral("System")},
        {QStringLiteral("tunfix"), QStringLiteral("Tunfix")},
    };
    for (const auto &[value, name] : modes) {
        auto *radio = new QRadioButton(trKey(QStringLiteral("controlpanelpage_fix.") + name + QStringLiteral("Name")),
                                       card);
        radio->setObjectName(QStringLiteral("mode_") + value);
        radio->setChecked(value == current);
        auto *subtitle = new QLabel(trKey(QStringLiteral("controlpanelpage_fix.") + name + QStringLiteral("Description")),
                                    card);
        subtitle->setWordWrap(true);
        QFont small = subtitle->font();
        small.setPointSizeF(12 * 0.75);
        subtitle->setFont(small);
        subtitle->setContentsMargins(24, 0, 0, 6);
        layout->addWidget(radio);
        layout->addWidget(subtitle);
        const QString mode = value;
        connect(radio, &QRadioButton::clicked, dialog, [this, dialog, radio, mode, current] {
            if (mode == current) {
                radio->setChecked(true);
                return;
            }
            dialog->done(QDialog::Accepted);
            m_state->chooseProxyMode(mode);
        });
    }
    auto *cancel = new QPushButton(trKey(QStringLiteral("common.actions.cancel")), card);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->done(QDialog::Rejected); });
    layout->addWidget(cancel, 0, Qt::AlignRight);
    m_proxyModeDialog = dialog;
    dialog->open();
}

void ControlPanelPage::setServerPageOpen(bool open)
{
    if (!open) {
        m_stack->setCurrentWidget(m_panel);
        fadeIn(m_panel);
        if (m_serverPage) {
            m_stack->removeWidget(m_serverPage);
            m_serverPage->deleteLater();
        }
        return;
    }
    if (m_serverPage) {
        m_stack->setCurrentWidget(m_serverPage);
        return;
    }
    const QString selectedId = m_state->currentServer() ? m_state->currentServer()->text(QStringLiteral("id"))
                                                        : QStringLiteral("1");
    QPointer<ControlPanelState> state(m_state);
    NetAccelHooks::ServerResult onResult = [state](std::optional<ServerEntry> server, bool keepOpen) {
        if (state)
            state->_selectNewServer(std::move(server), keepOpen);
    };
    QWidget *page = nullptr;
    if (const auto &factory = NetAccelHooks::instance().serverSelection)
        page = factory(onResult, selectedId, m_state->showKivoraTab());
    if (!page) {
        // Until the server selection exists: its name and a way back.
        page = new QWidget;
        page->setObjectName(QStringLiteral("ServerSelectionPage"));
        auto *layout = new QVBoxLayout(page);
        layout->setContentsMargins(32, 32, 32, 32);
        auto *note = new QLabel(trKey(QStringLiteral("home_fixed.page_placeholder"),
                                      {{QStringLiteral("page"), trKey(QStringLiteral("controlpanelpage.Server_selection"))}}),
                                page);
        note->setWordWrap(true);
        layout->addWidget(note);
        auto *back = new QPushButton(trKey(QStringLiteral("common.actions.cancel")), page);
        back->setObjectName(QStringLiteral("backButton"));
        connect(back, &QPushButton::clicked, page, [onResult] { onResult(std::nullopt, false); });
        layout->addWidget(back, 0, Qt::AlignLeft);
        layout->addStretch(1);
    }
    m_serverPage = page;
    m_stack->addWidget(page);
    m_stack->setCurrentWidget(page);
    fadeIn(page);
}

} // namespace quillon
