#pragma once

#include "netaccel/settings/accelerator_settings_state.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace quillon {

class Snackbar;
class ToggleSwitch;

// Subpage 2 of the network acceleration page: the connection settings of the proxy core
// (ports, LAN sharing, PAC, TUN and DNS options, background running) and the server and
// account host choices with their tests. The logic is AcceleratorSettingsState; this view
// shows its values and hands edits back to it.
class AcceleratorSettingsPage : public QWidget {
    Q_OBJECT

public:
    explicit AcceleratorSettingsPage(QWidget *parent = nullptr);
    explicit AcceleratorSettingsPage(AcceleratorSettingsState::Hooks hooks, QWidget *parent = nullptr);
    ~AcceleratorSettingsPage() override;

    // The values the controls show (the fields as typed).
    AcceleratorSettingsValues shownValues() const;
    const AcceleratorSettingsState &state() const { return m_state; }
    bool isLoaded() const { return m_loaded; }

    QCoro::Task<> _loadSettings();
    QCoro::Task<> _saveSettings();
    QCoro::Task<> _resetToDefaults();
    QCoro::Task<> _testServerHost();
    QCoro::Task<> _testAuthApiHost();
    void _deleteTunCache();
    void _showErrorMessage(const QString &text);

Q_SIGNALS:
    void loaded();

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void build();
    void apply(const AcceleratorSettingsValues &values);
    void updateSharingRows();
    void retranslate();
    void showOutcome(const HostTestOutcome &outcome, int milliseconds);
    QCoro::Task<> chooseServerHost(QString host);
    QCoro::Task<> chooseAuthApiHost(QString host);

    QWidget *sectionHeader(const QString &key);
    QWidget *settingRow(const QString &titleKey, const QString &icon, QWidget *controls, bool adaptive = false);
    ToggleSwitch *addSwitch(QVBoxLayout *column, const QString &titleKey, const QString &icon,
                            std::function<void(bool)> onToggle, QWidget **row = nullptr);
    QLineEdit *portField(int defaultPort);
    void fillHosts(QComboBox *box, const HostMap &hosts, const std::optional<QString> &chosen);

    AcceleratorSettingsState m_state;
    AcceleratorSettingsValues m_values;
    bool m_loaded = false;
    bool m_applying = false;
    std::vector<std::function<void()>> m_retranslators;

    QScrollArea *m_scroll = nullptr;
    ToggleSwitch *m_dnsRemoteFirst = nullptr;
    // The "testing…" notice of a host test under way; it goes with the page.
    QPointer<Snackbar> m_testingNotice;
    QComboBox *m_serverHosts = nullptr;
    QComboBox *m_authHosts = nullptr;
    ToggleSwitch *m_twoProcess = nullptr;
    ToggleSwitch *m_dnsDetour = nullptr;
    ToggleSwitch *m_fakeIp = nullptr;
    ToggleSwitch *m_tunCache = nullptr;
    QComboBox *m_remoteType = nullptr;
    QLineEdit *m_remoteDns = nullptr;
    QComboBox *m_localType = nullptr;
    QLineEdit *m_localDns = nullptr;
    QLineEdit *m_httpPort = nullptr;
    QLineEdit *m_socksPort = nullptr;
    ToggleSwitch *m_ipv6 = nullptr;
    ToggleSwitch *m_backRunning = nullptr;
    ToggleSwitch *m_sharing = nullptr;
    QWidget *m_shareIpRow = nullptr;
    QComboBox *m_shareIp = nullptr;
    QWidget *m_sharePortRow = nullptr;
    QLineEdit *m_sharePort = nullptr;
    QWidget *m_requireAuthRow = nullptr;
    ToggleSwitch *m_requireAuth = nullptr;
    QWidget *m_userRow = nullptr;
    QLineEdit *m_user = nullptr;
    QWidget *m_passRow = nullptr;
    QLineEdit *m_pass = nullptr;
    ToggleSwitch *m_usePac = nullptr;
    QPushButton *m_resetButton = nullptr;
    QPushButton *m_saveButton = nullptr;
};

} // namespace quillon
