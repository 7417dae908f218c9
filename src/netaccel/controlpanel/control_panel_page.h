#pragma once

#include "netaccel/controlpanel/control_panel_state.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <QDialog>
class QFrame;
class QLabel;
class QStackedWidget;
class QToolButton;

namespace quillon {

class ConnectButton;
class MarqueeText;

// Subpage 0 of the network acceleration page: the connect button with the connection state,
// the local proxy address with its copy button, the scrolling notice and the server, rule-mode
// and proxy-mode rows. All logic is in ControlPanelState; this view shows it.
class ControlPanelPage : public QWidget {
    Q_OBJECT

public:
    explicit ControlPanelPage(QWidget *parent = nullptr);
    // Takes its logic's dependencies (tests); the state starts at once.
    explicit ControlPanelPage(ControlPanelState::Deps deps, QWidget *parent = nullptr);
    ~ControlPanelPage() override;

    // The dependencies every panel built without arguments gets (tests); empty: the defaults.
    static void setDefaultDepsFactory(std::function<ControlPanelState::Deps()> factory);

    ControlPanelState *state() const { return m_state; }
    ConnectButton *connectButton() const { return m_button; }
    // The transient message shown now, or "".
    QString messageText() const;
    // The start refusal dialog while it is open.
    QDialog *warningDialog() const { return m_warningDialog; }
    QDialog *proxyModeDialog() const { return m_proxyModeDialog; }

    void showWarningDialog(const QString &text);
    void _switchProxyMethod();

protected:
    void changeEvent(QEvent *event) override;

private:
    void build();
    void refresh();
    void showMessage(const QString &text, ControlPanelState::MessageKind kind, int milliseconds);
    void setServerPageOpen(bool open);
    QWidget *selectorRow(const QString &objectName, QLabel **icon, QLabel **title, QLabel **subtitle,
                         std::function<void()> onTap);

    ControlPanelState *m_state = nullptr;
    QStackedWidget *m_stack = nullptr;
    QWidget *m_panel = nullptr;
    QPointer<QWidget> m_serverPage;
    MarqueeText *m_notice = nullptr;
    ConnectButton *m_button = nullptr;
    QFrame *m_infoChip = nullptr;
    QLabel *m_infoIcon = nullptr;
    QLabel *m_infoText = nullptr;
    QToolButton *m_copyButton = nullptr;
    QLabel *m_serverIcon = nullptr, *m_serverTitle = nullptr, *m_serverSubtitle = nullptr;
    QLabel *m_ruleIcon = nullptr, *m_ruleTitle = nullptr, *m_ruleSubtitle = nullptr;
    QLabel *m_modeIcon = nullptr, *m_modeTitle = nullptr, *m_modeSubtitle = nullptr;
    QPointer<QDialog> m_warningDialog;
    QPointer<QDialog> m_proxyModeDialog;
};

} // namespace quillon
