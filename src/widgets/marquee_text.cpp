#include "widgets/marquee_text.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

namespace quillon {

MarqueeText::MarqueeText(QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_timer.setInterval(30);
    connect(&m_timer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

void MarqueeText::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    setToolTip(text);
    updateGeometry();
    updateScrolling();
    update();
}

void MarqueeText::setColor(const QColor &color)
{
    m_color = color;
    update();
}

int MarqueeText::textWidth() const
{
    return fontMetrics().horizontalAdvance(m_text);
}

QSize MarqueeText::sizeHint() const
{
    return {qMin(textWidth(), 400), fontMetrics().height() + 4};
}

QSize MarqueeText::minimumSizeHint() const
{
    return {0, fontMetrics().height() + 4};
}

void MarqueeText::updateScrolling()
{
    const bool scroll = isVisible() && !m_text.isEmpty() && textWidth() > width();
    if (scroll && !m_timer.isActive()) {
        m_clock.start();
        m_timer.start();
    } else if (!scroll) {
        m_timer.stop();
    }
}

void MarqueeText::paintEvent(QPaintEvent *)
{
    if (m_text.isEmpty())
        return;
    QPainter painter(this);
    painter.setPen(m_color.isValid() ? m_color : palette().color(QPalette::WindowText));
    const int baseline = (height() + fontMetrics().ascent() - fontMetrics().descent()) / 2;
    if (!m_timer.isActive()) {
        painter.drawText(0, baseline, m_text);
        return;
    }
    const int cycle = textWidth() + kGap;
    const int offset = int(m_clock.elapsed() * m_speed / 1000 % cycle);
    painter.drawText(-offset, baseline, m_text);
    painter.drawText(-offset + cycle, baseline, m_text);
}

void MarqueeText::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateScrolling();
}

void MarqueeText::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT clicked();
    QWidget::mouseReleaseEvent(event);
}

void MarqueeText::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    updateScrolling();
}

void MarqueeText::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_timer.stop();
}

} // namespace quillon
