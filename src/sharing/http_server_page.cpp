#include "sharing/http_server_page.h"

#include "core/settings/app_setting.h"
#include "core/account/event_logging_service.h"
#include "core/appearance/translation_controller.h"
#include "sharing/http_server_logic.h"
#include "sharing/http_settings_dialog.h"
#include "sharing/lanserver/web_server_manager.h"
#include "sharing/shared_folders_card.h"
#include "widgets/drop_down.h"
#include "widgets/kit_icons.h"
#include "widgets/kit_style.h"
#include "widgets/qr_code_view.h"
#include "widgets/snackbar.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>

namespace quillon {

namespace {

using namespace std::chrono_literals;

HttpServerPage::Starter &starter()
{
    static HttpServerPage::Starter current;
    return current;
}

HttpServerPage::AddressSource &addressSource()
{
    static HttpServerPage::AddressSource current;
    return current;
}

} // namespace

void HttpServerPage::setStarter(Starter s)
{
    starter() = std::move(s);
}

void HttpServerPage::setAddressSource(AddressSource source)
{
    addressSource() = std::move(source);
}

HttpServerPage::HttpServerPage(QWidget *parent)
    : QWidget(parent)
    , m_name(HttpServerLogic::defaultServiceName())
    , m_portText(HttpServerLogic::kDefaultPort)
{
    setObjectName(QStringLiteral("HttpServerPage"));
    build();
    // Both reads are synchronous here: the settings store serves from memory.
    m_folders._initFolders();
    m_foldersCard->refresh();
    _loadAdvancedSettings();
    _reloadStatus();
}

void HttpServerPage::build()
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto *content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("httpContent"));
    scroll->setWidget(content);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 20, 24, 24);
    column->setSpacing(16);

    column->addWidget(_buildHeader(QStringLiteral("riroda_server.http.header"),
                                   QStringLiteral("riroda_server.http.description"), content));

    // The status card: the server on the left, the QR box and the guide on the right.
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
    m_statusLabel = _sharingLabel(card, "strong", nullptr, false);
    m_badge = _sharingLabel(card, "caption", "statusBadge", false);
    m_badge->setAlignment(Qt::AlignCenter);
    statusRow->addWidget(m_statusLabel);
    statusRow->addWidget(m_badge);
    statusRow->addStretch(1);
    left->addLayout(statusRow);

    m_runningBox = new QFrame(card);
    m_runningBox->setObjectName(QStringLiteral("runningBox"));
    auto *running = new QVBoxLayout(m_runningBox);
    running->setContentsMargins(0, 0, 0, 0);
    running->setSpacing(6);
    m_addressLabel = _sharingLabel(m_runningBox, "caption");
    running->addWidget(m_addressLabel);
    auto *addressRow = new QHBoxLayout;
    addressRow->setSpacing(6);
    m_addressChoice = new DropDown(m_runningBox);
    m_addressChoice->setObjectName(QStringLiteral("addressChoice"));
    m_addressChoice->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_addressText = _sharingLabel(m_runningBox, "strong", "addressText");
    m_addressText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_copy = new QToolButton(m_runningBox);
    m_copy->setObjectName(QStringLiteral("copyAddress"));
    KitStyle::setKind(m_copy, "icon");
    m_copy->setFixedSize(32, 32);
    m_copy->setIconSize(QSize(18, 18));
    addressRow->addWidget(m_addressChoice);
    addressRow->addWidget(m_addressText, 1);
    addressRow->addWidget(m_copy);
    addressRow->addStretch(0);
    running->addLayout(addressRow);
    m_folderTitle = _sharingLabel(m_runningBox, "caption");
    running->addSpacing(4);
    running->addWidget(m_folderTitle);
    m_folderText = _sharingLabel(m_runningBox, "strong", "sharedFolderText");
    running->addWidget(m_folderText);
    left->addWidget(m_runningBox);

    const StoppedBox stoppedParts = _buildStoppedBox(card);
    m_stoppedBox = stoppedParts.box;
    QVBoxLayout *stopped = stoppedParts.layout;
    m_hint = stoppedParts.hint;
    m_warningBox = stoppedParts.warningBox;
    m_warningIcon = stoppedParts.warningIcon;
    m_warning = stoppedParts.warning;
    m_failureLabel = _sharingLabel(m_stoppedBox, "error", "startFailure");
    m_failureLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    stopped->addWidget(m_failureLabel);
    left->addWidget(m_stoppedBox);

    const ServerButtons buttons = _addServerButtons(left, card);
    m_startStop = buttons.startStop;
    m_settings = buttons.settings;
    left->addStretch(1);
    m_columns->addLayout(left, 3);

    auto *right = new QVBoxLayout;
    right->setSpacing(10);
    m_qrBox = new QStackedWidget(card);
    m_qrBox->setObjectName(QStringLiteral("qrBox"));
    m_qrBox->setFixedSize(180, 180);
    m_qrWaiting = new QLabel(m_qrBox);
    m_qrWaiting->setObjectName(QStringLiteral("qrWaiting"));
    m_qrWaiting->setAlignment(Qt::AlignCenter);
    m_qrWaiting->setWordWrap(true);
    m_qr = new QrCodeView(m_qrBox);
    m_qrBox->addWidget(m_qrWaiting);
    m_qrBox->addWidget(m_qr);
    right->addWidget(m_qrBox, 0, Qt::AlignLeft);
    const UsageGuide guide = _addUsageGuide(right, card);
    m_guideTitle = guide.title;
    m_guide = guide.lines;
    right->addStretch(1);
    m_columns->addLayout(right, 2);
    column->addWidget(card);

    m_foldersCard = new SharedFoldersCard(&m_folders, content);
    m_foldersCard->setMinimumHeight(160);
    column->addWidget(m_foldersCard, 1);

    connect(m_startStop, &QPushButton::clicked, this, [this] { startOrStopHttpServer(); });
    connect(m_settings, &QPushButton::clicked, this, [this] { _showAdvancedSettings(); });
    connect(m_copy, &QToolButton::clicked, this, &HttpServerPage::_copyAddress);
    connect(m_addressChoice, &QComboBox::activated, this, [this](int index) {
        selectAddress(m_addressChoice->itemData(index).toString());
    });
    connect(m_foldersCard, &SharedFoldersCard::foldersChanged, this, &HttpServerPage::refresh);
    retranslate();
    restyle();
}

void HttpServerPage::_loadAdvancedSettings()
{
    m_name = AppSetting::getUserStringConfig(HttpServerLogic::kNameKey, HttpServerLogic::defaultServiceName());
    m_portText = AppSetting::getUserStringConfig(HttpServerLogic::kPortKey, HttpServerLogic::kDefaultPort);
    m_addresses = _getAllLocalIps();
    m_selectedAddress = m_addresses.isEmpty() ? HttpServerLogic::kLoopback : m_addresses.first();
    refresh();
}

QStringList HttpServerPage::_getAllLocalIps() const
{
    return HttpServerLogic::localIpv4Texts(addressSource() ? addressSource()() : HttpServerLogic::machineAddresses());
}

void HttpServerPage::_reloadStatus()
{
    m_running = WebServerManager::instance().isRunning();
    refresh();
    Q_EMIT statusReloaded();
}

void HttpServerPage::reloadStatusSoon()
{
    // The timer belongs to the tab: a closed tab re-reads nothing.
    QTimer::singleShot(50ms, this, &HttpServerPage::_reloadStatus);
}

QString HttpServerPage::displayPort() const
{
    // A running server answers on the port it was started with, whatever is saved since.
    if (m_running) {
        if (WebServerService *service = WebServerManager::instance().current(); service && service->boundPort() != 0)
            return QString::number(service->boundPort());
    }
    return m_portText;
}

QString HttpServerPage::url() const
{
    return HttpServerLogic::serverUrl(m_selectedAddress, displayPort());
}

void HttpServerPage::selectAddress(const QString &address)
{
    if (address.isEmpty() || address == m_selectedAddress)
        return;
    m_selectedAddress = address;
    refresh();
}

QCoro::Task<> HttpServerPage::startOrStopHttpServer()
{
    if (m_busy || !m_folders.hasSelection())
        co_return;
    QPointer<HttpServerPage> self(this);
    EventLoggingService::instance().logEvent(QStringLiteral("toggleHTTP"));
    m_busy = true;
    m_failure.clear();
    refresh();
    if (m_running) {
        if (WebServerService *service = WebServerManager::instance().current())
            co_await service->stop();
    } else {
        const int port = HttpServerLogic::portToStart(m_portText);
        WebServerService *service = WebServerManager::instance().initOrGet(port, m_folders.selected(), m_name);
        try {
            if (starter())
                co_await starter()(*service);
            else
                co_await service->start();
        } catch (const WebServerError &error) {
            if (self) {
                m_failure = HttpServerLogic::startFailureNotice(port, error);
                Snackbar::show(this, m_failure, Snackbar::Kind::Failure, 6s);
            }
        }
    }
    if (!self)
        co_return;
    m_busy = false;
    refresh();
    reloadStatusSoon();
}

QCoro::Task<> HttpServerPage::_showAdvancedSettings()
{
    QPointer<HttpServerPage> self(this);
    auto *dialog = new HttpSettingsDialog(this, {m_name, m_portText});
    const std::optional<HttpSettingsDialog::Values> values = co_await HttpSettingsDialog::ask(dialog);
    if (!values)
        co_return;
    AppSetting::setUserStringConfig(HttpServerLogic::kNameKey, values->name);
    AppSetting::setUserStringConfig(HttpServerLogic::kPortKey, values->port);
    if (!self)
        co_return;
    m_name = values->name;
    m_portText = values->port;
    refresh();
    if (m_running) {
        Snackbar::show(this, trKey(QStringLiteral("riroda_server.common.new_settings_will_take_effect_after_restarting")),
                       Snackbar::Kind::Plain, 3s);
    }
}

void HttpServerPage::_copyAddress()
{
    QApplication::clipboard()->setText(url());
    Snackbar::show(this, trKey(QStringLiteral("text_storage.messages.copied")), Snackbar::Kind::Success, 1s);
}

void HttpServerPage::refresh()
{
    const QString shown = url();
    m_badge->setText(trKey(m_running ? QStringLiteral("riroda_server.common.running")
                                     : QStringLiteral("riroda_server.common.stopped")));
    m_badge->setProperty("running", m_running);
    m_runningBox->setVisible(m_running);
    m_stoppedBox->setVisible(!m_running);
    m_failureLabel->setText(m_failure);
    m_failureLabel->setVisible(!m_running && !m_failure.isEmpty());

    const bool choice = !m_addresses.isEmpty() && m_addresses.contains(m_selectedAddress);
    m_addressChoice->setVisible(choice);
    m_addressText->setVisible(!choice);
    if (choice) {
        const QSignalBlocker block(m_addressChoice);
        m_addressChoice->clear();
        const QString port = displayPort();
        for (const QString &address : m_addresses)
            m_addressChoice->addItem(HttpServerLogic::serverUrl(address, port), address);
        m_addressChoice->setCurrentIndex(m_addresses.indexOf(m_selectedAddress));
    }
    m_addressText->setText(shown);
    showFolderText();

    m_startStop->setText(trKey(m_running ? QStringLiteral("riroda_server.common.stop_server")
                                         : QStringLiteral("riroda_server.common.start_server")));
    KitStyle::setKind(m_startStop, m_running ? "danger" : "filled");
    m_startStop->style()->unpolish(m_startStop);
    m_startStop->style()->polish(m_startStop);
    m_startStop->setEnabled(m_folders.hasSelection() && !m_busy);

    m_qr->setText(m_running ? shown : QString());
    m_qrBox->setCurrentWidget(m_running ? static_cast<QWidget *>(m_qr) : m_qrWaiting);
    restyle();
}

void HttpServerPage::showFolderText()
{
    const QString folder = m_folders.hasSelection() ? m_folders.selected() : QStringLiteral("-");
    m_folderText->setToolTip(folder);
    m_folderText->setText(twoLineText(folder, m_folderText->font(), m_folderText->contentsRect().width()));
}

void HttpServerPage::retranslate()
{
    m_statusLabel->setText(trKey(QStringLiteral("riroda_server.common.server_status")));
    m_addressLabel->setText(trKey(QStringLiteral("riroda_server.common.server_address")));
    m_copy->setToolTip(trKey(QStringLiteral("common.actions.copy")));
    m_folderTitle->setText(trKey(QStringLiteral("riroda_server.common.shared_folders")));
    m_hint->setText(trKey(QStringLiteral("riroda_server.common.tap_start_button_to_start_server")));
    m_warning->setText(trKey(QStringLiteral("riroda_server.common.warning")));
    m_qrWaiting->setText(trKey(QStringLiteral("riroda_server.http.wait_for_start")));
    m_settings->setText(trKey(QStringLiteral("riroda_server.common.advanced_settings")));
    m_guideTitle->setText(trKey(QStringLiteral("riroda_server.http.usage_guide_title")));
    for (int i = 0; i < m_guide.size(); ++i)
        m_guide[i]->setText(trKey(QStringLiteral("riroda_server.http.usage_guide_%1").arg(i + 1)));
}

void HttpServerPage::restyle()
{
    if (!m_qrBox)
        return; // a palette change while the tab is being built
    const QPalette p = palette();
    _styleStatus(m_badge, m_warningBox, m_warningIcon, m_running, p, devicePixelRatioF());
    m_copy->setIcon(KitIcons::icon(QStringLiteral("content_copy"), p.color(QPalette::WindowText)));
    // The code is dark on white in both themes (cameras expect it); the waiting box follows the theme.
    m_qrBox->setStyleSheet(m_running ? QStringLiteral("QStackedWidget#qrBox{background:#ffffff;border:1px solid %1;border-radius:8px;}")
                                               .arg(p.color(QPalette::Mid).name())
                                     : QStringLiteral("QStackedWidget#qrBox{background:transparent;border:1px dashed %1;border-radius:8px;}"
                                                      "QLabel#qrWaiting{color:%2;background:transparent;}")
                                               .arg(p.color(QPalette::Mid).name(), KitStyle::muted(p).name()));
}

void HttpServerPage::changeEvent(QEvent *event)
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

void HttpServerPage::resizeEvent(QResizeEvent *event)
{
    _arrangeStatusColumns(m_columns, event->size().width());
    QWidget::resizeEvent(event);
    // The folder line is cut to the width the layout gives it.
    QTimer::singleShot(0, this, &HttpServerPage::showFolderText);
}

} // namespace quillon
