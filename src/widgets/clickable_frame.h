#pragma once

#include <QFrame>

namespace quillon {

// A frame that acts as one button: a left click released inside it, or Return, Enter or
// Space while it has the focus, emits clicked(). Buttons placed on it keep their own clicks.
class ClickableFrame : public QFrame {
    Q_OBJECT

public:
    explicit ClickableFrame(QWidget *parent = nullptr) : QFrame(parent) {}

    void click() { Q_EMIT clicked(); }

Q_SIGNALS:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool m_pressed = false;
};

} // namespace quillon
