#pragma once

#include <QLabel>

class QTimer;

namespace quillon {

// A notice along the bottom of the window that tells the user their settings could not be
// written to disk. It appears once per run of failed saves (the store reports only the
// first of a run), does not block the window, and goes after a while or on a click.
class SettingsSaveNotice : public QLabel {
    Q_OBJECT

public:
    static constexpr int kShownMs = 10000;

    explicit SettingsSaveNotice(QWidget *window);

    void showNotice();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void place();

    QTimer *m_hideTimer;
};

} // namespace quillon
