#include "netaccel/controlpanel/network_acceleration_page.h"

#include "widgets/kit_icons.h"

#include "core/appearance/translation_controller.h"
#include "core/platform/common_util.h"
#include "core/platform/service_locator.h"
#include "core/remote/update_service.h"
#include "core/settings/app_setting.h"
#include "netaccel/controlpanel/control_panel_page.h"
#include "netaccel/controlpanel/network_speed_indicator.h"
#include "netaccel/netaccel_hooks.h"
#include "netaccel/settings/accelerator_settings_page.h"
#include "widgets/faq_view.h"
#include "widgets/overlay_dialog.h"

#include <QApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillon {

namespace {

// The product's web site, the same setting the update service builds its links from.
const QString kHomePageUrlKey = QStringLiteral("homePageUrl");

const char *const kSubpageNames[] = {"ControlPanelPage", "RuleEditorPage", "AcceleratorSettingsPage", "ToolboxPage",
                                     "AppDownloadPage"};
// The one subpage this page builds itself; the others come from their features.
constexpr int kAcceleratorSettingsIndex = 2;

// The application-icon tile of the sidebar header: a 72-point tile in a 2-pixel border that
// takes the primary colour while hovered.
class AppIconButton : public QWidget {
public:
    explicit AppIconButton(std::function<void()> onTap, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_onTap(std::move(onTap))
    {
        setObjectName(QStringLiteral("appIconButton"));
        setFixedSize(76, 76);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
    }
    bool hovered() const { return m_hovered; }

protected:
    void enterEvent(QEnterEvent *event) override
    {
        m_hovered = true;
        update();
        QWidget::enterEvent(event);
    }
    void leaveEvent(QEvent *event) override
    {
        m_hovered = false;
        update();
        QWidget::leaveEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap)
            m_onTap();
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor border = palette().color(QPalette::Highlight);
        border.setAlphaF(m_hovered ? 0.6 : 0.0);
        p.setPen(QPen(border, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(1, 1, width() - 2, height() - 2), 16, 16);
        const QRectF tile(2, 2, width() - 4, height() - 4);
        QPainterPath clip;
        clip.addRoundedRect(tile, 14, 14);
        p.setClipPath(clip);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawPixmap(tile, KitIcons::applicationPixmap(128, devicePixelRatioF()), QRectF(0, 0, 128 * devicePixelRatioF(), 128 * devicePixelRatioF()));
    }

private:
    std::function<void()> m_onTap;
    bool m_hovered = false;
};

// The update button's gradient of the primary colour.
void styleUpdateButton(QPushButton *button)
{
    const QColor primary = button->palette().color(QPalette::Highlight);
    button->setStyleSheet(QStringLiteral("QPushButton { color: white; font-weight: 600; border: none; border-radius: 8px;"
                                         " padding: 8px 10px; background: qlineargradient(x1:0, y1:0, x2:1, y2:0,"
                                         " stop:0 %1, stop:1 %2); }")
                                  .arg(primary.name(), primary.lighter(135).name()));
}

// Stands in for a subpage that another feature provides.
QWidget *subpagePlaceholder(int index)
{
    auto *page = new QWidget;
    page->setObjectName(QString::fromLatin1(kSubpageNames[index]));
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(32, 32, 32, 32);
    auto *note = new QLabel(trKey(QStringLiteral("home_fixed.page_placeholder"),
                                  {{QStringLiteral("page"), trKey(NetworkAccelerationPage::sidebarKeys().at(index))}}),
                            page);
    note->setWordWrap(true);
    layout->addWidget(note);
    layout->addStretch(1);
    return page;
}

} // namespace

QStringList NetworkAccelerationPage::sidebarKeys()
{
    return {QStringLiteral("network_acceleration.sidebar.control_panel"),
            QStringLiteral("network_acceleration.sidebar.rule_editor"),
            QStringLiteral("network_acceleration.sidebar.network_settings"),
            QStringLiteral("network_acceleration.sidebar.toolbox"),
            QStringLiteral("network_acceleration.sidebar.app_download")};
}

NetworkAccelerationPage::NetworkAccelerationPage(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("NetworkAccelerationPage"));
    build();
    _buildPage();
    _initializeApp();
}

NetworkAccelerationPage::~NetworkAccelerationPage() = default;

void NetworkAccelerationPage::_initializeApp()
{
    // Not awaited by the construction: the first frame shows the initial values.
    QTimer::singleShot(0, this, [this] {
        const UpdateService *updates = ServiceLocator::find<UpdateService>();
        m_updateAvailable = updates && updates->isNeedUpdate();
        const QString version = QApplication::applicationVersion();
        m_version = version.isEmpty() ? QStringLiteral(QUILLON_VERSION) : version;
        retranslate();
    });
}

void NetworkAccelerationPage::build()
{
    m_root = new QVBoxLayout(this);
    m_root->setContentsMargins(0, 0, 0, 0);
    m_root->setSpacing(0);

    // App bar of the narrow layout.
    m_appBar = new QWidget(this);
    m_appBar->setObjectName(QStringLiteral("appBar"));
    auto *bar = new QHBoxLayout(m_appBar);
    bar->setContentsMargins(8, 6, 8, 6);
    m_menuButton = new QToolButton(m_appBar);
    m_menuButton->setObjectName(QStringLiteral("menuButton"));
    // Its icon (a menu) follows the theme with the others.
    m_menuButton->setAutoRaise(true);
    connect(m_menuButton, &QToolButton::clicked, this, &NetworkAccelerationPage::openDrawer);
    bar->addWidget(m_menuButton);
    m_appBarTitle = new QLabel(m_appBar);
    m_appBarTitle->setObjectName(QStringLiteral("appBarTitle"));
    m_appBarTitle->setAlignment(Qt::AlignCenter);
    m_appBarTitle->setCursor(Qt::PointingHandCursor);
    m_appBarTitle->installEventFilter(this);
    bar->addWidget(m_appBarTitle, 1);
    m_helpButton = new QToolButton(m_appBar);
    m_helpButton->setObjectName(QStringLiteral("helpButton"));
    m_helpButton->setToolTip(QStringLiteral("Help"));
    m_helpButton->setAutoRaise(true);
    connect(m_helpButton, &QToolButton::clicked, this, [this] { FaqView::open(this); });
    bar->addWidget(m_helpButton);
    m_root->addWidget(m_appBar);

    m_body = new QWidget(this);
    m_bodyLayout = new QHBoxLayout(m_body);
    m_bodyLayout->setContentsMargins(0, 0, 0, 0);
    m_bodyLayout->setSpacing(0);
    m_leftGap = new QWidget(m_body);
    m_leftGap->setFixedWidth(8);
    m_rightGap = new QWidget(m_body);
    m_rightGap->setFixedWidth(6);
    m_root->addWidget(m_body, 1);

    // Sidebar.
    m_sidebar = new QFrame;
    m_sidebar->setObjectName(QStringLiteral("sidebar"));
    m_sidebar->setFixedWidth(kSidebarWidth);
    m_sidebar->setAutoFillBackground(true);
    auto *side = new QVBoxLayout(m_sidebar);
    side->setContentsMargins(10, 0, 10, 0);
    side->setSpacing(4);
    m_headerGap = new QWidget(m_sidebar);
    side->addWidget(m_headerGap);
    m_iconButton = new AppIconButton([this] { _clickToHomeURLPage(); }, m_sidebar);
    side->addWidget(m_iconButton, 0, Qt::AlignHCenter);
    m_appName = new QLabel(m_sidebar);
    m_appName->setObjectName(QStringLiteral("appName"));
    m_appName->setAlignment(Qt::AlignCenter);
    QFont large = m_appName->font();
    large.setPointSizeF(large.pointSizeF() * 1.5);
    large.setBold(true);
    m_appName->setFont(large);
    side->addWidget(m_appName);
    m_versionLabel = new QLabel(m_sidebar);
    m_versionLabel->setObjectName(QStringLiteral("versionText"));
    m_versionLabel->setAlignment(Qt::AlignCenter);
    m_versionLabel->setForegroundRole(QPalette::PlaceholderText);
    side->addWidget(m_versionLabel);
    auto *divider = new QFrame(m_sidebar);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);
    side->addWidget(divider);
    for (int i = 0; i < 5; ++i) {
        auto *item = new QPushButton(m_sidebar);
        item->setObjectName(QStringLiteral("sidebarItem%1").arg(i));
        item->setCheckable(true);
        item->setFlat(true);
        item->setCursor(Qt::PointingHandCursor);
        // Tab reaches the entries; a click leaves no focus frame that would look selected.
        item->setFocusPolicy(Qt::TabFocus);
        connect(item, &QPushButton::clicked, this, [this, i] {
            selectIndex(i);
            _closeDrawerIfNeeded();
        });
        m_items.append(item);
        side->addWidget(item);
    }
    side->addStretch(1);
    m_footer = new QVBoxLayout;
    m_footer->setSpacing(0);
    if (const auto &factory = NetAccelHooks::instance().speedIndicator)
        m_speedIndicator = factory(true);
    else
        m_speedIndicator = new NetworkSpeedIndicator(true, m_sidebar);
    m_footer->addWidget(m_speedIndicator);
    m_updateGap = new QWidget(m_sidebar);
    m_updateGap->setFixedHeight(12);
    m_footer->addWidget(m_updateGap);
    m_updateButton = new QPushButton(m_sidebar);
    m_updateButton->setObjectName(QStringLiteral("updateButton"));
    m_updateButton->setCursor(Qt::PointingHandCursor);
    styleUpdateButton(m_updateButton);
    connect(m_updateButton, &QPushButton::clicked, this, [] {
        // Cleared first, so every tap checks again and offers the dialog again.
        if (UpdateService *updates = ServiceLocator::find<UpdateService>()) {
            updates->setUpdateDialogShown(false);
            updates->checkForUpdates();
        }
    });
    m_footer->addWidget(m_updateButton);
    auto *endGap = new QWidget(m_sidebar);
    endGap->setFixedHeight(20);
    m_footer->addWidget(endGap);
    side->addLayout(m_footer);

    // Page area.
    m_pageArea = new QWidget(m_body);
    m_pageArea->setObjectName(QStringLiteral("pageArea"));
    m_pageLayout = new QVBoxLayout(m_pageArea);
    m_pageLayout->setContentsMargins(0, 0, 0, 0);

    // Drawer of the narrow layout, over everything.
    m_scrim = new QWidget(this);
    m_scrim->setObjectName(QStringLiteral("drawerScrim"));
    m_scrim->setStyleSheet(QStringLiteral("background: rgba(0, 0, 0, 90);"));
    m_scrim->installEventFilter(this);
    m_scrim->hide();
    m_drawer = new QFrame(this);
    m_drawer->setObjectName(QStringLiteral("drawer"));
    m_drawer->setAutoFillBackground(true);
    static_cast<QFrame *>(m_drawer)->setFrameShape(QFrame::StyledPanel);
    auto *drawerLayout = new QVBoxLayout(m_drawer);
    drawerLayout->setContentsMargins(0, 0, 0, 0);
    m_drawer->hide();

    retranslate();
    applyLayout();
}

void NetworkAccelerationPage::applyLayout()
{
    const bool narrow = windowWidth() < kNarrowBelow;
    if (m_layoutKnown && narrow == m_narrow) {
        m_headerGap->setFixedHeight(headerGap());
        return;
    }
    m_layoutKnown = true;
    m_narrow = narrow;
    while (m_bodyLayout->count())
        delete m_bodyLayout->takeAt(0); // the item only, not its widget
    if (narrow) {
        m_leftGap->hide();
        m_rightGap->hide();
        m_drawer->layout()->addWidget(m_sidebar);
        m_bodyLayout->addWidget(m_pageArea, 1);
        m_appBar->show();
    } else {
        m_scrim->hide();
        m_drawer->hide();
        m_sidebar->setParent(m_body);
        m_leftGap->show();
        m_rightGap->show();
        m_bodyLayout->addWidget(m_leftGap);
        m_bodyLayout->addWidget(m_sidebar);
        m_bodyLayout->addWidget(m_pageArea, 1);
        m_bodyLayout->addWidget(m_rightGap);
        m_appBar->hide();
    }
    m_sidebar->show();
    m_headerGap->setFixedHeight(headerGap());
}

int NetworkAccelerationPage::headerGap() const
{
    return windowWidth() > kNarrowBelow ? 1 : 16;
}

int NetworkAccelerationPage::windowWidth() const
{
    return window()->width();
}

void NetworkAccelerationPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    QWidget *top = window();
    if (top != this && top != m_watchedWindow) {
        if (m_watchedWindow)
            m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = top;
        top->installEventFilter(this);
    }
    applyLayout();
}

void NetworkAccelerationPage::retranslate()
{
    const QString appName = trKey(QStringLiteral("appName"));
    m_appBarTitle->setText(appName);
    QFont titleFont = m_appBarTitle->font();
    titleFont.setPointSizeF(20 * 0.75);
    titleFont.setBold(true);
    m_appBarTitle->setFont(titleFont);
    QPalette titlePalette = m_appBarTitle->palette();
    titlePalette.setColor(QPalette::WindowText, palette().color(QPalette::Highlight));
    m_appBarTitle->setPalette(titlePalette);
    m_appName->setText(appName);
    m_versionLabel->setText(m_version);
    m_iconButton->setToolTip(trKey(QStringLiteral("network_acceleration.click_to_home")));
    const QStringList keys = sidebarKeys();
    const QString itemStyle = QStringLiteral("QPushButton { text-align: left; padding: 8px 10px; border-radius: 8px; }"
                                             "QPushButton:checked { background: %1; color: %2; }")
                                      .arg(palette().color(QPalette::Highlight).name(),
                                           palette().color(QPalette::HighlightedText).name());
    // The entries' icons: dashboard, rule list, settings, tool case and download, in the text
    // colour, and in the highlighted text colour on the selected entry.
    static const char *const kItemIcons[] = {"dashboard", "rule", "settings", "handyman", "download"};
    const QColor ink = palette().color(QPalette::WindowText);
    const QColor selectedInk = palette().color(QPalette::HighlightedText);
    for (int i = 0; i < m_items.size(); ++i) {
        const QString iconName = QString::fromLatin1(kItemIcons[i]);
        m_items[i]->setIcon(KitIcons::icon(iconName, ink, 20, selectedInk));
        // Setting a style sheet parses it and polishes the button again: only when it changes.
        if (m_items[i]->styleSheet() != itemStyle)
            m_items[i]->setStyleSheet(itemStyle);
        m_items[i]->setText(trKey(keys.at(i)));
        m_items[i]->setChecked(i == m_selected || (i == 0 && (m_selected < 0 || m_selected > 4)));
    }
    m_updateButton->setText(trKey(QStringLiteral("update_service.update_now")));
    m_updateButton->setIcon(KitIcons::icon(QStringLiteral("system_update"), Qt::white, 18));
    m_helpButton->setIcon(KitIcons::icon(QStringLiteral("help"), palette().color(QPalette::WindowText), 22));
    m_menuButton->setIcon(KitIcons::icon(QStringLiteral("menu"), palette().color(QPalette::WindowText), 22));
    m_updateButton->setVisible(m_updateAvailable);
    m_updateGap->setVisible(m_updateAvailable);
}

QString NetworkAccelerationPage::versionText() const
{
    return m_version;
}

void NetworkAccelerationPage::selectIndex(int index)
{
    if (index == m_selected)
        return;
    m_selected = index;
    _buildPage();
    retranslate();
}

QWidget *NetworkAccelerationPage::subpageFor(int index)
{
    if (index < 1 || index > 4) {
        auto *panel = new ControlPanelPage;
        return panel;
    }
    QWidget *page = nullptr;
    if (const auto &factory = NetAccelHooks::instance().subpage)
        page = factory(index);
    if (!page && index == kAcceleratorSettingsIndex)
        page = new AcceleratorSettingsPage;
    if (!page)
        page = subpagePlaceholder(index);
    return page;
}

void NetworkAccelerationPage::_buildPage()
{
    // The subpage shown is disposed with its state: a test or a load it still awaits then
    // finds it gone and shows nothing over the next one.
    if (m_current) {
        m_pageLayout->removeWidget(m_current);
        m_current->hide();
        m_current->deleteLater(); // the tap that got here may still be running inside it
    }
    QWidget *page = subpageFor(m_selected);
    page->setParent(m_pageArea);
    m_pageLayout->addWidget(page);
    page->show();
    m_current = page;
}

bool NetworkAccelerationPage::isDrawerOpen() const
{
    return m_narrow && m_drawer->isVisible();
}

void NetworkAccelerationPage::openDrawer()
{
    if (!m_narrow)
        return;
    placeDrawer();
    m_scrim->show();
    m_scrim->raise();
    m_drawer->show();
    m_drawer->raise();
}

void NetworkAccelerationPage::placeDrawer()
{
    m_scrim->setGeometry(rect());
    m_drawer->setGeometry(0, 0, qMin(kSidebarWidth + 20, width()), height());
}

void NetworkAccelerationPage::_closeDrawerIfNeeded()
{
    if (isDrawerOpen()) {
        m_drawer->hide();
        m_scrim->hide();
    }
}

void NetworkAccelerationPage::_clickToHomeURLPage()
{
    // The address comes with the remote configuration: only a web address reaches the desktop.
    const QUrl url(AppSetting::getUserStringConfig(kHomePageUrlKey, UpdateService::kDefaultHomePageUrl), QUrl::StrictMode);
    if (CommonUtil::isWebAddress(url))
        QDesktopServices::openUrl(url);
    else
        qWarning().noquote() << "The product site's address is not a web address; not opened";
}

void NetworkAccelerationPage::_clickToDashPage()
{
    selectIndex(0);
}

void NetworkAccelerationPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    applyLayout();
    if (isDrawerOpen())
        placeDrawer();
}

void NetworkAccelerationPage::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::PaletteChange)
        retranslate();
    QWidget::changeEvent(event);
}

bool NetworkAccelerationPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_watchedWindow && event->type() == QEvent::Resize) {
        applyLayout();
        return QWidget::eventFilter(watched, event);
    }
    if (event->type() == QEvent::MouseButtonRelease) {
        if (watched == m_scrim) {
            _closeDrawerIfNeeded();
            return true;
        }
        if (watched == m_appBarTitle) {
            _clickToDashPage();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace quillon
