#include "nettools/rules/rule_editor_page.h"

#include "core/appearance/translation_controller.h"
#include "widgets/confirm_dialog.h"
#include "widgets/drop_down.h"
#include "widgets/elided_label.h"
#include "widgets/kit_icons.h"
#include "widgets/kit_style.h"
#include "widgets/overlay_dialog.h"
#include "widgets/snackbar.h"
#include "widgets/toggle_switch.h"
#include "widgets/translated_text.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillon {

namespace {

const QColor kEditorGreen(0x2e, 0x7d, 0x32);
const QColor kGrey(0x9e, 0x9e, 0x9e);
const QColor kEditorOrange(0xef, 0x6c, 0x00);

QString editorText(const char *last)
{
    return trKey(RuleEditorPageState::kKeyPrefix + QLatin1String(last));
}

QString editorKey(const char *last)
{
    return RuleEditorPageState::kKeyPrefix + QLatin1String(last);
}

QString editorFixKey(const char *last)
{
    return QStringLiteral("network_acceleration_fix.rule_editor_page.") + QLatin1String(last);
}

// A filled circle with a white number, shown after a tab's label.
QIcon badgeIcon(int number, const QColor &colour)
{
    QPixmap pixmap(32, 32);
    pixmap.setDevicePixelRatio(2.0);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(0, 0, 16, 16));
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(11);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(QRectF(0, 0, 16, 16), Qt::AlignCenter, QString::number(number));
    return QIcon(pixmap);
}

QFrame *card(QWidget *parent)
{
    auto *frame = new QFrame(parent);
    KitStyle::setKind(frame, "card");
    return frame;
}

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    return line;
}

} // namespace

RuleEditorPage::RuleEditorPage(ProxyService *proxy, QWidget *parent)
    : QWidget(parent)
    , m_state(new RuleEditorPageState(proxy, this))
{
    setObjectName(QStringLiteral("RuleEditorPage"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    auto *title = new QLabel(this);
    TranslatedText::setText(title, editorKey("title"));
    KitStyle::setKind(title, "title");
    outer->addWidget(title);

    m_tabs = new QTabBar(this);
    m_tabs->setExpanding(false);
    m_tabs->setUsesScrollButtons(true);
    for (const char *label : {"app_rules", "website_rules", "tun_rules"})
        TranslatedText::setTabText(m_tabs, m_tabs->addTab(QString()), editorFixKey(label));
    outer->addWidget(m_tabs);

    m_views = new QStackedWidget(this);
    m_views->addWidget(buildAppTab());
    m_views->addWidget(buildWebsiteTab());
    m_views->addWidget(buildTunTab());
    outer->addWidget(m_views, 1);

    connect(m_tabs, &QTabBar::currentChanged, this, [this](int index) {
        m_views->setCurrentIndex(index);
        m_state->setCurrentTab(index);
    });
    connect(m_state, &RuleEditorPageState::changed, this, &RuleEditorPage::refresh);
    connect(m_state, &RuleEditorPageState::notice, this, &RuleEditorPage::showNotice);
    connect(m_state, &RuleEditorPageState::message, this, &RuleEditorPage::showMessage);
    m_state->initState();
    KitStyle::apply(this);
    refresh();
}

void RuleEditorPage::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::LanguageChange) {
        if (event->type() == QEvent::PaletteChange)
            KitStyle::apply(this);
        // Rows and icons take their colours and texts when they are built.
        m_shownAppList = -1;
        m_portRulesShown = false;
        if (event->type() == QEvent::LanguageChange) {
            if (auto *heading = findChild<QLabel *>(QStringLiteral("tunRulesHeading")))
                heading->setText(tunRulesHeading());
        }
        refresh();
    }
}

QLabel *RuleEditorPage::newBanner(QWidget *parent)
{
    // The banner: an information icon and the warning, on light orange with an orange border.
    auto *banner = new QLabel(parent);
    banner->setObjectName(QStringLiteral("globalModeBanner"));
    banner->setStyleSheet(QStringLiteral("QLabel#globalModeBanner { background: #fff3e0; border: 1px solid %1;"
                                         " border-radius: 8px; } QLabel { color: #5d4037; background: transparent; }")
                              .arg(kEditorOrange.name()));
    auto *row = new QHBoxLayout(banner);
    row->setContentsMargins(10, 8, 10, 8);
    row->setSpacing(8);
    auto *icon = new QLabel(banner);
    icon->setPixmap(KitIcons::pixmap(QStringLiteral("info"), kEditorOrange, 20, banner->devicePixelRatioF()));
    row->addWidget(icon, 0, Qt::AlignTop);
    auto *text = new QLabel(banner);
    TranslatedText::setText(text, editorFixKey("global_mode_warning"));
    text->setWordWrap(true);
    row->addWidget(text, 1);
    m_banners << banner;
    return banner;
}

QWidget *RuleEditorPage::buildWebsiteTab()
{
    auto *scroll = new QScrollArea(m_views);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(scroll);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 8, 0, 0);
    column->addWidget(newBanner(content));

    m_websiteRow = new QBoxLayout(QBoxLayout::LeftToRight);
    m_websiteRow->setSpacing(8);
    m_listCard = card(content);
    auto *listColumn = new QVBoxLayout(m_listCard);
    auto *listHeader = new QHBoxLayout;
    auto *listTitle = new QLabel(m_listCard);
    TranslatedText::setText(listTitle, editorKey("rule_list"));
    KitStyle::setKind(listTitle, "section");
    auto *add = new QToolButton(m_listCard);
    add->setObjectName(QStringLiteral("addRuleSetButton"));
    add->setIcon(KitIcons::icon(QStringLiteral("add"), KitStyle::primary(palette()), 20));
    add->setAutoRaise(true);
    TranslatedText::setToolTip(add, editorKey("add_rule_tooltip"));
    connect(add, &QToolButton::clicked, this, [this] { _showAddRuleDialog(); });
    listHeader->addWidget(listTitle, 1);
    listHeader->addWidget(add);
    listColumn->addLayout(listHeader);
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(2);
    listColumn->addLayout(m_rows);
    listColumn->addStretch(1);
    m_listCard->setFixedWidth(200);

    m_right = new QStackedWidget(content);
    m_right->addWidget(buildSystemView());
    m_right->addWidget(buildEditor());
    m_websiteRow->addWidget(m_listCard);
    m_websiteRow->addWidget(m_right, 1);
    column->addLayout(m_websiteRow, 1);
    scroll->setWidget(content);
    return scroll;
}

QWidget *RuleEditorPage::buildEditor()
{
    auto *editor = card(m_right);
    auto *column = new QVBoxLayout(editor);
    m_name = new QLineEdit(editor);
    m_name->setObjectName(QStringLiteral("ruleSetName"));
    QFont bold = m_name->font();
    bold.setBold(true);
    m_name->setFont(bold);
    column->addWidget(m_name);
    column->addWidget(divider(editor));
    m_content = new QPlainTextEdit(editor);
    m_content->setObjectName(QStringLiteral("ruleSetContent"));
    TranslatedText::setPlaceholder(m_content, editorKey("rule_content_hint"));
    column->addWidget(m_content, 1);

    auto *generator = card(editor);
    auto *genColumn = new QVBoxLayout(generator);
    auto *genTitle = new QLabel(generator);
    TranslatedText::setText(genTitle, editorKey("rule_generator"));
    KitStyle::setKind(genTitle, "section");
    genColumn->addWidget(genTitle);
    m_generatorGrid = new QGridLayout;
    m_type = new DropDown(generator);
    m_type->setObjectName(QStringLiteral("generatorType"));
    m_type->addItems(RuleEditorPageState::generatorTypes());
    m_value = new QLineEdit(generator);
    m_value->setObjectName(QStringLiteral("generatorValue"));
    TranslatedText::setPlaceholder(m_value, editorKey("domain_hint"));
    m_action = new DropDown(generator);
    m_action->setObjectName(QStringLiteral("generatorAction"));
    m_action->addItems(RuleEditorPageState::generatorActions());
    auto *add = new QPushButton(generator);
    TranslatedText::setText(add, editorKey("add"));
    add->setObjectName(QStringLiteral("generatorAdd"));
    KitStyle::setKind(add, "outlined");
    m_generatorAdd = add;
    placeGenerator();
    genColumn->addLayout(m_generatorGrid);
    column->addWidget(generator);

    auto *save = new QPushButton(editor);
    TranslatedText::setText(save, editorKey("save"));
    save->setObjectName(QStringLiteral("saveRuleSet"));
    KitStyle::setKind(save, "filled");
    column->addWidget(save, 0, Qt::AlignRight);

    connect(m_name, &QLineEdit::textEdited, m_state, &RuleEditorPageState::setNameText);
    connect(m_content, &QPlainTextEdit::textChanged, this,
            [this] { m_state->setContentText(m_content->toPlainText()); });
    connect(m_value, &QLineEdit::textEdited, m_state, &RuleEditorPageState::setValueText);
    connect(m_type, &QComboBox::currentTextChanged, m_state, &RuleEditorPageState::setGeneratorType);
    connect(m_action, &QComboBox::currentTextChanged, m_state, &RuleEditorPageState::setGeneratorAction);
    connect(add, &QPushButton::clicked, m_state, &RuleEditorPageState::clickToAddOneRule);
    connect(save, &QPushButton::clicked, m_state, &RuleEditorPageState::saveRuleContent);
    return editor;
}

QWidget *RuleEditorPage::buildSystemView()
{
    auto *view = card(m_right);
    auto *column = new QVBoxLayout(view);
    auto *title = new QLabel(view);
    TranslatedText::setText(title, editorKey("system_rule"));
    KitStyle::setKind(title, "section");
    column->addWidget(title);
    column->addWidget(divider(view));

    const QList<SystemRuleSpec> &rules = RuleEditorPageState::systemRules();
    const SystemRuleSpec &final = rules.last();
    auto textBlock = [view](const SystemRuleSpec &rule) {
        auto *block = new QVBoxLayout;
        auto *name = new QLabel(view);
        TranslatedText::setText(name, rule.titleKey);
        name->setObjectName(rule.key == QLatin1String("proxyfinal") ? QStringLiteral("finalRuleTitle") : QString());
        QFont bold = name->font();
        bold.setBold(true);
        name->setFont(bold);
        auto *description = new QLabel(view);
        TranslatedText::setText(description, rule.descriptionKey);
        description->setWordWrap(true);
        KitStyle::setKind(description, "caption");
        block->addWidget(name);
        block->addWidget(description);
        return block;
    };
    auto *finalRow = new QBoxLayout(m_wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    m_finalRow = finalRow;
    finalRow->addLayout(textBlock(final), 1);
    m_final = new DropDown(view);
    m_final->setObjectName(QStringLiteral("finalRuleChooser"));
    m_final->addItems({QStringLiteral("DIRECT"), QStringLiteral("PROXY")});
    finalRow->addWidget(m_final);
    column->addLayout(finalRow);
    connect(m_final, &QComboBox::activated, this, [this](int index) {
        m_state->saveSystemRule(QStringLiteral("proxyfinal"), index == 1);
    });

    for (const SystemRuleSpec &rule : rules) {
        if (rule.key == final.key)
            continue;
        column->addWidget(divider(view));
        auto *row = new QHBoxLayout;
        row->addLayout(textBlock(rule), 1);
        auto *toggle = new ToggleSwitch(view);
        toggle->setObjectName(rule.key + QStringLiteral("Switch"));
        toggle->setCheckable(true);
        row->addWidget(toggle);
        column->addLayout(row);
        const QString key = rule.key;
        connect(toggle, &ToggleSwitch::clicked, this, [this, key](bool on) { m_state->saveSystemRule(key, on); });
        m_switches.append({rule.key, toggle});
    }
    column->addStretch(1);
    return view;
}

bool RuleEditorPage::rightSideShowsEditor() const
{
    return m_right->currentIndex() == 1;
}

void RuleEditorPage::refresh()
{
    const bool global = m_state->globalMode();
    for (int tab = 0; tab < 3; ++tab) {
        const int number = m_state->badgeNumber(tab);
        m_tabs->setTabIcon(tab, number > 0 ? badgeIcon(number, global ? kGrey : kEditorGreen) : QIcon());
    }
    for (QLabel *banner : std::as_const(m_banners))
        banner->setVisible(global);

    m_right->setCurrentIndex(m_state->selectedIndex() == 0 ? 0 : 1);
    if (m_name->text() != m_state->nameText())
        m_name->setText(m_state->nameText());
    if (m_content->toPlainText() != m_state->contentText()) {
        const QSignalBlocker blocker(m_content);
        m_content->setPlainText(m_state->contentText());
    }
    if (m_value->text() != m_state->valueText())
        m_value->setText(m_state->valueText());
    m_type->setCurrentText(m_state->generatorType());
    m_action->setCurrentText(m_state->generatorAction());

    m_final->setCurrentIndex(m_state->systemRule(QStringLiteral("proxyfinal")) ? 1 : 0);
    for (const auto &[key, toggle] : std::as_const(m_switches))
        toggle->setChecked(m_state->systemRule(key));
    rebuildList();
    refreshAppTab();
    refreshTunTab();
}

void RuleEditorPage::rebuildList()
{
    // Rebuilt from a row's own click: the old rows go once that event is over.
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    auto addRow = [this](int index, const QString &name) {
        auto *row = new QFrame(m_listCard);
        row->setObjectName(QStringLiteral("ruleRow%1").arg(index));
        const bool selected = m_state->selectedIndex() == index;
        if (selected) {
            QColor tint = KitStyle::primary(palette());
            tint.setAlpha(36);
            row->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border-radius: 6px; }")
                                   .arg(row->objectName(), tint.name(QColor::HexArgb)));
        }
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(4, 2, 4, 2);
        auto *mark = new QToolButton(row);
        mark->setAutoRaise(true);
        auto *label = new ElidedLabel(row);
        if (index == 0)
            TranslatedText::setText(label, editorKey("system_rule"));
        else
            label->setText(name);
        QFont font = label->font();
        font.setBold(index == 0 || selected);
        label->setFont(font);
        line->addWidget(mark);
        line->addWidget(label, 1);
        if (index == 0) {
            // A mark, not a control: drawn in full colour although it takes no clicks.
            const QPixmap ticked = KitIcons::pixmap(QStringLiteral("check_box"), KitStyle::error(palette()), 20,
                                                    devicePixelRatioF());
            QIcon markIcon;
            markIcon.addPixmap(ticked, QIcon::Normal);
            markIcon.addPixmap(ticked, QIcon::Disabled);
            mark->setIcon(markIcon);
            mark->setEnabled(false);
        } else {
            const bool on = m_state->isEnabled(name);
            mark->setObjectName(QStringLiteral("toggleRuleSet"));
            mark->setIcon(KitIcons::icon(on ? QStringLiteral("check_box") : QStringLiteral("check_box_outline_blank"),
                                         on ? KitStyle::primary(palette()) : kGrey, 20));
            TranslatedText::setToolTip(mark, on ? editorKey("disable_rule") : editorKey("enable_rule"));
            connect(mark, &QToolButton::clicked, this, [this, name] { m_state->toggleRuleEnabled(name); });
            auto *remove = new QToolButton(row);
            remove->setObjectName(QStringLiteral("deleteRuleSet"));
            remove->setAutoRaise(true);
            remove->setIcon(KitIcons::icon(QStringLiteral("delete"), KitStyle::muted(palette()), 20));
            TranslatedText::setToolTip(remove, editorKey("delete_rule"));
            connect(remove, &QToolButton::clicked, this, [this, name] { _showDeleteDialog(name); });
            line->addWidget(remove);
        }
        // A tap anywhere on the row (but its buttons) selects it.
        row->installEventFilter(this);
        label->installEventFilter(this);
        label->setProperty("rowIndex", index);
        row->setCursor(Qt::PointingHandCursor);
        row->setProperty("rowIndex", index);
        m_rows->addWidget(row);
    };
    addRow(0, QString());
    const QStringList &sets = m_state->setList();
    for (int i = 0; i < sets.size(); ++i)
        addRow(i + 1, sets.at(i));
}

bool RuleEditorPage::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        const QVariant index = watched->property("rowIndex");
        if (index.isValid()) {
            m_state->selectRow(index.toInt());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void RuleEditorPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateLayout();
    updateTunLayout();
}

void RuleEditorPage::updateLayout()
{
    const bool wide = m_views->width() >= kWideMinWidth;
    if (wide == m_wide && m_websiteRow->direction() == (wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom))
        return;
    m_wide = wide;
    m_websiteRow->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    // The final rule: its chooser at the right when wide, under its text and full width when narrow.
    if (m_finalRow)
        m_finalRow->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    if (m_generatorGrid)
        placeGenerator();
    if (wide) {
        m_listCard->setFixedSize(200, QWIDGETSIZE_MAX);
        m_listCard->setMinimumHeight(0);
        m_content->setMinimumHeight(0);
        m_content->setMaximumHeight(QWIDGETSIZE_MAX);
    } else {
        m_listCard->setMinimumWidth(0);
        m_listCard->setMaximumWidth(QWIDGETSIZE_MAX);
        m_listCard->setFixedHeight(240);
        m_content->setFixedHeight(300);
    }
}

void RuleEditorPage::placeGenerator()
{
    // Wide: type, value, action and add in one row; narrow: type and value, then action and add.
    for (QWidget *part : std::initializer_list<QWidget *>{m_type, m_value, m_action, m_generatorAdd})
        m_generatorGrid->removeWidget(part);
    for (int c = 0; c < 4; ++c)
        m_generatorGrid->setColumnStretch(c, 0);
    m_generatorGrid->addWidget(m_type, 0, 0);
    m_generatorGrid->addWidget(m_value, 0, 1);
    m_generatorGrid->addWidget(m_action, m_wide ? 0 : 1, m_wide ? 2 : 0);
    m_generatorGrid->addWidget(m_generatorAdd, m_wide ? 0 : 1, m_wide ? 3 : 1, Qt::AlignLeft);
    m_generatorGrid->setColumnStretch(1, 1);
}

void RuleEditorPage::showNotice(const QString &key, int milliseconds)
{
    const bool good = key.endsWith(QLatin1String("save_success"));
    Snackbar::show(this, trKey(key), good ? Snackbar::Kind::Success : Snackbar::Kind::Warning,
                   std::chrono::milliseconds(milliseconds));
}

OverlayDialog *RuleEditorPage::_showAddRuleDialog()
{
    auto *dialog = new ConfirmDialog(this, editorText("add_new_rule"), QString());
    dialog->setObjectName(QStringLiteral("AddRuleSetDialog"));
    auto *field = new QLineEdit(dialog);
    field->setObjectName(QStringLiteral("newRuleSetName"));
    TranslatedText::setPlaceholder(field, editorKey("rule_name_hint"));
    dialog->addContent(field);
    dialog->addButton(editorText("cancel"), QDialog::Rejected, ConfirmDialog::ButtonKind::Text);
    dialog->addButton(editorText("add"), QDialog::Accepted, ConfirmDialog::ButtonKind::Filled);
    // The add button and Enter act only on a field that is not empty.
    dialog->setAcceptCheck([field] { return RuleEditorPageState::dialogName(field->text()).has_value(); });
    QPointer<RuleEditorPageState> state(m_state);
    connect(dialog, &OverlayDialog::closedWith, this, [state, field](int result) {
        if (result != QDialog::Accepted || !state)
            return;
        if (const auto name = RuleEditorPageState::dialogName(field->text()))
            state->addNewRule(*name);
    });
    dialog->open();
    field->setFocus();
    return dialog;
}

OverlayDialog *RuleEditorPage::_showDeleteDialog(const QString &name)
{
    QString message = editorText("delete_confirm");
    message.replace(QStringLiteral("{name}"), name);
    auto *dialog = new ConfirmDialog(this, editorText("delete_rule"), message);
    dialog->setObjectName(QStringLiteral("DeleteRuleSetDialog"));
    dialog->addButton(editorText("cancel"), QDialog::Rejected, ConfirmDialog::ButtonKind::Text);
    dialog->addButton(editorText("delete"), QDialog::Accepted, ConfirmDialog::ButtonKind::Danger);
    QPointer<RuleEditorPageState> state(m_state);
    connect(dialog, &OverlayDialog::closedWith, this, [state, name](int result) {
        if (result == QDialog::Accepted && state)
            state->deleteRule(name);
    });
    dialog->open();
    return dialog;
}

} // namespace quillon
