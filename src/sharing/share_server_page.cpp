#include "sharing/share_server_page.h"

#include "core/settings/app_setting.h"
#include "core/appearance/translation_controller.h"
#include "sharing/http_settings_dialog.h"
#include "sharing/shared_folders_card.h"
#include "widgets/kit_icons.h"
#include "widgets/kit_style.h"
#include "widgets/snackbar.h"

#include <QBoxLayout>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>

namespace quillon {

namespace {

using namespace std::chrono_literals;

ProxyService *&proxyForTests()
{
    static ProxyService *proxy = nullptr;
    return proxy;
}

} // namespace

void ShareServerPage::setProxyForTests(ProxyService *proxy)
{
    proxyForTests() = proxy;
}

ShareServerPage::ShareServerPage(const ShareServerKind &kind, QWidget *parent)
    : QWidget(parent)
    , m_controller(new ShareServerController(kind, proxyForTests(), this))
{
    setObjectName(kind.pageName);
    build();
    connect(m_controller, &ShareServerController::changed, this, &ShareServerPage::refresh);
    connect(m_controller, &ShareServerController::failed, this,
            [this](const QString &notice) { Snackbar::show(this, notice, Snackbar::Kind::Failure); });
    // The settings store serves from memory; the status comes from the host later.
    m_folders._initFolders();
    m_foldersCard->refresh();
    m_controller->_loadAdvancedSettings();
    m_controller->_reloadStatus(m_folders.selected());
}

void ShareServerPage::build()
{
    const ShareServerKind &kind = m_controller->kind();
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto *content = new QWidget(scroll);
    scroll->setWidget(content);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 20, 24, 24);
    column->setSpacing(16);
    column->addWidget(_buildHeader(kind.key("header"), kind.key("description"), content));

    auto *card = new QFrame(content);
    card->setObjectName(QStringLiteral("statusCard"));
    KitStyle::setKind(card, "card");
    m_columns = new QBoxLayout(QBoxLayout::LeftToRight, card);
    m_columns->setContentsMargins(20, 18, 20, 20);
    m_columns->setSpacing(24);
    auto *left = new QVBoxLayout;
    left->setSpacing(12);
    auto *statusRow = new QHBoxLayout;
    statusRow->setSpacing(10);
    m_statusLabel = _sharingLabel(card, "strong");
    m_statusLabel->setWordWrap(false);
    m_badge = _sharingLabel(card, "caption", "statusBadge");
    m_badge->setWordWrap(false);
    m_badge->setAlignment(Qt::AlignCenter);
    m_statusIcon = new QLabel(card);
    m_statusIcon->setObjectName(QStringLiteral("statusIcon"));
    m_statusIcon->setFixedSize(22, 22);
    statusRow->addWidget(m_statusIcon);
    statusRow->addWidget(m_statusLabel);
    statusRow->addWidget(m_badge);
    statusRow->addStretch(1);
    left->addLayout(statusRow);

    m_runningBox = new QWidget(card);
    m_runningBox->setObjectName(QStringLiteral("runningBox"));
    auto *running = new QVBoxLayout(m_runningBox);
    running->setContentsMargins(0, 0, 0, 0);
    running->setSpacing(6);
    m_addressLabel = _sharingLabel(m_runningBox, "caption");
    running->addWidget(m_addressLabel);
    m_addressText = _sharingLabel(m_runningBox, "strong", "addressText");
    m_addressText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    running->addWidget(m_addressText);
    running->addSpacing(4);
    m_folderTitle = _sharingLabel(m_runningBox, "caption");
    running->addWidget(m_folderTitle);
    m_folderText = _sharingLabel(m_runningBox, "strong", "sharedFolderText");
    running->addWidget(m_folderText);
    left->addWidget(m_runningBox);

    const StoppedBox stoppedParts = _buildStoppedBox(card);
    m_stoppedBox = stoppedParts.box;
    m_hint = stoppedParts.hint;
    m_warningBox = stoppedParts.warningBox;
    m_warningIcon = stoppedParts.warningIcon;
    m_warning = stoppedParts.warning;
    left->addWidget(m_stoppedBox);

    const ServerButtons buttons = _addServerButtons(left, card);
    m_startStop = buttons.startStop;
    m_settings = buttons.settings;

    left->addStretch(1);
    m_columns->addLayout(left, 3);

    auto *right = new QVBoxLayout;
    right->setSpacing(10);
    const UsageGuide guide = _addUsageGuide(right, card);
    m_guideTitle = guide.title;
    m_guide = guide.lines;
    right->addStretch(1);
    m_columns->addLayout(right, 2);
    column->addWidget(card);

    m_foldersCard = new SharedFoldersCard(&m_folders, content);
    m_foldersCard->setMinimumHeight(160);
    column->addWidget(m_foldersCard, 1);

    connect(m_startStop, &QPushButton::clicked, this, [this] { startOrStopServer(); });
    connect(m_settings, &QPushButton::clicked, this, [this] { _showAdvancedSettings(); });
    connect(m_foldersCard, &SharedFoldersCard::foldersChanged, this, &ShareServerPage::refresh);
    retranslate();
    restyle();
}

QCoro::Task<> ShareServerPage::startOrStopServer()
{
    co_await m_controller->startOrStop(m_folders.selected());
}

QCoro::Task<> ShareServerPage::_showAdvancedSettings()
{
    QPointer<ShareServerPage> self(this);
    const ShareServerKind &kind = m_controller->kind();
    HttpSettingsDialog::Texts texts;
    texts.objectName = kind.pageName + QStringLiteral("Settings");
    texts.titleKey = kind.key("advanced_settings");
    texts.portHelpKey = kind.key("server_port_helper");
    // What the name is for differs from the HTTP tab's, where it titles the web page.
    texts.nameHelpKey = kind.key("service_name_helper");
    texts.validatePort = &ShareServerController::validatePort;
    auto *dialog = new HttpSettingsDialog(this, {m_controller->serviceName(), m_controller->portText()}, texts);
    const std::optional<HttpSettingsDialog::Values> values = co_await HttpSettingsDialog::ask(dialog);
    if (!values || !self)
        co_return;
    const bool running = m_controller->saveSettings(values->name, values->port);
    // "Saved" only once the file holds the values.
    const bool written = co_await AppSetting::saved();
    if (!self)
        co_return;
    if (!written)
        Snackbar::show(this, trKey(QStringLiteral("app_notices.settings_save_failed")), Snackbar::Kind::Failure, 3s);
    else if (running)
        Snackbar::show(this, kind.savedNotice(), Snackbar::Kind::Success, 3s);
}

void ShareServerPage::refresh()
{
    const bool running = m_controller->isRunning();
    m_badge->setText(trKey(running ? QStringLiteral("riroda_server.common.running") : QStringLiteral("riroda_server.common.stopped")));
    m_badge->setProperty("running", running);
    m_runningBox->setVisible(running);
    m_stoppedBox->setVisible(!running);
    m_addressText->setText(m_controller->address());
    const QString path = m_controller->sharedPathShown();
    m_folderText->setToolTip(path);
    m_folderText->setText(twoLineText(path, m_folderText->font(), m_folderText->contentsRect().width()));
    m_startStop->setText(trKey(running ? QStringLiteral("riroda_server.common.stop_server")
                                       : QStringLiteral("riroda_server.common.start_server")));
    KitStyle::setKind(m_startStop, running ? "danger" : "filled");
    m_startStop->style()->unpolish(m_startStop);
    m_startStop->style()->polish(m_startStop);
    m_startStop->setEnabled(m_folders.hasSelection() && !m_controller->isBusy());
    restyle();
}

void ShareServerPage::retranslate()
{
    const ShareServerKind &kind = m_controller->kind();
    m_statusLabel->setText(trKey(QStringLiteral("riroda_server.common.server_status")));
    m_addressLabel->setText(trKey(QStringLiteral("riroda_server.common.server_address")));
    m_folderTitle->setText(trKey(QStringLiteral("riroda_server.common.shared_folders")));
    m_hint->setText(trKey(QStringLiteral("riroda_server.common.tap_start_button_to_start_server")));
    m_warning->setText(trKey(kind.warning));
    m_settings->setText(trKey(QStringLiteral("riroda_server.common.advanced_settings")));
    m_guideTitle->setText(trKey(kind.key("usage_guide_title")));
    for (int i = 0; i < m_guide.size(); ++i)
        m_guide[i]->setText(trKey(kind.keyPrefix + QStringLiteral(".usage_guide_%1").arg(i + 1)));
}

void ShareServerPage::restyle()
{
    if (!m_warningBox)
        return;
    _styleStatus(m_badge, m_warningBox, m_warningIcon, m_controller->isRunning(), palette(), devicePixelRatioF());
    // The state's icon beside the status line: a green check while running, a muted stop sign when not.
    const bool running = m_controller->isRunning();
    m_statusIcon->setPixmap(KitIcons::pixmap(running ? QStringLiteral("check_circle") : QStringLiteral("stop_circle"),
                                             running ? KitStyle::success(palette()) : KitStyle::muted(palette()), 22,
                                             devicePixelRatioF()));
}

void ShareServerPage::resizeEvent(QResizeEvent *event)
{
    _arrangeStatusColumns(m_columns, event->size().width());
    QWidget::resizeEvent(event);
    // The folder line is cut to the width the layout gives it.
    QTimer::singleShot(0, this, &ShareServerPage::refresh);
}

void ShareServerPage::changeEvent(QEvent *event)
{
    if (!m_foldersCard) {
        // still being built
    } else if (event->type() == QEvent::LanguageChange) {
        retranslate();
        refresh();
    } else if (event->type() == QEvent::PaletteChange) {
        restyle();
    }
    QWidget::changeEvent(event);
}

} // namespace quillon
