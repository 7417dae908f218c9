#pragma once

#include "widgets/overlay_dialog.h"

#include <QCoro/QCoroTask>

#include <optional>

class QCheckBox;
class QGraphicsOpacityEffect;
class QLabel;
class QPropertyAnimation;
class QPushButton;
class QScrollArea;
class QToolButton;

namespace quillon {

class BusySpinner;
class LoginDialogState;
class TextField;

// The sign-in / sign-up dialog over the main window, drawing a LoginDialogState. Ends with
// true after a sign-in, false by its close button, and with no value when a click outside
// closes it (only where its opener allows that).
class LoginDialog : public OverlayDialog {
    Q_OBJECT

public:
    static constexpr int kBoxWidth = 480;

    explicit LoginDialog(QWidget *anyWidgetOfWindow, bool dismissible = true);

    LoginDialogState *state() const { return m_state; }
    TextField *emailField() const { return m_email; }
    TextField *passwordField() const { return m_password; }
    QPushButton *submitButton() const { return m_submit; }
    QPushButton *modeButton() const { return m_modeButton; }
    QPushButton *forgotButton() const { return m_forgot; }
    QToolButton *closeButton() const { return m_close; }
    QCheckBox *termsCheckBox() const { return m_terms; }
    QLabel *errorLabel() const { return m_error; }
    QLabel *secretsInFilesLine() const { return m_secretsLine; }

    // The mode switch behind the mode button: fades out, switches, fades in.
    void switchMode(bool animated = true);

    // Opens a login dialog and waits for its result.
    static QCoro::Task<std::optional<bool>> run(QWidget *anyWidgetOfWindow, bool dismissible);

    // The product site's pages behind the terms links (setting `website_base_url`).
    static QString siteUrl(const QString &path);
    static inline const QString kDefaultWebsite = QStringLiteral("https://www.vantrel.net");

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    int preferredBoxHeight(int width) const override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void build();
    void render();
    void retranslate();
    void refreshIcons();
    void wirePrompts();
    QString termsHtml() const;

    LoginDialogState *m_state = nullptr;
    QWidget *m_content = nullptr;
    QScrollArea *m_scroll = nullptr;
    QGraphicsOpacityEffect *m_fade = nullptr;
    QPropertyAnimation *m_fadeAnimation = nullptr;
    QLabel *m_badgeIcon = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
    TextField *m_email = nullptr;
    TextField *m_password = nullptr;
    QLabel *m_secretsLine = nullptr;
    QLabel *m_error = nullptr;
    QWidget *m_termsRow = nullptr;
    QCheckBox *m_terms = nullptr;
    QLabel *m_termsText = nullptr;
    QPushButton *m_submit = nullptr;
    BusySpinner *m_submitSpinner = nullptr;
    QLabel *m_or = nullptr;
    QPushButton *m_modeButton = nullptr;
    QPushButton *m_forgot = nullptr;
    BusySpinner *m_forgotSpinner = nullptr;
    QToolButton *m_close = nullptr;
    bool m_switching = false;
};

} // namespace quillon
