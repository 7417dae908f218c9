#pragma once

#include "sharing/shared_folders.h"

#include <QCoro/QCoroTask>

#include <QHostAddress>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>

class QBoxLayout;
class QFrame;
class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace quillon {

class DropDown;
class QrCodeView;
class SharedFoldersCard;
class WebServerService;

// The HTTP sharing tab: starts and stops the process-wide LAN web file server for the
// selected folder, shows its address as text and QR code, and edits its name and port. The
// server belongs to WebServerManager and outlives the tab.
class HttpServerPage : public QWidget {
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
    QCoro::Task<> _showAdvancedSettings();
    void _copyAddress();

    bool isRunning() const { return m_running; }
    const SharedFolders &folders() const { return m_folders; }
    QStringList addresses() const { return m_addresses; }
    QString selectedAddress() const { return m_selectedAddress; }
    QString serviceName() const { return m_name; }
    QString portText() const { return m_portText; }
    // The address shown: while running with the port it listens on, else the port text.
    QString url() const;
    QString failureNotice() const { return m_failure; }
    void selectAddress(const QString &address);

    QPushButton *startStopButton() const { return m_startStop; }
    QPushButton *settingsButton() const { return m_settings; }
    QToolButton *copyButton() const { return m_copy; }
    DropDown *addressChoice() const { return m_addressChoice; }
    QLabel *addressText() const { return m_addressText; }
    QrCodeView *qrCode() const { return m_qr; }
    SharedFoldersCard *foldersCard() const { return m_foldersCard; }

Q_SIGNALS:
    // After each re-read of the server status.
    void statusReloaded();

protected:
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void build();
    void retranslate();
    void restyle();
    void refresh();
    void reloadStatusSoon();
    QString displayPort() const;
    void showFolderText();

    SharedFolders m_folders;
    bool m_running = false;
    bool m_busy = false;
    QStringList m_addresses;
    QString m_selectedAddress;
    QString m_name;
    QString m_portText;
    QString m_failure;

    QBoxLayout *m_columns = nullptr;
    QLabel *m_statusLabel = nullptr;
    QLabel *m_badge = nullptr;
    QWidget *m_runningBox = nullptr;
    QLabel *m_addressLabel = nullptr;
    DropDown *m_addressChoice = nullptr;
    QLabel *m_addressText = nullptr;
    QToolButton *m_copy = nullptr;
    QLabel *m_folderTitle = nullptr;
    QLabel *m_folderText = nullptr;
    QWidget *m_stoppedBox = nullptr;
    QLabel *m_hint = nullptr;
    QFrame *m_warningBox = nullptr;
    QLabel *m_warningIcon = nullptr;
    QLabel *m_warning = nullptr;
    QLabel *m_failureLabel = nullptr;
    QPushButton *m_startStop = nullptr;
    QPushButton *m_settings = nullptr;
    QStackedWidget *m_qrBox = nullptr;
    QrCodeView *m_qr = nullptr;
    QLabel *m_qrWaiting = nullptr;
    QLabel *m_guideTitle = nullptr;
    QList<QLabel *> m_guide;
    SharedFoldersCard *m_foldersCard = nullptr;
};

} // namespace quillon
