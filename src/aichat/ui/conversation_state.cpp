#include "aichat/ui/conversation_state.h"

#include "aichat/chat/chat_process.h"
#include "aichat/chat/chat_process_registry.h"
#include "aichat/ui/chat_tree_state.h"
#include "core/account/event_logging_service.h"
#include "core/appearance/translation_controller.h"
#include "core/settings/app_setting.h"

#include <QPointer>

namespace quillon {

namespace {

const QString kRole = QStringLiteral("role");
const QString kContent = QStringLiteral("content");

} // namespace

ConversationState::ConversationState(ChatTreeState &tree, QObject *parent)
    : QObject(parent)
    , m_tree(tree)
{
}

ConversationState::~ConversationState()
{
    ChatProcessRegistry &registry = ChatProcessRegistry::instance();
    for (const auto &key : std::as_const(m_acquired))
        registry.release(key.first, key.second);
}

void ConversationState::log(const QString &event) const
{
    if (m_log)
        m_log(event);
    else
        EventLoggingService::instance().logEvent(event);
}

// ---- models ----

void ConversationState::_loadModels()
{
    m_models = AIModel::getAllEnabledModels();
    Q_EMIT changed();
    // The default model again, then the selected chat's conversation (which may switch it).
    _loadDefaultModel();
    _loadConversation();
    Q_EMIT changed();
}

void ConversationState::_loadDefaultModel()
{
    const QString id = AppSetting::getUserStringConfig(
        QStringLiteral("modelId"), AppSetting::getUserStringConfig(QStringLiteral("defaultModelId"), kFallbackModelId));
    updateModelWithId(id);
}

void ConversationState::updateModelWithId(const QString &id)
{
    if (!m_models || m_models->isEmpty())
        return;
    const auto byId = [this](const QString &wanted) -> const AIModel * {
        for (const AIModel &m : *m_models) {
            if (m.id == wanted)
                return &m;
        }
        return nullptr;
    };
    const AIModel *model = byId(id);
    if (!model)
        model = byId(kFallbackModelId);
    if (!model)
        model = &m_models->first();
    updateModel(*model);
}

void ConversationState::updateModel(const AIModel &model)
{
    log(QStringLiteral("updateModel"));
    if (model.id.isEmpty())
        return;
    if (!m_selectedModel || m_selectedModel->id != model.id) {
        m_selectedModel = model;
        AppSetting::setUserStringConfig(QStringLiteral("selected_model_id"), model.id);
        Q_EMIT changed();
    }
}

bool ConversationState::chooseModel(const QString &value)
{
    if (value == kCustomModelValue)
        return false;
    if (!m_models || m_models->isEmpty())
        return true;
    AIModel model = m_models->first();
    for (const AIModel &m : *m_models) {
        if (m.id == value) {
            model = m;
            break;
        }
    }
    // The choice lasts until a chat's process switches the model again; only updateModel
    // stores a model id.
    m_selectedModel = model;
    updateModel(model);
    Q_EMIT changed();
    return true;
}

QString ConversationState::shownModelId() const
{
    if (!m_models || m_models->isEmpty())
        return QString();
    if (m_selectedModel) {
        for (const AIModel &m : *m_models) {
            if (m.id == m_selectedModel->id)
                return m.id;
        }
    }
    return m_models->first().id;
}

// ---- the selected chat ----

std::optional<Note> ConversationState::selectedChat() const
{
    const std::optional<Note> &selected = m_tree.selectedNote();
    if (!selected || !selected->id || selected->isFolder)
        return std::nullopt;
    return selected;
}

QString ConversationState::notebookIdOf(const Note &chat) const
{
    if (chat.notebookId && !chat.notebookId->isEmpty())
        return *chat.notebookId;
    return m_tree.currentNotebook() ? m_tree.currentNotebook()->id : QString();
}

ChatProcess *ConversationState::processFor(const Note &chat) const
{
    const QString notebook = notebookIdOf(chat);
    if (notebook.isEmpty() || !chat.id)
        return nullptr;
    const auto key = qMakePair(notebook, *chat.id);
    return m_acquired.contains(key) ? ChatProcessRegistry::instance().find(notebook, *chat.id) : nullptr;
}

ChatProcess *ConversationState::selectedProcess() const
{
    const std::optional<Note> chat = selectedChat();
    return chat ? processFor(*chat) : nullptr;
}

bool ConversationState::isStreaming() const
{
    const ChatProcess *process = selectedProcess();
    return process && process->isSending();
}

QList<QJsonObject> ConversationState::messages() const
{
    const ChatProcess *process = selectedProcess();
    return process ? process->messages() : QList<QJsonObject>();
}

ChatProcess *ConversationState::acquire(const Note &chat)
{
    const QString notebook = notebookIdOf(chat);
    const QString chatId = *chat.id;
    m_acquired.insert(qMakePair(notebook, chatId));
    QPointer<ConversationState> self(this);
    return ChatProcessRegistry::instance().acquire(notebook, chatId, this,
                                                   [self, notebook](const QString &id, bool done, const QString &modelId) {
                                                       if (self)
                                                           self->updateMessage(notebook, id, done, modelId);
                                                   });
}

void ConversationState::_loadConversation()
{
    const std::optional<Note> chat = selectedChat();
    if (!chat || notebookIdOf(*chat).isEmpty())
        return;
    ChatProcessRegistry &registry = ChatProcessRegistry::instance();
    const QString notebook = notebookIdOf(*chat);
    // A process that exists already (ours, or one another page left streaming) has loaded
    // and is taken over as it is; a new one reports once it has loaded.
    const bool running = registry.find(notebook, *chat->id) != nullptr;
    acquire(*chat);
    if (running) {
        // Shown afresh: the whole view, even while its reply streams.
        m_showWhole = true;
        updateMessage(notebook, *chat->id, false, m_selectedModel ? m_selectedModel->id : QString());
        m_showWhole = false;
    }
}

void ConversationState::chatLeft(const QString &chatId)
{
    if (chatId.isEmpty() || !m_tree.currentNotebook())
        return;
    const QString notebook = m_tree.currentNotebook()->id;
    // A streaming process stays in the registry until its reply ends; it reports to us
    // meanwhile, and is dropped then (see updateMessage).
    ChatProcessRegistry::instance().release(notebook, chatId);
    if (!ChatProcessRegistry::instance().find(notebook, chatId))
        m_acquired.remove(qMakePair(notebook, chatId));
}

void ConversationState::updateMessage(const QString &notebook, const QString &chatId, bool done,
                                      const QString &modelId)
{
    // The report names its own notebook: the user may have switched notebooks since the
    // process was acquired, and a finished reply must still release the right process.
    const std::optional<Note> chat = selectedChat();
    const auto key = qMakePair(notebook, chatId);
    ChatProcess *process = m_acquired.contains(key) ? ChatProcessRegistry::instance().find(notebook, chatId) : nullptr;
    if (!process)
        return;
    if (chat && chat->id == chatId && notebookIdOf(*chat) == notebook) {
        // The first exchange names the chat, unless the user named it.
        if (done && process->messages().size() == 2 && !ChatTreeState::hasHandTitle(*chat)) {
            const QString first = process->messages().constFirst().value(kContent).toString();
            m_tree.renameNoteTitle(*chat, first, ChatTreeState::TitleSource::Automatic);
        }
        if (!m_selectedModel || modelId != m_selectedModel->id)
            updateModelWithId(modelId);
        // A piece of the reply changes its row only; every other report, the whole view.
        if (!done && !m_showWhole && process->replyIndex() >= 0)
            Q_EMIT replyGrew(process->replyIndex());
        else
            Q_EMIT reported();
        return;
    }
    if (done) {
        // Not shown: the process goes once its reply is over (it has saved it).
        ChatProcessRegistry::instance().release(notebook, chatId);
        m_acquired.remove(key);
    }
}

// ---- sending ----

bool ConversationState::_sendMessage(const QString &text)
{
    const std::optional<Note> chat = selectedChat();
    if (text.trimmed().isEmpty() || !chat)
        return false;
    if (ChatProcess *process = processFor(*chat); process && process->isSending())
        return false;
    if (!m_selectedModel) {
        _loadDefaultModel();
        if (!m_selectedModel && m_models && !m_models->isEmpty()) {
            m_selectedModel = m_models->first();
            Q_EMIT changed();
        }
    }
    if (!m_selectedModel)
        return false;
    if (notebookIdOf(*chat).isEmpty())
        return false;
    ChatProcess *process = processFor(*chat);
    if (!process)
        process = acquire(*chat);
    Q_EMIT inputCleared();
    // The process answers once the reply stream has started; what follows comes as reports.
    process->sendMessage(text, *m_selectedModel);
    return true;
}

bool ConversationState::_clickOnSend(bool streaming, const QString &text)
{
    log(QStringLiteral("clickSend"));
    if (streaming) {
        ChatProcess *process = selectedProcess();
        if (!process)
            return false;
        // The pending pair is the last two entries: the question and its reply.
        const QList<QJsonObject> &entries = process->messages();
        const qsizetype before = entries.size();
        QString question;
        if (process->isSending() && before >= 2
            && entries.at(before - 2).value(QStringLiteral("role")).toString() == QLatin1String("user"))
            question = entries.at(before - 2).value(QStringLiteral("content")).toString();
        process->cancel();
        if (!question.isEmpty() && text.isEmpty() && process->messageCount() == before - 2)
            Q_EMIT questionReturned(question);
        return false;
    }
    return _sendMessage(text);
}

void ConversationState::clearMessages()
{
    ChatProcess *process = selectedProcess();
    if (!process || process->isSending())
        return;
    process->clearMessages();
    Q_EMIT changed();
}

void ConversationState::_deleteMessagePair(int index)
{
    ChatProcess *process = selectedProcess();
    if (!process || process->isSending())
        return;
    process->deleteMessage(index);
    Q_EMIT changed();
}

QString ConversationState::messageContent(int index) const
{
    const QList<QJsonObject> entries = messages();
    return index >= 0 && index < entries.size() ? entries.at(index).value(kContent).toString() : QString();
}

// ---- texts ----

QString ConversationState::label(const QJsonObject &entry) const
{
    const QString role = entry.value(kRole).toString();
    if (role == QLatin1String("user"))
        return trKey(QStringLiteral("aichatpage.sender.you"));
    if (role == QLatin1String("system"))
        return trKey(QStringLiteral("aichatpage.sender.system"));
    const QString modelName = entry.value(QStringLiteral("modelName")).toString();
    if (!modelName.isEmpty())
        return modelName;
    if (m_selectedModel && !m_selectedModel->productName.isEmpty())
        return m_selectedModel->productName;
    return QStringLiteral("AI");
}

QString ConversationState::titleText() const
{
    const std::optional<Note> &selected = m_tree.selectedNote();
    return selected ? selected->title : QString();
}

QString ConversationState::timeText() const
{
    const ChatProcess *process = selectedProcess();
    if (!process || !process->updatedAt())
        return QString();
    return _formatDateTime(*process->updatedAt(), now());
}

QString ConversationState::_formatDateTime(const QDateTime &time, const QDateTime &now)
{
    static constexpr qint64 kDayMs = 24LL * 60 * 60 * 1000;
    // Whole days, cut toward zero: a time in the future less than a day ahead is today's.
    const qint64 days = time.msecsTo(now) / kDayMs;
    const QDateTime local = time.toLocalTime();
    const QString clock = local.toString(QStringLiteral("HH:mm"));
    const QVariantMap at{{QStringLiteral("time"), clock}};
    if (days == 0)
        return trKey(QStringLiteral("aichatpage.changed.today"), at);
    if (days == 1)
        return trKey(QStringLiteral("aichatpage.changed.yesterday"), at);
    if (days >= 3) {
        const QDate date = local.date();
        return QStringLiteral("%1-%2-%3")
            .arg(date.year())
            .arg(date.month(), 2, 10, QLatin1Char('0'))
            .arg(date.day(), 2, 10, QLatin1Char('0'));
    }
    static const char *const weekdays[] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
    return trKey(QStringLiteral("aichatpage.changed.") + QLatin1String(weekdays[local.date().dayOfWeek() - 1]), at);
}

} // namespace quillon
