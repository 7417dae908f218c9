#pragma once

#include "sharing/share_server_controller.h"
#include "sharing/shared_folders.h"

#include <QCoro/QCoroTask>

#include <QWidget>

class QBoxLayout;
class QFrame;
class QLabel;
class QPushButton;

namespace quillon {

class ProxyService;
class SharedFoldersCard;

// A sharing tab for a server of the native host (DLNA or WebDAV): its state, the start/stop
// and settings buttons, the usage guide and the shared folders. The host's server keeps
// running when the tab closes; a tab shown again asks the host for its state.
class ShareServerPage : public QWidget {
    Q_OBJECT

public:
    // Tests give their own ProxyService; null is the process-wide one.
    static void setProxyForTests(ProxyService *proxy);

    ShareServerPage(const ShareServerKind &kind, QWidget *parent = nullptr);

    QCoro::Task<> startOrStopServer();
    QCoro::Task<> _showAdvancedSettings();

    ShareServerController *controller() const { return m_controller; }
    const SharedFolders &folders() const { return m_folders; }
    bool isRunning() const { return m_controller->isRunning(); }
    QPushButton *startStopButton() const { return m_startStop; }
    QPushButton *settingsButton() const { return m_settings; }
    QLabel *addressText() const { return m_addressText; }
    QLabel *sharedPathText() const { return m_folderText; }
    SharedFoldersCard *foldersCard() const { return m_foldersCard; }

protected:
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void build();
    void retranslate();
    void restyle();
    void refresh();

    ShareServerController *m_controller = nullptr;
    SharedFolders m_folders;
    QLabel *m_statusIcon = nullptr;
    QLabel *m_statusLabel = nullptr;
    QLabel *m_badge = nullptr;
    QWidget *m_runningBox = nullptr;
    QLabel *m_addressLabel = nullptr;
    QLabel *m_addressText = nullptr;
    QLabel *m_folderTitle = nullptr;
    QLabel *m_folderText = nullptr;
    QWidget *m_stoppedBox = nullptr;
    QLabel *m_hint = nullptr;
    QFrame *m_warningBox = nullptr;
    QLabel *m_warningIcon = nullptr;
    QLabel *m_warning = nullptr;
    QPushButton *m_startStop = nullptr;
    QPushButton *m_settings = nullptr;
    QLabel *m_guideTitle = nullptr;
    QList<QLabel *> m_guide;
    SharedFoldersCard *m_foldersCard = nullptr;
    QBoxLayout *m_columns = nullptr;
};

class DlnaServerPage : public ShareServerPage {
    Q_OBJECT
public:
    explicit DlnaServerPage(QWidget *parent = nullptr) : ShareServerPage(ShareServerKind::dlna(), parent) {}
    QCoro::Task<> startOrStopDLNAServer() { return startOrStopServer(); }
};

class WebdavServerPage : public ShareServerPage {
    Q_OBJECT
public:
    explicit WebdavServerPage(QWidget *parent = nullptr) : ShareServerPage(ShareServerKind::webdav(), parent) {}
    QCoro::Task<> startOrStopWebdavServer() { return startOrStopServer(); }
};

} // namespace quillon
