#include "aichat/ui/aichat_setting_dialog.h"

#include "aichat/ui/ai_models_page.h"
#include "aichat/ui/prompts_page.h"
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

namespace {
const char *const kItemIcons[] = {"smart_toy", "chat"};
}

QString AichatSettingDialog::itemLabel(int index)
{
    return index == 1 ? QStringLiteral("提示词设置") : QStringLiteral("AI模型设置");
}

AichatSettingDialog::AichatSettingDialog(QWidget *anyWidgetOfWindow, int index)
    : OverlayDialog(anyWidgetOfWindow)
{
    setObjectName(QStringLiteral("AichatSettingDialog"));
    // It holds the models and prompts pages, whose buttons act on their own entries.
    setConfirms(false);
    setBoxSize(kBoxWidth, kBoxHeight);

    auto *body = new QHBoxLayout(card());
    body->setContentsMargins(1, 1, 1, 1);
    body->setSpacing(0);

    auto *sidebar = new QWidget(card());
    sidebar->setObjectName(QStringLiteral("aichatSettingSidebar"));
    sidebar->setFixedWidth(kSidebarWidth);
    auto *items = new QVBoxLayout(sidebar);
    items->setContentsMargins(8, 14, 8, 12);
    items->setSpacing(8);
    m_headerIcon = new QLabel(sidebar);
    m_headerIcon->setFixedSize(24, 24);
    items->addWidget(m_headerIcon, 0, Qt::AlignHCenter);
    auto *rule = new QFrame(sidebar);
    KitStyle::setKind(rule, "divider");
    items->addWidget(rule);
    auto *group = new QButtonGroup(this);
    group->setExclusive(true);
    for (int i = 0; i < 2; ++i) {
        auto *button = new QToolButton(sidebar);
        button->setObjectName(QStringLiteral("aichatSettingItem%1").arg(i));
        KitStyle::setKind(button, "sidetab");
        button->setCheckable(true);
        button->setFixedSize(44, 44);
        button->setIconSize(QSize(22, 22));
        button->setCursor(Qt::PointingHandCursor);
        button->setToolTip(itemLabel(i));
        button->setAccessibleName(itemLabel(i));
        group->addButton(button, i);
        items->addWidget(button, 0, Qt::AlignHCenter);
        m_items.append(button);
    }
    items->addStretch(1);
    m_close = new QToolButton(sidebar);
    m_close->setObjectName(QStringLiteral("aichatSettingClose"));
    KitStyle::setKind(m_close, "icon");
    m_close->setFixedSize(32, 32);
    m_close->setIconSize(QSize(18, 18));
    m_close->setCursor(Qt::PointingHandCursor);
    m_close->setToolTip(trKey(QStringLiteral("common.actions.close")));
    connect(m_close, &QToolButton::clicked, this, [this] { done(QDialog::Rejected); });
    items->addWidget(m_close, 0, Qt::AlignHCenter);
    connect(group, &QButtonGroup::idClicked, this, &AichatSettingDialog::setSelectedIndex);
    body->addWidget(sidebar);
    auto *sideRule = new QFrame(card());
    KitStyle::setKind(sideRule, "vdivider");
    body->addWidget(sideRule);

    m_pageArea = new QWidget(card());
    m_pageLayout = new QVBoxLayout(m_pageArea);
    m_pageLayout->setContentsMargins(0, 0, 0, 0);
    body->addWidget(m_pageArea, 1);

    followWindowWidth();
    m_index = -1;
    setSelectedIndex(index);
}

void AichatSettingDialog::setSelectedIndex(int index)
{
    if (index == m_index && m_page)
        return;
    m_index = index;
    const int shown = index == 1 ? 1 : 0;
    for (int i = 0; i < m_items.size(); ++i)
        m_items[i]->setChecked(i == shown);
    if (m_page) {
        m_pageLayout->removeWidget(m_page);
        delete m_page.data();
    }
    QWidget *page = shown == 1 ? static_cast<QWidget *>(new PromptsPage(m_pageArea))
                               : static_cast<QWidget *>(new AIModelsPage(m_pageArea));
    m_pageLayout->addWidget(page);
    page->show();
    m_page = page;
    refreshIcons();
    if (isVisible())
        focusFirstField();
}

void AichatSettingDialog::followWindowWidth()
{
    const QWidget *window = parentWidget();
    const bool wide = !window || window->width() >= kPageBreakpoint;
    setPlacement(wide ? Placement::Box : Placement::FullPage);
    setDismissible(wide);
}

bool AichatSettingDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        followWindowWidth();
    return OverlayDialog::eventFilter(watched, event);
}

void AichatSettingDialog::refreshIcons()
{
    const QPalette p = palette();
    m_headerIcon->setPixmap(KitIcons::pixmap(QStringLiteral("settings"), KitStyle::primary(p), 24, devicePixelRatioF()));
    m_close->setIcon(KitIcons::icon(QStringLiteral("close"), p.color(QPalette::WindowText), 18));
    for (int i = 0; i < m_items.size(); ++i) {
        const QColor color = m_items[i]->isChecked() ? KitStyle::primary(p) : KitStyle::muted(p);
        m_items[i]->setIcon(KitIcons::icon(QString::fromLatin1(kItemIcons[i]), color, 22));
    }
}

void AichatSettingDialog::changeEvent(QEvent *event)
{
    OverlayDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        m_close->setToolTip(trKey(QStringLiteral("common.actions.close")));
    else if (event->type() == QEvent::PaletteChange && m_close)
        refreshIcons();
}

AichatSettingDialog *showAichatSettingDialog(QWidget *anyWidgetOfWindow, int index)
{
    auto *dialog = new AichatSettingDialog(anyWidgetOfWindow, index);
    OverlayDialog::run(dialog);
    return dialog;
}

} // namespace quillon
