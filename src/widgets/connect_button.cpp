#include "widgets/connect_button.h"

#include "widgets/kit_icons.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

#include <algorithm>
#include <cmath>

namespace quillon {

namespace {

// 0 → 1 → 0 over `period` milliseconds.
double pingPong(qint64 elapsed, int period)
{
    const double t = double(elapsed % period) / period;
    return 0.5 - 0.5 * std::cos(t * 2 * M_PI);
}

// The largest the rings get: the pulse's 1.06, with a pixel to spare for antialiasing.
constexpr double kLargest = 1.06;
// The connected look grows in (600 ms) and shimmers once (800 ms), then stands still.
constexpr qint64 kConnectedSettles = 1400;
// The pulse moves in steps of this much scale (under a third of a pixel at the rim): a frame
// is drawn only when the step changes, some eight times a second.
constexpr double kPulseStep = 0.005;

int pulseStep(qint64 elapsed)
{
    return qRound(0.06 * pingPong(elapsed, 3200) / kPulseStep);
}

// Copies the pixmap unscaled with its centre on the widget's centre, on whole device pixels,
// so that the paint engine copies it instead of resampling it.
void blitCentred(QPainter &p, const QWidget &widget, const QPixmap &pixmap)
{
    const qreal dpr = pixmap.devicePixelRatio();
    const QSizeF side = pixmap.deviceIndependentSize();
    const auto aligned = [dpr](double logical) { return std::round(logical * dpr) / dpr; };
    p.save();
    p.resetTransform();
    p.drawPixmap(QPointF(aligned((widget.width() - side.width()) / 2), aligned((widget.height() - side.height()) / 2)),
                 pixmap);
    p.restore();
}

} // namespace

ConnectButton::ConnectButton(QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    m_frames.setInterval(kFrameInterval);
    connect(&m_frames, &QTimer::timeout, this, &ConnectButton::nextFrame);
    m_since.start();
}

void ConnectButton::setLook(Look look)
{
    if (look == m_look)
        return;
    m_look = look;
    m_since.restart();
    m_cache = {};
    updateAnimation();
    update();
}

void ConnectButton::setLabel(const QString &label)
{
    if (label == m_label)
        return;
    m_label = label;
    setAccessibleName(label);
    m_cache = {};
    update();
}

void ConnectButton::setInteractive(bool interactive)
{
    m_interactive = interactive;
    setCursor(interactive ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void ConnectButton::setScale(double scale)
{
    if (qFuzzyCompare(scale, m_scale))
        return;
    m_scale = scale;
    update();
}

QColor ConnectButton::primary() const
{
    return palette().color(QPalette::Highlight);
}

QColor ConnectButton::baseColour() const
{
    return m_look == Look::Connected ? alertColor() : primary();
}

bool ConnectButton::movesNow() const
{
    return m_look != Look::Connected || m_since.elapsed() < kConnectedSettles;
}

// A minimised window hides its widgets (and shows them again when restored).
bool ConnectButton::isSeen() const
{
    return isVisible() && !window()->isMinimized();
}

void ConnectButton::updateAnimation()
{
    const bool run = isSeen() && movesNow();
    if (run && !m_frames.isActive()) {
        m_frames.start();
    } else if (!run && m_frames.isActive()) {
        m_frames.stop();
    }
}

void ConnectButton::nextFrame()
{
    if (m_look == Look::Disconnected && pulseStep(m_since.elapsed()) == m_paintedStep)
        return;
    // Only the rings' square changes; nothing else of the window is drawn again.
    const double extent = kOuter * kLargest * m_scale + 4;
    update(QRectF(width() / 2.0 - extent / 2, height() / 2.0 - extent / 2, extent, extent).toAlignedRect());
    if (!movesNow())
        updateAnimation();
}

void ConnectButton::drawRings(QPainter &p, const QColor &base, double outerScale, double middleScale)
{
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
}

void ConnectButton::drawCore(QPainter &p, const QColor &base, double iconScale)
{
    p.setPen(Qt::NoPen);
    p.setBrush(base);
    p.drawEllipse(QRectF(-kInner / 2.0, -kInner / 2.0, kInner, kInner));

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

const ConnectButton::Cache &ConnectButton::cache()
{
    const qreal dpr = devicePixelRatioF();
    const QColor base = baseColour();
    if (!m_cache.rings.isNull() && m_cache.dpr == dpr && m_cache.base == base && m_cache.font == font())
        return m_cache;
    m_cache.dpr = dpr;
    m_cache.base = base;
    m_cache.font = font();
    ++m_cacheDraws;

    // Both are drawn at the largest size they are shown at, so scaling only ever shrinks.
    const auto canvas = [dpr](double logical) {
        const int side = qCeil(logical * dpr);
        QPixmap pixmap(side, side);
        pixmap.setDevicePixelRatio(dpr);
        pixmap.fill(Qt::transparent);
        return pixmap;
    };
    const double ringSide = kOuter * kLargest + 2;
    m_cache.rings = canvas(ringSide);
    {
        QPainter p(&m_cache.rings);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(ringSide / 2, ringSide / 2);
        drawRings(p, base, kLargest, kLargest);
    }
    const double coreSide = kInner + 2;
    m_cache.core = canvas(coreSide);
    {
        QPainter p(&m_cache.core);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(coreSide / 2, coreSide / 2);
        drawCore(p, base, 1.0);
    }
    return m_cache;
}

const QPixmap &ConnectButton::pulseFrame(int step)
{
    const Cache &drawn = cache();
    step = std::clamp(step, 0, int(m_cache.pulse.size()) - 1);
    QPixmap &frame = m_cache.pulse[step];
    if (frame.isNull()) {
        const qreal dpr = drawn.rings.devicePixelRatio();
        const double scale = (1.0 + kPulseStep * step) / kLargest;
        const QSizeF side = drawn.rings.deviceIndependentSize() * scale;
        frame = QPixmap(qCeil(side.width() * dpr), qCeil(side.height() * dpr));
        frame.setDevicePixelRatio(dpr);
        frame.fill(Qt::transparent);
        QPainter p(&frame);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawPixmap(QRectF(QPointF(0, 0), side), drawn.rings, QRectF(drawn.rings.rect()));
    }
    return frame;
}

void ConnectButton::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange)
        m_cache = {};
}

void ConnectButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(width() / 2.0, height() / 2.0);
    p.scale(m_scale, m_scale);

    const qint64 t = m_since.elapsed();
    const QColor base = baseColour();

    if (m_look == Look::Connecting) {
        // A few seconds at most: drawn as it moves.
        const double middleScale = 0.95 + 0.10 * pingPong(t, 3000);
        const double iconScale = 0.9 + 0.2 * pingPong(t, 1600);
        drawRings(p, base, 1.0, middleScale);
        // The turning arc of the outer ring.
        QPen arc(base, 4, Qt::SolidLine, Qt::RoundCap);
        p.setPen(arc);
        p.setBrush(Qt::NoBrush);
        const double r = kOuter / 2.0 - 3;
        p.drawArc(QRectF(-r, -r, 2 * r, 2 * r), int(-(t % 1200) * 360 * 16 / 1200), 90 * 16);
        drawCore(p, base, iconScale);
        return;
    }

    // The other looks only scale the rings: drawn once, then scaled.
    m_paintedStep = pulseStep(t);
    const double ringScale = m_look == Look::Disconnected ? 1.0 + kPulseStep * m_paintedStep
                                                          : qMin(1.0, 0.6 + 0.4 * double(t) / 600.0);
    const Cache &drawn = cache();
    if (m_look == Look::Disconnected && qFuzzyCompare(m_scale, 1.0)) {
        // The idle pulse: two copies a frame.
        blitCentred(p, *this, pulseFrame(m_paintedStep));
        blitCentred(p, *this, drawn.core);
        return;
    }
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const auto place = [&p](const QPixmap &pixmap, double scale) {
        const QSizeF side = pixmap.deviceIndependentSize() * scale;
        p.drawPixmap(QRectF(QPointF(-side.width() / 2, -side.height() / 2), side), pixmap, QRectF(pixmap.rect()));
    };
    place(drawn.rings, ringScale / kLargest);
    place(drawn.core, 1.0);

    if (m_look == Look::Connected && t > 600 && t < kConnectedSettles) {
        // One shimmer across the inner circle.
        const double x = -kInner / 2.0 + kInner * double(t - 600) / 800.0;
        QLinearGradient shine(x - 30, 0, x + 30, 0);
        shine.setColorAt(0, QColor(255, 255, 255, 0));
        shine.setColorAt(0.5, QColor(255, 255, 255, 90));
        shine.setColorAt(1, QColor(255, 255, 255, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(shine);
        p.drawEllipse(QRectF(-kInner / 2.0, -kInner / 2.0, kInner, kInner));
    }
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
    updateAnimation();
}

void ConnectButton::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_frames.stop();
}

} // namespace quillon
