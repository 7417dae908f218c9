#include "netaccel/servers/server_selection_widgets.h"

#include "netaccel/servers/server_selection_state.h"
#include "widgets/kit_icons.h"
#include "widgets/kit_style.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

namespace quillon {

namespace ServerSelectionLook {

Accent orange()
{
    return {QColor(0xef, 0x6c, 0x00), QColor(0xff, 0xb7, 0x4d)};
}

Accent blue()
{
    return {QColor(0x1e, 0x88, 0xe5), QColor(0x64, 0xb5, 0xf6)};
}

Accent purple()
{
    return {QColor(0x8e, 0x24, 0xaa), QColor(0xba, 0x68, 0xc8)};
}

} // namespace ServerSelectionLook

// ---- ServerTabBar ----

ServerTabBar::ServerTabBar(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("serverTabBar"));
    setFixedHeight(48);
    setCursor(Qt::PointingHandCursor);
    m_slide.setDuration(300);
    m_slide.setEasingCurve(QEasingCurve::InOutCubic);
    connect(&m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_indicator = v.toReal();
        update();
    });
}

void ServerTabBar::setTabs(const QList<Tab> &tabs)
{
    m_tabs = tabs;
    m_current = std::clamp(m_current, 0, std::max(0, int(m_tabs.size()) - 1));
    m_indicator = m_current;
    updateGeometry();
    update();
}

void ServerTabBar::setTabTitle(int index, const QString &title)
{
    if (index >= 0 && index < m_tabs.size()) {
        m_tabs[index].title = title;
        update();
    }
}

void ServerTabBar::setCurrentIndex(int index, bool animated)
{
    if (index < 0 || index >= m_tabs.size())
        return;
    const bool differs = index != m_current;
    m_current = index;
    m_slide.stop();
    if (animated && differs) {
        m_slide.setStartValue(m_indicator);
        m_slide.setEndValue(qreal(index));
        m_slide.start();
    } else {
        m_indicator = index;
    }
    update();
    if (differs)
        Q_EMIT currentChanged(index);
}

QSize ServerTabBar::sizeHint() const
{
    return {360, 48};
}

QSize ServerTabBar::minimumSizeHint() const
{
    return {120, 48};
}

QRect ServerTabBar::tabRect(int index) const
{
    if (m_tabs.isEmpty())
        return {};
    const int n = int(m_tabs.size());
    const int left = width() * index / n;
    const int right = width() * (index + 1) / n;
    return QRect(left, 0, right - left, height());
}

void ServerTabBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor text = palette().color(QPalette::WindowText);
    const bool dark = KitStyle::isDark(palette());
    // A hairline under the whole bar.
    QColor line = palette().color(QPalette::Mid);
    line.setAlphaF(0.5);
    p.fillRect(QRectF(0, height() - 1, width(), 1), line);

    for (int i = 0; i < m_tabs.size(); ++i) {
        const Tab &tab = m_tabs.at(i);
        const QRect r = tabRect(i).adjusted(8, 0, -8, -3);
        const bool selected = i == m_current;
        QFont f = font();
        f.setPixelSize(14);
        f.setBold(selected);
        p.setFont(f);
        QColor colour = text;
        if (!selected)
            colour.setAlphaF(0.6);
        const int badge = tab.badge ? 24 : 0;
        const int gap = tab.badge ? 6 : 0;
        const QFontMetrics fm(f);
        const int available = std::max(0, r.width() - badge - gap);
        const QString title = fm.elidedText(tab.title, Qt::ElideRight, available);
        const int total = badge + gap + fm.horizontalAdvance(title);
        int x = r.left() + std::max(0, (r.width() - total) / 2);
        if (tab.badge) {
            QColor badgeColour = selected ? (dark ? tab.accent.light : tab.accent.main) : text;
            if (!selected)
                badgeColour.setAlphaF(0.5);
            const QPixmap pm = KitIcons::pixmap(QStringLiteral("fiber_new"), badgeColour, 24, devicePixelRatioF());
            p.drawPixmap(x, r.center().y() - 11, pm);
            x += badge + gap;
        }
        p.setPen(colour);
        p.drawText(QRect(x, r.top(), r.right() - x + 1, r.height()), Qt::AlignVCenter | Qt::AlignLeft, title);
    }

    if (!m_tabs.isEmpty()) {
        // The indicator, sliding between tabs; its colour is the nearer tab's accent.
        const int n = int(m_tabs.size());
        const qreal tabWidth = qreal(width()) / n;
        const int nearest = std::clamp(int(std::lround(m_indicator)), 0, n - 1);
        const auto &accent = m_tabs.at(nearest).accent;
        const QRectF bar(m_indicator * tabWidth + 16, height() - 3, tabWidth - 32, 3);
        QLinearGradient gradient(bar.topLeft(), bar.topRight());
        gradient.setColorAt(0, accent.light);
        gradient.setColorAt(1, accent.main);
        p.setPen(Qt::NoPen);
        p.setBrush(gradient);
        p.drawRoundedRect(bar, 1.5, 1.5);
    }
}

void ServerTabBar::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    for (int i = 0; i < m_tabs.size(); ++i) {
        if (tabRect(i).contains(event->position().toPoint())) {
            setCurrentIndex(i, true);
            return;
        }
    }
}

// ---- CountryFlag ----

CountryFlag::CountryFlag(const QString &code, QWidget *parent)
    : QWidget(parent)
    , m_flag(ServerSelectionState::countryFlag(code))
{
    setFixedSize(32, 24);
}

void CountryFlag::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_flag.isEmpty()) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x9e, 0x9e, 0x9e));
        p.drawRoundedRect(QRectF(rect()), 4, 4);
        QFont f = font();
        f.setBold(true);
        f.setPixelSize(14);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(rect(), Qt::AlignCenter, QStringLiteral("?"));
        return;
    }
    QFont f = font();
    f.setFamilies({QStringLiteral("Noto Color Emoji"), font().family()});
    f.setPixelSize(20);
    p.setFont(f);
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(rect(), Qt::AlignCenter, m_flag);
}

// ---- ServerTile ----

ServerTile::ServerTile(Style style, std::function<void()> onTap, QWidget *parent)
    : QWidget(parent)
    , m_style(style)
    , m_onTap(std::move(onTap))
{
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

void ServerTile::setSelected(bool selected)
{
    if (selected != m_selected) {
        m_selected = selected;
        update();
    }
}

void ServerTile::setRoundedEdges(bool top, bool bottom)
{
    m_roundTop = top;
    m_roundBottom = bottom;
    update();
}

void ServerTile::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette &pal = palette();
    const bool dark = KitStyle::isDark(pal);
    const QColor primary = KitStyle::primary(pal);
    const QColor card = KitStyle::card(pal);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);

    if (m_style == Style::Row) {
        QColor fill = Qt::transparent;
        if (m_selected) {
            fill = primary;
            fill.setAlphaF(dark ? 0.22 : 0.12);
        } else if (m_hover) {
            fill = pal.color(QPalette::WindowText);
            fill.setAlphaF(0.05);
        }
        if (fill.alpha() == 0)
            return;
        QPainterPath path;
        const qreal radius = 12;
        path.addRoundedRect(r, radius, radius);
        if (!m_roundTop)
            path.addRect(QRectF(r.left(), r.top(), r.width(), radius));
        if (!m_roundBottom)
            path.addRect(QRectF(r.left(), r.bottom() - radius, r.width(), radius));
        path.setFillRule(Qt::WindingFill);
        p.fillPath(path.simplified(), fill);
        return;
    }

    QColor fill = card;
    QColor border = pal.color(QPalette::Mid);
    border.setAlphaF(0.45);
    qreal width = 1;
    if (m_style == Style::AddTile) {
        const QColor orange = ServerSelectionLook::orange().main;
        fill = orange;
        fill.setAlphaF(m_hover ? 0.16 : 0.09);
        border = dark ? ServerSelectionLook::orange().light : orange;
        border.setAlphaF(0.8);
    } else if (m_selected) {
        fill = primary;
        fill.setAlphaF(dark ? 0.22 : 0.1);
        border = primary;
        width = 2;
    } else if (m_hover) {
        QColor tint = pal.color(QPalette::WindowText);
        tint.setAlphaF(0.04);
        p.setPen(Qt::NoPen);
        p.setBrush(card);
        p.drawRoundedRect(r, 10, 10);
        fill = tint;
    }
    p.setPen(QPen(border, width));
    p.setBrush(fill);
    const qreal inset = width / 2;
    p.drawRoundedRect(r.adjusted(inset, inset, -inset, -inset), 10, 10);
}

void ServerTile::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap)
        m_onTap();
    QWidget::mouseReleaseEvent(event);
}

void ServerTile::enterEvent(QEnterEvent *event)
{
    m_hover = true;
    update();
    QWidget::enterEvent(event);
}

void ServerTile::leaveEvent(QEvent *event)
{
    m_hover = false;
    update();
    QWidget::leaveEvent(event);
}

// ---- ServerGrid ----

ServerGrid::ServerGrid(QWidget *parent)
    : QWidget(parent)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ServerGrid::addCell(QWidget *cell)
{
    cell->setParent(this);
    m_cells.append(cell);
    updateGeometry();
}

namespace {
constexpr int kGap = 8;

struct GridMetrics {
    int columns;
    int cellWidth;
    int cellHeight;
};

GridMetrics metricsFor(int width, int columns)
{
    const double ratio = columns == 3 ? 3.6 : 2.4;
    const int cellWidth = std::max(1, (width - (columns - 1) * kGap) / columns);
    return {columns, cellWidth, int(std::lround(cellWidth / ratio))};
}
} // namespace

int ServerGrid::heightForWidth(int width) const
{
    if (m_cells.isEmpty())
        return 0;
    const GridMetrics m = metricsFor(width, columnsFor(width));
    const int rows = int((m_cells.size() + m.columns - 1) / m.columns);
    return rows * m.cellHeight + (rows - 1) * kGap;
}

QSize ServerGrid::sizeHint() const
{
    const int w = std::max(width(), 400);
    return {w, heightForWidth(w)};
}

QSize ServerGrid::minimumSizeHint() const
{
    return {200, 0};
}

void ServerGrid::resizeEvent(QResizeEvent *event)
{
    const GridMetrics m = metricsFor(event->size().width(), columnsFor(event->size().width()));
    for (int i = 0; i < m_cells.size(); ++i) {
        const int row = i / m.columns;
        const int col = i % m.columns;
        m_cells.at(i)->setGeometry(col * (m.cellWidth + kGap), row * (m.cellHeight + kGap), m.cellWidth, m.cellHeight);
    }
    QWidget::resizeEvent(event);
}

} // namespace quillon
