#include "widgets/busy_spinner.h"

#include <QPainter>

namespace quillon {

BusySpinner::BusySpinner(int diameter, QWidget *parent)
    : QWidget(parent)
    , m_diameter(diameter)
{
    setFixedSize(diameter, diameter);
    m_timer.setInterval(40);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 24) % 360;
        update();
    });
}

void BusySpinner::setColor(const QColor &color)
{
    m_color = color;
    update();
}

void BusySpinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor color = m_color.isValid() ? m_color : palette().color(QPalette::Highlight);
    const qreal pen = qMax(2.0, m_diameter / 9.0);
    p.setPen(QPen(color, pen, Qt::SolidLine, Qt::RoundCap));
    const QRectF box = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    p.drawArc(box, -m_angle * 16, 270 * 16);
}

void BusySpinner::showEvent(QShowEvent *event)
{
    m_timer.start();
    QWidget::showEvent(event);
}

void BusySpinner::hideEvent(QHideEvent *event)
{
    m_timer.stop();
    QWidget::hideEvent(event);
}

} // namespace quillon
