// The rule editor's app rules and TUN rules tabs and their dialogs.
#include "nettools/rules/rule_editor_page.h"

#include "core/appearance/translation_controller.h"
#include "core/settings/app_setting.h"
#include "nettools/rules/advanced_rules_page.h"
#include "nettools/rules/app_file_chooser.h"
#include "widgets/confirm_dialog.h"
#include "widgets/drop_down.h"
#include "widgets/elided_label.h"
#include "widgets/kit_icons.h"
#include "widgets/kit_style.h"
#include "widgets/overlay_dialog.h"
#include "widgets/snackbar.h"
#include "widgets/translated_text.h"

#include <QButtonGroup>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>

namespace quillon {

namespace {

const QColor kBlue(0x1e, 0x88, 0xe5);
const QColor kTabGreen(0x43, 0xa0, 0x47);

QString fix(const char *last)
{
    return trKey(RuleEditorPageState::kFixKeyPrefix + QLatin1String(last));
}

// A key whose text a widget shows in whichever language is chosen.
struct TextKey {
    QString key;
};

TextKey tabFixKey(const char *last)
{
    return {RuleEditorPageState::kFixKeyPrefix + QLatin1String(last)};
}

QLabel *tabIconLabel(const QString &name, const QColor &colour, int size, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setFixedSize(size, size);
    label->setPixmap(KitIcons::pixmap(name, colour, size, parent->devicePixelRatioF()));
    return label;
}

QToolButton *iconButton(const QString &icon, const QString &tooltip, const QColor &colour, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    KitStyle::setKind(button, "icon");
    button->setIcon(KitIcons::icon(icon, colour));
    button->setIconSize(QSize(20, 20));
    button->setFixedSize(32, 32);
    button->setToolTip(tooltip);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QFrame *cardFrame(QWidget *parent)
{
    auto *frame = new QFrame(parent);
    KitStyle::setKind(frame, "card");
    return frame;
}

QLabel *section(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    KitStyle::setKind(label, "section");
    return label;
}

QLabel *caption(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    KitStyle::setKind(label, "caption");
    return label;
}

QLabel *strong(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    KitStyle::setKind(label, "strong");
    return label;
}

QLabel *section(const TextKey &text, QWidget *parent)
{
    QLabel *label = section(QString(), parent);
    TranslatedText::setText(label, text.key);
    return label;
}

QLabel *caption(const TextKey &text, QWidget *parent)
{
    QLabel *label = caption(QString(), parent);
    TranslatedText::setText(label, text.key);
    return label;
}

QLabel *strong(const TextKey &text, QWidget *parent)
{
    QLabel *label = strong(QString(), parent);
    TranslatedText::setText(label, text.key);
    return label;
}

QToolButton *iconButton(const QString &icon, const TextKey &tooltip, const QColor &colour, QWidget *parent)
{
    QToolButton *button = iconButton(icon, QString(), colour, parent);
    TranslatedText::setToolTip(button, tooltip.key);
    return button;
}

void clearRows(QVBoxLayout *rows)
{
    // Rows may be rebuilt from one of their own clicks: they go once that event is over.
    while (QLayoutItem *item = rows->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

// A chooser of the three outbounds under their labels; "block" in the warning colour.
DropDown *outboundDropDown(QWidget *parent)
{
    auto *chooser = new DropDown(parent);
    chooser->setStyleSheet(QStringLiteral("QComboBox{min-height:38px;}")); // as tall as the line fields
    const QColor warning = KitStyle::warning(parent->palette());
    for (const QString &action : PortRules::actions()) {
        const QString label = trKey(RuleEditorPageState::outboundLabelKey(action));
        if (action == QLatin1String("block")) {
            chooser->addItem(KitIcons::icon(QStringLiteral("block"), warning, 16), label, action);
            chooser->setItemData(chooser->count() - 1, warning, Qt::ForegroundRole);
        } else {
            chooser->addItem(label, action);
        }
        TranslatedText::setItemText(chooser, chooser->count() - 1, RuleEditorPageState::outboundLabelKey(action));
    }
    return chooser;
}

// Shows the entry of the value; a value that is none of the entries (the remote
// configuration can store any text) shows no entry rather than a wrong one.
void showOn(QComboBox *chooser, const QString &value)
{
    const int index = chooser->findData(value);
    if (chooser->currentIndex() != index)
        chooser->setCurrentIndex(index);
}

QCoro::Task<void> browseInto(QPointer<QWidget> parent, QPointer<QLineEdit> field)
{
    try {
        const std::optional<QString> path = co_await AppFileChooser::choose(parent);
        if (path && field)
            field->setText(RuleEditorPageState::appNameFromPath(*path));
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("浏览文件失败: ") + QString::fromUtf8(e.what());
    }
}

// A box with its own title, content and action row, in the kit dialog's spacing.
struct DialogFrame {
    OverlayDialog *dialog;
    QVBoxLayout *body;
    QHBoxLayout *actions;
};

DialogFrame dialogFrame(QWidget *anchor, const QString &objectName, const QString &title, const QString &icon,
                        int width)
{
    auto *dialog = new OverlayDialog(anchor);
    dialog->setObjectName(objectName);
    dialog->setBoxSize(width);
    auto *column = new QVBoxLayout(dialog->card());
    column->setContentsMargins(24, 22, 24, 18);
    column->setSpacing(14);
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    if (!icon.isEmpty())
        titleRow->addWidget(tabIconLabel(icon, KitStyle::primary(anchor->palette()), 24, dialog->card()));
    auto *titleLabel = new QLabel(title, dialog->card());
    titleLabel->setObjectName(QStringLiteral("dialogTitle"));
    KitStyle::setKind(titleLabel, "title");
    titleRow->addWidget(titleLabel, 1);
    column->addLayout(titleRow);
    auto *body = new QVBoxLayout;
    body->setSpacing(10);
    column->addLayout(body, 1);
    auto *actions = new QHBoxLayout;
    actions->setSpacing(8);
    column->addSpacing(4);
    column->addLayout(actions);
    return {dialog, body, actions};
}

QPushButton *dialogButton(const QString &text, const char *kind, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setCursor(Qt::PointingHandCursor);
    KitStyle::setKind(button, kind);
    return button;
}

QPushButton *dialogButton(const TextKey &text, const char *kind, QWidget *parent)
{
    QPushButton *button = dialogButton(QString(), kind, parent);
    TranslatedText::setText(button, text.key);
    return button;
}

} // namespace

QString RuleEditorPage::tunRulesHeading()
{
    return fix("tun_rules_title") + QStringLiteral(" - ") + fix("tun_rules_description");
}

// ---- app rules tab ----

QWidget *RuleEditorPage::buildAppTab()
{
    auto *view = new QWidget(m_views);
    view->setObjectName(QStringLiteral("appRulesTab"));
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(0, 8, 0, 0);
    column->addWidget(newBanner(view));

    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    auto *selector = cardFrame(view);
    selector->setObjectName(QStringLiteral("appTypeSelector"));
    selector->setFixedWidth(200);
    auto *selectorColumn = new QVBoxLayout(selector);
    selectorColumn->setContentsMargins(10, 12, 10, 12);
    selectorColumn->setSpacing(4);
    selectorColumn->addWidget(section(tabFixKey("app_type"), selector));
    m_appTypes = new QButtonGroup(this);
    m_appTypes->setExclusive(true);
    for (int type = 0; type < 3; ++type) {
        auto *button = new QPushButton(selector);
        TranslatedText::setText(button, AppRuleManager::appTypeNameKey(type));
        button->setObjectName(QStringLiteral("appTypeRow%1").arg(type));
        button->setCheckable(true);
        button->setFixedHeight(36);
        button->setCursor(Qt::PointingHandCursor);
        button->setIcon(KitIcons::icon(type == 2 ? QStringLiteral("block") : QStringLiteral("apps"),
                                 KitStyle::muted(palette()), 18));
        m_appTypes->addButton(button, type);
        selectorColumn->addWidget(button);
    }
    selectorColumn->addStretch(1);
    connect(m_appTypes, &QButtonGroup::idClicked, m_state, &RuleEditorPageState::selectAppList);

    m_appCard = cardFrame(view);
    m_appCard->setObjectName(QStringLiteral("appListCard"));
    auto *cardColumn = new QVBoxLayout(m_appCard);
    cardColumn->setContentsMargins(12, 8, 8, 12);
    auto *header = new QHBoxLayout;
    m_appTitle = section(QString(), m_appCard);
    m_appTitle->setObjectName(QStringLiteral("appListTitle"));
    header->addWidget(m_appTitle, 1);
    const QColor primary = KitStyle::primary(palette());
    auto *add = iconButton(QStringLiteral("add"), tabFixKey("add_app"), primary, m_appCard);
    add->setObjectName(QStringLiteral("addAppButton"));
    auto *restore = iconButton(QStringLiteral("restore"), tabFixKey("restore_default"), primary, m_appCard);
    restore->setObjectName(QStringLiteral("restoreAppsButton"));
    connect(add, &QToolButton::clicked, this, [this] { _showAddAppDialog(); });
    connect(restore, &QToolButton::clicked, this, [this] { _showRestoreDefaultDialog(m_state->appListIndex()); });
    header->addWidget(add);
    header->addWidget(restore);
    cardColumn->addLayout(header);

    auto *scroll = new QScrollArea(m_appCard);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *rowsHost = new QWidget(scroll);
    m_appRows = new QVBoxLayout(rowsHost);
    m_appRows->setContentsMargins(0, 0, 4, 0);
    m_appRows->setSpacing(0);
    scroll->setWidget(rowsHost);
    cardColumn->addWidget(scroll, 1);
    auto *tip = caption(tabFixKey("app_name_format_tip"), m_appCard);
    tip->setObjectName(QStringLiteral("appNameFormatTip"));
    cardColumn->addWidget(tip);

    row->addWidget(selector);
    row->addWidget(m_appCard, 1);
    column->addLayout(row, 1);
    return view;
}

void RuleEditorPage::refreshAppTab()
{
    const int index = m_state->appListIndex();
    if (QAbstractButton *button = m_appTypes->button(index); button && !button->isChecked())
        button->setChecked(true);
    QColor soft = KitStyle::primary(palette());
    soft.setAlpha(36);
    const QString rowSheet = QStringLiteral("QPushButton{text-align:left;padding:0 10px;border:none;border-radius:8px;"
                                            "background:transparent;color:%1;}"
                                            "QPushButton:hover{background:%2;}"
                                            "QPushButton:checked{background:%2;color:%3;font-weight:600;}")
                                 .arg(palette().color(QPalette::WindowText).name(), soft.name(QColor::HexArgb),
                                      KitStyle::primary(palette()).name());
    for (QAbstractButton *button : m_appTypes->buttons()) {
        if (button->styleSheet() != rowSheet)
            button->setStyleSheet(rowSheet);
    }
    // One text of the language with the list's name in it: word order and spacing are its own.
    m_appTitle->setText(trKey(RuleEditorPageState::kFixKeyPrefix + QLatin1String("app_list"),
            {{QStringLiteral("type"), AppRuleManager::getAppTypeName(index)}}));

    const QStringList apps = m_state->currentApps();
    // Narrow, the rows leave out their icon so that the names keep their room.
    const bool narrow = m_views->width() < kWideMinWidth;
    if (apps == m_shownApps && index == m_shownAppList && narrow == m_appRowsNarrow && m_appRows->count() > 0)
        return;
    m_shownApps = apps;
    m_shownAppList = index;
    m_appRowsNarrow = narrow;
    clearRows(m_appRows);
    QWidget *host = m_appRows->parentWidget();
    if (apps.isEmpty()) {
        auto *empty = caption(tabFixKey("no_apps"), host);
        empty->setObjectName(QStringLiteral("noAppsLabel"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setMinimumHeight(80);
        m_appRows->addWidget(empty);
        m_appRows->addStretch(1);
        return;
    }
    const QColor muted = KitStyle::muted(palette());
    const QColor danger = KitStyle::error(palette());
    for (int position = 0; position < apps.size(); ++position) {
        auto *row = new QFrame(host);
        row->setObjectName(QStringLiteral("appRow"));
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(4, 2, 0, 2);
        line->setSpacing(narrow ? 6 : 10);
        if (!narrow)
            line->addWidget(tabIconLabel(QStringLiteral("apps"), muted, 20, row));
        auto *name = new ElidedLabel(row);
        name->setObjectName(QStringLiteral("appName"));
        name->setText(apps.at(position));
        name->setToolTip(apps.at(position));
        line->addWidget(name, 1);
        auto *remove = iconButton(QStringLiteral("delete"), tabFixKey("delete_app"), danger, row);
        remove->setObjectName(QStringLiteral("deleteAppButton"));
        connect(remove, &QToolButton::clicked, this, [this, position] { m_state->removeApp(position); });
        line->addWidget(remove);
        m_appRows->addWidget(row);
    }
    m_appRows->addStretch(1);
}

OverlayDialog *RuleEditorPage::_showAddAppDialog()
{
    const DialogFrame frame = dialogFrame(this, QStringLiteral("AddAppDialog"), fix("add_app_title"), QString(), 460);
    QWidget *card = frame.dialog->card();
    auto *fieldRow = new QHBoxLayout;
    auto *field = new QLineEdit(card);
    field->setObjectName(QStringLiteral("addAppField"));
    TranslatedText::setPlaceholder(field, RuleEditorPageState::kFixKeyPrefix + QStringLiteral("add_app_hint"));
    auto *browse = iconButton(QStringLiteral("folder"), tabFixKey("browse"), KitStyle::primary(palette()), card);
    browse->setObjectName(QStringLiteral("browseAppButton"));
    fieldRow->addWidget(field, 1);
    fieldRow->addWidget(browse);
    frame.body->addLayout(fieldRow);

    auto *help = iconButton(QStringLiteral("help"), tabFixKey("help_title"), KitStyle::primary(palette()), card);
    help->setObjectName(QStringLiteral("appNameHelpButton"));
    auto *cancel = dialogButton(tabFixKey("cancel"), "text", card);
    auto *add = dialogButton(tabFixKey("add"), "filled", card);
    add->setObjectName(QStringLiteral("addAppConfirm"));
    frame.actions->addWidget(help);
    frame.actions->addStretch(1);
    frame.actions->addWidget(cancel);
    frame.actions->addWidget(add);

    OverlayDialog *dialog = frame.dialog;
    QPointer<RuleEditorPageState> state(m_state);
    QPointer<QWidget> anchor(this);
    // The add button closes the dialog only once the name is in the list.
    dialog->setAcceptCheck([state, field, anchor] {
        if (!state)
            return true;
        const std::optional<QString> refusal = state->addApp(field->text());
        if (refusal && anchor)
            Snackbar::show(anchor, *refusal, Snackbar::Kind::Warning);
        return !refusal.has_value();
    });
    connect(add, &QPushButton::clicked, dialog, &OverlayDialog::tryAccept);
    dialog->setAcceptButton(add);
    connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->done(QDialog::Rejected); });
    connect(browse, &QToolButton::clicked, this, [this, field] { _browseForApp(field); });
    connect(help, &QToolButton::clicked, this, [this] { _showAppNameHelp(); });
    dialog->open();
    field->setFocus();
    return dialog;
}

QCoro::Task<void> RuleEditorPage::_browseForApp(QLineEdit *field)
{
    // Runs on without the page: the chooser may outlive it.
    return browseInto(QPointer<QWidget>(this), QPointer<QLineEdit>(field));
}

OverlayDialog *RuleEditorPage::_showAppNameHelp()
{
    const DialogFrame frame =
        dialogFrame(this, QStringLiteral("AppNameHelpDialog"), fix("help_title"), QStringLiteral("help"), 520);
    OverlayDialog *dialog = frame.dialog;
    dialog->setBoxSize(520, 600);
    QWidget *card = dialog->card();
    auto *scroll = new QScrollArea(card);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *body = new QWidget(scroll);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 8, 0);
    column->setSpacing(8);

    const QColor primary = KitStyle::primary(palette());
    QColor tint = primary;
    tint.setAlpha(40);
    // _buildMacOSHelp: three methods of three numbered steps each.
    for (int method = 1; method <= 3; ++method) {
        const QString methodKey = QStringLiteral("help_macos_method%1").arg(method);
        auto *heading = strong(trKey(RuleEditorPageState::kFixKeyPrefix + methodKey), body);
        if (method > 1)
            column->addSpacing(6);
        column->addWidget(heading);
        for (int step = 1; step <= 3; ++step) {
            // _buildHelpStep: the number in a small tinted circle before the step's text.
            auto *line = new QHBoxLayout;
            line->setSpacing(10);
            auto *number = new QLabel(QString::number(step), body);
            number->setObjectName(QStringLiteral("helpStepNumber"));
            number->setFixedSize(22, 22);
            number->setAlignment(Qt::AlignCenter);
            number->setStyleSheet(QStringLiteral("QLabel#helpStepNumber{background:%1;color:%2;border-radius:11px;"
                                                 "font-size:12px;font-weight:600;}")
                                      .arg(tint.name(QColor::HexArgb), primary.name()));
            auto *text = new QLabel(
                trKey(RuleEditorPageState::kFixKeyPrefix + methodKey + QStringLiteral("_step%1").arg(step)), body);
            text->setWordWrap(true);
            line->addWidget(number, 0, Qt::AlignTop);
            line->addWidget(text, 1);
            column->addLayout(line);
        }
    }

    // _buildTipsBox: light blue, a bulb and the tips.
    auto *tips = new QFrame(body);
    tips->setObjectName(QStringLiteral("helpTipsBox"));
    QColor blue = kBlue;
    blue.setAlpha(30);
    tips->setStyleSheet(QStringLiteral("QFrame#helpTipsBox{background:%1;border:1px solid %2;border-radius:8px;}")
                            .arg(blue.name(QColor::HexArgb), kBlue.name()));
    auto *tipsColumn = new QVBoxLayout(tips);
    tipsColumn->setSpacing(6);
    auto *tipsHeader = new QHBoxLayout;
    tipsHeader->addWidget(tabIconLabel(QStringLiteral("lightbulb"), kBlue, 20, tips));
    tipsHeader->addWidget(strong(tabFixKey("help_tips"), tips), 1);
    tipsColumn->addLayout(tipsHeader);
    for (const char *tip : {"help_macos_tip1", "help_macos_tip2", "help_macos_tip3"}) {
        auto *line = new QLabel(QStringLiteral("• ") + fix(tip), tips);
        line->setWordWrap(true);
        line->setStyleSheet(QStringLiteral("background:transparent;border:none;"));
        tipsColumn->addWidget(line);
    }
    column->addSpacing(6);
    column->addWidget(tips);
    column->addStretch(1);
    scroll->setWidget(body);
    frame.body->addWidget(scroll, 1);

    auto *gotIt = dialogButton(tabFixKey("help_got_it"), "filled", card);
    gotIt->setObjectName(QStringLiteral("helpGotIt"));
    frame.actions->addStretch(1);
    frame.actions->addWidget(gotIt);
    connect(gotIt, &QPushButton::clicked, dialog, [dialog] { dialog->done(QDialog::Accepted); });
    dialog->setAcceptButton(gotIt);
    dialog->open();
    return dialog;
}

OverlayDialog *RuleEditorPage::_showRestoreDefaultDialog(int type)
{
    static const char *const titles[] = {"restore_proxy_title", "restore_direct_title", "restore_reject_title"};
    static const char *const texts[] = {"restore_proxy_confirm", "restore_direct_confirm", "restore_reject_confirm"};
    if (type < 0 || type > 2)
        return nullptr;
    auto *dialog = new ConfirmDialog(this, fix(titles[type]), fix(texts[type]));
    dialog->setObjectName(QStringLiteral("RestoreAppsDialog"));
    dialog->addButton(fix("cancel"), QDialog::Rejected, ConfirmDialog::ButtonKind::Text);
    dialog->addButton(fix("restore"), QDialog::Accepted, ConfirmDialog::ButtonKind::Filled)
        ->setObjectName(QStringLiteral("restoreAppsConfirm"));
    QPointer<RuleEditorPageState> state(m_state);
    // The list is restored and stored before the dialog closes.
    dialog->setAcceptCheck([state, type] {
        if (state)
            state->restoreDefaultApps(type);
        return true;
    });
    QPointer<RuleEditorPage> page(this);
    connect(dialog, &OverlayDialog::closedWith, this, [page](int result) {
        if (result != QDialog::Accepted || !page)
            return;
        // "Restored" only once the file holds the list.
        [](QPointer<RuleEditorPage> page) -> QCoro::Task<> {
            const bool written = co_await AppSetting::saved();
            if (!page)
                co_return;
            if (written)
                Snackbar::show(page, fix("restore_success"), Snackbar::Kind::Success, std::chrono::seconds(1));
            else
                Snackbar::show(page, trKey(QStringLiteral("network_acceleration.rule_editor_page.save_failed")),
                               Snackbar::Kind::Failure, std::chrono::seconds(2));
        }(page);
    });
    dialog->open();
    return dialog;
}

// ---- TUN rules tab ----

QWidget *RuleEditorPage::buildTunTab()
{
    auto *view = new QWidget(m_views);
    view->setObjectName(QStringLiteral("tunRulesTab"));
    auto *outer = new QVBoxLayout(view);
    outer->setContentsMargins(0, 8, 0, 0);
    outer->addWidget(newBanner(view));

    auto *scroll = new QScrollArea(view);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget(scroll);
    m_tunColumn = new QVBoxLayout(content);
    m_tunColumn->setContentsMargins(16, 0, 16, 8);
    m_tunColumn->setSpacing(12);

    auto *heading = new QHBoxLayout;
    heading->setSpacing(12);
    auto *title = new QLabel(tunRulesHeading(), content);
    title->setObjectName(QStringLiteral("tunRulesHeading"));
    title->setWordWrap(true);
    KitStyle::setKind(title, "strong");
    auto *advanced = new QPushButton(content);
    TranslatedText::setText(advanced, QStringLiteral("network_acceleration_fix.advanced_rules_page.title"));
    advanced->setObjectName(QStringLiteral("openAdvancedRules"));
    advanced->setIcon(KitIcons::icon(QStringLiteral("route"), KitStyle::primary(palette()), 18));
    advanced->setCursor(Qt::PointingHandCursor);
    KitStyle::setKind(advanced, "outlined");
    connect(advanced, &QPushButton::clicked, this, [this] { _openAdvancedRules(); });
    heading->addWidget(title, 1);
    heading->addWidget(advanced, 0, Qt::AlignVCenter);
    m_tunColumn->addLayout(heading);

    m_tunColumn->addWidget(buildPortRulesCard(content));
    for (const OutboundSpec &spec : RuleEditorPageState::outboundCards())
        m_tunColumn->addWidget(buildOutboundCard(spec, content));
    m_tunColumn->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);
    return view;
}

QWidget *RuleEditorPage::buildPortRulesCard(QWidget *parent)
{
    auto *card = cardFrame(parent);
    card->setObjectName(QStringLiteral("portRulesCard"));
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(16, 14, 16, 16);
    column->setSpacing(10);
    column->addWidget(section(tabFixKey("port_traffic_rules"), card));

    m_portRow = new QBoxLayout(QBoxLayout::LeftToRight);
    m_portRow->setSpacing(16);
    m_portList = new QFrame(card);
    m_portList->setObjectName(QStringLiteral("portRuleList"));
    m_portList->setFixedHeight(182);
    auto *listLayout = new QVBoxLayout(m_portList);
    listLayout->setContentsMargins(1, 1, 1, 1);
    auto *scroll = new QScrollArea(m_portList);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *rowsHost = new QWidget(scroll);
    m_portRows = new QVBoxLayout(rowsHost);
    m_portRows->setContentsMargins(10, 4, 6, 4);
    m_portRows->setSpacing(0);
    scroll->setWidget(rowsHost);
    listLayout->addWidget(scroll);

    // _buildPortRuleGenerator
    m_portGenerator = new QWidget(card);
    m_portGenerator->setObjectName(QStringLiteral("portRuleGenerator"));
    auto *generator = new QVBoxLayout(m_portGenerator);
    generator->setContentsMargins(0, 0, 0, 0);
    generator->setSpacing(6);
    generator->addWidget(strong(tabFixKey("add_rule"), m_portGenerator));
    auto *chooserRow = new QHBoxLayout;
    chooserRow->setSpacing(8);
    auto *protocolColumn = new QVBoxLayout;
    protocolColumn->setSpacing(4);
    protocolColumn->addWidget(caption(QStringLiteral("Protocol"), m_portGenerator));
    m_protocol = new DropDown(m_portGenerator);
    m_protocol->setObjectName(QStringLiteral("portProtocol"));
    m_protocol->setStyleSheet(QStringLiteral("QComboBox{min-height:38px;}"));
    for (const QString &protocol : PortRules::protocols())
        m_protocol->addItem(protocol, protocol);
    protocolColumn->addWidget(m_protocol);
    auto *portColumn = new QVBoxLayout;
    portColumn->setSpacing(4);
    portColumn->addWidget(caption(QStringLiteral("Port"), m_portGenerator));
    m_port = new QLineEdit(m_portGenerator);
    m_port->setObjectName(QStringLiteral("portField"));
    m_port->setPlaceholderText(QStringLiteral("1-65535"));
    m_port->setInputMethodHints(Qt::ImhDigitsOnly);
    portColumn->addWidget(m_port);
    chooserRow->addLayout(protocolColumn, 1);
    chooserRow->addLayout(portColumn, 1);
    generator->addLayout(chooserRow);
    generator->addWidget(caption(tabFixKey("outbound_rule"), m_portGenerator));
    m_portOutbound = outboundDropDown(m_portGenerator);
    m_portOutbound->setObjectName(QStringLiteral("portOutbound"));
    generator->addWidget(m_portOutbound);
    auto *add = dialogButton(tabFixKey("add_rule"), "filled", m_portGenerator);
    add->setObjectName(QStringLiteral("addPortRule"));
    generator->addSpacing(4);
    generator->addWidget(add);

    connect(m_protocol, &QComboBox::activated, this,
            [this](int index) { m_state->setProtocolChoice(m_protocol->itemData(index).toString()); });
    connect(m_portOutbound, &QComboBox::activated, this,
            [this](int index) { m_state->setOutboundChoice(m_portOutbound->itemData(index).toString()); });
    connect(m_port, &QLineEdit::textEdited, m_state, &RuleEditorPageState::setPortText);
    connect(m_port, &QLineEdit::returnPressed, m_state, &RuleEditorPageState::addPortRule);
    connect(add, &QPushButton::clicked, m_state, &RuleEditorPageState::addPortRule);

    m_portRow->addWidget(m_portList, 1);
    m_portRow->addWidget(m_portGenerator);
    m_portGenerator->setFixedWidth(256);
    column->addLayout(m_portRow);
    return card;
}

QWidget *RuleEditorPage::buildOutboundCard(const OutboundSpec &spec, QWidget *parent)
{
    // _buildTunConfigCard
    auto *card = cardFrame(parent);
    card->setObjectName(spec.key + QStringLiteral("Card"));
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(14);
    const QString icon = spec.key == QLatin1String("tun_tcpleft") ? QStringLiteral("sync_alt")
                         : spec.key == QLatin1String("tun_final") ? QStringLiteral("flag")
                                                                  : QStringLiteral("arrow_right_alt");
    row->addWidget(tabIconLabel(icon, KitStyle::primary(palette()), 24, card), 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(strong(TextKey{spec.titleKey}, card));
    texts->addWidget(caption(TextKey{spec.descriptionKey}, card));
    row->addLayout(texts, 1);
    auto *chooserColumn = new QVBoxLayout;
    chooserColumn->setSpacing(4);
    chooserColumn->addWidget(caption(tabFixKey("outbound_rule"), card));
    DropDown *chooser = outboundDropDown(card);
    chooser->setObjectName(spec.key + QStringLiteral("Chooser"));
    chooser->setFixedWidth(180);
    showOn(chooser, RuleEditorPageState::outboundValue(spec));
    chooserColumn->addWidget(chooser);
    row->addLayout(chooserColumn);
    const QString key = spec.key;
    connect(chooser, &QComboBox::activated, this,
            [this, chooser, key](int index) { m_state->chooseOutbound(key, chooser->itemData(index).toString()); });
    m_outbounds.append({spec.key, chooser});
    return card;
}

QComboBox *RuleEditorPage::outboundChooser(const QString &key) const
{
    for (const auto &[cardKey, chooser] : m_outbounds) {
        if (cardKey == key)
            return chooser;
    }
    return nullptr;
}

bool RuleEditorPage::portRulesSideBySide() const
{
    return m_portRow->direction() == QBoxLayout::LeftToRight;
}

void RuleEditorPage::refreshTunTab()
{
    showOn(m_protocol, m_state->protocolChoice());
    showOn(m_portOutbound, m_state->outboundChoice());
    if (m_port->text() != m_state->portText())
        m_port->setText(m_state->portText());
    for (const OutboundSpec &spec : RuleEditorPageState::outboundCards()) {
        if (QComboBox *chooser = outboundChooser(spec.key))
            showOn(chooser, RuleEditorPageState::outboundValue(spec));
    }
    const QString listSheet = QStringLiteral("QFrame#portRuleList{border:1px solid %1;border-radius:8px;}")
                                  .arg(palette().color(QPalette::Mid).name());
    if (m_portList->styleSheet() != listSheet)
        m_portList->setStyleSheet(listSheet);

    // _buildPortRulesList
    const QList<PortRule> &rules = m_state->portRules();
    if (m_portRulesShown && rules == m_shownPortRules)
        return;
    m_portRulesShown = true;
    m_shownPortRules = rules;
    clearRows(m_portRows);
    QWidget *host = m_portRows->parentWidget();
    if (rules.isEmpty()) {
        auto *empty = new QLabel(PortRules::kNoRules, host);
        empty->setObjectName(QStringLiteral("noPortRules"));
        empty->setAlignment(Qt::AlignCenter);
        KitStyle::setKind(empty, "caption");
        m_portRows->addWidget(empty, 1);
        return;
    }
    for (int position = 0; position < rules.size(); ++position) {
        const PortRule &rule = rules.at(position);
        if (position > 0) {
            auto *line = new QFrame(host);
            KitStyle::setKind(line, "divider");
            m_portRows->addWidget(line);
        }
        auto *row = new QWidget(host);
        row->setObjectName(QStringLiteral("portRuleRow"));
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 2, 0, 2);
        layout->setSpacing(10);
        const QColor dotColour = rule.action == QLatin1String("socks-out") ? kBlue
                                 : rule.action == QLatin1String("direct")  ? kTabGreen
                                                                           : KitStyle::warning(palette());
        auto *dot = new QLabel(row);
        dot->setObjectName(QStringLiteral("portRuleDot"));
        dot->setFixedSize(8, 8);
        dot->setStyleSheet(QStringLiteral("QLabel#portRuleDot{background:%1;border-radius:4px;}").arg(dotColour.name()));
        auto *text = new QLabel(rule.protocol + QLatin1Char(':') + QString::number(rule.port) + QStringLiteral(" → ")
                                    + trKey(RuleEditorPageState::outboundLabelKey(rule.action)),
                                row);
        text->setObjectName(QStringLiteral("portRuleText"));
        auto *remove = iconButton(QStringLiteral("delete"), QString(), KitStyle::error(palette()), row);
        remove->setObjectName(QStringLiteral("deletePortRule"));
        connect(remove, &QToolButton::clicked, this, [this, position] { m_state->deletePortRule(position); });
        layout->addWidget(dot);
        layout->addWidget(text, 1);
        layout->addWidget(remove);
        m_portRows->addWidget(row);
    }
    m_portRows->addStretch(1);
}

void RuleEditorPage::updateTunLayout()
{
    if (!m_portRow)
        return;
    refreshAppTab();
    const bool wide = m_views->width() >= kWideMinWidth;
    m_tunColumn->setContentsMargins(wide ? 16 : 4, 0, wide ? 16 : 4, 8);
    m_portRow->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    if (wide) {
        m_portGenerator->setFixedWidth(256);
    } else {
        m_portGenerator->setMinimumWidth(0);
        m_portGenerator->setMaximumWidth(QWIDGETSIZE_MAX);
    }
    m_portList->setFixedHeight(window()->width() > kWideMinWidth ? 182 : 120);
}

OverlayDialog *RuleEditorPage::_openAdvancedRules()
{
    return AdvancedRulesPage::open(this);
}

void RuleEditorPage::showMessage(const RuleNotice &notice)
{
    const QString text = notice.title.isEmpty() ? notice.text : notice.title + QLatin1Char('\n') + notice.text;
    Snackbar::Kind kind = Snackbar::Kind::Plain;
    switch (notice.tone) {
    case RuleNotice::Tone::Plain: break;
    case RuleNotice::Tone::Success: kind = Snackbar::Kind::Success; break;
    case RuleNotice::Tone::Warning: kind = Snackbar::Kind::Warning; break;
    case RuleNotice::Tone::Error: kind = Snackbar::Kind::Failure; break;
    }
    Snackbar *bar = Snackbar::show(this, text, kind,
                                   notice.milliseconds > 0 ? std::chrono::milliseconds(notice.milliseconds)
                                                           : Snackbar::kDefaultDuration);
    if (notice.tone == RuleNotice::Tone::Warning && !notice.title.isEmpty()) {
        // A refused duplicate: white text on orange.
        bar->setColours(QColor(0xef, 0x6c, 0x00, 204), Qt::white);
    }
}

} // namespace quillon
