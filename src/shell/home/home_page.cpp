#include "shell/home/home_page.h"

#include "core/appearance/translation_controller.h"
#include "shell/home/home_page_state.h"
#include "shell/home/rail_icons.h"
#include "shell/home/shell_pages.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillon {

RailBar::RailBar(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("rail"));
    setFixedWidth(kWidth);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
}

void RailBar::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    QPainter p(this);
    p.setPen(QPen(palette().color(QPalette::Mid), 1));
    p.drawLine(width() - 1, 0, width() - 1, height());
}

HomePage::HomePage(QWidget *parent)
    : QWidget(parent)
    , m_state(new HomePageState(this))
{
    setObjectName(QStringLiteral("HomePage"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    m_rail = new RailBar(this);
    row->addWidget(m_rail);

    m_pageArea = new QWidget(this);
    m_pageArea->setObjectName(QStringLiteral("pageArea"));
    m_pageArea->setAutoFillBackground(true);
    m_pageArea->setBackgroundRole(QPalette::Window);
    m_pageLayout = new QVBoxLayout(m_pageArea);
    m_pageLayout->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_pageArea, 1);

    buildRail();
    connect(m_state, &HomePageState::railChanged, this, &HomePage::rebuildRail);
    connect(m_state, &HomePageState::pageIndexChanged, this, &HomePage::showPage);
    showPage(m_state->pageIndex());
    m_state->initState();
}

HomePage::~HomePage()
{
    m_state->dispose();
}

void HomePage::buildRail()
{
    auto *column = new QVBoxLayout(m_rail);
    column->setContentsMargins(6, 10, 7, 10);
    column->setSpacing(6);
    const QList<RailEntry> entries = m_state->railEntries();
    for (const RailEntry &entry : entries) {
        if (entry.action == RailEntry::Action::OpenSettings && entry.target == 0) {
            // The last two buttons sit at the bottom, under a divider.
            column->addStretch(1);
            auto *divider = new QFrame(m_rail);
            divider->setFrameShape(QFrame::HLine);
            divider->setFrameShadow(QFrame::Plain);
            divider->setForegroundRole(QPalette::Mid);
            column->addWidget(divider);
        }
        auto *button = new QToolButton(m_rail);
        button->setObjectName(QStringLiteral("rail_") + entry.id);
        button->setAutoRaise(true);
        button->setIconSize(QSize(24, 24));
        button->setFixedSize(40, 40);
        button->setCursor(Qt::PointingHandCursor);
        // Reached with Tab, but a click does not leave the focus frame on it, which would look
        // like a second selection.
        button->setFocusPolicy(Qt::TabFocus);
        const RailEntry captured = entry;
        connect(button, &QToolButton::clicked, this, [this, captured] {
            if (captured.action == RailEntry::Action::SwitchPage) {
                m_state->_clickToSwitchPage(captured.target);
            } else {
                m_state->_clickSettings(captured.target);
            }
        });
        column->addWidget(button, 0, Qt::AlignHCenter);
        m_buttons.insert(entry.id, button);
    }
    retranslate();
    rebuildRail();
}

void HomePage::rebuildRail()
{
    const QColor color = palette().color(QPalette::WindowText);
    for (const RailEntry &entry : m_state->railEntries()) {
        if (QToolButton *button = m_buttons.value(entry.id)) {
            button->setVisible(entry.visible);
            button->setIcon(railIcon(entry.id, color));
        }
    }
}

void HomePage::retranslate()
{
    for (const RailEntry &entry : m_state->railEntries()) {
        if (QToolButton *button = m_buttons.value(entry.id)) {
            button->setToolTip(trKey(entry.tooltipKey));
            button->setAccessibleName(button->toolTip());
        }
    }
}

void HomePage::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    } else if (event->type() == QEvent::PaletteChange) {
        rebuildRail();
    }
    QWidget::changeEvent(event);
}

void HomePage::showPage(int index)
{
    // The previous page leaves before the next one is built. It is deleted once control is
    // back in the event loop, so a page may ask for the switch from its own handler.
    if (QWidget *previous = m_page.data()) {
        m_pageLayout->removeWidget(previous);
        previous->hide();
        previous->deleteLater();
        m_page = nullptr;
    }
    QWidget *page = ShellPages::create(index, m_pageArea);
    m_pageLayout->addWidget(page);
    page->show();
    m_page = page;
}

} // namespace quillon
