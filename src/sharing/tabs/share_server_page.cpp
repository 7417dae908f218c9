#include "sharing/tabs/share_server_page.h"

#include "core/appearance/translation_controller.h"
#include "core/settings/app_setting.h"
#include "sharing/tabs/http_settings_dialog.h"
#include "widgets/kit_icons.h"
#include "widgets/kit_style.h"
#include "widgets/snackbar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>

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
    : SharingTab({kind.keyPrefix, kind.warning}, parent)
    , m_controller(new ShareServerController(kind, proxyForTests(), this))
{
    setObjectName(kind.pageName);
    build();
    connect(m_controller, &ShareServerController::changed, this, &ShareServerPage::refresh);
    connect(m_controller, &ShareServerController::failed, this,
            [this](const QString &notice) { Snackbar::show(this, notice, Snackbar::Kind::Failure); });
    // The settings store serves from memory; the status comes from the host later.
    loadFolders();
    m_controller->_loadAdvancedSettings();
    m_controller->_reloadStatus(m_folders.selected());
}

void ShareServerPage::addStatusIcon(QHBoxLayout *statusRow, QWidget *card)
{
    m_statusIcon = new QLabel(card);
    m_statusIcon->setObjectName(QStringLiteral("statusIcon"));
    m_statusIcon->setFixedSize(22, 22);
    statusRow->addWidget(m_statusIcon);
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

void ShareServerPage::addToStoppedBox(QVBoxLayout *stopped, QWidget *box)
{
    m_problem = _sharingLabel(box, "error", "serverProblem");
    m_problem->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_problem->hide();
    stopped->addWidget(m_problem);
}

void ShareServerPage::showDetails()
{
    addressText()->setText(m_controller->address());
    const QString problem = m_controller->problemText();
    m_problem->setText(problem);
    m_problem->setVisible(!m_controller->isRunning() && !problem.isEmpty());
}

void ShareServerPage::retranslateDetails()
{
    m_problem->setText(m_controller->problemText());
}

void ShareServerPage::restyleDetails()
{
    // The state's icon beside the status line: a green check while running, a muted stop sign when not.
    const bool running = m_controller->isRunning();
    m_statusIcon->setPixmap(KitIcons::pixmap(running ? QStringLiteral("check_circle") : QStringLiteral("stop_circle"),
                                             running ? KitStyle::success(palette()) : KitStyle::muted(palette()), 22,
                                             devicePixelRatioF()));
}

} // namespace quillon
