#pragma once

#include "aichat/catalogue/ai_model.h"
#include "aichat/chat/reply_note.h"
#include "aichat/providers/all_ai_service.h"
#include "aichat/providers/reply_stream.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace quillon {

class ProxyService;

// The conversation of one chat and its sending. It loads the stored conversation of the chat
// from the notebook database, sends a user message with the model the page chose through its
// own AllAIService, writes the reply into the conversation piece by piece, tells the page of
// every change through its report callback, and saves the conversation (the JSON text of the
// entry list) back into the database.
//
// Conversation entries are JSON objects: "role" ("user", "assistant" or "system") and
// "content" always; "timestamp" (ms since 1970) on entries made here; "model" and
// "modelName" (the id and product name of the model asked) on the assistant entry of a send,
// kept when the conversation is loaded again, so that a reply is always labelled with the
// model that wrote it, whichever model the page has chosen since; "error" true on an
// entry holding a failure text; "stopReason" (the provider's word) on a reply the provider
// stopped early.
//
// The lines the application adds to a reply (why it stopped early, why it failed, that the
// application quit) are written below the reply's text in "content", as every reader of the
// stored rows has always read them, and also, exactly as written there, in "note"; what the
// note says (its kind and figures, ReplyNote) is kept in "replyNote", and the note is worded
// from that when it is drawn, so it reads in the language shown then. The sentence tells
// the note apart from what the model said: the history sent with the next message holds
// "content" without it (saidText), and the page draws the note apart from the reply. Notes
// stored before their kind was kept are drawn as their sentence. Loading keeps role and
// content, and the note, its kind and stopReason when they are sound (a note only when the
// content ends with it), so the line stays with the reply and stays a note; and an assistant
// entry's modelName.
//
// Everything runs on the UI thread. One message is sent at a time. Pages get processes from
// ChatProcessRegistry, so one chat never has two processes writing its conversation.
class ChatProcess : public QObject {
    Q_OBJECT
public:
    // (chat id, done, model id)
    using UpdateCallback = std::function<void(const QString &chatId, bool done, const QString &modelId)>;

    static constexpr int kDefaultMaxHistory = 10;
    // The history window's setting comes from the remote configuration too; it is kept in this
    // range.
    static constexpr int kMaxHistoryLimit = 1000;
    static inline const QString kDefaultModelId = QStringLiteral("Gemini-2.0-exp");
    static inline const QString kUnauthorizedKey = ReplyNote::kUnauthorizedKey;
    static inline const QString kReplyFailedText = ReplyNote::kReplyFailedText;

    // Starts loading the chat's conversation on the next turn of the event loop (or at the
    // first operation called before that). The proxy engine decides the route of user models
    // (none: the process-wide one).
    ChatProcess(QString noteId, QString notebookId, UpdateCallback onUpdate, QObject *parent = nullptr,
                ProxyService *proxy = nullptr);
    ~ChatProcess() override;

    // Answers once the reply stream has started; the reply arrives afterwards. Does nothing
    // while a reply is being sent.
    QCoro::Task<> sendMessage(QString text, AIModel model);
    // Stops the reply being sent and removes its message pair. Does nothing when no reply is
    // being sent (so a stop that comes just after a reply ended keeps the exchange).
    void cancel();
    // Removes the entry and its partner (a question with its answer) and saves.
    QCoro::Task<> deleteMessage(int index);
    QCoro::Task<> clearMessages();

    const QString &noteId() const { return m_noteId; }
    const QString &notebookId() const { return m_notebookId; }
    // The entries; the reply being written is brought up to date in its entry first.
    const QList<QJsonObject> &messages() const;
    int messageCount() const { return int(m_messages.size()); }
    // The reply being written: its entry's position (-1 when none) and its text so far. Read
    // per piece instead of messages(), this costs nothing that grows with the reply.
    int replyIndex() const { return m_isSending ? m_replyIndex : -1; }
    const QString &replyText() const { return m_replyText; }
    // The product name of the model writing it, once a piece arrived (empty before; the
    // entry names the model from the start).
    const QString &replyModelName() const { return m_replyModelName; }
    bool isSending() const { return m_isSending; }
    std::optional<QDateTime> updatedAt() const { return m_updatedAt; }
    int maxHistory() const { return m_maxHistory; }
    const QString &modelId() const { return m_modelId; }
    bool isLoaded() const { return m_loaded; }

    void setOnUpdate(UpdateCallback onUpdate) { m_onUpdate = std::move(onUpdate); }

    // The entries sent as history with the next message: role and content (what was said) of
    // the last maxHistory entries that said something; an answer with no text (a reply that
    // failed before its first piece) is left out and takes no place.
    QList<QJsonObject> _getFilteredMessages() const;

    // Reading helpers, public for tests.
    // The stored update time: milliseconds since 1970 (an integer, or a text of digits, which
    // is how SQLite keeps an integer in a text column) or ISO-8601 text; none otherwise.
    static std::optional<QDateTime> parseUpdatedAt(const QVariant &value);
    // The stored conversation text reduced to role and content; throws on text that is not a
    // JSON array.
    static QList<QJsonObject> parseStoredMessages(const QString &json);
    // The text of a failed reply shown in its entry.
    static QString replyFailureText(const QString &error);
    // That text, and on the line below it what the failure was about (the provider's message
    // and the status), when there is something to say.
    static QString replyFailureText(const QString &error, const QString &detail);
    // A reply still streaming is saved as it stands, marked as an error with the
    // interrupted text below what arrived; the reply stops. Run when the application quits.
    void interruptReply();
    static inline const QString kInterruptedKey = ReplyNote::kInterruptedKey;
    // What the user or the model said in an entry: its content without the application's note.
    static QString saidText(const QJsonObject &entry);
    // The application's note of an entry, worded now (a note stored as a sentence only: that
    // sentence); empty when it has none.
    static QString noteOf(const QJsonObject &entry);
    // What the entry's note says; none for an entry without one, or with a note stored as a
    // sentence only.
    static std::optional<ReplyNote> replyNoteOf(const QJsonObject &entry);
    // Writes `text` and below it the note's sentence into the entry's content, the sentence
    // as its note and what the note says as its kind and figures.
    static void setTextWithNote(QJsonObject &entry, const QString &text, const ReplyNote &note);
    // The note of a stored entry from before notes were kept: the line below its text that
    // its stored marks show to be ours; empty when there is none.
    static QString earlierNoteOf(const QJsonObject &stored, const QString &content);
    static QString stoppedText(const ReplyStop &stop);
    static bool isUnauthorizedUsage(const QString &error);
    static int clampMaxHistory(qint64 value);

private:
    void ensureLoaded();
    void _initialize();
    void _loadMessages();
    // Hands the save to the database's thread; with `untilSaved` (the quit, whose event loop
    // has ended) waits for it instead.
    void _saveConversation(bool untilSaved = false);
    // Saves without holding the caller; failures are logged, the entries stay in memory.
    static QCoro::Task<> saveInBackground(QString notebookId, QString noteId, QString modelId, QString messages);
    void report(bool done, const QString &modelId);
    void removeEntry(int index);
    void onPiece(quint64 generation, const AIModel &model, const QString &piece);
    void onError(quint64 generation, const QString &error);
    void onEnd(quint64 generation, const AIModel &model);
    void dropSubscription();
    // Writes the text of the reply being written into its entry, when it changed since.
    void syncReply() const;

    QString m_noteId;
    QString m_notebookId;
    UpdateCallback m_onUpdate;
    // The reply's entry gets its text when it is read or saved, not with every piece: a
    // piece then costs the same however long the reply has grown.
    mutable QList<QJsonObject> m_messages;
    mutable bool m_replyDirty = false;
    int m_maxHistory = kDefaultMaxHistory;
    QString m_modelId;
    QString m_platform;
    QString m_appVersion;
    std::optional<QDateTime> m_updatedAt;
    bool m_isSending = false;
    bool m_loaded = false;

    AllAIService _aiService;
    std::unique_ptr<ReplyStream> _subscription;

    // Each send gets a new generation; a cancelled send or an ended reply leaves its events
    // without effect.
    quint64 m_generation = 0;
    // The reply being written: its entry's position and the text received so far.
    int m_replyIndex = -1;
    QString m_replyText;
    QString m_replyModelName;
    bool m_replyFailed = false;
};

} // namespace quillon
