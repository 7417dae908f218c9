#pragma once

#include <QCoro/QCoroTask>

#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace quillon {

class ActionTile;
class ElidedLabel;

// The checks of the e-mail and password change forms; each answers the message key of a
// text, or an empty text when it is fine.
class UserProfileForms {
public:
    static QString validateCurrentPassword(const QString &text);
    static QString validateNewEmail(const QString &text);
    static QString validateNewPassword(const QString &text);
    static QString validateConfirmPassword(const QString &text, const QString &newPassword);
};

// The account tab: who is signed in, sign in (login dialog) or sign out (after a
// confirmation), and the e-mail and password change dialogs. It keeps no account data:
// every refresh reads the account service.
class UserProfilePage : public QWidget {
    Q_OBJECT

public:
    static constexpr int kNarrowBelow = 600;

    explicit UserProfilePage(QWidget *parent = nullptr);

    bool isNarrow() const { return m_narrow; }
    QString accountText() const;
    QPushButton *accountButton() const { return m_accountButton; }
    ActionTile *changePasswordTile() const { return m_passwordTile; }
    ActionTile *changeEmailTile() const { return m_emailTile; }

    // Re-reads the account and redraws.
    void refresh();

    QCoro::Task<void> _showToLoginORRegister();
    QCoro::Task<void> _showLogoutConfirmation();
    QCoro::Task<void> _clickChangeEmail();
    QCoro::Task<void> _clickChangePassword();
    QCoro::Task<void> _showMessageDialog(QString message, bool isError = false);

protected:
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void arrange();
    void retranslate();
    void refreshIcons();

    bool m_narrow = false;
    bool m_arranged = false;
    bool m_signedIn = false;
    QString m_email;
    QWidget *m_body = nullptr;
    QLabel *m_title = nullptr;
    QWidget *m_panel = nullptr;
    QLabel *m_avatar = nullptr;
    ElidedLabel *m_account = nullptr;
    QLabel *m_accountCaption = nullptr;
    QPushButton *m_accountButton = nullptr;
    QLabel *m_section = nullptr;
    ActionTile *m_passwordTile = nullptr;
    ActionTile *m_emailTile = nullptr;
};

} // namespace quillon
