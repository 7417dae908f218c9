#pragma once

#include "core/remote/update_service.h"
#include "widgets/overlay_dialog.h"

#include <QPointer>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace quillon {

class MarkdownContentWidget;

// The tool dialog frame of the update service: 500 px wide, at most 80% of the window high,
// not closed by a click outside; a header with an icon, the title and a close button, a
// divider, then the body (at most 60% of the window high).
class ToolDialog : public OverlayDialog {
    Q_OBJECT

public:
    ToolDialog(QWidget *anyWidgetOfWindow, const QPixmap &icon, const QString &title);

    QLabel *titleLabel() const { return m_title; }
    QPushButton *closeButton() const { return m_close; }
    QVBoxLayout *body() const { return m_body; }
    // The window's height, for the size limits of the body.
    int windowHeight() const;

protected:
    int preferredBoxHeight(int width) const override;

private:
    QLabel *m_title = nullptr;
    QPushButton *m_close = nullptr;
    QVBoxLayout *m_body = nullptr;
};

// The optional or forced update offer. Accepted is "update now"; the later button and the
// close button end it with Rejected.
class UpdateDialog : public ToolDialog {
    Q_OBJECT

public:
    UpdateDialog(QWidget *anyWidgetOfWindow, const QString &title, const QString &version,
                 const QString &description, bool forced,
                 UpdateUi::Offer offer = UpdateUi::Offer::Install);

    QLabel *versionLabel() const { return m_version; }
    QLabel *descriptionLabel() const { return m_description; }
    QPushButton *laterButton() const { return m_later; }
    QPushButton *updateNowButton() const { return m_updateNow; }

private:
    QLabel *m_version = nullptr;
    QLabel *m_description = nullptr;
    QPushButton *m_later = nullptr;
    QPushButton *m_updateNow = nullptr;
};

// The remote announcement: a warning icon, "import_message" and the Markdown text.
class AlertMessageDialog : public ToolDialog {
    Q_OBJECT

public:
    AlertMessageDialog(QWidget *anyWidgetOfWindow, int alertId, const QString &url);
    MarkdownContentWidget *content() const { return m_content; }

private:
    // The text's box grows to the height the page reports, within its bounds, on the card's colour.
    void fitToPage();

    MarkdownContentWidget *m_content = nullptr;
    bool m_viewFitted = false;
};

// The download's progress: a spinner, "downloading", the percentage with one decimal, and a
// cancel button. Only the service closes it.
class UpdateProgressDialog : public OverlayDialog {
    Q_OBJECT

public:
    UpdateProgressDialog(QWidget *anyWidgetOfWindow, UpdateService *service);
    QLabel *percentLabel() const { return m_percent; }
    QPushButton *cancelButton() const { return m_cancel; }
    static QString percentText(double progress);

private:
    QLabel *m_percent = nullptr;
    QPushButton *m_cancel = nullptr;
};

// The update service's dialogs over the main window.
class ShellUpdateUi : public QObject, public UpdateUi {
    Q_OBJECT

public:
    // `window` is looked up again at each dialog (the window may be set later).
    ShellUpdateUi(UpdateService *service, std::function<QWidget *()> window);

    QCoro::Task<Choice> showUpdateDialog(QString title, QString version, QString description, bool forced,
                                         Offer offer) override;
    void openProgressDialog() override;
    bool isProgressDialogOpen() const override;
    void closeProgressDialog() override;
    QCoro::Task<void> showErrorDialog(QString title, QString text) override;
    QCoro::Task<void> showInstallReadyDialog(bool forced) override;
    void showAlertMessage(int alertId, QString url) override;

    // Plugs the dialogs and the desktop notifications into the service; answers the dialogs'
    // owner, a child of the service.
    static ShellUpdateUi *connect(UpdateService &service, std::function<QWidget *()> window);

Q_SIGNALS:
    // A forced update is offered: from now on the user may only install or quit.
    void forcedUpdateShown();

private:
    QPointer<UpdateService> m_service;
    std::function<QWidget *()> m_window;
    QPointer<UpdateProgressDialog> m_progress;
};

// The install-ready note after the disk image was opened; only its button closes it.
OverlayDialog *makeInstallReadyDialog(QWidget *anyWidgetOfWindow, bool forced);

} // namespace quillon
