#include "netaccel/settings/accelerator_settings_page.h"

#include "core/appearance/translation_controller.h"
#include "core/platform/common_util.h"
#include "core/settings/app_setting.h"
#include "widgets/confirm_dialog.h"
#include "widgets/drop_down.h"
#include "widgets/kit_icons.h"
#include "widgets/kit_style.h"
#include "widgets/snackbar.h"
#include "widgets/toggle_switch.h"

#include <QBoxLayout>
#include <QEvent>
#include <QFrame>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

namespace quillon {

namespace {

const QString kPrefix = QStringLiteral("network_acceleration.accelerator_settings.");
const QString kFixPrefix = QStringLiteral("network_acceleration_fix.accelerator_settings.");

constexpr int kSideBySideWidth = 600;

// A setting row whose title block and controls stand side by side when there is room and
// stack (controls below) when narrower.
class SettingRow : public QWidget {
public:
    SettingRow(QWidget *text, QWidget *controls, QWidget *parent = nullptr)
        : QWidget(parent)
    {
        m_layout = new QBoxLayout(QBoxLayout::LeftToRight, this);
        m_layout->setContentsMargins(0, 0, 0, 0);
        m_layout->setSpacing(8);
        m_layout->addWidget(text, 1);
        m_layout->addWidget(controls, 0);
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        const auto direction = event->size().width() >= kSideBySideWidth ? QBoxLayout::LeftToRight
                                                                         : QBoxLayout::TopToBottom;
        if (m_layout->direction() != direction)
            m_layout->setDirection(direction);
        QWidget::resizeEvent(event);
    }

private:
    QBoxLayout *m_layout;
};

QString outcomeText(const HostTestOutcome &outcome)
{
    QVariantMap map;
    for (const auto &[name, value] : outcome.params)
        map.insert(name, value);
    return trKey(outcome.key, map);
}

} // namespace

AcceleratorSettingsPage::AcceleratorSettingsPage(QWidget *parent)
    : AcceleratorSettingsPage(AcceleratorSettingsState::defaultHooks(), parent)
{
}

AcceleratorSettingsPage::AcceleratorSettingsPage(AcceleratorSettingsState::Hooks hooks, QWidget *parent)
    : QWidget(parent)
    , m_state(std::move(hooks))
{
    setObjectName(QStringLiteral("AcceleratorSettingsPage"));
    build();
    apply(m_values);
    retranslate();
}

AcceleratorSettingsPage::~AcceleratorSettingsPage()
{
    if (m_testingNotice) {
        m_testingNotice->hide();
        m_testingNotice->deleteLater();
    }
}

QWidget *AcceleratorSettingsPage::sectionHeader(const QString &key)
{
    auto *label = new QLabel;
    KitStyle::setKind(label, "section");
    label->setContentsMargins(0, 12, 0, 4);
    m_retranslators.push_back([label, key] { label->setText(trKey(key)); });
    return label;
}

QWidget *AcceleratorSettingsPage::settingRow(const QString &titleKey, const QString &icon, QWidget *controls,
                                             bool adaptive)
{
    auto *text = new QWidget;
    auto *textLayout = new QHBoxLayout(text);
    textLayout->setContentsMargins(0, 0, 0, 0);
    auto *iconLabel = new QLabel;
    iconLabel->setFixedSize(24, 24);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto *title = new QLabel;
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    title->setWordWrap(true);
    auto *desc = new QLabel;
    KitStyle::setKind(desc, "caption");
    desc->setWordWrap(true);
    titles->addWidget(title);
    titles->addWidget(desc);
    textLayout->addWidget(iconLabel, 0, Qt::AlignTop);
    textLayout->addLayout(titles, 1);
    m_retranslators.push_back([=, this] {
        title->setText(trKey(titleKey));
        desc->setText(trKey(titleKey + QStringLiteral("_desc")));
        iconLabel->setPixmap(KitIcons::pixmap(icon, KitStyle::primary(palette()), 22, devicePixelRatioF()));
    });
    QWidget *row = nullptr;
    if (adaptive) {
        row = new SettingRow(text, controls);
    } else {
        row = new QWidget;
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(text, 1);
        layout->addWidget(controls, 0, Qt::AlignVCenter);
    }
    row->setContentsMargins(0, 6, 0, 6);
    row->setObjectName(titleKey.section(QLatin1Char('.'), -1));
    return row;
}

ToggleSwitch *AcceleratorSettingsPage::addSwitch(QVBoxLayout *column, const QString &titleKey, const QString &icon,
                                                 std::function<void(bool)> onToggle, QWidget **rowOut)
{
    auto *toggle = new ToggleSwitch;
    QWidget *row = settingRow(titleKey, icon, toggle);
    connect(toggle, &ToggleSwitch::toggled, this, [this, onToggle](bool on) {
        if (!m_applying)
            onToggle(on);
    });
    column->addWidget(row);
    if (rowOut)
        *rowOut = row;
    return toggle;
}

QLineEdit *AcceleratorSettingsPage::portField(int defaultPort)
{
    auto *edit = new QLineEdit;
    edit->setFixedWidth(160);
    edit->setMaxLength(6);
    m_retranslators.push_back([edit, defaultPort] {
        edit->setPlaceholderText(trKey(kPrefix + QStringLiteral("default_port"))
                                         .replace(QStringLiteral("{port}"), QString::number(defaultPort)));
    });
    return edit;
}

void AcceleratorSettingsPage::build()
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 20, 24, 16);
    outer->setSpacing(12);

    auto *title = new QLabel;
    KitStyle::setKind(title, "title");
    auto *subtitle = new QLabel;
    KitStyle::setKind(subtitle, "subtitle");
    subtitle->setWordWrap(true);
    m_retranslators.push_back([title, subtitle] {
        title->setText(trKey(kPrefix + QStringLiteral("title")));
        subtitle->setText(trKey(kPrefix + QStringLiteral("subtitle")));
    });
    outer->addWidget(title);
    outer->addWidget(subtitle);

    m_scroll = new QScrollArea;
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 12, 0);
    column->setSpacing(0);
    m_scroll->setWidget(content);
    outer->addWidget(m_scroll, 1);

    auto divider = [column] {
        auto *line = new QFrame;
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Plain);
        line->setForegroundRole(QPalette::Mid);
        column->addWidget(line);
    };
    using Instant = AcceleratorSettingsState::Instant;
    auto instant = [](Instant which) { return [which](bool on) { AcceleratorSettingsState::storeInstant(which, on); }; };

    // Server access.
    column->addWidget(sectionHeader(kPrefix + QStringLiteral("server_access")));
    m_dnsRemoteFirst = addSwitch(column, kFixPrefix + QStringLiteral("dns_remote_first"), QStringLiteral("travel_explore"),
                                 instant(Instant::DnsRemoteFirst));
    divider();
    auto hostRow = [this, column](const QString &titleKey, const QString &icon, QComboBox **box, std::function<void(QString)> onChange,
                                  std::function<void()> onTest) {
        auto *controls = new QWidget;
        auto *layout = new QHBoxLayout(controls);
        layout->setContentsMargins(0, 0, 0, 0);
        *box = new DropDown;
        (*box)->setMinimumWidth(220);
        auto *test = new QToolButton;
        test->setObjectName(QStringLiteral("test"));
        test->setAutoRaise(true);
        layout->addWidget(*box, 1);
        layout->addWidget(test);
        QComboBox *combo = *box;
        connect(combo, &QComboBox::activated, this, [this, combo, onChange](int index) {
            if (!m_applying)
                onChange(combo->itemData(index).toString());
        });
        connect(test, &QToolButton::clicked, this, [onTest] { onTest(); });
        m_retranslators.push_back([this, test] {
            test->setToolTip(trKey(kPrefix + QStringLiteral("test_server")));
            test->setIcon(KitIcons::icon(QStringLiteral("speed"), KitStyle::primary(palette()), 20));
        });
        column->addWidget(settingRow(titleKey, icon, controls, true));
    };
    hostRow(kPrefix + QStringLiteral("server_host"), QStringLiteral("dns"), &m_serverHosts, [this](QString host) { chooseServerHost(host); },
            [this] { _testServerHost(); });
    divider();
    hostRow(kPrefix + QStringLiteral("auth_api_host"), QStringLiteral("manage_accounts"), &m_authHosts, [this](QString host) { chooseAuthApiHost(host); },
            [this] { _testAuthApiHost(); });

    // TUN.
    column->addWidget(sectionHeader(kFixPrefix + QStringLiteral("tun_settings")));
    m_twoProcess = addSwitch(column, kFixPrefix + QStringLiteral("tun_two_process"), QStringLiteral("account_tree"),
                             instant(Instant::TunTwoProcess));
    divider();
    m_dnsDetour = addSwitch(column, kFixPrefix + QStringLiteral("tun_dns_proxy"), QStringLiteral("alt_route"),
                            instant(Instant::TunDnsProxyDetour));
    divider();
    m_fakeIp = addSwitch(column, kFixPrefix + QStringLiteral("tun_dns_fakeip"), QStringLiteral("masks"),
                         instant(Instant::TunDnsFakeIp));
    divider();
    {
        auto *controls = new QWidget;
        auto *layout = new QHBoxLayout(controls);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *clear = new QToolButton;
        clear->setObjectName(QStringLiteral("clear_cache"));
        clear->setAutoRaise(true);
        clear->setToolTip(QStringLiteral("Clear cache file"));
        m_tunCache = new ToggleSwitch;
        layout->addWidget(clear);
        layout->addWidget(m_tunCache);
        connect(clear, &QToolButton::clicked, this, &AcceleratorSettingsPage::_deleteTunCache);
        connect(m_tunCache, &ToggleSwitch::toggled, this, [this](bool on) {
            if (!m_applying)
                AcceleratorSettingsState::storeInstant(AcceleratorSettingsState::Instant::UseTunCache, on);
        });
        m_retranslators.push_back([this, clear] {
            clear->setIcon(KitIcons::icon(QStringLiteral("delete"), KitStyle::error(palette()), 20));
        });
        column->addWidget(settingRow(kFixPrefix + QStringLiteral("tun_cache"), QStringLiteral("cached"), controls));
    }
    auto dnsRow = [this, column](bool remote, QComboBox **type, QLineEdit **field) {
        auto *controls = new QWidget;
        auto *layout = new QHBoxLayout(controls);
        layout->setContentsMargins(0, 0, 0, 0);
        *type = new DropDown;
        (*type)->setMinimumWidth(96);
        for (const QString &t : AcceleratorSettingsState::dnsTypes())
            (*type)->addItem(t.toUpper(), t);
        *field = new QLineEdit;
        (*field)->setMinimumWidth(180);
        layout->addWidget(*type);
        layout->addWidget(*field, 1);
        QComboBox *combo = *type;
        connect(combo, &QComboBox::activated, this, [this, combo, remote](int index) {
            if (!m_applying)
                AcceleratorSettingsState::storeDnsType(remote, combo->itemData(index).toString());
        });
        QLineEdit *edit = *field;
        const QString dns = remote ? CommonUtil::kDefaultGlobalDns : CommonUtil::kDefaultChinaDns;
        m_retranslators.push_back([edit, dns] {
            edit->setPlaceholderText(trKey(kFixPrefix + QStringLiteral("default_dns")).replace(QStringLiteral("{dns}"), dns));
        });
        const QString key = kFixPrefix + (remote ? QStringLiteral("tun_dns_proxy_server") : QStringLiteral("tun_dns_local_server"));
        column->addWidget(settingRow(key, QStringLiteral("dns"), controls, true));
    };
    divider();
    dnsRow(true, &m_remoteType, &m_remoteDns);
    divider();
    dnsRow(false, &m_localType, &m_localDns);

    // Local proxy.
    column->addWidget(sectionHeader(kPrefix + QStringLiteral("local_proxy")));
    m_httpPort = portField(AcceleratorSettingsState::kDefaultHttpPort);
    column->addWidget(settingRow(kPrefix + QStringLiteral("http_port"), QStringLiteral("http"), m_httpPort));
    divider();
    m_socksPort = portField(AcceleratorSettingsState::kDefaultSocksPort);
    column->addWidget(settingRow(kPrefix + QStringLiteral("socks_port"), QStringLiteral("settings_ethernet"), m_socksPort));
    divider();
    m_ipv6 = addSwitch(column, kFixPrefix + QStringLiteral("enable_ipv6"), QStringLiteral("language"),
                       instant(Instant::EnableIpv6));
    divider();
    m_backRunning = addSwitch(column, kFixPrefix + QStringLiteral("can_back_running"), QStringLiteral("play_circle"),
                              instant(Instant::CanBackRunning));

    // Sharing: the rows below the switch follow it; nothing is stored before Save.
    column->addWidget(sectionHeader(kPrefix + QStringLiteral("sharing")));
    m_sharing = addSwitch(column, kPrefix + QStringLiteral("enable_sharing"), QStringLiteral("share"),
                          [this](bool) { updateSharingRows(); });
    m_shareIp = new DropDown;
    m_shareIp->setMinimumWidth(160);
    m_shareIpRow = settingRow(kPrefix + QStringLiteral("share_ip"), QStringLiteral("lan"), m_shareIp);
    column->addWidget(m_shareIpRow);
    m_sharePort = portField(AcceleratorSettingsState::kDefaultSharePort);
    m_sharePortRow = settingRow(kPrefix + QStringLiteral("share_port"), QStringLiteral("settings_ethernet"), m_sharePort);
    column->addWidget(m_sharePortRow);
    m_requireAuth = addSwitch(column, kPrefix + QStringLiteral("require_auth"), QStringLiteral("lock"),
                              [this](bool) { updateSharingRows(); }, &m_requireAuthRow);
    m_user = new QLineEdit;
    m_user->setFixedWidth(200);
    m_userRow = settingRow(kPrefix + QStringLiteral("username"), QStringLiteral("person"), m_user);
    column->addWidget(m_userRow);
    m_pass = new QLineEdit;
    m_pass->setFixedWidth(200);
    m_pass->setEchoMode(QLineEdit::Password);
    m_pass->setStyleSheet(QStringLiteral("lineedit-password-character: 8226;"));
    m_passRow = settingRow(kPrefix + QStringLiteral("password"), QStringLiteral("lock"), m_pass);
    column->addWidget(m_passRow);

    // PAC.
    column->addWidget(sectionHeader(kPrefix + QStringLiteral("pac")));
    m_usePac = addSwitch(column, kPrefix + QStringLiteral("use_pac"), QStringLiteral("auto_mode"), [](bool) {});
    column->addStretch(1);

    auto *buttons = new QHBoxLayout;
    m_resetButton = new QPushButton;
    m_resetButton->setObjectName(QStringLiteral("reset"));
    KitStyle::setKind(m_resetButton, "outlined");
    m_saveButton = new QPushButton;
    m_saveButton->setObjectName(QStringLiteral("save"));
    // The messages these buttons cause show above them, not over them.
    Snackbar::keepClear(m_resetButton);
    Snackbar::keepClear(m_saveButton);
    KitStyle::setKind(m_saveButton, "filled");
    buttons->addWidget(m_resetButton);
    buttons->addStretch(1);
    buttons->addWidget(m_saveButton);
    outer->addLayout(buttons);
    connect(m_resetButton, &QPushButton::clicked, this, [this] { _resetToDefaults(); });
    connect(m_saveButton, &QPushButton::clicked, this, [this] { _saveSettings(); });
    m_retranslators.push_back([this] {
        m_resetButton->setText(trKey(kPrefix + QStringLiteral("reset_defaults")));
        m_saveButton->setText(trKey(kPrefix + QStringLiteral("save_settings")));
        m_resetButton->setIcon(KitIcons::icon(QStringLiteral("restore"), KitStyle::primary(palette()), 18));
        m_saveButton->setIcon(KitIcons::icon(QStringLiteral("save"), palette().color(QPalette::HighlightedText), 18));
    });
}

void AcceleratorSettingsPage::fillHosts(QComboBox *box, const HostMap &hosts, const std::optional<QString> &chosen)
{
    box->clear();
    for (const auto &[host, label] : hosts)
        box->addItem(label, host);
    box->setCurrentIndex(chosen ? box->findData(*chosen) : -1);
}

void AcceleratorSettingsPage::apply(const AcceleratorSettingsValues &v)
{
    m_applying = true;
    m_values = v;
    m_httpPort->setText(v.httpPort);
    m_socksPort->setText(v.socksPort);
    m_sharePort->setText(v.sharePort);
    m_user->setText(v.shareUser);
    m_pass->setText(v.sharePass);
    m_remoteDns->setText(v.dnsProxyServer);
    m_localDns->setText(v.dnsLocalServer);
    m_sharing->setChecked(v.enableSharing);
    m_requireAuth->setChecked(v.requireAuth);
    m_usePac->setChecked(v.usePac);
    m_twoProcess->setChecked(v.tunTwoProcess);
    m_dnsDetour->setChecked(v.tunDnsProxyDetour);
    m_fakeIp->setChecked(v.tunDnsFakeIp);
    m_tunCache->setChecked(v.useTunCache == 1);
    m_ipv6->setChecked(v.enableIpv6 > 0);
    m_backRunning->setChecked(v.canBackRunning > 0);
    m_dnsRemoteFirst->setChecked(v.dnsRemoteFirst);
    m_remoteType->setCurrentIndex(m_remoteType->findData(v.dnsProxyType));
    m_localType->setCurrentIndex(m_localType->findData(v.dnsLocalType));
    m_shareIp->clear();
    for (const QString &address : v.lanAddresses)
        m_shareIp->addItem(address, address);
    m_shareIp->setCurrentIndex(v.shareHost ? m_shareIp->findData(*v.shareHost) : -1);
    fillHosts(m_serverHosts, v.serverHosts, v.serverHost);
    fillHosts(m_authHosts, v.authApiHosts, v.authApiHost);
    m_applying = false;
    updateSharingRows();
}

void AcceleratorSettingsPage::updateSharingRows()
{
    const bool sharing = m_sharing->isChecked();
    const bool auth = sharing && m_requireAuth->isChecked();
    m_shareIpRow->setVisible(sharing);
    m_sharePortRow->setVisible(sharing);
    m_requireAuthRow->setVisible(sharing);
    m_userRow->setVisible(auth);
    m_passRow->setVisible(auth);
}

AcceleratorSettingsValues AcceleratorSettingsPage::shownValues() const
{
    AcceleratorSettingsValues v = m_values;
    v.httpPort = m_httpPort->text();
    v.socksPort = m_socksPort->text();
    v.sharePort = m_sharePort->text();
    v.enableSharing = m_sharing->isChecked();
    v.requireAuth = m_requireAuth->isChecked();
    v.shareUser = m_user->text();
    v.sharePass = m_pass->text();
    v.usePac = m_usePac->isChecked();
    v.dnsProxyServer = m_remoteDns->text();
    v.dnsLocalServer = m_localDns->text();
    v.tunTwoProcess = m_twoProcess->isChecked();
    v.tunDnsProxyDetour = m_dnsDetour->isChecked();
    v.tunDnsFakeIp = m_fakeIp->isChecked();
    v.useTunCache = m_tunCache->isChecked() ? 1 : 0;
    v.enableIpv6 = m_ipv6->isChecked() ? 1 : 0;
    v.canBackRunning = m_backRunning->isChecked() ? 1 : 0;
    v.dnsRemoteFirst = m_dnsRemoteFirst->isChecked();
    v.dnsProxyType = m_remoteType->currentData().toString();
    v.dnsLocalType = m_localType->currentData().toString();
    if (m_shareIp->currentIndex() >= 0)
        v.shareHost = m_shareIp->currentData().toString();
    return v;
}

QCoro::Task<> AcceleratorSettingsPage::_loadSettings()
{
    QPointer<AcceleratorSettingsPage> self(this);
    const AcceleratorSettingsState state = m_state;
    AcceleratorSettingsValues values = co_await state.load();
    if (!self)
        co_return;
    apply(values);
    m_loaded = true;
    Q_EMIT loaded();
}

QCoro::Task<> AcceleratorSettingsPage::_saveSettings()
{
    QPointer<AcceleratorSettingsPage> self(this);
    const AcceleratorSettingsState state = m_state;
    const auto result = co_await state.save(shownValues());
    if (!self)
        co_return;
    if (result.error) {
        _showErrorMessage(trKey(*result.error));
        co_return;
    }
    Snackbar::show(this, trKey(kPrefix + QStringLiteral("settings_saved")));
}

QCoro::Task<> AcceleratorSettingsPage::_resetToDefaults()
{
    QPointer<AcceleratorSettingsPage> self(this);
    const bool confirmed = co_await ConfirmDialog::confirm(
            this, trKey(kPrefix + QStringLiteral("reset_confirm_title")),
            trKey(kPrefix + QStringLiteral("reset_confirm_message")), trKey(QStringLiteral("common.actions.cancel")),
            trKey(QStringLiteral("common.actions.confirm")));
    if (!self || !confirmed)
        co_return;
    bool ok = AcceleratorSettingsState::resetToDefaults();
    _loadSettings();
    ok = co_await AppSetting::saved() && ok;
    if (!self || !isVisible())
        co_return;
    if (ok)
        Snackbar::show(this, trKey(kPrefix + QStringLiteral("reset_success")), Snackbar::Kind::Success);
    else
        _showErrorMessage(trKey(kPrefix + QStringLiteral("error.save_failed")));
}

void AcceleratorSettingsPage::_deleteTunCache()
{
    using Kind = AcceleratorSettingsState::CacheResult::Kind;
    const auto result = m_state.deleteTunCache();
    switch (result.kind) {
    case Kind::Missing:
        Snackbar::show(this, result.message, Snackbar::Kind::Plain, std::chrono::seconds(2));
        break;
    case Kind::Deleted:
        Snackbar::show(this, result.message, Snackbar::Kind::Success, std::chrono::seconds(2));
        break;
    case Kind::StillThere:
        Snackbar::show(this, result.message, Snackbar::Kind::Warning, std::chrono::seconds(2));
        break;
    case Kind::Failed:
        Snackbar::show(this, result.message, Snackbar::Kind::Failure, std::chrono::seconds(3));
        break;
    }
}

void AcceleratorSettingsPage::_showErrorMessage(const QString &text)
{
    Snackbar::show(this, text, Snackbar::Kind::Failure, std::chrono::seconds(2));
}

QCoro::Task<> AcceleratorSettingsPage::chooseServerHost(QString host)
{
    if (!AcceleratorSettingsState::isNewChoice(m_values.serverHost, host))
        co_return;
    QPointer<AcceleratorSettingsPage> self(this);
    m_values.serverHost = host;
    const AcceleratorSettingsState state = m_state;
    co_await state.applyServerHost(host);
    if (self)
        Snackbar::show(this, trKey(kPrefix + QStringLiteral("server_host_changed")), Snackbar::Kind::Plain,
                       std::chrono::seconds(2));
}

QCoro::Task<> AcceleratorSettingsPage::chooseAuthApiHost(QString host)
{
    if (!AcceleratorSettingsState::isNewChoice(m_values.authApiHost, host))
        co_return;
    QPointer<AcceleratorSettingsPage> self(this);
    m_values.authApiHost = host;
    const AcceleratorSettingsState state = m_state;
    co_await state.applyAuthApiHost(host);
    if (self)
        Snackbar::show(this, trKey(kPrefix + QStringLiteral("auth_api_changed")), Snackbar::Kind::Plain,
                       std::chrono::seconds(2));
}

void AcceleratorSettingsPage::showOutcome(const HostTestOutcome &outcome, int milliseconds)
{
    using K = HostTestOutcome::Kind;
    const Snackbar::Kind kind = outcome.kind == K::Success         ? Snackbar::Kind::Success
                                : outcome.kind == K::ResponseError ? Snackbar::Kind::Warning
                                : outcome.kind == K::Failure       ? Snackbar::Kind::Failure
                                                                   : Snackbar::Kind::Plain;
    Snackbar::show(this, outcomeText(outcome), kind, std::chrono::milliseconds(milliseconds));
}

QCoro::Task<> AcceleratorSettingsPage::_testServerHost()
{
    QPointer<AcceleratorSettingsPage> self(this);
    const AcceleratorSettingsState state = m_state;
    const std::optional<QString> host = m_values.serverHost;
    if (!host) {
        showOutcome(co_await state.testServerHost(host), 2000);
        co_return;
    }
    m_testingNotice = Snackbar::show(this, trKey(kPrefix + QStringLiteral("test_server_testing")), Snackbar::Kind::Plain,
                                     std::chrono::seconds(30));
    m_testingNotice->setBusy(true);
    const HostTestOutcome outcome = co_await state.testServerHost(host);
    if (!self)
        co_return;
    showOutcome(outcome, outcome.kind == HostTestOutcome::Kind::Failure ? 4000 : 3000);
}

QCoro::Task<> AcceleratorSettingsPage::_testAuthApiHost()
{
    QPointer<AcceleratorSettingsPage> self(this);
    const AcceleratorSettingsState state = m_state;
    const std::optional<QString> host = m_values.authApiHost;
    if (!host) {
        showOutcome(co_await state.testAuthApiHost(host), 2000);
        co_return;
    }
    m_testingNotice = Snackbar::show(this, trKey(kPrefix + QStringLiteral("test_auth_testing")), Snackbar::Kind::Plain,
                                     std::chrono::seconds(30));
    m_testingNotice->setBusy(true);
    const HostTestOutcome outcome = co_await state.testAuthApiHost(host);
    if (!self)
        co_return;
    showOutcome(outcome, outcome.kind == HostTestOutcome::Kind::Success ? 3000 : 4000);
}

void AcceleratorSettingsPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Every visit starts from the stored values: edits not saved are dropped.
    _loadSettings();
}

void AcceleratorSettingsPage::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::PaletteChange)
        retranslate();
    QWidget::changeEvent(event);
}

void AcceleratorSettingsPage::retranslate()
{
    // The kit's sheet gives the section headers, captions and the filled Save button their look.
    KitStyle::apply(this);
    for (const auto &update : m_retranslators)
        update();
}

} // namespace quillon
