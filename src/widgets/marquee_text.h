#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

namespace quillon {

// One line of text that scrolls from right to left when it is wider than the widget, and
// stands still when it fits. A click emits clicked().
class MarqueeText : public QWidget {
    Q_OBJECT

public:
    explicit MarqueeText(QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const { return m_text; }
    void setColor(const QColor &color);
    // Points moved per second while scrolling.
    void setSpeed(int pointsPerSecond) { m_speed = pointsPerSecond; }
    bool isScrolling() const { return m_timer.isActive(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void clicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void updateScrolling();
    int textWidth() const;

    QString m_text;
    QColor m_color;
    int m_speed = 40;
    QTimer m_timer;
    QElapsedTimer m_clock;
    static constexpr int kGap = 60;
};

} // namespace quillon
