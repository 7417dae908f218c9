#include "widgets/settings_dialog_frame.h"

#include "core/appearance/translation_controller.h"
#include "widgets/kit_icons.h"
#include "widgets/kit_style.h"

#include <QButtonGroup>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillon {

SettingsDialogFrame::SettingsDialogFrame(QWidget *anyWidgetOfWindow, Layout layout)
    : OverlayDialog(anyWidgetOfWindow)
    , m_layout(std::move(layout))
{
    setObjectName(m_layout.names.dialog);
    // It holds settings pages whose buttons act on their own entries; none confirms it.
    setConfirms(false);
    setBoxSize(kBoxWidth, kBoxHeight);
    const bool titleBar = m_layout.header == Header::TitleBar;

    auto *column = new QVBoxLayout(card());
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);
    if (titleBar) {
        auto *header = new QWidget(card());
        header->setFixedHeight(44);
        auto *headerRow = new QHBoxLayout(header);
        headerRow->setContentsMargins(18, 0, 8, 0);
        headerRow->setSpacing(10);
        m_headerIcon = new QLabel(header);
        m_headerIcon->setFixedSize(20, 20);
        headerRow->addWidget(m_headerIcon);
        m_title = new QLabel(header);
        m_title->setObjectName(m_layout.names.title);
        KitStyle::setKind(m_title, "strong");
        headerRow->addWidget(m_title, 1);
        m_close = makeCloseButton(header);
        headerRow->addWidget(m_close);
        column->addWidget(header);
        auto *rule = new QFrame(card());
        KitStyle::setKind(rule, "divider");
        column->addWidget(rule);
    }

    auto *body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    auto *sidebar = new QWidget(card());
    sidebar->setObjectName(m_layout.names.sidebar);
    sidebar->setFixedWidth(kSidebarWidth);
    auto *items = new QVBoxLayout(sidebar);
    // Under a title bar the tabs start lower, level with the pages' titles.
    items->setContentsMargins(8, titleBar ? 40 : 14, 8, 12);
    items->setSpacing(8);
    if (!titleBar) {
        m_headerIcon = new QLabel(sidebar);
        m_headerIcon->setFixedSize(24, 24);
        items->addWidget(m_headerIcon, 0, Qt::AlignHCenter);
        auto *rule = new QFrame(sidebar);
        KitStyle::setKind(rule, "divider");
        items->addWidget(rule);
    }
    auto *group = new QButtonGroup(this);
    group->setExclusive(true);
    for (int i = 0; i < m_layout.tabs.size(); ++i) {
        auto *button = new QToolButton(sidebar);
        if (!m_layout.names.tab.isEmpty())
            button->setObjectName(m_layout.names.tab.arg(i));
        KitStyle::setKind(button, "sidetab");
        button->setCheckable(true);
        button->setFixedSize(44, 44);
        button->setIconSize(QSize(22, 22));
        button->setCursor(Qt::PointingHandCursor);
        button->setToolTip(m_layout.tabs[i].label);
        button->setAccessibleName(m_layout.tabs[i].label);
        group->addButton(button, i);
        items->addWidget(button, 0, Qt::AlignHCenter);
        m_tabs.append(button);
    }
    items->addStretch(1);
    if (!titleBar) {
        m_close = makeCloseButton(sidebar);
        items->addWidget(m_close, 0, Qt::AlignHCenter);
    }
    connect(group, &QButtonGroup::idClicked, this, &SettingsDialogFrame::setSelectedIndex);
    body->addWidget(sidebar);
    auto *sideRule = new QFrame(card());
    KitStyle::setKind(sideRule, "vdivider");
    body->addWidget(sideRule);

    m_pageArea = new QWidget(card());
    if (!m_layout.names.pageArea.isEmpty())
        m_pageArea->setObjectName(m_layout.names.pageArea);
    m_pageLayout = new QVBoxLayout(m_pageArea);
    m_pageLayout->setContentsMargins(0, 0, 0, 0);
    body->addWidget(m_pageArea, 1);
    column->addLayout(body, 1);

    followWindowWidth();
    retranslate();
}

QToolButton *SettingsDialogFrame::makeCloseButton(QWidget *parent)
{
    auto *close = new QToolButton(parent);
    close->setObjectName(m_layout.names.close);
    KitStyle::setKind(close, "icon");
    close->setFixedSize(32, 32);
    close->setIconSize(QSize(18, 18));
    close->setCursor(Qt::PointingHandCursor);
    connect(close, &QToolButton::clicked, this, [this] { done(QDialog::Rejected); });
    return close;
}

void SettingsDialogFrame::setSelectedIndex(int index)
{
    if (index == m_index && m_page)
        return;
    m_index = index;
    const int shown = index >= 0 && index < m_tabs.size() ? index : m_layout.defaultTab;
    for (int i = 0; i < m_tabs.size(); ++i)
        m_tabs[i]->setChecked(i == shown);
    if (m_page) {
        m_pageLayout->removeWidget(m_page);
        delete m_page.data();
    }
    QWidget *page = createPage(shown, m_pageArea);
    if (page->parentWidget() != m_pageArea)
        page->setParent(m_pageArea);
    m_pageLayout->addWidget(page);
    page->show();
    m_page = page;
    refreshIcons();
    if (m_layout.focusNewPage && isVisible())
        focusFirstField();
}

void SettingsDialogFrame::followWindowWidth()
{
    const QWidget *window = parentWidget();
    const bool wide = !window || window->width() >= kPageBreakpoint;
    setPlacement(wide ? Placement::Box : Placement::FullPage);
    setDismissible(wide);
}

bool SettingsDialogFrame::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        followWindowWidth();
    return OverlayDialog::eventFilter(watched, event);
}

void SettingsDialogFrame::retranslate()
{
    if (!m_close)
        return; // not built yet
    if (m_title)
        m_title->setText(trKey(m_layout.titleKey));
    m_close->setToolTip(trKey(QStringLiteral("common.actions.close")));
    m_close->setAccessibleName(m_close->toolTip());
}

void SettingsDialogFrame::refreshIcons()
{
    const QPalette p = palette();
    const int iconSize = m_headerIcon->width();
    m_headerIcon->setPixmap(
            KitIcons::pixmap(QStringLiteral("settings"), KitStyle::primary(p), iconSize, devicePixelRatioF()));
    m_close->setIcon(KitIcons::icon(QStringLiteral("close"), p.color(QPalette::WindowText), 18));
    for (int i = 0; i < m_tabs.size(); ++i) {
        const QColor color = m_tabs[i]->isChecked() ? KitStyle::primary(p) : KitStyle::muted(p);
        m_tabs[i]->setIcon(KitIcons::icon(m_layout.tabs[i].icon, color, 22));
    }
}

void SettingsDialogFrame::changeEvent(QEvent *event)
{
    OverlayDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    else if (event->type() == QEvent::PaletteChange && m_close)
        refreshIcons();
}

} // namespace quillon
