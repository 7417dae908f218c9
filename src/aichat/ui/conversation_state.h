#pragma once

#include "aichat/catalogue/ai_model.h"
#include "core/notebook/note.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace quillon {

class ChatProcess;
class ChatTreeState;

// The chat page's conversation side without a window: the enabled models and the one the
// next message goes with, the chat process of the selected chat (from ChatProcessRegistry),
// what its reports change (redraw, model switch, the title the first exchange gives), and
// sending, stopping, clearing and deleting. The conversation view and the input area show
// it and turn clicks and keys into its operations.
class ConversationState : public QObject {
    Q_OBJECT

public:
    using Clock = std::function<QDateTime()>;
    using EventLogger = std::function<void(const QString &event)>;

    // The model a missing or disabled model id falls back to, before the first enabled one.
    static inline const QString kFallbackModelId = QStringLiteral("Gemini-2.0-exp");
    // The drop-down's last item, which opens the model settings.
    static inline const QString kCustomModelValue = QStringLiteral("custom_model");

    explicit ConversationState(ChatTreeState &tree, QObject *parent = nullptr);
    // The page's processes are released: idle ones go, a streaming one finishes its reply
    // and saves it, reporting to nobody.
    ~ConversationState() override;

    void setClock(Clock clock) { m_clock = std::move(clock); }
    QDateTime now() const { return m_clock ? m_clock() : QDateTime::currentDateTime(); }
    void setEventLogger(EventLogger logger) { m_log = std::move(logger); }

    // Models.
    void _loadModels();
    void _loadDefaultModel();
    void updateModelWithId(const QString &id);
    void updateModel(const AIModel &model);
    // A choice in the drop-down; false for the custom-model item (the settings open instead).
    bool chooseModel(const QString &value);
    const std::optional<QList<AIModel>> &models() const { return m_models; }
    const std::optional<AIModel> &selectedModel() const { return m_selectedModel; }
    // The drop-down's shown value: the page's model when it is listed, else the first.
    QString shownModelId() const;
    // The models have been read and none is enabled: nothing can be sent.
    bool hasNoEnabledModel() const { return m_models && m_models->isEmpty(); }

    // The selected chat and its process.
    std::optional<Note> selectedChat() const;
    bool isChatSelected() const { return selectedChat().has_value(); }
    ChatProcess *selectedProcess() const;
    bool isStreaming() const;
    QList<QJsonObject> messages() const;

    // Creates or refreshes the selected chat's process.
    void _loadConversation();
    // Another chat was selected: the one shown until now no longer needs its process.
    void chatLeft(const QString &chatId);
    // The report handler of every process the page uses.
    void updateMessage(const QString &notebook, const QString &chatId, bool done, const QString &modelId);

    // Sending and stopping. `_sendMessage` answers whether the text went to the process (the
    // input is then cleared).
    bool _sendMessage(const QString &text);
    // While streaming, stops the reply (its message pair goes) and gives the question back
    // through questionReturned when `text`, the message field's, is empty.
    bool _clickOnSend(bool streaming, const QString &text);
    bool _sendPrompt(const QString &text) { return _sendMessage(text); }

    void clearMessages();
    void _deleteMessagePair(int index);
    // The text the copy button of a row puts on the clipboard.
    QString messageContent(int index) const;

    // Texts of the view.
    QString label(const QJsonObject &entry) const;
    QString titleText() const;
    QString timeText() const;
    static QString _formatDateTime(const QDateTime &time, const QDateTime &now);

Q_SIGNALS:
    // Something shown changed.
    void changed();
    // The selected chat's process reported: the list follows its end.
    void reported();
    // The selected chat's reply grew (a piece arrived); only its row, at `index`, changed.
    void replyGrew(int index);
    void inputCleared();
    // A stopped reply took its question with it: the empty message field gets it back.
    void questionReturned(const QString &text);

private:
    QString notebookIdOf(const Note &chat) const;
    ChatProcess *processFor(const Note &chat) const;
    ChatProcess *acquire(const Note &chat);
    void log(const QString &event) const;

    ChatTreeState &m_tree;
    Clock m_clock;
    EventLogger m_log;
    std::optional<QList<AIModel>> m_models;
    std::optional<AIModel> m_selectedModel;
    // (notebook id, chat id) of every process this page acquired.
    QSet<QPair<QString, QString>> m_acquired;
    bool m_showWhole = false;
};

} // namespace quillon
