#include "sharing/tabs/http_server_page.h"

#include "core/account/event_logging_service.h"
#include "core/appearance/translation_controller.h"
#include "core/settings/app_setting.h"
#include "sharing/lanserver/web_server_manager.h"
#include "sharing/tabs/http_server_logic.h"
#include "sharing/tabs/http_settings_dialog.h"
#include "widgets/drop_down.h"
#include "widgets/kit_icons.h"
#include "widgets/kit_style.h"
#include "widgets/qr_code_view.h"
#include "widgets/snackbar.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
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
    : SharingTab({QStringLiteral("riroda_server.http"), QStringLiteral("riroda_server.common.warning"),
                  QStringLiteral("httpContent")},
                 parent)
    , m_name(HttpServerLogic::defaultServiceName())
    , m_portText(HttpServerLogic::kDefaultPort)
{
    setObjectName(QStringLiteral("HttpServerPage"));
    build();
    connect(m_copy, &QToolButton::clicked, this, &HttpServerPage::_copyAddress);
    connect(m_addressChoice, &QComboBox::activated, this, [this](int index) {
        selectAddress(m_addressChoice->itemData(index).toString());
    });
    // Both reads are synchronous here: the settings store serves from memory.
    loadFolders();
    _loadAdvancedSettings();
    _reloadStatus();
}

void HttpServerPage::placeAddress(QVBoxLayout *running, QLabel *addressText, QWidget *box)
{
    // A drop-down of the machine's addresses, or the one address as text, and a copy button.
    auto *addressRow = new QHBoxLayout;
    addressRow->setSpacing(6);
    m_addressChoice = new DropDown(box);
    m_addressChoice->setObjectName(QStringLiteral("addressChoice"));
    m_addressChoice->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_copy = new QToolButton(box);
    m_copy->setObjectName(QStringLiteral("copyAddress"));
    KitStyle::setKind(m_copy, "icon");
    m_copy->setFixedSize(32, 32);
    m_copy->setIconSize(QSize(18, 18));
    addressRow->addWidget(m_addressChoice);
    addressRow->addWidget(addressText, 1);
    addressRow->addWidget(m_copy);
    addressRow->addStretch(0);
    running->addLayout(addressRow);
}

void HttpServerPage::addToStoppedBox(QVBoxLayout *stopped, QWidget *box)
{
    m_failureLabel = _sharingLabel(box, "error", "startFailure");
    m_failureLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    stopped->addWidget(m_failureLabel);
}

void HttpServerPage::addBeforeGuide(QVBoxLayout *right, QWidget *card)
{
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

void HttpServerPage::showDetails()
{
    const QString shown = url();
    m_failureLabel->setText(m_failure);
    m_failureLabel->setVisible(!m_running && !m_failure.isEmpty());

    const bool choice = !m_addresses.isEmpty() && m_addresses.contains(m_selectedAddress);
    m_addressChoice->setVisible(choice);
    addressText()->setVisible(!choice);
    if (choice) {
        const QSignalBlocker block(m_addressChoice);
        m_addressChoice->clear();
        const QString port = displayPort();
        for (const QString &address : m_addresses)
            m_addressChoice->addItem(HttpServerLogic::serverUrl(address, port), address);
        m_addressChoice->setCurrentIndex(m_addresses.indexOf(m_selectedAddress));
    }
    addressText()->setText(shown);

    m_qr->setText(m_running ? shown : QString());
    m_qrBox->setCurrentWidget(m_running ? static_cast<QWidget *>(m_qr) : m_qrWaiting);
}

QString HttpServerPage::sharedPathShown() const
{
    return m_folders.hasSelection() ? m_folders.selected() : QStringLiteral("-");
}

void HttpServerPage::retranslateDetails()
{
    m_copy->setToolTip(trKey(QStringLiteral("common.actions.copy")));
    m_qrWaiting->setText(trKey(QStringLiteral("riroda_server.http.wait_for_start")));
}

void HttpServerPage::restyleDetails()
{
    const QPalette p = palette();
    m_copy->setIcon(KitIcons::icon(QStringLiteral("content_copy"), p.color(QPalette::WindowText)));
    // The code is dark on white in both themes (cameras expect it); the waiting box follows the theme.
    m_qrBox->setStyleSheet(m_running ? QStringLiteral("QStackedWidget#qrBox{background:#ffffff;border:1px solid %1;border-radius:8px;}")
                                               .arg(p.color(QPalette::Mid).name())
                                     : QStringLiteral("QStackedWidget#qrBox{background:transparent;border:1px dashed %1;border-radius:8px;}"
                                                      "QLabel#qrWaiting{color:%2;background:transparent;}")
                                               .arg(p.color(QPalette::Mid).name(), KitStyle::muted(p).name()));
}

} // namespace quillon
