#include "shell/settings/settings_dialog.h"

#include "core/appearance/translation_controller.h"
#include "shell/settings/about_page.h"
#include "shell/settings/app_settings_page.h"
#include "shell/shell_hooks.h"
#include "shell/settings/user_profile_page.h"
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

const char *const kTabIcons[] = {"person", "settings", "info"};

} // namespace

QString SettingsDialog::tabLabel(int index)
{
    switch (index) {
    case 0:
        return QStringLiteral("用户信息");
    case 2:
        return QStringLiteral("关于");
    default:
        return QStringLiteral("应用设置");
    }
}

SettingsDialog::SettingsDialog(QWidget *anyWidgetOfWindow, int tab)
    : OverlayDialog(anyWidgetOfWindow)
    , m_index(tab)
{
    setObjectName(QStringLiteral("SettingsDialog"));
    // It holds the settings pages; their buttons are actions of their own, none confirms it.
    setConfirms(false);
    setBoxSize(kBoxWidth, kBoxHeight);

    auto *column = new QVBoxLayout(card());
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);

    auto *header = new QWidget(card());
    header->setFixedHeight(44);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(18, 0, 8, 0);
    headerRow->setSpacing(10);
    m_headerIcon = new QLabel(header);
    m_headerIcon->setFixedSize(20, 20);
    headerRow->addWidget(m_headerIcon);
    m_title = new QLabel(header);
    m_title->setObjectName(QStringLiteral("settingsTitle"));
    KitStyle::setKind(m_title, "strong");
    headerRow->addWidget(m_title, 1);
    m_close = new QToolButton(header);
    m_close->setObjectName(QStringLiteral("settingsClose"));
    KitStyle::setKind(m_close, "icon");
    m_close->setFixedSize(32, 32);
    m_close->setIconSize(QSize(18, 18));
    m_close->setCursor(Qt::PointingHandCursor);
    connect(m_close, &QToolButton::clicked, this, [this] { done(QDialog::Rejected); });
    headerRow->addWidget(m_close);
    column->addWidget(header);
    auto *rule = new QFrame(card());
    KitStyle::setKind(rule, "divider");
    column->addWidget(rule);

    auto *body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    auto *sidebar = new QWidget(card());
    sidebar->setObjectName(QStringLiteral("settingsSidebar"));
    sidebar->setFixedWidth(kSidebarWidth);
    auto *items = new QVBoxLayout(sidebar);
    items->setContentsMargins(8, 40, 8, 12);
    items->setSpacing(8);
    auto *group = new QButtonGroup(this);
    group->setExclusive(true);
    for (int i = 0; i < 3; ++i) {
        auto *button = new QToolButton(sidebar);
        button->setObjectName(QStringLiteral("settingsTab%1").arg(i));
        KitStyle::setKind(button, "sidetab");
        button->setCheckable(true);
        button->setFixedSize(44, 44);
        button->setIconSize(QSize(22, 22));
        button->setCursor(Qt::PointingHandCursor);
        button->setToolTip(tabLabel(i));
        button->setAccessibleName(tabLabel(i));
        group->addButton(button, i);
        items->addWidget(button, 0, Qt::AlignHCenter);
        m_tabs.append(button);
    }
    items->addStretch(1);
    connect(group, &QButtonGroup::idClicked, this, &SettingsDialog::setSelectedIndex);
    body->addWidget(sidebar);
    auto *sideRule = new QFrame(card());
    KitStyle::setKind(sideRule, "vdivider");
    body->addWidget(sideRule);

    m_pageArea = new QWidget(card());
    m_pageArea->setObjectName(QStringLiteral("settingsPageArea"));
    m_pageLayout = new QVBoxLayout(m_pageArea);
    m_pageLayout->setContentsMargins(0, 0, 0, 0);
    body->addWidget(m_pageArea, 1);
    column->addLayout(body, 1);

    followWindowWidth();
    retranslate();
    refreshIcons();
    const int initial = m_index;
    m_index = -1;
    setSelectedIndex(initial);
}

void SettingsDialog::setSelectedIndex(int index)
{
    if (index == m_index && m_page) {
        return;
    }
    m_index = index;
    for (int i = 0; i < m_tabs.size(); ++i) {
        m_tabs[i]->setChecked(i == (index == 0 || index == 2 ? index : 1));
    }
    if (m_page) {
        m_pageLayout->removeWidget(m_page);
        delete m_page.data();
    }
    QWidget *page = nullptr;
    if (index == 0) {
        page = new UserProfilePage;
    } else if (index == 2) {
        page = new AboutPage;
    } else {
        page = new AppSettingsPage;
    }
    page->setParent(m_pageArea);
    m_pageLayout->addWidget(page);
    page->show();
    m_page = page;
    refreshIcons();
}

void SettingsDialog::followWindowWidth()
{
    const QWidget *window = parentWidget();
    const bool wide = !window || window->width() >= kPageBreakpoint;
    setPlacement(wide ? Placement::Box : Placement::FullPage);
    setDismissible(wide);
}

bool SettingsDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        followWindowWidth();
    }
    return OverlayDialog::eventFilter(watched, event);
}

void SettingsDialog::retranslate()
{
    m_title->setText(trKey(QStringLiteral("settings.title")));
    m_close->setToolTip(trKey(QStringLiteral("common.actions.close")));
    m_close->setAccessibleName(m_close->toolTip());
}

void SettingsDialog::refreshIcons()
{
    const QPalette p = palette();
    m_headerIcon->setPixmap(KitIcons::pixmap(QStringLiteral("settings"), KitStyle::primary(p), 20, devicePixelRatioF()));
    m_close->setIcon(KitIcons::icon(QStringLiteral("close"), p.color(QPalette::WindowText), 18));
    for (int i = 0; i < m_tabs.size(); ++i) {
        const QColor color = m_tabs[i]->isChecked() ? KitStyle::primary(p) : KitStyle::muted(p);
        m_tabs[i]->setIcon(KitIcons::icon(QString::fromLatin1(kTabIcons[i]), color, 22));
    }
}

void SettingsDialog::changeEvent(QEvent *event)
{
    OverlayDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    } else if (event->type() == QEvent::PaletteChange && m_close) {
        refreshIcons();
    }
}

SettingsDialog *showSettingsDialog(QWidget *anyWidgetOfWindow, int tab)
{
    auto *dialog = new SettingsDialog(anyWidgetOfWindow, tab);
    if (const auto &log = ShellHooks::instance().logEvent) {
        log(QStringLiteral("inAPPSetting"), {});
    }
    OverlayDialog::run(dialog);
    return dialog;
}

} // namespace quillon
