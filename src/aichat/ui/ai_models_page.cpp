#include "aichat/ui/ai_models_page.h"
#include "widgets/kit_icons.h"

#include "aichat/providers/anthropic_client.h"
#include "aichat/providers/gemini_client.h"

#include "core/appearance/translation_controller.h"
#include "widgets/confirm_dialog.h"
#include "widgets/drop_down.h"
#include "widgets/icon_button.h"
#include "widgets/kit_style.h"
#include "widgets/list_row.h"
#include "widgets/text_field.h"
#include "widgets/toggle_switch.h"

#include <QFrame>
#include <limits>
#include <optional>
#include <memory>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillon {

namespace {

QString modelsText(const char *key)
{
    return trKey(QString::fromLatin1(key));
}

TextField *formField(QWidget *parent, const QString &labelKey, const QString &text, TextField::Validator validator)
{
    auto *field = new TextField(labelKey, QString(), parent);
    field->setText(text);
    field->lineEdit()->setPlaceholderText(trKey(labelKey + QStringLiteral("_hint")));
    field->setValidator(std::move(validator));
    return field;
}

// The models page's icon buttons are a little larger than the lists' elsewhere.
constexpr int kButtonSide = 32;

} // namespace

AIModelDialog::AIModelDialog(QWidget *anyWidgetOfWindow, const AIModelFormInput &input, AIModelsEditor::FormMode mode)
    : OverlayDialog(anyWidgetOfWindow)
    , m_selectedType(input.type)
{
    setObjectName(QStringLiteral("AIModelDialog"));
    setDismissible(false);
    setBoxSize(520);
    auto *column = new QVBoxLayout(card());
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(10);
    auto *title = new QLabel(mode == AIModelsEditor::FormMode::Add ? modelsText("settings.ai_models.add_model")
                                                                   : modelsText("settings.ai_models.edit_model"),
                             card());
    KitStyle::setKind(title, "title");
    column->addWidget(title);

    const QString info = QStringLiteral("settings.ai_models.model_info.");
    m_displayName = formField(card(), info + "display_name", input.displayName, AIModelFormRules::displayNameError);
    m_displayName->setObjectName(QStringLiteral("displayNameField"));
    column->addWidget(m_displayName);

    auto *providerLabel = new QLabel(trKey(info + "api_provider"), card());
    KitStyle::setKind(providerLabel, "caption");
    column->addWidget(providerLabel);
    m_provider = new DropDown(card());
    m_provider->setObjectName(QStringLiteral("providerDropDown"));
    for (ModelType t : AIModelFormRules::formTypes())
        m_provider->addItem(trKey(QStringLiteral("settings.ai_models.providers.") + AIModelFormRules::typeName(t)), int(t));
    const int current = m_provider->findData(int(m_selectedType));
    if (current < 0)
        m_provider->addItem(trKey(QStringLiteral("settings.ai_models.providers.") + AIModelFormRules::typeName(m_selectedType)),
                            int(m_selectedType));
    m_provider->setCurrentIndex(m_provider->findData(int(m_selectedType)));
    connect(m_provider, &QComboBox::currentIndexChanged, this,
            [this] { m_selectedType = ModelType(m_provider->currentData().toInt()); });
    column->addWidget(m_provider);

    m_modelName = formField(card(), info + "model_name", input.modelName, AIModelFormRules::modelNameError);
    column->addWidget(m_modelName);

    auto *urlRow = new QHBoxLayout;
    urlRow->setSpacing(4);
    m_baseUrl = formField(card(), info + "base_url", input.baseUrl, AIModelFormRules::baseUrlError);
    m_baseUrl->setObjectName(QStringLiteral("baseUrlField"));
    urlRow->addWidget(m_baseUrl, 1);
    auto *help = smallIconButton(card(), QStringLiteral("help"), trKey(info + "url_info.title"), KitStyle::primary(palette()),
                                 kButtonSide);
    help->setObjectName(QStringLiteral("baseUrlHelp"));
    connect(help, &QToolButton::clicked, this, [this] { _showUrlInfoDialog(); });
    // Level with the field, below its label.
    auto *helpColumn = new QVBoxLayout;
    helpColumn->setContentsMargins(0, 0, 0, 0);
    helpColumn->addSpacing(m_baseUrl->label()->sizeHint().height() + 4);
    helpColumn->addWidget(help);
    helpColumn->addStretch(1);
    urlRow->addLayout(helpColumn);
    column->addLayout(urlRow);
    m_warning = new QLabel(trKey(info + "base_url_http_warning"), card());
    m_warning->setObjectName(QStringLiteral("baseUrlWarning"));
    m_warning->setWordWrap(true);
    KitStyle::setKind(m_warning, "caption");
    m_warning->setStyleSheet(QStringLiteral("color:%1;").arg(KitStyle::warning(palette()).name()));
    column->addWidget(m_warning);
    connect(m_baseUrl, &TextField::textChanged, this, &AIModelDialog::showWarning);

    m_apiKey = formField(card(), info + "api_key", input.apiKey, AIModelFormRules::apiKeyError);
    m_apiKey->setObjectName(QStringLiteral("apiKeyField"));
    m_apiKey->setPassword(true, true);
    column->addWidget(m_apiKey);

    auto *numbers = new QHBoxLayout;
    numbers->setSpacing(12);
    m_temperature = formField(card(), info + "temperature", input.temperature, AIModelFormRules::temperatureError);
    m_temperature->lineEdit()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    m_maxTokens = formField(card(), info + "max_tokens", input.maxTokens, AIModelFormRules::maxTokensError);
    m_maxTokens->lineEdit()->setInputMethodHints(Qt::ImhDigitsOnly);
    numbers->addWidget(m_temperature, 1);
    numbers->addWidget(m_maxTokens, 1);
    column->addLayout(numbers);
    // The providers refuse more than their models can write: what is sent at most.
    m_tokenCap = new QLabel(card());
    m_tokenCap->setObjectName(QStringLiteral("maxTokensCap"));
    m_tokenCap->setWordWrap(true);
    KitStyle::setKind(m_tokenCap, "caption");
    column->addWidget(m_tokenCap);
    connect(m_provider, &QComboBox::currentIndexChanged, this, &AIModelDialog::showTokenCap);
    connect(m_maxTokens, &TextField::textChanged, this, &AIModelDialog::showTokenCap);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(modelsText("settings.ai_models.actions.cancel"), card());
    KitStyle::setKind(cancel, "text");
    cancel->setMinimumHeight(36);
    connect(cancel, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
    buttons->addWidget(cancel);
    auto *confirm = new QPushButton(mode == AIModelsEditor::FormMode::Edit ? modelsText("settings.ai_models.actions.save")
                                                                          : modelsText("settings.ai_models.add_model"),
                                    card());
    confirm->setObjectName(QStringLiteral("modelConfirm"));
    KitStyle::setKind(confirm, "filled");
    confirm->setMinimumHeight(36);
    confirm->setDefault(true);
    connect(confirm, &QPushButton::clicked, this, &OverlayDialog::tryAccept);
    buttons->addWidget(confirm);
    column->addLayout(buttons);

    setAcceptCheck([this] { return validateAll(); });
    showWarning();
    showTokenCap();
}

void AIModelDialog::showTokenCap()
{
    const QString info = QStringLiteral("settings.ai_models.model_info.");
    std::optional<qint64> cap;
    if (m_selectedType == ModelType::claude)
        cap = AnthropicClient::cappedMaxTokens(std::numeric_limits<qint64>::max());
    else if (m_selectedType == ModelType::gemini)
        cap = GeminiClient::kMaxOutputTokensCap;
    bool ok = false;
    const qint64 value = QLocale::c().toLongLong(m_maxTokens->text().trimmed(), &ok);
    QString text;
    QColor colour = KitStyle::muted(palette());
    if (cap && ok && value > *cap) {
        text = trKey(info + "max_tokens_capped",
                     {{QStringLiteral("value"), QString::number(value)},
                      {QStringLiteral("provider"),
                       trKey(QStringLiteral("settings.ai_models.providers.") + AIModelFormRules::typeName(m_selectedType))},
                      {QStringLiteral("cap"), QString::number(*cap)}});
        colour = KitStyle::warning(palette());
    } else {
        text = trKey(info + "max_tokens_cap",
                     {{QStringLiteral("claude"), QString::number(AnthropicClient::cappedMaxTokens(
                                                     std::numeric_limits<qint64>::max()))},
                      {QStringLiteral("gemini"), QString::number(GeminiClient::kMaxOutputTokensCap)}});
    }
    m_tokenCap->setStyleSheet(QStringLiteral("color:%1;").arg(colour.name()));
    if (m_tokenCap->text() != text) {
        m_tokenCap->setText(text);
        relayout();
    }
}

void AIModelDialog::showWarning()
{
    const bool show = !AIModelFormRules::baseUrlWarning(m_baseUrl->text()).isEmpty();
    if (m_warning->isVisibleTo(this) != show) {
        m_warning->setVisible(show);
        relayout();
    }
}

bool AIModelDialog::validateAll()
{
    FieldGroup group;
    for (TextField *f : {m_displayName, m_modelName, m_baseUrl, m_apiKey, m_temperature, m_maxTokens})
        group.add(f);
    const bool ok = group.validate();
    relayout();
    return ok;
}

AIModelFormInput AIModelDialog::input() const
{
    AIModelFormInput in;
    in.displayName = m_displayName->text();
    in.modelName = m_modelName->text();
    in.baseUrl = m_baseUrl->text();
    in.apiKey = m_apiKey->text();
    in.temperature = m_temperature->text();
    in.maxTokens = m_maxTokens->text();
    in.type = m_selectedType;
    return in;
}

QCoro::Task<> AIModelDialog::_showUrlInfoDialog()
{
    QPointer<AIModelDialog> self(this);
    const QString info = QStringLiteral("settings.ai_models.model_info.");
    const QString example = AIModelFormRules::exampleBaseUrl(m_selectedType);
    auto *dialog = new ConfirmDialog(this, trKey(info + "url_info.title"), trKey(info + "url_info.example"));
    dialog->setObjectName(QStringLiteral("urlInfoDialog"));
    auto *row = new QWidget;
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    auto *address = new QLabel(example, row);
    address->setObjectName(QStringLiteral("exampleBaseUrl"));
    address->setTextInteractionFlags(Qt::TextSelectableByMouse);
    KitStyle::setKind(address, "strong");
    rowLayout->addWidget(address, 1);
    auto *copy = smallIconButton(row, QStringLiteral("content_copy"), trKey(info + "url_info.copy_tooltip"),
                                 KitStyle::primary(palette()), kButtonSide);
    copy->setObjectName(QStringLiteral("copyExampleBaseUrl"));
    constexpr int kCopied = 10;
    connect(copy, &QToolButton::clicked, dialog, [dialog] { dialog->done(kCopied); });
    rowLayout->addWidget(copy);
    dialog->addContent(row);
    dialog->addButton(modelsText("settings.ai_models.actions.close"), QDialog::Rejected, ConfirmDialog::ButtonKind::Text);
    const int result = co_await OverlayDialog::run(dialog);
    if (!self)
        co_return;
    if (result == kCopied)
        m_baseUrl->setText(example);
}

AIModelsPage::AIModelsPage(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("AIModelsPage"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(12);
    auto *title = new QLabel(modelsText("settings.ai_models.title"), this);
    KitStyle::setKind(title, "headline");
    column->addWidget(title);
    m_tabs = new QTabWidget(this);
    m_tabs->setDocumentMode(true);
    const QPalette p = palette();
    // Tabs as text with the selected one underlined in the primary colour.
    m_tabs->setStyleSheet(QStringLiteral("QTabBar::tab{background:transparent;color:%1;border:none;padding:8px 16px;"
                                         "font-size:14px;}"
                                         "QTabBar::tab:selected{color:%2;border-bottom:2px solid %2;font-weight:600;}"
                                         "QTabWidget::pane{border:none;border-top:1px solid %3;}")
                              .arg(KitStyle::muted(p).name(), KitStyle::primary(p).name(), p.color(QPalette::Mid).name()));
    column->addWidget(m_tabs, 1);
    loadAllModels();
}

void AIModelsPage::loadAllModels()
{
    m_editor.loadAllModels();
    rebuild();
}

void AIModelsPage::rebuild()
{
    const int current = m_tabs->currentIndex();
    while (m_tabs->count() > 0) {
        QWidget *w = m_tabs->widget(0);
        m_tabs->removeTab(0);
        w->deleteLater();
    }
    m_tabs->addTab(buildModelList(m_editor.defaultModels(), true), modelsText("settings.ai_models.default_models"));
    m_tabs->addTab(buildModelList(m_editor.customModels(), false), modelsText("settings.ai_models.custom_models"));
    if (current >= 0)
        m_tabs->setCurrentIndex(current);
}

QWidget *AIModelsPage::buildModelList(const QList<AIModel> &models, bool isDefault)
{
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget;
    auto *list = new QVBoxLayout(content);
    list->setContentsMargins(0, 12, 4, 12);
    list->setSpacing(8);
    const QPalette p = palette();
    if (!isDefault) {
        auto *add = new QPushButton(modelsText("settings.ai_models.add_model"), content);
        add->setObjectName(QStringLiteral("addModelButton"));
        KitStyle::setKind(add, "outlined");
        add->setIcon(KitIcons::icon(QStringLiteral("add"), KitStyle::primary(p), 18));
        add->setMinimumHeight(36);
        add->setCursor(Qt::PointingHandCursor);
        connect(add, &QPushButton::clicked, this, [this] { _showModelDialog(std::nullopt, false); });
        list->addWidget(add, 0, Qt::AlignLeft);
    }
    for (const AIModel &model : models) {
        auto *row = new ListRow({QMargins(14, 10, 10, 10), 10, 2, kButtonSide}, content);
        row->setObjectName(QStringLiteral("modelRow"));
        KitStyle::setKind(row, "card");
        row->setIcon(isDefault ? QStringLiteral("smart_toy") : QStringLiteral("auto_awesome"), KitStyle::primary(p), 22);
        auto *name = new QLabel(model.productName, row);
        KitStyle::setKind(name, "strong");
        row->addLine(name);
        if (isDefault) {
            auto *publisher = new QLabel(model.publisher, row);
            KitStyle::setKind(publisher, "caption");
            row->addEnd(publisher);
        } else {
            row->addCaption(model.modelId);
            const QColor c = p.color(QPalette::WindowText);
            row->addButton(QStringLiteral("edit"), modelsText("settings.ai_models.edit_model"), c,
                           [this, model] { _showModelDialog(model, false); });
            row->addButton(QStringLiteral("file_copy"), modelsText("settings.ai_models.duplicate_model"), c,
                           [this, model] { _duplicateCustomModel(model); });
            row->addButton(QStringLiteral("delete"), modelsText("settings.ai_models.delete_model"), KitStyle::error(p),
                           [this, model] { _deleteCustomModel(model); });
        }
        auto *toggle = new ToggleSwitch(row);
        toggle->setObjectName(QStringLiteral("enabled:") + model.id);
        toggle->setChecked(m_editor.isEnabled(model.id));
        toggle->setCursor(Qt::PointingHandCursor);
        const QString id = model.id;
        connect(toggle, &QAbstractButton::toggled, this, [this, id](bool on) { _toggleModel(id, on); });
        row->addEnd(toggle);
        list->addWidget(row);
    }
    list->addStretch(1);
    scroll->setWidget(content);
    return scroll;
}

void AIModelsPage::_toggleModel(const QString &id, bool value)
{
    if (m_editor.toggleModel(id, value))
        return;
    // Refused: the last enabled model stays on.
    if (auto *toggle = findChild<ToggleSwitch *>(QStringLiteral("enabled:") + id)) {
        const QSignalBlocker block(toggle);
        toggle->setChecked(true);
    }
}

QCoro::Task<> AIModelsPage::_deleteCustomModel(AIModel model)
{
    if (!m_editor.canDeleteCustomModel())
        co_return;
    QPointer<AIModelsPage> self(this);
    auto *dialog = new ConfirmDialog(this, modelsText("settings.ai_models.delete_model"), modelsText("settings.ai_models.actions.confirm_delete"));
    dialog->setDismissible(false);
    dialog->addButton(modelsText("settings.ai_models.actions.cancel"), QDialog::Rejected, ConfirmDialog::ButtonKind::Text);
    dialog->addButton(modelsText("settings.ai_models.actions.delete"), QDialog::Accepted, ConfirmDialog::ButtonKind::Danger);
    const int result = co_await OverlayDialog::run(dialog);
    if (!self || result != QDialog::Accepted)
        co_return;
    if (m_editor.deleteCustomModel(model))
        rebuild();
}

QCoro::Task<> AIModelsPage::_duplicateCustomModel(AIModel model)
{
    co_await _showModelDialog(model, true);
}

QCoro::Task<> AIModelsPage::_showModelDialog(std::optional<AIModel> model, bool duplicate)
{
    QPointer<AIModelsPage> self(this);
    const auto mode = !model ? AIModelsEditor::FormMode::Add
                             : (duplicate ? AIModelsEditor::FormMode::Duplicate : AIModelsEditor::FormMode::Edit);
    auto *dialog = new AIModelDialog(this, AIModelsEditor::formFor(model ? &*model : nullptr, mode), mode);
    m_dialog = dialog;
    // The form's values are taken as it closes: it deletes itself afterwards.
    auto confirmed = std::make_shared<std::optional<AIModelFormInput>>();
    connect(dialog, &OverlayDialog::closedWith, dialog, [dialog, confirmed](int result) {
        if (result == QDialog::Accepted)
            *confirmed = dialog->input();
    });
    co_await OverlayDialog::run(dialog);
    if (!self || !*confirmed)
        co_return;
    m_editor.applyForm(**confirmed, mode, model ? model->id : QString());
    rebuild();
}

} // namespace quillon
