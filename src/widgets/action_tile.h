#pragma once

#include <QFrame>
#include <QString>

class QLabel;

namespace quillon {

// A clickable row: an icon, a title and a description (translation keys) and a forward
// arrow.
class ActionTile : public QFrame {
    Q_OBJECT

public:
    ActionTile(const QString &icon, const QString &titleKey, const QString &descriptionKey, QWidget *parent = nullptr);

    QLabel *titleLabel() const { return m_title; }
    void click() { Q_EMIT clicked(); }

Q_SIGNALS:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void retranslate();
    void refreshIcons();

    QString m_iconName;
    QString m_titleKey;
    QString m_descriptionKey;
    QLabel *m_icon = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_description = nullptr;
    QLabel *m_arrow = nullptr;
    bool m_pressed = false;
};

} // namespace quillon
