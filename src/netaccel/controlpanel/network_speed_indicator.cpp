#include "netaccel/controlpanel/network_speed_indicator.h"

#include "widgets/kit_icons.h"

#include "netaccel/controlpanel/network_speed_monitor.h"
#include "widgets/elided_label.h"
#include "widgets/kit_style.h"
#include "widgets/snackbar.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace quillon {

namespace {

const QColor kUploadColor(0x2e, 0x9e, 0x4f);
const QColor kDownloadColor(0x1e, 0x78, 0xd2);

// An arrow (up or down) in a tinted circle.
class SpeedIcon : public QWidget {
public:
    SpeedIcon(bool up, int circle, QWidget *parent) : QWidget(parent), m_up(up)
    {
        setFixedSize(circle, circle);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor color = m_up ? kUploadColor : kDownloadColor;
        QColor fill = color;
        fill.setAlphaF(KitStyle::isDark(palette()) ? 0.25f : 0.14f);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawEllipse(rect());

        // A 16-point arrow centred in the circle.
        const qreal side = std::min<qreal>(16.0, 16.0 * width() / 22.0);
        const QRectF box(QRectF(rect()).center() - QPointF(side / 2, side / 2), QSizeF(side, side));
        const qreal dpr = devicePixelRatioF();
        p.drawPixmap(box, KitIcons::pixmap(m_up ? QStringLiteral("arrow_upward") : QStringLiteral("arrow_downward"), color,
                                           qRound(side), dpr),
                     QRectF(0, 0, qRound(side) * dpr, qRound(side) * dpr));
    }

private:
    bool m_up;
};

} // namespace

NetworkSpeedIndicator::NetworkSpeedIndicator(bool extended, QWidget *parent)
    : NetworkSpeedIndicator(extended, new NetworkSpeedMonitor(), parent)
{
}

NetworkSpeedIndicator::NetworkSpeedIndicator(bool extended, NetworkSpeedMonitor *monitor, QWidget *parent)
    : QFrame(parent), m_extended(extended), m_monitor(monitor)
{
    setObjectName(QStringLiteral("networkSpeedIndicator"));
    // Live figures stay readable while a message is shown.
    Snackbar::keepClear(this);
    m_monitor->setParent(this);
    if (extended) {
        // The two figures one above the other, each with the width of the sidebar: side by
        // side, a sidebar's width holds two short figures but not two of the largest
        // ("1024.0 MB/s"), which would then show cut.
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(8, 6, 8, 6);
        column->setSpacing(4);
        column->addWidget(_buildSpeedItem(true));
        m_separator = new QWidget(this);
        m_separator->setObjectName(QStringLiteral("speedSeparator"));
        m_separator->setFixedHeight(1);
        column->addWidget(m_separator);
        column->addWidget(_buildSpeedItem(false));
    } else {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(8, 6, 8, 6);
        row->setSpacing(8);
        row->addStretch(1);
        row->addWidget(_buildSpeedItem(true));
        row->addWidget(_buildSpeedItem(false));
        row->addStretch(1);
    }
    connect(m_monitor, &NetworkSpeedMonitor::textsChanged, this, &NetworkSpeedIndicator::refresh);
    refresh();
}

QWidget *NetworkSpeedIndicator::_buildSpeedItem(bool upload)
{
    if (!m_extended)
        return new SpeedIcon(upload, 28, this);
    auto *item = new QWidget(this);
    auto *layout = new QHBoxLayout(item);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(new SpeedIcon(upload, 22, item));
    auto *label = new ElidedLabel(item);
    label->setObjectName(upload ? QStringLiteral("uploadSpeed") : QStringLiteral("downloadSpeed"));
    QFont font = label->font();
    font.setPixelSize(12);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    // The widest texts of the monitor's units: a figure about to move up to the next one.
    KitStyle::reserveFigureWidth(label, {QStringLiteral("1024.0 B/s"), QStringLiteral("1024.0 KB/s"),
                                         QStringLiteral("1024.0 MB/s"), QStringLiteral("1024.0 GB/s")});
    layout->addWidget(label, 1);
    (upload ? m_uploadLabel : m_downloadLabel) = label;
    return item;
}

QString NetworkSpeedIndicator::uploadText() const
{
    return m_monitor->uploadText();
}

QString NetworkSpeedIndicator::downloadText() const
{
    return m_monitor->downloadText();
}

void NetworkSpeedIndicator::refresh()
{
    if (m_uploadLabel)
        m_uploadLabel->setText(m_monitor->uploadText());
    if (m_downloadLabel)
        m_downloadLabel->setText(m_monitor->downloadText());
}

void NetworkSpeedIndicator::paintEvent(QPaintEvent *)
{
    // A rounded, lightly framed box, and the separator between the two speeds.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor border = palette().color(QPalette::Mid);
    border.setAlphaF(0.4f);
    p.setPen(QPen(border, 1));
    p.setBrush(KitStyle::card(palette()));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    if (m_separator)
        p.fillRect(m_separator->geometry(), border);
}

} // namespace quillon
