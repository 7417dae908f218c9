#pragma once

#include "sharing/tabs/sharing_tab.h"

#include <QCoro/QCoroTask>

#include <QHostAddress>
#include <QPointer>
#include <QStringList>

#include <functional>

class QLabel;
class QStackedWidget;
class QToolButton;

namespace quillon {

class DropDown;
class QrCodeView;
class WebServerService;

// The HTTP sharing tab: starts and stops the process-wide LAN web file server for the
// selected folder, shows its address as text and QR code, and edits its name and port. The
// server belongs to WebServerManager and outlives the tab.
class HttpServerPage : public SharingTab {
    Q_OBJECT

public:
    // How a service is started; tests bind it to loopback or fail it.
    using Starter = std::function<QCoro::Task<>(WebServerService &service)>;
    static void setStarter(Starter starter);
    // The addresses the address list is made from; the machine's by default.
    using AddressSource = std::function<QList<QHostAddress>()>;
    static void setAddressSource(AddressSource source);

    explicit HttpServerPage(QWidget *parent = nullptr);

    void _loadAdvancedSettings();
    QStringList _getAllLocalIps() const;
    void _reloadStatus();
    QCoro::Task<> startOrStopHttpServer();
    QCoro::Task<> _showAdvancedSettings() override;
    void _copyAddress();

    bool isRunning() const override { return m_running; }
    QStringList addresses() const { return m_addresses; }
    QString selectedAddress() const { return m_selectedAddress; }
    QString serviceName() const { return m_name; }
    QString portText() const { return m_portText; }
    // The address shown: while running with the port it listens on, else the port text.
    QString url() const;
    QString failureNotice() const { return m_failure; }
    void selectAddress(const QString &address);

    QToolButton *copyButton() const { return m_copy; }
    DropDown *addressChoice() const { return m_addressChoice; }
    QrCodeView *qrCode() const { return m_qr; }

Q_SIGNALS:
    // After each re-read of the server status.
    void statusReloaded();

protected:
    bool isBusy() const override { return m_busy; }
    QCoro::Task<> toggleServer() override { return startOrStopHttpServer(); }
    QString sharedPathShown() const override;
    void placeAddress(QVBoxLayout *running, QLabel *addressText, QWidget *box) override;
    void addToStoppedBox(QVBoxLayout *stopped, QWidget *box) override;
    void addBeforeGuide(QVBoxLayout *right, QWidget *card) override;
    void showDetails() override;
    void retranslateDetails() override;
    void restyleDetails() override;

private:
    void reloadStatusSoon();
    QString displayPort() const;

    bool m_running = false;
    bool m_busy = false;
    QStringList m_addresses;
    QString m_selectedAddress;
    QString m_name;
    QString m_portText;
    QString m_failure;

    DropDown *m_addressChoice = nullptr;
    QToolButton *m_copy = nullptr;
    QLabel *m_failureLabel = nullptr;
    QStackedWidget *m_qrBox = nullptr;
    QrCodeView *m_qr = nullptr;
    QLabel *m_qrWaiting = nullptr;
};

} // namespace quillon
