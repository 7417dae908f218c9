#pragma once

#include <QLabel>
#include <QStringList>

class QTimer;

namespace quillon {

// A notice along the bottom of the window that tells the user their settings could not be
// written to disk (once per run of failed saves: the store reports only the first of a
// run), or what another part of the app posted to AppNotices (a list kept aside, secrets
// kept in the files). It does not block the window and goes after a while or on a click;
// notices that come while one shows follow it, one after another.
class SettingsSaveNotice : public QLabel {
    Q_OBJECT

public:
    static constexpr int kShownMs = 10000;

    explicit SettingsSaveNotice(QWidget *window);

    void showNotice();
    // Shows the text of the translation key, after those already shown or waiting.
    void showKey(const QString &key);
    QString currentKey() const { return m_key; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void place();
    void showNext();
    void dismiss();

    QTimer *m_hideTimer;
    QString m_key;
    QStringList m_waiting;
};

} // namespace quillon
