#include "shell/settings/app_settings_page.h"

#include "core/appearance/theme_controller.h"
#include "core/appearance/translation_controller.h"
#include "core/platform/service_locator.h"
#include "core/settings/app_setting.h"
#include "core/settings/secret_store.h"
#include "shell/settings/settings_page_frame.h"
#include "shell/system_tray_event_bus.h"
#include "widgets/drop_down.h"
#include "widgets/kit_icons.h"
#include "widgets/kit_style.h"
#include "widgets/toggle_switch.h"

#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace quillon {

namespace {

const QString kHideOnTray = QStringLiteral("hide_on_tray");
const QString kStartMax = QStringLiteral("start_max_window");

} // namespace

QList<AppSettingsPage::Language> AppSettingsPage::defaultLanguages()
{
    const auto entry = [](const char *code, const char *flag) {
        const QString c = QString::fromLatin1(code);
        return Language{c, QStringLiteral("settings.general.language.locales.") + c, QString::fromUtf8(flag), QString()};
    };
    return {
        entry("en_US", "🇺🇸"),
        entry("zh_CN", "🇨🇳"),
        entry("zh_TW", "🇨🇳"),
        entry("de_DE", "🇩🇪"),
        entry("ja_JP", "🇯🇵"),
        entry("es_ES", "🇪🇸"),
        entry("fr_FR", "🇫🇷"),
        entry("pt_BR", "🇧🇷"),
        entry("it_IT", "🇮🇹"),
        entry("ko_KR", "🇰🇷"),
    };
}

AppSettingsPage::AppSettingsPage(QWidget *parent)
    : QWidget(parent)
    , m_translations(ServiceLocator::find<TranslationController>())
    , m_theme(ServiceLocator::find<ThemeController>())
    , m_languages(defaultLanguages())
{
    setObjectName(QStringLiteral("AppSettingsPage"));
    for (Language &language : m_languages) {
        language.name = trKey(language.nameKey);
    }

    auto *column = SettingsPageFrame::scrollingColumn(this);
    m_body = column->parentWidget();

    m_title = SettingsPageFrame::addHeading(column, "title", 18);
    m_title->setObjectName(QStringLiteral("appSettingsTitle"));
    m_section = SettingsPageFrame::addHeading(column, "section", 8);

    auto *card = new QFrame(m_body);
    card->setObjectName(QStringLiteral("appSettingsCard"));
    KitStyle::setKind(card, "card");
    auto *cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(0, 4, 0, 4);
    cardColumn->setSpacing(0);
    column->addWidget(card);
    // Where the remembered password, the tokens and the API keys are kept, when no keyring
    // answered.
    m_secretsLine = new QLabel(m_body);
    m_secretsLine->setObjectName(QStringLiteral("secretsInFilesLine"));
    KitStyle::setKind(m_secretsLine, "caption");
    m_secretsLine->setWordWrap(true);
    m_secretsLine->setTextFormat(Qt::PlainText);
    m_secretsLine->setContentsMargins(4, 12, 4, 0);
    column->addWidget(m_secretsLine);
    connect(&SecretStore::instance(), &SecretStore::loadFinished, this, [this] { retranslate(); });
    column->addStretch(1);

    m_traySwitch = new ToggleSwitch;
    m_traySwitch->setObjectName(QStringLiteral("hideOnTraySwitch"));
    connect(m_traySwitch, &ToggleSwitch::clicked, this, &AppSettingsPage::onHideOnTrayChanged);
    m_maxSwitch = new ToggleSwitch;
    m_maxSwitch->setObjectName(QStringLiteral("startMaxWindowSwitch"));
    connect(m_maxSwitch, &ToggleSwitch::clicked, this, &AppSettingsPage::onStartMaxWindowChanged);
    m_darkSwitch = new ToggleSwitch;
    m_darkSwitch->setObjectName(QStringLiteral("darkModeSwitch"));
    connect(m_darkSwitch, &ToggleSwitch::clicked, this, [this] { onDarkModeChanged(); });
    m_schemeBox = new DropDown;
    m_schemeBox->setObjectName(QStringLiteral("schemeBox"));
    connect(m_schemeBox, &QComboBox::activated, this,
            [this](int index) { onSchemeChosen(m_schemeBox->itemData(index).toString()); });
    m_languageBox = new DropDown;
    m_languageBox->setObjectName(QStringLiteral("languageBox"));
    connect(m_languageBox, &QComboBox::activated, this,
            [this](int index) { onLanguageChosen(m_languageBox->itemData(index).toString()); });

    addTile(QStringLiteral("move_to_inbox"), QStringLiteral("settings.general.appearance.hideOnTray"),
            QStringLiteral("settings.general.appearance.hideOnTraySubtitle"), m_traySwitch, false);
    addTile(QStringLiteral("fullscreen"), QStringLiteral("settings.general.appearance.startMaxWindow"),
            QStringLiteral("settings.general.appearance.startMaxWindowSubtitle"), m_maxSwitch, false);
    addTile(QStringLiteral("dark_mode"), QStringLiteral("settings.general.appearance.darkModetitle"),
            QStringLiteral("settings.general.appearance.darkModesubtitle"), m_darkSwitch, false);
    addTile(QStringLiteral("palette"), QStringLiteral("settings.general.appearance.theme"),
            QStringLiteral("settings.general.appearance.theme_subtitle"), m_schemeBox, true);
    addTile(QStringLiteral("public"), QStringLiteral("settings.general.language.title"),
            QStringLiteral("settings.general.language.subtitle"), m_languageBox, true);
    for (int i = 0; i < m_tiles.size(); ++i) {
        if (i > 0) {
            auto *line = new QFrame(card);
            KitStyle::setKind(line, "divider");
            cardColumn->addWidget(line);
        }
        m_tiles[i].row->setParent(card);
        cardColumn->addWidget(m_tiles[i].row);
    }
    fillSchemes();
    fillLanguages();
    retranslate();
    arrange();
    _initSettings();
}

void AppSettingsPage::addTile(const QString &icon, const QString &titleKey, const QString &subtitleKey, QWidget *control,
                              bool dropDown)
{
    Tile tile;
    tile.icon = icon;
    tile.titleKey = titleKey;
    tile.subtitleKey = subtitleKey;
    tile.control = control;
    tile.dropDown = dropDown;
    tile.row = new QWidget;
    tile.grid = new QGridLayout(tile.row);
    tile.grid->setHorizontalSpacing(14);
    tile.grid->setVerticalSpacing(0);
    tile.iconLabel = new QLabel(tile.row);
    tile.iconLabel->setFixedSize(22, 22);
    tile.texts = new QWidget(tile.row);
    auto *texts = new QVBoxLayout(tile.texts);
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    tile.title = new QLabel(tile.texts);
    tile.title->setWordWrap(true);
    texts->addWidget(tile.title);
    tile.subtitle = new QLabel(tile.texts);
    tile.subtitle->setWordWrap(true);
    texts->addWidget(tile.subtitle);
    KitStyle::setKind(tile.subtitle, "caption");
    tile.gap = new QWidget(tile.row);
    tile.gap->setFixedHeight(6);
    control->setParent(tile.row);
    m_tiles.append(tile);
}

void AppSettingsPage::arrange()
{
    const int margin = m_compact ? 12 : 24;
    m_body->layout()->setContentsMargins(margin, m_compact ? 14 : 22, margin, margin);
    QFont titleFont = font();
    titleFont.setPixelSize(m_compact ? 13 : 14);
    titleFont.setWeight(QFont::Medium);
    for (Tile &tile : m_tiles) {
        QGridLayout *grid = tile.grid;
        for (QWidget *w : {static_cast<QWidget *>(tile.iconLabel), tile.texts, tile.control, tile.gap}) {
            grid->removeWidget(w);
        }
        grid->setContentsMargins(m_compact ? 14 : 18, m_compact ? 10 : 14, m_compact ? 14 : 18, m_compact ? 10 : 14);
        tile.title->setFont(titleFont);
        tile.subtitle->setStyleSheet(m_compact ? QStringLiteral("font-size:11px;") : QString());
        tile.iconLabel->setVisible(!m_compact);
        if (!m_compact) {
            grid->addWidget(tile.iconLabel, 0, 0, Qt::AlignVCenter);
        }
        grid->addWidget(tile.texts, 0, 1, Qt::AlignVCenter);
        grid->setColumnStretch(1, 1);
        if (tile.dropDown && m_compact) {
            grid->addWidget(tile.gap, 1, 1);
            grid->addWidget(tile.control, 2, 1);
            tile.gap->show();
            tile.control->setMinimumWidth(0);
            tile.control->setMaximumWidth(QWIDGETSIZE_MAX);
        } else {
            tile.gap->hide();
            if (tile.dropDown) {
                tile.control->setMinimumWidth(200);
                tile.control->setMaximumWidth(240);
            }
            grid->addWidget(tile.control, 0, 2, Qt::AlignRight | Qt::AlignVCenter);
        }
    }
    m_arranged = true;
    refreshIcons();
}

void AppSettingsPage::resizeEvent(QResizeEvent *event)
{
    const bool compact = event->size().width() < kCompactBelow;
    if (compact != m_compact || !m_arranged) {
        m_compact = compact;
        arrange();
    }
    QWidget::resizeEvent(event);
}

void AppSettingsPage::_initSettings()
{
    m_startMaxWindow = AppSetting::getUserBoolConfig(kStartMax, false);
    m_hideOnTray = AppSetting::getUserBoolConfig(kHideOnTray, true);
    render();
}

void AppSettingsPage::render()
{
    m_traySwitch->setChecked(m_hideOnTray);
    m_maxSwitch->setChecked(m_startMaxWindow);
    m_darkSwitch->setChecked(m_theme && m_theme->isDarkMode());
    m_darkSwitch->setEnabled(m_theme != nullptr);
    m_schemeBox->setEnabled(m_theme != nullptr);
    if (m_theme) {
        m_schemeBox->setCurrentIndex(m_schemeBox->findData(m_theme->currentScheme().name));
    }
    const QString code = m_translations ? m_translations->currentCode() : QString();
    // A code that is none of the ten shows no selection.
    m_languageBox->setCurrentIndex(m_languageBox->findData(code));
}

void AppSettingsPage::onHideOnTrayChanged(bool value)
{
    AppSetting::setUserBoolConfig(kHideOnTray, value);
    _initSettings();
    SystemTrayEventBus::instance().post(SystemTrayEventBus::kReloadTray);
}

void AppSettingsPage::onStartMaxWindowChanged(bool value)
{
    AppSetting::setUserBoolConfig(kStartMax, value);
    _initSettings();
}

void AppSettingsPage::onDarkModeChanged()
{
    if (m_theme) {
        m_theme->toggleTheme();
    }
    render();
}

void AppSettingsPage::onSchemeChosen(const QString &name)
{
    if (name.isEmpty() || !m_theme) {
        return;
    }
    for (const ColorScheme &scheme : ThemeGenerator::offeredSchemes()) {
        if (scheme.name == name) {
            m_theme->setScheme(scheme);
            break;
        }
    }
    render();
}

void AppSettingsPage::onLanguageChosen(const QString &code)
{
    if (code.isEmpty() || !m_translations) {
        return;
    }
    m_translations->changeLocale(code);
    _updateLanguageDisplayItems();
}

void AppSettingsPage::_updateLanguageDisplayItems()
{
    for (Language &language : m_languages) {
        language.name = trKey(language.nameKey);
    }
    fillLanguages();
    retranslate();
}

void AppSettingsPage::fillSchemes()
{
    m_schemeBox->clear();
    for (const ColorScheme &scheme : ThemeGenerator::offeredSchemes()) {
        m_schemeBox->addItem(scheme.name, scheme.name);
    }
}

void AppSettingsPage::fillLanguages()
{
    m_languageBox->clear();
    for (const Language &language : m_languages) {
        m_languageBox->addItem(language.flag + QLatin1Char(' ') + language.name, language.code);
    }
    render();
}

void AppSettingsPage::retranslate()
{
    m_title->setText(trKey(QStringLiteral("settings.general.title")));
    m_section->setText(trKey(QStringLiteral("settings.general.appearance.title")));
    m_secretsLine->setText(trKey(SecretStore::kSecretsInFilesLine));
    m_secretsLine->setVisible(SecretStore::instance().mode() == SecretStore::Mode::Files);
    for (Tile &tile : m_tiles) {
        tile.title->setText(trKey(tile.titleKey));
        tile.subtitle->setText(trKey(tile.subtitleKey));
        tile.control->setAccessibleName(tile.title->text());
    }
}

void AppSettingsPage::refreshIcons()
{
    const QColor color = KitStyle::primary(palette());
    const qreal dpr = devicePixelRatioF();
    for (Tile &tile : m_tiles) {
        tile.iconLabel->setPixmap(KitIcons::pixmap(tile.icon, color, 22, dpr));
    }
}

void AppSettingsPage::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    } else if (event->type() == QEvent::PaletteChange && !m_tiles.isEmpty()) {
        refreshIcons();
        render();
    }
    QWidget::changeEvent(event);
}

} // namespace quillon
