#include "aichat/ui/conversation_view.h"
#include "widgets/kit_icons.h"

#include "aichat/chat/chat_process.h"
#include "aichat/ui/chat_message_view.h"
#include "aichat/ui/conversation_state.h"
#include "aichat/ui/prompts_page.h"
#include "core/appearance/translation_controller.h"
#include "widgets/confirm_dialog.h"
#include "widgets/drop_down.h"
#include "widgets/kit_style.h"
#include "widgets/snackbar.h"

#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QStackedLayout>
#include <QTextCursor>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>

namespace quillon {

namespace {

QToolButton *toolButton(QWidget *parent, const char *objectName, int size = 36)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(objectName));
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setIconSize(QSize(22, 22));
    button->setFixedSize(size, size);
    return button;
}

} // namespace

// ---- MessageInput ----

MessageInput::MessageInput(QWidget *parent)
    : QPlainTextEdit(parent)
{
    setObjectName(QStringLiteral("messageInput"));
    setTabChangesFocus(true);
    setFrameShape(QFrame::NoFrame);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(document(), &QTextDocument::contentsChanged, this, &MessageInput::fitHeight);
    fitHeight();
}

void MessageInput::keyPressEvent(QKeyEvent *event)
{
    // Key_Return is the main Enter key; the keypad's (Key_Enter) stays the field's.
    if (event->key() == Qt::Key_Return) {
        if (event->modifiers() & Qt::ShiftModifier) {
            textCursor().insertText(QStringLiteral("\n"));
            ensureCursorVisible();
        } else {
            Q_EMIT submitRequested();
        }
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

QSize MessageInput::sizeHint() const
{
    const QFontMetrics metrics(font());
    const QMargins margins = contentsMargins();
    const qreal docMargin = document()->documentMargin();
    // The wrapped lines of the text as laid out now.
    int lines = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
    const int height = lines * metrics.lineSpacing() + int(2 * docMargin) + margins.top() + margins.bottom() + 4;
    return QSize(QPlainTextEdit::sizeHint().width(), std::clamp(height, minimumSizeHint().height(), kMaxHeight));
}

QSize MessageInput::minimumSizeHint() const
{
    const QFontMetrics metrics(font());
    return QSize(80, metrics.lineSpacing() + int(2 * document()->documentMargin()) + contentsMargins().top()
                         + contentsMargins().bottom() + 4);
}

void MessageInput::resizeEvent(QResizeEvent *event)
{
    QPlainTextEdit::resizeEvent(event);
    fitHeight();
}

void MessageInput::fitHeight()
{
    const int height = sizeHint().height();
    if (height != this->height())
        setFixedHeight(height);
    setVerticalScrollBarPolicy(height >= kMaxHeight ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

// ---- ElidingTitle ----

ElidingTitle::ElidingTitle(QWidget *parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidingTitle::setFullText(const QString &text)
{
    m_full = text;
    setToolTip(text);
    elide();
}

QSize ElidingTitle::minimumSizeHint() const
{
    return QSize(0, QLabel::minimumSizeHint().height());
}

void ElidingTitle::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    elide();
}

void ElidingTitle::elide()
{
    QString line = m_full;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    setText(fontMetrics().elidedText(line, Qt::ElideRight, std::max(0, width())));
}

// ---- ConversationView ----

ConversationView::ConversationView(ConversationState *state, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
{
    setObjectName(QStringLiteral("conversationArea"));
    build();
    connect(state, &ConversationState::changed, this, [this] { refresh(false); });
    connect(state, &ConversationState::reported, this, [this] { refresh(true); });
    connect(state, &ConversationState::replyGrew, this, &ConversationView::refreshReply);
    connect(state, &ConversationState::inputCleared, m_input, &QPlainTextEdit::clear);
    connect(state, &ConversationState::questionReturned, this, [this](const QString &question) {
        if (!m_input->toPlainText().isEmpty())
            return;
        m_input->setPlainText(question);
        m_input->moveCursor(QTextCursor::End);
    });
    retranslate();
    restyle();
    refresh();
}

void ConversationView::build()
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Title bar: the title centred, the change time at the right.
    auto *titleBar = new QWidget(this);
    titleBar->setObjectName(QStringLiteral("chatTitleBar"));
    titleBar->setFixedHeight(48);
    auto *titleRow = new QHBoxLayout(titleBar);
    titleRow->setContentsMargins(24, 0, 16, 0);
    m_title = new ElidingTitle(titleBar);
    m_title->setObjectName(QStringLiteral("chatTitle"));
    m_title->setAlignment(Qt::AlignCenter);
    m_time = new QLabel(titleBar);
    m_time->setObjectName(QStringLiteral("chatTime"));
    m_time->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // As much room on the left as the time takes on the right keeps the title in the
    // middle, where the bar is wide enough to spare it.
    m_balance = new QWidget(titleBar);
    titleRow->addWidget(m_balance);
    titleRow->addWidget(m_title, 1);
    titleRow->addWidget(m_time);
    column->addWidget(titleBar);

    auto *line = new QFrame(this);
    line->setObjectName(QStringLiteral("chatTitleLine"));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    column->addWidget(line);

    // The messages, or the empty texts.
    auto *middle = new QWidget(this);
    m_middle = new QStackedLayout(middle);
    m_empty = new QLabel(middle);
    m_empty->setObjectName(QStringLiteral("conversationEmpty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    m_middle->addWidget(m_empty);
    m_listHolder = new QWidget(middle);
    auto *holderLayout = new QVBoxLayout(m_listHolder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    m_middle->addWidget(m_listHolder);
    column->addWidget(middle, 1);

    // Input area.
    auto *input = new QWidget(this);
    input->setObjectName(QStringLiteral("chatInputArea"));
    auto *inputColumn = new QVBoxLayout(input);
    inputColumn->setContentsMargins(24, 8, 24, 16);
    inputColumn->setSpacing(8);

    m_noModel = new QWidget(input);
    m_noModel->setObjectName(QStringLiteral("noModelNotice"));
    auto *noticeRow = new QHBoxLayout(m_noModel);
    noticeRow->setContentsMargins(12, 6, 6, 6);
    m_noModelText = new QLabel(m_noModel);
    m_noModelText->setWordWrap(true);
    noticeRow->addWidget(m_noModelText, 1);
    m_noModelButton = new QPushButton(m_noModel);
    m_noModelButton->setObjectName(QStringLiteral("noModelSettings"));
    m_noModelButton->setCursor(Qt::PointingHandCursor);
    m_noModelButton->setFlat(true);
    connect(m_noModelButton, &QPushButton::clicked, this, &ConversationView::settingsRequested);
    noticeRow->addWidget(m_noModelButton);
    m_noModel->hide();
    inputColumn->addWidget(m_noModel);

    auto *fieldBox = new QFrame(input);
    fieldBox->setObjectName(QStringLiteral("messageFieldBox"));
    auto *fieldRow = new QHBoxLayout(fieldBox);
    fieldRow->setContentsMargins(10, 6, 6, 6);
    fieldRow->setSpacing(6);
    m_input = new MessageInput(fieldBox);
    connect(m_input, &MessageInput::submitRequested, this, [this] { m_state->_sendMessage(m_input->toPlainText()); });
    connect(m_input, &QPlainTextEdit::textChanged, this, [this] { refresh(false); });
    fieldRow->addWidget(m_input, 1);
    m_send = toolButton(fieldBox, "sendButton");
    connect(m_send, &QToolButton::clicked, this,
            [this] { m_state->_clickOnSend(m_streamingShown, m_input->toPlainText()); });
    fieldRow->addWidget(m_send, 0, Qt::AlignBottom);
    inputColumn->addWidget(fieldBox);

    auto *tools = new QHBoxLayout;
    tools->setSpacing(8);
    auto *modelSlot = new QWidget(input);
    // 240 wide where there is room; it gives way on a narrow window.
    modelSlot->setFixedHeight(40);
    modelSlot->setMinimumWidth(120);
    modelSlot->setMaximumWidth(240);
    modelSlot->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *slotLayout = new QStackedLayout(modelSlot);
    m_modelsLoading = new QLabel(modelSlot);
    m_modelsLoading->setObjectName(QStringLiteral("modelsLoading"));
    m_modelsLoading->setText(QStringLiteral("Loading models..."));
    m_modelsLoading->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    slotLayout->addWidget(m_modelsLoading);
    m_modelBox = new DropDown(modelSlot);
    m_modelBox->setObjectName(QStringLiteral("modelBox"));
    m_modelBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_modelBox->setMinimumContentsLength(10);
    slotLayout->addWidget(m_modelBox);
    connect(m_modelBox, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        const QString value = m_modelBox->itemData(index).toString();
        if (!m_state->chooseModel(value)) {
            refresh(false); // the shown model stays
            Q_EMIT settingsRequested();
        }
    });
    tools->addWidget(modelSlot, 1);
    m_prompt = toolButton(input, "promptButton");
    connect(m_prompt, &QToolButton::clicked, this, &ConversationView::_clickOnUsePrompt);
    tools->addWidget(m_prompt);
    tools->addStretch(0);
    m_clear = toolButton(input, "clearAllButton");
    connect(m_clear, &QToolButton::clicked, this, [this] { _clickClearAllMessages(); });
    tools->addWidget(m_clear);
    inputColumn->addLayout(tools);
    column->addWidget(input);
}

void ConversationView::retranslate()
{
    m_input->setPlaceholderText(trKey(QStringLiteral("aichatpage.type_message")));
    m_clear->setToolTip(trKey(QStringLiteral("aichatpage.clear_all_messages")));
    m_noModelText->setText(trKey(QStringLiteral("aichatpage.no_enabled_model")));
    m_noModelButton->setText(trKey(QStringLiteral("aichatpage.settings")));
    if (m_messages) {
        m_messages->setTexts(trKey(QStringLiteral("aichatpage.chatbox.copymessage")),
                             trKey(QStringLiteral("aichatpage.chatbox.delete")), QStringLiteral("Typing..."));
    }
    m_itemIds.clear(); // the custom item's text
    refresh(false);
}

void ConversationView::restyle()
{
    const QPalette &pal = palette();
    const QColor muted = KitStyle::muted(pal);
    const QColor mid = pal.color(QPalette::Mid);
    m_title->setStyleSheet(QStringLiteral("font-weight: 600; font-size: 15px;"));
    m_time->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(muted.name()));
    findChild<QFrame *>(QStringLiteral("chatTitleLine"))->setStyleSheet(QStringLiteral("color: %1;").arg(mid.name()));
    m_empty->setStyleSheet(QStringLiteral("color: %1; font-size: 15px;").arg(muted.name()));
    m_modelsLoading->setStyleSheet(QStringLiteral("color: %1;").arg(muted.name()));
    findChild<QFrame *>(QStringLiteral("messageFieldBox"))
        ->setStyleSheet(QStringLiteral("QFrame#messageFieldBox { border: 1px solid %1; border-radius: 12px; background: %2; }"
                                       " QPlainTextEdit { background: transparent; border: none; font-size: 14px; }")
                            .arg(mid.name(), KitStyle::card(pal).name()));
    const QColor error = KitStyle::error(pal);
    QColor noticeBack = error;
    noticeBack.setAlpha(28);
    m_noModel->setStyleSheet(QStringLiteral("QWidget#noModelNotice { background: %1; border-radius: 8px; }"
                                            " QLabel { color: %2; } QPushButton { color: %3; font-weight: 600; }")
                                 .arg(QStringLiteral("rgba(%1,%2,%3,%4)")
                                          .arg(noticeBack.red())
                                          .arg(noticeBack.green())
                                          .arg(noticeBack.blue())
                                          .arg(noticeBack.alpha()),
                                      pal.color(QPalette::Text).name(), KitStyle::primary(pal).name()));
    m_prompt->setIcon(KitIcons::icon(QStringLiteral("lightbulb"), muted));
    m_prompt->setToolTip(QString());
    m_clear->setIcon(KitIcons::icon(QStringLiteral("delete"), muted));
    m_itemIds.clear(); // the custom item's icon
    refresh(false);
}

void ConversationView::fitTitleBar()
{
    const int timeWidth = m_time->text().isEmpty() ? 0 : m_time->sizeHint().width();
    m_balance->setFixedWidth(width() >= 720 ? timeWidth : 0);
}

void ConversationView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_balance)
        fitTitleBar();
}

void ConversationView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (!m_title)
        return;
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    else if (event->type() == QEvent::PaletteChange)
        restyle();
}

void ConversationView::rebuildModelItems()
{
    const std::optional<QList<AIModel>> &models = m_state->models();
    QStringList ids;
    if (models) {
        for (const AIModel &m : *models)
            ids << m.id + QLatin1Char('\x1f') + m.productName;
    }
    if (ids == m_itemIds && m_modelBox->count() > 0)
        return;
    m_itemIds = ids;
    const QSignalBlocker block(m_modelBox);
    m_modelBox->clear();
    if (!models)
        return;
    for (const AIModel &m : *models)
        m_modelBox->addItem(m.productName, m.id);
    m_modelBox->addItem(KitIcons::icon(QStringLiteral("auto_awesome"), KitStyle::primary(palette())),
                        trKey(QStringLiteral("aichatpage.modelcustom")), ConversationState::kCustomModelValue);
}

void ConversationView::preloadMessageView()
{
    ensureMessageView();
}

void ConversationView::ensureMessageView()
{
    if (m_messages)
        return;
    m_messages = new ChatMessageView(m_listHolder);
    m_listHolder->layout()->addWidget(m_messages);
    m_messages->setTexts(trKey(QStringLiteral("aichatpage.chatbox.copymessage")),
                         trKey(QStringLiteral("aichatpage.chatbox.delete")), QStringLiteral("Typing..."));
    connect(m_messages, &ChatMessageView::copyRequested, this, &ConversationView::_copyMessageContent);
    connect(m_messages, &ChatMessageView::deleteRequested, this,
            [this](int index) { m_state->_deleteMessagePair(index); });
    connect(m_messages, &ChatMessageView::codeCopied, this,
            [](const QString &text) { QGuiApplication::clipboard()->setText(text); });
}

void ConversationView::refresh(bool scrollToEnd)
{
    if (!m_send || !m_state)
        return;
    const bool chat = m_state->isChatSelected();
    const bool streaming = m_state->isStreaming();
    m_streamingShown = streaming;

    m_title->setFullText(m_state->titleText());
    m_time->setText(chat ? m_state->timeText() : QString());
    fitTitleBar();

    const QList<QJsonObject> entries = m_state->messages();
    if (!chat) {
        m_empty->setText(trKey(QStringLiteral("aichatpage.select_or_create_chat")));
        m_middle->setCurrentIndex(0);
    } else if (entries.isEmpty()) {
        m_empty->setText(trKey(QStringLiteral("aichatpage.no_messages_yet")));
        m_middle->setCurrentIndex(0);
        if (m_messages)
            m_messages->setMessages({}, -1, false, false);
    } else {
        ensureMessageView();
        QList<ChatViewMessage> rows;
        rows.reserve(entries.size());
        for (const QJsonObject &entry : entries) {
            // The application's own lines are drawn as a note, apart from what was said.
            rows.append(ChatViewMessage{entry.value(QStringLiteral("role")).toString(), m_state->label(entry),
                                        ChatProcess::saidText(entry), entry.value(QStringLiteral("error")).toBool(),
                                        ChatProcess::noteOf(entry)});
        }
        const bool typing = streaming && rows.constLast().role != QLatin1String("user");
        m_messages->setMessages(std::move(rows), typing ? int(entries.size() - 1) : -1, streaming, scrollToEnd);
        m_middle->setCurrentIndex(1);
    }

    const bool noModel = m_state->hasNoEnabledModel();
    m_noModel->setVisible(chat && noModel);
    m_input->setEnabled(chat);
    m_send->setEnabled(chat && !(noModel && !streaming));
    const QPalette &pal = palette();
    m_send->setIcon(streaming ? KitIcons::icon(QStringLiteral("stop"), QColor(kStopColour))
                              : KitIcons::icon(QStringLiteral("send"),
                                                      m_send->isEnabled() ? KitStyle::primary(pal) : KitStyle::muted(pal),
                                                      22));

    const std::optional<QList<AIModel>> &models = m_state->models();
    const bool haveModels = models && !models->isEmpty();
    qobject_cast<QStackedLayout *>(m_modelBox->parentWidget()->layout())->setCurrentIndex(haveModels ? 1 : 0);
    if (haveModels) {
        rebuildModelItems();
        const QSignalBlocker block(m_modelBox);
        m_modelBox->setCurrentIndex(std::max(0, m_modelBox->findData(m_state->shownModelId())));
    }
    m_clear->setEnabled(chat && !streaming);
}

void ConversationView::refreshReply(int index)
{
    const ChatProcess *process = m_state ? m_state->selectedProcess() : nullptr;
    if (!m_messages || !process || !m_streamingShown || process->replyIndex() != index
        || m_messages->messageCount() != process->messageCount() || m_middle->currentIndex() != 1) {
        refresh(true);
        return;
    }
    const QJsonObject header{{QStringLiteral("role"), QStringLiteral("assistant")},
                             {QStringLiteral("modelName"), process->replyModelName()}};
    m_messages->updateMessage(index,
                              ChatViewMessage{QStringLiteral("assistant"), m_state->label(header),
                                              process->replyText(), false},
                              index, true, true);
}

QCoro::Task<> ConversationView::_clickClearAllMessages()
{
    QPointer<ConversationView> self(this);
    const bool yes = co_await ConfirmDialog::confirm(
        this, trKey(QStringLiteral("aichatpage.clear_all_messages")),
        trKey(QStringLiteral("aichatpage.confirm_clear_all_messages")), trKey(QStringLiteral("common.actions.cancel")),
        trKey(QStringLiteral("common.actions.clean")), ConfirmDialog::ButtonKind::Danger);
    if (!self || !yes)
        co_return;
    m_state->clearMessages();
}

void ConversationView::_clickOnUsePrompt()
{
    QPointer<ConversationState> state(m_state);
    auto *sheet = new UsePromptPage(this, [state](const QString &text) {
        if (state)
            state->_sendPrompt(text);
    });
    sheet->open();
}

void ConversationView::_copyMessageContent(int index)
{
    QGuiApplication::clipboard()->setText(m_state->messageContent(index));
    Snackbar::show(this, QStringLiteral("Message copied to clipboard"), Snackbar::Kind::Plain,
                   std::chrono::milliseconds(2000));
}

} // namespace quillon
