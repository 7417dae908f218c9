#include "nettools/download/app_download_page.h"
#include "widgets/kit_icons.h"

#include "core/appearance/translation_controller.h"
#include "widgets/confirm_dialog.h"
#include "widgets/kit_style.h"
#include "widgets/markdown/markdown_content_widget.h"
#include "widgets/markdown/markdown_view.h"
#include "widgets/overlay_dialog.h"
#include "widgets/qr_code_view.h"
#include "widgets/snackbar.h"

#include <QAbstractButton>
#include <QAction>
#include <QButtonGroup>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace quillon {

namespace {

constexpr int kTabWidth = 96;
constexpr int kNarrowHelpMinHeight = 320;

QString downloadText(const char *last)
{
    return trKey(AppDownloadPageState::kKeyPrefix + QLatin1String(last));
}

QColor greyBoxColour(const QPalette &palette)
{
    return KitStyle::isDark(palette) ? QColor(0x42, 0x42, 0x42) : QColor(0xee, 0xee, 0xee);
}

QFrame *newCard(QWidget *parent, QVBoxLayout **column)
{
    auto *card = new QFrame(parent);
    KitStyle::setKind(card, "card");
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(10);
    if (column)
        *column = layout;
    return card;
}

// A card around a help text: its outline only, so the text's own page background (the
// theme's surface) meets the page's.
void flattenForHelp(QFrame *card)
{
    card->setObjectName(QStringLiteral("helpCard"));
    card->setStyleSheet(QStringLiteral("QFrame#helpCard { background: transparent; }"));
}

QLabel *downloadWrapped(const QString &text, QWidget *parent, const char *kind = nullptr)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    if (kind)
        KitStyle::setKind(label, kind);
    return label;
}

enum class Ink { Primary, Warning };

QColor inkColour(Ink ink, const QPalette &palette)
{
    return ink == Ink::Warning ? KitStyle::warning(palette) : KitStyle::primary(palette);
}

// An icon in a colour of the theme, drawn again when the theme changes.
class IconLabel : public QLabel {
public:
    IconLabel(const QString &icon, Ink ink, int size, QWidget *parent)
        : QLabel(parent)
        , m_icon(icon)
        , m_ink(ink)
        , m_size(size)
    {
        setFixedSize(size, size);
        redraw();
    }

protected:
    void changeEvent(QEvent *event) override
    {
        QLabel::changeEvent(event);
        if (event->type() == QEvent::PaletteChange)
            redraw();
    }

private:
    void redraw() { setPixmap(KitIcons::pixmap(m_icon, inkColour(m_ink, palette()), m_size, devicePixelRatioF())); }

    QString m_icon;
    Ink m_ink;
    int m_size;
};

QLabel *downloadIconLabel(const QString &icon, Ink ink, int size, QWidget *parent)
{
    return new IconLabel(icon, ink, size, parent);
}

// The colours set by style sheets of the page's own, for the current theme.
void restyle(QWidget *root)
{
    const QPalette palette = root->palette();
    for (QFrame *box : root->findChildren<QFrame *>(QStringLiteral("qrBox"))) {
        box->setStyleSheet(QStringLiteral("QFrame#qrBox { background: %1; border: none; border-radius: 8px; }")
                               .arg(greyBoxColour(palette).name()));
    }
    for (QLabel *warning : root->findChildren<QLabel *>(QStringLiteral("bindingWarning"))) {
        warning->setStyleSheet(QStringLiteral("QLabel#bindingWarning { font-size: 12px; color: %1; }")
                                   .arg(KitStyle::warning(palette).name()));
    }
    for (QFrame *box : root->findChildren<QFrame *>(QStringLiteral("termsWarning"))) {
        const QColor edge = KitStyle::warning(palette);
        box->setStyleSheet(QStringLiteral("QFrame#termsWarning { background: rgba(%1, %2, %3, 30); border: 1px solid %4;"
                                          " border-radius: 8px; }")
                               .arg(edge.red())
                               .arg(edge.green())
                               .arg(edge.blue())
                               .arg(edge.name()));
    }
}

// A grey box holding a QR code of `text`, `size` square inside it.
QFrame *qrBox(const QString &text, int width, int height, int size, QWidget *parent)
{
    auto *box = new QFrame(parent);
    box->setObjectName(QStringLiteral("qrBox"));
    box->setFixedSize(width, height);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *code = new QrCodeView(box);
    code->setFixedSize(size, size);
    code->setText(text);
    layout->addWidget(code, 0, Qt::AlignCenter);
    return box;
}

// A tab of the row: an icon above a label of at most two lines.
class TabButton : public QAbstractButton {
public:
    TabButton(const QString &label, const QString &icon, QWidget *parent)
        : QAbstractButton(parent)
        , m_icon(icon)
    {
        setText(label);
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        setFixedSize(sizeHint());
    }

    QSize sizeHint() const override
    {
        return {kTabWidth, 8 + 24 + 4 + 2 * fontMetrics().lineSpacing() + 6};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor primary = KitStyle::primary(palette());
        if (isChecked() || underMouse()) {
            QColor fill = primary;
            fill.setAlphaF(isChecked() ? 0.14 : 0.07);
            p.setPen(Qt::NoPen);
            p.setBrush(fill);
            p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 10, 10);
        }
        const QColor colour = isChecked() ? primary : palette().color(QPalette::WindowText);
        const qreal dpr = devicePixelRatioF();
        p.drawPixmap(QPoint((width() - 24) / 2, 8), KitIcons::pixmap(m_icon, colour, 24, dpr));
        QFont font = p.font();
        font.setWeight(isChecked() ? QFont::DemiBold : QFont::Normal);
        p.setFont(font);
        p.setPen(colour);
        const QRect textRect(4, 8 + 24 + 4, width() - 8, 2 * fontMetrics().lineSpacing());
        p.drawText(textRect, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, text());
    }

private:
    QString m_icon;
};

} // namespace

// ---- the iOS tab ------------------------------------------------------------------------

AppDownloadIosTab::AppDownloadIosTab(QWidget *header, MarkdownContentWidget *help, QWidget *parent)
    : QWidget(parent)
    , m_help(help)
{
    setObjectName(QStringLiteral("iosTab"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(m_scroll);

    auto *inner = new QWidget(m_scroll);
    auto *column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 12, 0, 0);
    column->setSpacing(12);
    header->setParent(inner);
    column->addWidget(header);

    QVBoxLayout *cardColumn = nullptr;
    QFrame *card = newCard(inner, &cardColumn);
    flattenForHelp(card);
    // Items in this order; the narrow layout runs them bottom to top, so the panel comes
    // first there and the help text last.
    m_row = new QBoxLayout(QBoxLayout::LeftToRight);
    m_row->setSpacing(16);
    m_help->setParent(card);
    m_row->addWidget(m_help, 1);
    m_divider = new QFrame(card);
    KitStyle::setKind(m_divider, "divider");
    m_row->addWidget(m_divider);
    cardColumn->addLayout(m_row, 1);
    column->addWidget(card, 1);
    m_scroll->setWidget(inner);

    connect(m_help, &MarkdownContentWidget::loaded, this, [this] {
        if (MarkdownView *view = m_help->view())
            connect(view, &MarkdownView::contentHeightChanged, this, &AppDownloadIosTab::fitHelpHeight,
                    Qt::UniqueConnection);
        fitHelpHeight();
    });
    updateLayout();
}

void AppDownloadIosTab::setPanel(QWidget *panel)
{
    QWidget *old = m_panel;
    m_panel = panel;
    panel->setParent(m_divider->parentWidget());
    m_row->addWidget(panel);
    if (old) {
        m_row->removeWidget(old);
        old->deleteLater();
    }
    updateLayout();
}

void AppDownloadIosTab::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if ((width() >= kWideMinWidth) != m_wide)
        updateLayout();
}

void AppDownloadIosTab::updateLayout()
{
    m_wide = width() >= kWideMinWidth;
    m_row->setDirection(m_wide ? QBoxLayout::LeftToRight : QBoxLayout::BottomToTop);
    m_divider->setVisible(!m_wide);
    if (m_panel) {
        m_row->setAlignment(m_panel, m_wide ? Qt::Alignment() : Qt::AlignHCenter);
        if (QWidget *space = m_panel->findChild<QWidget *>(QStringLiteral("panelSpace")))
            space->setVisible(m_wide);
        // Centred, the panel is as tall as it asks to be: all of its wrapped lines.
        m_panel->setMinimumHeight(std::max(0, m_panel->layout()->heightForWidth(m_panel->width())));
    }
    // Side by side, the card fills the tab and the help text scrolls in its own view;
    // stacked, the tab scrolls as a whole.
    m_scroll->setVerticalScrollBarPolicy(m_wide ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    fitHelpHeight();
}

void AppDownloadIosTab::fitHelpHeight()
{
    int height = 0;
    if (!m_wide) {
        const MarkdownView *view = m_help->view();
        height = std::max(kNarrowHelpMinHeight, view ? view->contentHeight() + 8 : 0);
    }
    m_help->setMinimumHeight(height);
}

// ---- the page ---------------------------------------------------------------------------

AppDownloadPage::AppDownloadPage(AppDownloadPageState::Deps deps, QWidget *parent)
    : QWidget(parent)
    , m_state(new AppDownloadPageState(std::move(deps), this))
{
    setObjectName(QStringLiteral("AppDownloadPage"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    outer->setSpacing(8);

    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("appDownloadTitle"));
    KitStyle::setKind(m_title, "title");
    m_subtitle = downloadWrapped(QString(), this, "subtitle");
    outer->addWidget(m_title);
    outer->addWidget(m_subtitle);

    m_tabScroll = new QScrollArea(this);
    m_tabScroll->setObjectName(QStringLiteral("appDownloadTabs"));
    m_tabScroll->setFrameShape(QFrame::NoFrame);
    m_tabScroll->setWidgetResizable(true);
    m_tabScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tabScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_tabScroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_tabRow = new QWidget(m_tabScroll);
    m_tabLayout = new QHBoxLayout(m_tabRow);
    m_tabLayout->setContentsMargins(0, 4, 0, 4);
    m_tabLayout->setSpacing(4);
    m_tabLayout->addStretch(1);
    m_tabScroll->setWidget(m_tabRow);
    outer->addWidget(m_tabScroll);
    m_tabGroup = new QButtonGroup(this);
    m_tabGroup->setExclusive(true);

    m_stack = new QStackedWidget(this);
    outer->addWidget(m_stack, 1);

    connect(m_tabGroup, &QButtonGroup::idClicked, this, &AppDownloadPage::setCurrentTab);
    connect(m_state, &AppDownloadPageState::notice, this, &AppDownloadPage::showNotice);
    connect(m_state, &AppDownloadPageState::linkChanged, this, [this] {
        if (m_linkField)
            m_linkField->setText(m_state->iosLink());
        _buildPage(false);
    });
    m_state->setTermsDialog([this] { return _showTermsDialog(); });

    m_state->_initializeApp();
    KitStyle::apply(this);
    _buildPage(false);
}

AppDownloadPage::~AppDownloadPage() = default;

int AppDownloadPage::tabCount() const
{
    return m_stack->count();
}

int AppDownloadPage::currentTab() const
{
    return m_stack->currentIndex();
}

void AppDownloadPage::setCurrentTab(int index)
{
    if (index < 0 || index >= m_stack->count())
        return;
    m_stack->setCurrentIndex(index);
    if (QAbstractButton *button = m_tabGroup->button(index))
        button->setChecked(true);
}

QAbstractButton *AppDownloadPage::tabButton(int index) const
{
    return m_tabGroup->button(index);
}

QAbstractButton *AppDownloadPage::viewLinkButton() const
{
    return m_iosTab && m_iosTab->panel()
        ? m_iosTab->panel()->findChild<QAbstractButton *>(QStringLiteral("viewIosLinkButton"))
        : nullptr;
}

QrCodeView *AppDownloadPage::iosQrView() const
{
    return m_iosTab && m_iosTab->panel() ? m_iosTab->panel()->findChild<QrCodeView *>() : nullptr;
}

QrCodeView *AppDownloadPage::androidQrView() const
{
    const QWidget *content = tabContent(Tab::Android);
    return content ? content->findChild<QrCodeView *>() : nullptr;
}

QAbstractButton *AppDownloadPage::copyButton(Tab tab) const
{
    const QWidget *content = tabContent(tab);
    return content ? content->findChild<QAbstractButton *>(QStringLiteral("copyLinkButton")) : nullptr;
}

QAbstractButton *AppDownloadPage::downloadButton(Tab tab) const
{
    const QWidget *content = tabContent(tab);
    return content ? content->findChild<QAbstractButton *>(QStringLiteral("downloadButton")) : nullptr;
}

void AppDownloadPage::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange && m_state->isInitialized()) {
        _buildPage(true);
    } else if (event->type() == QEvent::PaletteChange) {
        KitStyle::apply(this);
        restyle(this);
        if (m_linkField) {
            if (QAction *copy = m_linkField->findChild<QAction *>(QStringLiteral("copyIosLink")))
                copy->setIcon(QIcon(KitIcons::pixmap(QStringLiteral("content_copy"), KitStyle::primary(palette()), 18, 2.0)));
        }
    }
}

void AppDownloadPage::_buildPage(bool fresh)
{
    if (!m_state->isInitialized())
        return;
    const int selected = std::max(0, currentTab());
    if (fresh) {
        for (QAbstractButton *button : m_tabGroup->buttons()) {
            m_tabGroup->removeButton(button);
            delete button;
        }
        while (QWidget *content = m_stack->widget(0)) {
            m_stack->removeWidget(content);
            delete content;
        }
        m_contents.clear();
    }
    _buildHeader();
    const QList<AppDownloadPageState::TabInfo> tabs = m_state->tabs();
    if (m_tabGroup->buttons().isEmpty()) {
        for (int i = 0; i < tabs.size(); ++i) {
            const auto &info = tabs.at(i);
            QAbstractButton *button = _buildTab(info.labelIsKey ? trKey(info.label) : info.label, info.icon);
            m_tabGroup->addButton(button, i);
            m_tabLayout->insertWidget(i, button);
        }
        fitTabRow();
    }
    // Every build builds each tab's content, in tab order; each content builder records it.
    for (const auto &info : tabs) {
        QWidget *content = buildContent(info.tab);
        if (m_stack->indexOf(content) < 0)
            m_stack->addWidget(content);
    }
    setCurrentTab(std::min(selected, int(tabs.size()) - 1));
}

void AppDownloadPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitTabRow();
}

void AppDownloadPage::fitTabRow()
{
    // Room for the scroll bar only while the tabs do not all fit.
    const QList<QAbstractButton *> buttons = m_tabGroup->buttons();
    if (buttons.isEmpty())
        return;
    const QMargins margins = m_tabLayout->contentsMargins();
    const int rowWidth = int(buttons.size()) * (kTabWidth + m_tabLayout->spacing()) + margins.left() + margins.right();
    int height = buttons.constFirst()->sizeHint().height() + margins.top() + margins.bottom();
    if (rowWidth > m_tabScroll->width())
        height += m_tabScroll->horizontalScrollBar()->sizeHint().height();
    m_tabScroll->setFixedHeight(height);
}

void AppDownloadPage::_buildHeader()
{
    m_title->setText(downloadText("title"));
    m_subtitle->setText(downloadText("subtitle"));
}

QAbstractButton *AppDownloadPage::_buildTab(const QString &label, const QString &icon)
{
    auto *button = new TabButton(label, icon, m_tabRow);
    button->setObjectName(QStringLiteral("appDownloadTab"));
    return button;
}

QWidget *AppDownloadPage::buildContent(Tab tab)
{
    switch (tab) {
    case Tab::Kivora:
        return _buildKivoraTab();
    case Tab::IOS:
        return _buildIOSTab();
    case Tab::Android:
        return _buildAndroidTab();
    case Tab::MacOS:
        return _buildMacOSTab();
    case Tab::Windows:
        return _buildWindowsTab();
    case Tab::Linux:
        return _buildLinuxTab();
    case Tab::OtherDevices:
        break;
    }
    return _buildOtherDevicesTab();
}

QString AppDownloadPage::headingOf(Tab tab) const
{
    for (const auto &info : m_state->tabs()) {
        if (info.tab == tab)
            return trKey(info.headingKey);
    }
    return {};
}

QLabel *AppDownloadPage::_buildPlatformHeader(const QString &text)
{
    auto *heading = downloadWrapped(text, this);
    heading->setObjectName(QStringLiteral("platformHeader"));
    heading->setStyleSheet(QStringLiteral("QLabel#platformHeader { font-size: 17px; font-weight: 600; }"));
    return heading;
}

namespace {

// A tab's content that scrolls as a whole: its heading, then what the builder adds.
QWidget *scrollingTab(QLabel *heading, QVBoxLayout **column)
{
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *inner = new QWidget(scroll);
    auto *layout = new QVBoxLayout(inner);
    layout->setContentsMargins(0, 12, 0, 12);
    layout->setSpacing(12);
    heading->setParent(inner);
    layout->addWidget(heading);
    scroll->setWidget(inner);
    *column = layout;
    return scroll;
}

} // namespace

QWidget *AppDownloadPage::_buildKivoraTab()
{
    m_state->logTabBuilt(Tab::Kivora);
    if (QWidget *built = m_contents.value(int(Tab::Kivora)))
        return built;
    auto *content = new QWidget(m_stack);
    content->setObjectName(QStringLiteral("kivoraTab"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 12, 0, 0);
    column->setSpacing(12);
    column->addWidget(_buildPlatformHeader(headingOf(Tab::Kivora)));
    QVBoxLayout *cardColumn = nullptr;
    QFrame *card = newCard(content, &cardColumn);
    flattenForHelp(card);
    MarkdownContentConfig config;
    config.url = m_state->kivoraHelpUrl();
    config.version = m_state->kivoraHelpVersion();
    config.errorText = QStringLiteral("Load failed");
    m_kivoraHelp = new MarkdownContentWidget(config, card);
    cardColumn->addWidget(m_kivoraHelp, 1);
    column->addWidget(card, 1);
    m_contents.insert(int(Tab::Kivora), content);
    return content;
}

QWidget *AppDownloadPage::_buildIOSTab()
{
    m_state->logTabBuilt(Tab::IOS);
    if (!m_iosTab) {
        MarkdownContentConfig config;
        config.url = m_state->iosHelpUrl();
        // -1 (the default) fetches the text every time the tab is shown.
        config.version = m_state->iosHelpVersion();
        config.errorText = QStringLiteral("Load failed");
        m_iosHelp = new MarkdownContentWidget(config);
        m_iosTab = new AppDownloadIosTab(_buildPlatformHeader(headingOf(Tab::IOS)), m_iosHelp, m_stack);
        m_linkField = new QLineEdit(m_iosTab);
        m_linkField->setObjectName(QStringLiteral("iosLinkField"));
        m_linkField->setReadOnly(true);
        m_linkField->setText(m_state->iosLink());
        QAction *copy = m_linkField->addAction(
            QIcon(KitIcons::pixmap(QStringLiteral("content_copy"), KitStyle::primary(palette()), 18, 2.0)),
            QLineEdit::TrailingPosition);
        copy->setObjectName(QStringLiteral("copyIosLink"));
        copy->setToolTip(downloadText("download.copy_link"));
        connect(copy, &QAction::triggered, m_state, [state = m_state] { state->copyDownUrl(state->iosLink()); });
        m_contents.insert(int(Tab::IOS), m_iosTab);
    }
    // The link panel follows the link, so it is made anew each time.
    m_iosTab->setPanel(buildRightPanel());
    return m_iosTab;
}

QWidget *AppDownloadPage::buildRightPanel()
{
    auto *panel = new QWidget;
    panel->setObjectName(QStringLiteral("iosLinkPanel"));
    panel->setFixedWidth(kLinkPanelWidth);
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    const QString link = m_state->iosLink();
    if (!link.isEmpty()) {
        column->addWidget(qrBox(link, kLinkPanelWidth, 220, 164, panel));
        column->addWidget(m_linkField);
        m_linkField->show();
        m_linkField->setCursorPosition(0);
    } else if (m_linkField) {
        m_linkField->setParent(panel);
        m_linkField->hide();
    }
    auto *view = new QPushButton(downloadText("ios.view_button"), panel);
    view->setObjectName(QStringLiteral("viewIosLinkButton"));
    KitStyle::setKind(view, "filled");
    view->setCursor(Qt::PointingHandCursor);
    view->setIcon(QIcon(KitIcons::pixmap(QStringLiteral("visibility"), Qt::white, 18, 2.0)));
    connect(view, &QPushButton::clicked, m_state, [state = m_state] { state->_onViewIosLink(); });
    column->addWidget(view);
    auto *space = new QWidget(panel);
    space->setObjectName(QStringLiteral("panelSpace"));
    space->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    column->addWidget(space, 1);
    auto *warning = downloadWrapped(downloadText("ios.binding_warning"), panel);
    warning->setObjectName(QStringLiteral("bindingWarning"));
    column->addWidget(warning);
    restyle(panel);
    return panel;
}

QWidget *AppDownloadPage::_buildAndroidTab()
{
    m_state->logTabBuilt(Tab::Android);
    if (QWidget *built = m_contents.value(int(Tab::Android)))
        return built;
    QVBoxLayout *column = nullptr;
    QWidget *content = scrollingTab(_buildPlatformHeader(headingOf(Tab::Android)), &column);
    content->setObjectName(QStringLiteral("androidTab"));
    QFrame *card = newCard(content, nullptr);
    auto *row = new QHBoxLayout;
    row->setSpacing(16);
    // Only a web address is offered to the phone's camera, as it is to the buttons.
    const QString address = m_state->androidUrl();
    row->addWidget(qrBox(AppDownloadPageState::isWebAddress(address) ? address : QString(), 200, 200, 180, card),
                   0, Qt::AlignTop);
    restyle(card);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(6);
    texts->addWidget(downloadWrapped(downloadText("android.scan_download"), card, "strong"));
    texts->addWidget(downloadWrapped(downloadText("android.or_direct_download"), card, "subtitle"));
    texts->addStretch(1);
    row->addLayout(texts, 1);
    static_cast<QVBoxLayout *>(card->layout())->addLayout(row);
    column->addWidget(card);
    column->addWidget(_buildDownloadCard(address, downloadText("download.app_name")));
    column->addStretch(1);
    m_contents.insert(int(Tab::Android), content);
    return content;
}

QWidget *AppDownloadPage::desktopTab(Tab tab, const char *instructionsKey, const QString &address)
{
    if (QWidget *built = m_contents.value(int(tab)))
        return built;
    QVBoxLayout *column = nullptr;
    QWidget *content = scrollingTab(_buildPlatformHeader(headingOf(tab)), &column);
    QVBoxLayout *cardColumn = nullptr;
    QFrame *card = newCard(content, &cardColumn);
    cardColumn->addWidget(downloadWrapped(downloadText(instructionsKey), card));
    column->addWidget(card);
    column->addWidget(_buildDownloadCard(address, downloadText("download.app_name")));
    column->addStretch(1);
    m_contents.insert(int(tab), content);
    return content;
}

QWidget *AppDownloadPage::_buildMacOSTab()
{
    m_state->logTabBuilt(Tab::MacOS);
    return desktopTab(Tab::MacOS, "macos.instructions", m_state->macosUrl());
}

QWidget *AppDownloadPage::_buildWindowsTab()
{
    m_state->logTabBuilt(Tab::Windows);
    return desktopTab(Tab::Windows, "windows.instructions", m_state->windowsUrl());
}

QWidget *AppDownloadPage::_buildLinuxTab()
{
    m_state->logTabBuilt(Tab::Linux);
    return desktopTab(Tab::Linux, "linux.instructions", m_state->linuxUrl());
}

QWidget *AppDownloadPage::_buildOtherDevicesTab()
{
    m_state->logTabBuilt(Tab::OtherDevices);
    if (QWidget *built = m_contents.value(int(Tab::OtherDevices)))
        return built;
    QVBoxLayout *column = nullptr;
    QWidget *content = scrollingTab(_buildPlatformHeader(headingOf(Tab::OtherDevices)), &column);
    content->setObjectName(QStringLiteral("otherDevicesTab"));

    QVBoxLayout *first = nullptr;
    QFrame *shared = newCard(content, &first);
    first->addWidget(downloadWrapped(downloadText("other_devices.use_with_shared"), shared, "strong"));
    first->addWidget(downloadWrapped(downloadText("other_devices.router_setup"), shared));
    for (const char *step : {"other_devices.step1", "other_devices.step2", "other_devices.step3", "other_devices.step4"})
        first->addWidget(downloadWrapped(downloadText(step), shared));
    column->addWidget(shared);

    QVBoxLayout *second = nullptr;
    QFrame *types = newCard(content, &second);
    second->addWidget(downloadWrapped(downloadText("other_devices.supported_device_types"), types, "section"));
    const std::pair<const char *, const char *> devices[] = {
        {"other_devices.playstation", "sports_esports"}, {"other_devices.xbox", "sports_esports"},
        {"other_devices.nintendo", "sports_esports"},    {"other_devices.smart_tv", "tv"},
        {"other_devices.set_top_box", "connected_tv"},
    };
    for (const auto &[text, icon] : devices) {
        QWidget *item = _buildDeviceTypeItem(downloadText(text), QLatin1String(icon));
        item->setParent(types);
        second->addWidget(item);
    }
    column->addWidget(types);
    column->addStretch(1);
    m_contents.insert(int(Tab::OtherDevices), content);
    return content;
}

QWidget *AppDownloadPage::_buildDeviceTypeItem(const QString &text, const QString &icon)
{
    auto *item = new QWidget(this);
    auto *row = new QHBoxLayout(item);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(12);
    row->addWidget(downloadIconLabel(icon, Ink::Primary, 22, item));
    row->addWidget(downloadWrapped(text, item), 1);
    return item;
}

QFrame *AppDownloadPage::_buildDownloadCard(const QString &address, const QString &title)
{
    auto *card = new QFrame(this);
    card->setObjectName(QStringLiteral("downloadCard"));
    KitStyle::setKind(card, "card");
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(16, 12, 12, 12);
    row->setSpacing(12);
    row->addWidget(downloadIconLabel(QStringLiteral("download"), Ink::Primary, 24, card));
    auto *name = new QLabel(title, card);
    KitStyle::setKind(name, "strong");
    row->addWidget(name);
    row->addStretch(1);
    auto *copy = new QPushButton(downloadText("download.copy_link"), card);
    copy->setObjectName(QStringLiteral("copyLinkButton"));
    KitStyle::setKind(copy, "outlined");
    copy->setCursor(Qt::PointingHandCursor);
    auto *download = new QPushButton(downloadText("download.download"), card);
    download->setObjectName(QStringLiteral("downloadButton"));
    KitStyle::setKind(download, "filled");
    download->setCursor(Qt::PointingHandCursor);
    row->addWidget(copy);
    row->addWidget(download);
    connect(copy, &QPushButton::clicked, m_state, [state = m_state, address] { state->copyDownUrl(address); });
    connect(download, &QPushButton::clicked, this, [this, address, title] {
        if (m_state->checkDownUrl(address))
            _showDownloadDialog(title, address);
    });
    return card;
}

OverlayDialog *AppDownloadPage::_showDownloadDialog(const QString &title, const QString &address)
{
    auto *dialog = new ConfirmDialog(this, downloadText("download.title"), QString());
    dialog->setObjectName(QStringLiteral("downloadDialog"));
    auto *icon = downloadIconLabel(QStringLiteral("download"), Ink::Primary, 56, dialog->card());
    auto *iconRow = new QWidget(dialog->card());
    auto *iconLayout = new QHBoxLayout(iconRow);
    iconLayout->setContentsMargins(0, 4, 0, 4);
    iconLayout->addWidget(icon, 0, Qt::AlignCenter);
    dialog->addContent(iconRow);
    QLabel *about = downloadWrapped(AppDownloadPageState::fillTitle(downloadText("download.about_to_download"), title), dialog->card());
    about->setObjectName(QStringLiteral("aboutToDownload"));
    about->setAlignment(Qt::AlignCenter);
    dialog->addContent(about);
    QLabel *note = downloadWrapped(downloadText("download.new_window"), dialog->card(), "caption");
    note->setObjectName(QStringLiteral("newWindowNote"));
    note->setAlignment(Qt::AlignCenter);
    dialog->addContent(note);
    dialog->addButton(downloadText("download.cancel"), QDialog::Rejected, ConfirmDialog::ButtonKind::Text)
        ->setObjectName(QStringLiteral("downloadCancelButton"));
    dialog->addButton(downloadText("download.download_now"), QDialog::Accepted, ConfirmDialog::ButtonKind::Filled)
        ->setObjectName(QStringLiteral("downloadNowButton"));
    connect(dialog, &OverlayDialog::closedWith, m_state, [state = m_state, address](int result) {
        if (result == QDialog::Accepted)
            state->openDownUrl(address);
    });
    dialog->open();
    return dialog;
}

QCoro::Task<bool> AppDownloadPage::_showTermsDialog()
{
    auto *dialog = new ConfirmDialog(this, downloadText("ios.terms_dialog.title"), downloadText("ios.terms_dialog.content"));
    dialog->setObjectName(QStringLiteral("termsDialog"));
    dialog->setBoxSize(460);
    dialog->setDismissible(false);
    auto *box = new QFrame(dialog->card());
    box->setObjectName(QStringLiteral("termsWarning"));
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(10);
    row->addWidget(downloadIconLabel(QStringLiteral("warning"), Ink::Warning, 22, box), 0, Qt::AlignTop);
    QLabel *warning = downloadWrapped(downloadText("ios.terms_dialog.warning"), box);
    warning->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    row->addWidget(warning, 1);
    dialog->addContent(box);
    restyle(dialog->card());
    dialog->addButton(downloadText("ios.terms_dialog.cancel"), QDialog::Rejected, ConfirmDialog::ButtonKind::Text)
        ->setObjectName(QStringLiteral("termsCancelButton"));
    dialog->addButton(downloadText("ios.terms_dialog.agree"), QDialog::Accepted, ConfirmDialog::ButtonKind::Filled)
        ->setObjectName(QStringLiteral("termsAgreeButton"));
    const int result = co_await OverlayDialog::run(dialog);
    co_return result == QDialog::Accepted;
}

void AppDownloadPage::showNotice(const QString &key, int milliseconds, AppDownloadPageState::NoticeKind kind)
{
    using NK = AppDownloadPageState::NoticeKind;
    const Snackbar::Kind shown = kind == NK::Success ? Snackbar::Kind::Success
        : kind == NK::Warning                        ? Snackbar::Kind::Warning
                                                     : Snackbar::Kind::Plain;
    Snackbar::show(this, trKey(key), shown, std::chrono::milliseconds(milliseconds));
}

} // namespace quillon
