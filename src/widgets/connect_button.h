#pragma once

#include <QElapsedTimer>
#include <QFont>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <array>

namespace quillon {

// The round connect button: three concentric circles (230, 180 and 120 points) with an
// icon and a label in the middle, drawn in one of three looks. Disconnected pulses gently
// in the primary colour; connecting turns its outer ring and pulses; connected grows in and
// shimmers once in the alert colour. While not interactive it ignores clicks and shows the
// plain cursor. The scale shrinks or grows the whole drawing (the disconnect animation).
//
// The pulse is cheap: the rings and the middle are drawn once into pixmaps and each frame
// only scales them; frames redraw only the rings' square, and stop while the window is
// hidden or minimised and once the connected look has settled.
class ConnectButton : public QWidget {
    Q_OBJECT

public:
    enum class Look { Disconnected, Connecting, Connected };
    static constexpr int kOuter = 230;
    static constexpr int kMiddle = 180;
    static constexpr int kInner = 120;
    static constexpr int kFrameInterval = 40; // milliseconds

    explicit ConnectButton(QWidget *parent = nullptr);

    void setLook(Look look);
    Look look() const { return m_look; }
    void setLabel(const QString &label);
    QString label() const { return m_label; }
    void setInteractive(bool interactive);
    bool isInteractive() const { return m_interactive; }
    void setScale(double scale);
    double scale() const { return m_scale; }

    // Room for the outer circle at its largest pulse (1.06).
    QSize sizeHint() const override { return {kOuter + 26, kOuter + 26}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

    static QColor alertColor() { return QColor(244, 67, 54); }

    // Whether frames are being drawn (only while something moves and the button is seen).
    bool isAnimating() const { return m_frames.isActive(); }
    // How often the still parts were drawn into the cache (for tests).
    int cacheDrawCount() const { return m_cacheDraws; }

Q_SIGNALS:
    void clicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Cache {
        QPixmap rings; // the outer and middle circles at the largest pulse
        QPixmap core;  // the inner circle with the icon and the label
        // The rings at each step of the pulse, made from `rings` when first shown: a frame of
        // the pulse is then a plain copy, with no scaling while it runs.
        std::array<QPixmap, 13> pulse;
        qreal dpr = 0;
        QColor base;
        QFont font;
    };

    QColor primary() const;
    QColor baseColour() const;
    bool movesNow() const;
    bool isSeen() const;
    void updateAnimation();
    void nextFrame();
    const Cache &cache();
    const QPixmap &pulseFrame(int step);
    void drawRings(QPainter &p, const QColor &base, double outerScale, double middleScale);
    void drawCore(QPainter &p, const QColor &base, double iconScale);

    Look m_look = Look::Disconnected;
    QString m_label;
    bool m_interactive = true;
    double m_scale = 1.0;
    QTimer m_frames;
    QElapsedTimer m_since; // time in the current look
    Cache m_cache;
    int m_cacheDraws = 0;
    int m_paintedStep = -1; // the pulse step last drawn
};

} // namespace quillon
