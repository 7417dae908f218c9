#include "widgets/action_tile.h"

#include "core/appearance/translation_controller.h"
#include "widgets/kit_icons.h"
#include "widgets/kit_style.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace quillon {

ActionTile::ActionTile(const QString &icon, const QString &titleKey, const QString &descriptionKey, QWidget *parent)
    : ClickableFrame(parent)
    , m_iconName(icon)
    , m_titleKey(titleKey)
    , m_descriptionKey(descriptionKey)
{
    KitStyle::setKind(this, "tile");
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(18, 14, 14, 14);
    row->setSpacing(14);
    m_icon = new QLabel(this);
    m_icon->setFixedSize(22, 22);
    row->addWidget(m_icon, 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = new QLabel(this);
    KitStyle::setKind(m_title, "strong");
    m_title->setWordWrap(true);
    texts->addWidget(m_title);
    m_description = new QLabel(this);
    KitStyle::setKind(m_description, "caption");
    m_description->setWordWrap(true);
    texts->addWidget(m_description);
    row->addLayout(texts, 1);
    m_arrow = new QLabel(this);
    m_arrow->setFixedSize(20, 20);
    row->addWidget(m_arrow, 0, Qt::AlignVCenter);
    retranslate();
    refreshIcons();
}

void ActionTile::retranslate()
{
    m_title->setText(trKey(m_titleKey));
    m_description->setText(trKey(m_descriptionKey));
    setAccessibleName(m_title->text());
}

void ActionTile::refreshIcons()
{
    const qreal dpr = devicePixelRatioF();
    m_icon->setPixmap(KitIcons::pixmap(m_iconName, KitStyle::primary(palette()), 22, dpr));
    m_arrow->setPixmap(KitIcons::pixmap(QStringLiteral("chevron_right"), KitStyle::muted(palette()), 20, dpr));
}

void ActionTile::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    } else if (event->type() == QEvent::PaletteChange && m_icon) {
        refreshIcons();
    }
    QFrame::changeEvent(event);
}

} // namespace quillon
