#pragma once

#include "sharing/tabs/share_server_controller.h"
#include "sharing/tabs/sharing_tab.h"

#include <QCoro/QCoroTask>

class QLabel;

namespace quillon {

class ProxyService;

// A sharing tab for a server of the native host (DLNA or WebDAV), in the layout of every
// sharing tab with a status icon beside the state; its controller talks to the host. The
// host's server keeps running when the tab closes; a tab shown again asks the host for its state.
class ShareServerPage : public SharingTab {
    Q_OBJECT

public:
    // Tests give their own ProxyService; null is the process-wide one.
    static void setProxyForTests(ProxyService *proxy);

    ShareServerPage(const ShareServerKind &kind, QWidget *parent = nullptr);

    QCoro::Task<> startOrStopServer();
    QCoro::Task<> _showAdvancedSettings() override;

    ShareServerController *controller() const { return m_controller; }
    bool isRunning() const override { return m_controller->isRunning(); }

protected:
    bool isBusy() const override { return m_controller->isBusy(); }
    QCoro::Task<> toggleServer() override { return startOrStopServer(); }
    QString sharedPathShown() const override { return m_controller->sharedPathShown(); }
    void addStatusIcon(QHBoxLayout *statusRow, QWidget *card) override;
    void addToStoppedBox(QVBoxLayout *stopped, QWidget *box) override;
    void showDetails() override;
    void retranslateDetails() override;
    void restyleDetails() override;

private:
    ShareServerController *m_controller = nullptr;
    QLabel *m_statusIcon = nullptr;
    QLabel *m_problem = nullptr; // why the server is not running, when the host says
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
