#include "shell/settings/about_page.h"

#include "core/appearance/translation_controller.h"
#include "core/platform/common_util.h"
#include "shell/settings/settings_page_frame.h"
#include "widgets/kit_icons.h"
#include "widgets/kit_style.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillon {

namespace {

// The application icon, 100 by 100.
QPixmap appIcon(qreal dpr)
{
    QPixmap bundled(AboutPage::kIconAsset);
    if (bundled.isNull())
        return KitIcons::applicationPixmap(100, dpr);
    bundled = bundled.scaled(QSize(100, 100) * dpr, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    bundled.setDevicePixelRatio(dpr);
    return bundled;
}

} // namespace

AboutPage::AboutPage(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("AboutPage"));
    auto *column = SettingsPageFrame::scrollingColumn(this);
    column->setContentsMargins(24, 22, 24, 24);
    QWidget *body = column->parentWidget();

    m_title = SettingsPageFrame::addHeading(column, "title", 18);
    m_title->setObjectName(QStringLiteral("aboutTitle"));

    m_icon = new QLabel(body);
    m_icon->setFixedSize(100, 100);
    column->addWidget(m_icon, 0, Qt::AlignHCenter);
    column->addSpacing(10);
    m_product = new QLabel(QStringLiteral("Quillon"), body);
    KitStyle::setKind(m_product, "headline");
    m_product->setAlignment(Qt::AlignCenter);
    column->addWidget(m_product);
    column->addSpacing(4);
    m_versionLabel = new QLabel(body);
    m_versionLabel->setObjectName(QStringLiteral("aboutVersion"));
    KitStyle::setKind(m_versionLabel, "subtitle");
    m_versionLabel->setAlignment(Qt::AlignCenter);
    column->addWidget(m_versionLabel);
    column->addSpacing(2);
    m_copyright = new QLabel(body);
    KitStyle::setKind(m_copyright, "caption");
    m_copyright->setAlignment(Qt::AlignCenter);
    m_copyright->setWordWrap(true);
    column->addWidget(m_copyright);
    column->addSpacing(20);

    m_sections = {
        {QStringLiteral("settings.about.app_description.title"), QStringLiteral("settings.about.app_description.content")},
        {QStringLiteral("settings.about.features.title"), QStringLiteral("settings.about.features.content")},
        {QStringLiteral("settings.about.privacy_policy.title"), QStringLiteral("settings.about.privacy_policy.content")},
        {QStringLiteral("settings.about.contact_us.title"), QStringLiteral("settings.about.contact_us.content")},
    };
    for (int i = 0; i < m_sections.size(); ++i) {
        Section &section = m_sections[i];
        auto *card = new QFrame(body);
        KitStyle::setKind(card, "card");
        auto *cardColumn = new QVBoxLayout(card);
        cardColumn->setContentsMargins(18, 14, 14, 16);
        cardColumn->setSpacing(6);
        auto *head = new QHBoxLayout;
        section.title = new QLabel(card);
        KitStyle::setKind(section.title, "section");
        section.title->setWordWrap(true);
        head->addWidget(section.title, 1);
        if (i == m_sections.size() - 1) {
            m_copy = new QToolButton(card);
            m_copy->setObjectName(QStringLiteral("copyContactButton"));
            KitStyle::setKind(m_copy, "icon");
            m_copy->setFixedSize(30, 30);
            m_copy->setIconSize(QSize(18, 18));
            m_copy->setCursor(Qt::PointingHandCursor);
            connect(m_copy, &QToolButton::clicked, this,
                    [this] { QApplication::clipboard()->setText(m_sections.last().content->text()); });
            head->addWidget(m_copy, 0, Qt::AlignTop);
        }
        cardColumn->addLayout(head);
        section.content = new QLabel(card);
        section.content->setWordWrap(true);
        section.content->setTextInteractionFlags(Qt::TextSelectableByMouse);
        cardColumn->addWidget(section.content);
        column->addWidget(card);
        column->addSpacing(12);
    }
    column->addStretch(1);
    retranslate();
    refreshIcons();
    _initializeApp();
}

void AboutPage::_initializeApp()
{
    const QString version = CommonUtil::getAppVersion();
    if (!version.isEmpty()) {
        m_version = version;
    }
    retranslate();
}

void AboutPage::retranslate()
{
    m_title->setText(trKey(QStringLiteral("settings.about.title")));
    m_versionLabel->setText(trKey(QStringLiteral("settings.about.version")) + QLatin1Char(' ') + m_version);
    m_copyright->setText(trKey(QStringLiteral("settings.about.copyright")));
    for (Section &section : m_sections) {
        section.title->setText(trKey(section.titleKey));
        section.content->setText(trKey(section.contentKey));
    }
    if (m_copy) {
        m_copy->setToolTip(trKey(QStringLiteral("settings.about.copy_tooltip")));
        m_copy->setAccessibleName(m_copy->toolTip());
    }
}

void AboutPage::refreshIcons()
{
    m_icon->setPixmap(appIcon(devicePixelRatioF()));
    if (m_copy) {
        m_copy->setIcon(KitIcons::icon(QStringLiteral("content_copy"), KitStyle::muted(palette()), 18));
    }
}

void AboutPage::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange && m_title) {
        retranslate();
    } else if (event->type() == QEvent::PaletteChange && m_icon) {
        refreshIcons();
    }
    QWidget::changeEvent(event);
}

} // namespace quillon
