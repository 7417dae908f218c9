#include "widgets/connect_button.h"

#include "widgets/kit_icons.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace quillon {

namespace {

// 0 → 1 → 0 over `period` milliseconds.
double pingPong(qint64 elapsed, int period)
{
    const double t = double(elapsed % period) / period;
    return 0.5 - 0.5 * std::cos(t * 2 * M_PI);
}

} // namespace

ConnectButton::ConnectButton(QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    m_frames.setInterval(33);
    connect(&m_frames, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    m_since.start();
}

void ConnectButton::setLook(Look look)
{
    if (look == m_look)
        return;
    m_look = look;
    m_since.restart();
    update();
}

void ConnectButton::setLabel(const QString &label)
{
    m_label = label;
    setAccessibleName(label);
    update();
}

void ConnectButton::setInteractive(bool interactive)
{
    m_interactive = interactive;
    setCursor(interactive ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void ConnectButton::setScale(double scale)
{
    m_scale = scale;
    update();
}

QColor ConnectButton::primary() const
{
    return palette().color(QPalette::Highlight);
}

void ConnectButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(width() / 2.0, height() / 2.0);
    p.scale(m_scale, m_scale);

    const qint64 t = m_since.elapsed();
    const QColor base = m_look == Look::Connected ? alertColor() : primary();
    double outerScale = 1.0;
    double middleScale = 1.0;
    double iconScale = 1.0;
    switch (m_look) {
    case Look::Disconnected:
        outerScale = middleScale = 1.0 + 0.06 * pingPong(t, 3200);
        break;
    case Look::Connecting:
        middleScale = 0.95 + 0.10 * pingPong(t, 3000);
        iconScale = 0.9 + 0.2 * pingPong(t, 1600);
        break;
    case Look::Connected:
        outerScale = middleScale = qMin(1.0, 0.6 + 0.4 * double(t) / 600.0);
        break;
    }

    auto circle = [&p](double diameter, const QColor &color) {
        p.setBrush(color);
        p.drawEllipse(QRectF(-diameter / 2, -diameter / 2, diameter, diameter));
    };
    p.setPen(Qt::NoPen);
    QColor ring = base;
    ring.setAlphaF(0.12);
    circle(kOuter * outerScale, ring);
    QColor middle = base;
    middle.setAlphaF(0.22);
    circle(kMiddle * middleScale, middle);
    circle(kInner, base);

    if (m_look == Look::Connecting) {
        // The turning arc of the outer ring.
        QPen arc(base, 4, Qt::SolidLine, Qt::RoundCap);
        p.setPen(arc);
        p.setBrush(Qt::NoBrush);
        const double r = kOuter / 2.0 - 3;
        p.drawArc(QRectF(-r, -r, 2 * r, 2 * r), int(-(t % 1200) * 360 * 16 / 1200), 90 * 16);
        p.setPen(Qt::NoPen);
    } else if (m_look == Look::Connected && t > 600 && t < 1400) {
        // One shimmer across the inner circle.
        const double x = -kInner / 2.0 + kInner * double(t - 600) / 800.0;
        QLinearGradient shine(x - 30, 0, x + 30, 0);
        shine.setColorAt(0, QColor(255, 255, 255, 0));
        shine.setColorAt(0.5, QColor(255, 255, 255, 90));
        shine.setColorAt(1, QColor(255, 255, 255, 0));
        p.setBrush(shine);
        p.drawEllipse(QRectF(-kInner / 2.0, -kInner / 2.0, kInner, kInner));
    }

    // The power icon.
    p.save();
    p.translate(0, -16);
    p.scale(iconScale, iconScale);
    const qreal dpr = devicePixelRatioF() * 2;
    p.drawPixmap(QRectF(-20, -20, 40, 40), KitIcons::pixmap(QStringLiteral("power_settings_new"), Qt::white, 40, dpr),
                 QRectF(0, 0, 40 * dpr, 40 * dpr));
    p.restore();

    // The label takes the largest size up to 12 points that fits inside the inner circle.
    const QRectF labelBox(-kInner / 2.0 + 8, 6, kInner - 16, 26);
    QFont font = this->font();
    font.setBold(true);
    for (double size = 12; size >= 7; size -= 0.5) {
        font.setPointSizeF(size);
        if (QFontMetricsF(font).horizontalAdvance(m_label) <= labelBox.width())
            break;
    }
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(labelBox, Qt::AlignCenter, QFontMetrics(font).elidedText(m_label, Qt::ElideRight, int(labelBox.width())));
}

void ConnectButton::mouseReleaseEvent(QMouseEvent *event)
{
    const QPointF centre(width() / 2.0, height() / 2.0);
    const QPointF d = event->position() - centre;
    const bool inside = std::hypot(d.x(), d.y()) <= kOuter / 2.0;
    if (event->button() == Qt::LeftButton && m_interactive && inside)
        Q_EMIT clicked();
    QWidget::mouseReleaseEvent(event);
}

void ConnectButton::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_frames.start();
}

void ConnectButton::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_frames.stop();
}

} // namespace quillon
