#include "widgets/list_row.h"

#include "widgets/icon_button.h"
#include "widgets/kit_icons.h"
#include "widgets/kit_style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillon {

ListRow::ListRow(const Look &look, QWidget *parent)
    : QFrame(parent)
    , m_look(look)
{
    m_layout = new QHBoxLayout(this);
    m_layout->setContentsMargins(look.margins);
    if (look.spacing >= 0)
        m_layout->setSpacing(look.spacing);
    m_lines = new QVBoxLayout;
    m_lines->setSpacing(look.lineSpacing);
    m_layout->addLayout(m_lines, 1);
}

QLabel *ListRow::setIcon(const QString &name, const QColor &colour, int size)
{
    auto *icon = new QLabel(this);
    icon->setFixedSize(size, size);
    icon->setPixmap(KitIcons::pixmap(name, colour, size, devicePixelRatioF()));
    m_layout->insertWidget(0, icon, 0, Qt::AlignVCenter);
    return icon;
}

void ListRow::addLine(QWidget *line)
{
    line->setParent(this);
    m_lines->addWidget(line);
}

QLabel *ListRow::addCaption(const QString &text)
{
    auto *caption = new QLabel(text, this);
    KitStyle::setKind(caption, "caption");
    m_lines->addWidget(caption);
    return caption;
}

void ListRow::addEnd(QWidget *widget, Qt::Alignment alignment)
{
    m_layout->addWidget(widget, 0, alignment);
}

QToolButton *ListRow::addButton(const QString &icon, const QString &tooltip, const QColor &colour,
                                std::function<void()> onClick)
{
    QToolButton *button = smallIconButton(this, icon, tooltip, colour, m_look.buttonSide);
    connect(button, &QToolButton::clicked, this, [onClick = std::move(onClick)] {
        if (onClick)
            onClick();
    });
    m_layout->addWidget(button, 0, Qt::AlignVCenter);
    return button;
}

void ListRow::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap)
        m_onTap();
    QFrame::mouseReleaseEvent(event);
}

} // namespace quillon
