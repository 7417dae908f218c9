#include "aichat/chat/chat_process.h"

#include "aichat/providers/ai_chat_error.h"
#include "aichat/providers/sse_decoder.h"
#include "core/appearance/app_translations.h"
#include "core/notebook/database_service.h"
#include "core/platform/common_util.h"
#include "core/settings/app_setting.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <stdexcept>

namespace quillon {

namespace {

Q_LOGGING_CATEGORY(lcChat, "quillon.aichat.process")

const QString kProcessRole = QStringLiteral("role");
const QString kProcessContent = QStringLiteral("content");
const QString kTimestamp = QStringLiteral("timestamp");
const QString kModel = QStringLiteral("model");
const QString kModelName = QStringLiteral("modelName");
const QString kError = QStringLiteral("error");
const QString kStopReason = QStringLiteral("stopReason");
const QString kNote = QStringLiteral("note");
const QString kReplyNote = ReplyNote::kEntryKey;
// Between the reply's text and the application's note below it.
const QString kNoteSeparator = QStringLiteral("\n\n");
const QString kUser = QStringLiteral("user");
const QString kAssistant = QStringLiteral("assistant");
const QString kSystem = QStringLiteral("system");

// A stored value as text: nothing for a missing or null value, JSON text for a nested one.
QString textOf(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return QString();
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Bool:
    case QJsonValue::Double:
        break;
    }
    return value.toVariant().toString();
}

QString processFailureOf(const std::exception &e)
{
    if (const auto *own = dynamic_cast<const AIChatError *>(&e))
        return own->text();
    return QString::fromUtf8(e.what());
}

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

ChatProcess::ChatProcess(QString noteId, QString notebookId, UpdateCallback onUpdate, QObject *parent,
                         ProxyService *proxy)
    : QObject(parent)
    , m_noteId(std::move(noteId))
    , m_notebookId(std::move(notebookId))
    , m_onUpdate(std::move(onUpdate))
    , _aiService(proxy)
{
    // Not during construction: the creator has not kept the process yet when the first
    // report arrives.
    QTimer::singleShot(0, this, [this] { ensureLoaded(); });
}

ChatProcess::~ChatProcess()
{
    // A reply still streaming stops with the process. Streams already ended go before the
    // dispatcher whose clients they used.
    ++m_generation;
    _subscription.reset();
    qDeleteAll(findChildren<ReplyStream *>(Qt::FindDirectChildrenOnly));
}

// ---- loading ----

void ChatProcess::ensureLoaded()
{
    // An operation called before the scheduled load runs loads first, so the load never
    // replaces entries that the operation adds.
    if (m_loaded)
        return;
    m_loaded = true;
    _initialize();
}

int ChatProcess::clampMaxHistory(qint64 value)
{
    return int(std::clamp<qint64>(value, 0, kMaxHistoryLimit));
}

void ChatProcess::_initialize()
{
    try {
        m_maxHistory = clampMaxHistory(AppSetting::getUserIntConfig(QStringLiteral("maxHistory"), kDefaultMaxHistory));
        m_platform = CommonUtil::getPlatform();
        m_appVersion = CommonUtil::getAppVersion();
    } catch (const std::exception &e) {
        // The defaults stay; the conversation is still loaded, or the next save would write
        // over it.
        qCWarning(lcChat) << "chat settings unreadable:" << e.what();
    }
    _loadMessages();
}

void ChatProcess::_loadMessages()
{
    try {
        m_modelId = AppSetting::getUserStringConfig(
            QStringLiteral("modelId"), AppSetting::getUserStringConfig(QStringLiteral("defaultModelId"), kDefaultModelId));
        const auto row = DatabaseService::instance().getConversation(m_notebookId, m_noteId);
        if (row && !row->value(QStringLiteral("messages")).isNull()) {
            const QVariant modelId = row->value(QStringLiteral("model_id"));
            if (!modelId.isNull())
                m_modelId = modelId.toString();
            const QVariant updated = row->value(QStringLiteral("updated_at"));
            if (!updated.isNull()) {
                // An unreadable time leaves the title bar without one; the conversation
                // still loads.
                if (const auto time = parseUpdatedAt(updated))
                    m_updatedAt = *time;
                else
                    qCWarning(lcChat) << "unreadable update time of a conversation";
            }
            m_messages = parseStoredMessages(row->value(QStringLiteral("messages")).toString());
        }
    } catch (const std::exception &e) {
        qCWarning(lcChat) << "conversation not loaded:" << e.what();
    }
    report(false, m_modelId);
}

std::optional<QDateTime> ChatProcess::parseUpdatedAt(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return QDateTime::fromMSecsSinceEpoch(value.toLongLong());
    case QMetaType::QString:
        break;
    default:
        return std::nullopt;
    }
    const QString text = value.toString().trimmed();
    static const QRegularExpression digits(QStringLiteral("^-?[0-9]+$"));
    if (digits.match(text).hasMatch()) {
        bool ok = false;
        const qint64 ms = text.toLongLong(&ok);
        if (!ok)
            return std::nullopt;
        return QDateTime::fromMSecsSinceEpoch(ms);
    }
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid())
        time = QDateTime::fromString(text, Qt::ISODate);
    if (!time.isValid())
        return std::nullopt;
    return time;
}

QList<QJsonObject> ChatProcess::parseStoredMessages(const QString &json)
{
    QJsonParseError error{};
    // Read keeping every code point: a reply stored with a U+FEFF at its start keeps it.
    const QJsonDocument document = SseDecoder::jsonDocument(QStringView(json), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        throw std::runtime_error("the stored conversation is not a JSON list");
    const QJsonArray array = document.array();
    QList<QJsonObject> entries;
    entries.reserve(array.size());
    for (const QJsonValue &element : array) {
        const QJsonObject object = element.toObject(); // not an object: empty role and content
        QJsonObject loaded{{kProcessRole, textOf(object.value(kProcessRole))}, {kProcessContent, textOf(object.value(kProcessContent))}};
        // A note is the application's only when the text ends with it; anything else is
        // left to read as the entry's text.
        const QString content = loaded.value(kProcessContent).toString();
        const QJsonValue note = object.value(kNote);
        if (note.isString() && !note.toString().isEmpty()) {
            if (content == note.toString() || content.endsWith(kNoteSeparator + note.toString())) {
                loaded.insert(kNote, note.toString());
                // What the note says, when it was kept (and is of a kind this version knows).
                if (const auto said = ReplyNote::fromJson(object.value(kReplyNote)))
                    loaded.insert(kReplyNote, said->toJson());
            }
        } else if (const QString earlier = earlierNoteOf(object, content); !earlier.isEmpty()) {
            loaded.insert(kNote, earlier);
        }
        const QJsonValue stop = object.value(kStopReason);
        if (stop.isString() && !stop.toString().isEmpty())
            loaded.insert(kStopReason, stop.toString());
        // The model that wrote a reply stays its label: the page's current model may be
        // another one. Entries saved without one (older notebooks) have none.
        const QJsonValue modelName = object.value(kModelName);
        if (loaded.value(kProcessRole).toString() == kAssistant && modelName.isString() && !modelName.toString().isEmpty())
            loaded.insert(kModelName, modelName.toString());
        entries.append(loaded);
    }
    return entries;
}

QString ChatProcess::earlierNoteOf(const QJsonObject &stored, const QString &content)
{
    // Rows saved before notes were kept hold the line below the text only. Where the row
    // still has the marks saved with it (its stop reason, its error mark), the line is one
    // of ours, in the language of the time when it is this one.
    const bool error = stored.value(kError).toBool();
    const QString role = textOf(stored.value(kProcessRole));
    if (error && role == kSystem)
        return content; // a failure before the reply started: nothing in it was said
    const auto tail = [&content](const QString &line) -> QString {
        if (line.isEmpty())
            return {};
        if (content.startsWith(line))
            return content;
        const qsizetype at = content.lastIndexOf(kNoteSeparator + line);
        return at < 0 ? QString() : content.mid(at + kNoteSeparator.size());
    };
    if (role != kAssistant)
        return {};
    const QJsonValue reason = stored.value(kStopReason);
    if (reason.isString() && !reason.toString().isEmpty()) {
        const QString r = reason.toString();
        for (const ReplyStop &stop : {ReplyStop{ReplyStop::Kind::Length, r}, ReplyStop{ReplyStop::Kind::Refusal, r},
                                      ReplyStop{ReplyStop::Kind::ContentFilter, r}, ReplyStop{ReplyStop::Kind::Blocked, r},
                                      ReplyStop{ReplyStop::Kind::PromptBlocked, r}, ReplyStop{ReplyStop::Kind::Other, r}}) {
            const QString line = stoppedText(stop);
            if (content == line || content.endsWith(kNoteSeparator + line))
                return line;
        }
    }
    if (!error)
        return {};
    for (const QString &line : {kReplyFailedText, AppTranslations::text(kUnauthorizedKey), AppTranslations::text(kInterruptedKey)}) {
        if (const QString found = tail(line); !found.isEmpty())
            return found;
    }
    return {};
}

namespace {

// The note's sentence as it was written into the entry's content.
QString writtenNote(const QJsonObject &entry)
{
    const QJsonValue note = entry.value(kNote);
    return note.isString() ? note.toString() : QString();
}

} // namespace

std::optional<ReplyNote> ChatProcess::replyNoteOf(const QJsonObject &entry)
{
    if (writtenNote(entry).isEmpty())
        return std::nullopt;
    return ReplyNote::fromJson(entry.value(kReplyNote));
}

QString ChatProcess::noteOf(const QJsonObject &entry)
{
    if (const auto said = replyNoteOf(entry))
        return said->text();
    return writtenNote(entry);
}

QString ChatProcess::saidText(const QJsonObject &entry)
{
    const QString content = textOf(entry.value(kProcessContent));
    const QString note = writtenNote(entry);
    if (note.isEmpty())
        return content;
    if (content == note)
        return QString();
    if (content.endsWith(kNoteSeparator + note))
        return content.left(content.size() - note.size() - kNoteSeparator.size());
    return content;
}

void ChatProcess::setTextWithNote(QJsonObject &entry, const QString &text, const ReplyNote &note)
{
    // The sentence in the content is for the readers of the content alone; this version
    // words the note again from what it says.
    const QString sentence = note.text();
    entry.insert(kProcessContent, text.isEmpty() ? sentence : text + kNoteSeparator + sentence);
    entry.insert(kNote, sentence);
    entry.insert(kReplyNote, note.toJson());
}

// ---- sending ----

QList<QJsonObject> ChatProcess::_getFilteredMessages() const
{
    syncReply();
    QList<QJsonObject> history;
    for (const QJsonObject &entry : m_messages) {
        // What was said only: the application's own lines stay out of what the provider reads.
        if (!entry.contains(kProcessRole) || !entry.contains(kProcessContent))
            continue;
        const QString role = textOf(entry.value(kProcessRole));
        const QString said = saidText(entry);
        // A reply that failed before its first piece (or a failure that was never a reply)
        // said nothing: sent, it would be an empty turn of the model's, which providers
        // refuse or answer oddly. It takes no place in the window either.
        if (role != kUser && said.trimmed().isEmpty())
            continue;
        history.append(QJsonObject{{kProcessRole, role}, {kProcessContent, said}});
    }
    const qsizetype keep = std::max(0, m_maxHistory);
    if (history.size() > keep)
        history = history.mid(history.size() - keep);
    return history;
}

bool ChatProcess::isUnauthorizedUsage(const QString &error)
{
    return ReplyNote::isUnauthorizedUsage(error);
}

QString ChatProcess::replyFailureText(const QString &error)
{
    return ReplyNote::fromFailure(error).text();
}

QString ChatProcess::replyFailureText(const QString &error, const QString &detail)
{
    return ReplyNote::fromFailure(error, detail).text();
}

const QList<QJsonObject> &ChatProcess::messages() const
{
    syncReply();
    return m_messages;
}

void ChatProcess::syncReply() const
{
    if (!m_replyDirty)
        return;
    m_replyDirty = false;
    if (m_replyIndex >= 0 && m_replyIndex < m_messages.size())
        m_messages[m_replyIndex].insert(kProcessContent, m_replyText);
}

QCoro::Task<> ChatProcess::sendMessage(QString text, AIModel model)
{
    if (m_isSending)
        co_return;
    ensureLoaded();
    m_isSending = true;
    m_modelId = model.id;
    const quint64 generation = ++m_generation;
    syncReply();
    m_replyIndex = -1;
    m_replyText.clear();
    m_replyModelName.clear();
    m_replyDirty = false;
    m_replyFailed = false;

    QPointer<ChatProcess> self(this);
    std::optional<QString> failure;
    try {
        const QList<QJsonObject> history = _getFilteredMessages();
        const qint64 now = nowMs();
        m_messages.append(QJsonObject{{kProcessRole, kUser}, {kProcessContent, text}, {kTimestamp, now}});
        // The reply names the model it is asked of from the start, so that a reply that fails
        // before its first piece, or is cut off, still says whose it was.
        QJsonObject reply{{kProcessRole, kAssistant}, {kProcessContent, QString()}, {kTimestamp, now}, {kModel, model.id}};
        if (!model.productName.isEmpty())
            reply.insert(kModelName, model.productName);
        m_messages.append(reply);
        m_replyIndex = int(m_messages.size() - 1);

        co_await _aiService.setAIModel(model, m_platform, m_appVersion);
        if (!self || generation != m_generation)
            co_return; // dropped or cancelled meanwhile: nothing of this send is left to do

        std::unique_ptr<ReplyStream> stream = _aiService.chatStream(text, history);
        const QString modelId = model.id;
        const QString productName = model.productName;
        connect(stream.get(), &ReplyStream::piece, this, [this, generation, modelId, productName](const QString &p) {
            if (generation != m_generation || !m_isSending)
                return;
            // The text grows in place; its entry gets it when it is read or saved.
            m_replyText += p;
            m_replyModelName = productName;
            if (m_replyIndex >= 0 && m_replyIndex < m_messages.size())
                m_replyDirty = true;
            report(false, modelId);
        });
        ReplyStream *source = stream.get();
        connect(source, &ReplyStream::errorOccurred, this, [this, generation, modelId, source](const QString &e) {
            if (generation != m_generation || !m_isSending)
                return;
            const ReplyNote failure = ReplyNote::fromFailure(e, source->errorDetail());
            qCWarning(lcChat).noquote() << "reply failed:" << failure.text();
            m_replyDirty = false;
            if (m_replyIndex >= 0 && m_replyIndex < m_messages.size()) {
                QJsonObject &entry = m_messages[m_replyIndex];
                // What arrived before the failure stays readable above it.
                setTextWithNote(entry, m_replyText, failure);
                entry.insert(kError, true);
            }
            m_isSending = false;
            m_replyFailed = true;
            dropSubscription();
            _saveConversation();
            report(true, modelId);
        });
        connect(source, &ReplyStream::finished, this, [this, generation, modelId, source] {
            if (generation != m_generation)
                return;
            if (m_replyFailed) {
                // Its error ended the reply and saved it already.
                m_replyFailed = false;
                m_updatedAt = QDateTime::currentDateTime();
                report(true, modelId);
                return;
            }
            if (!m_isSending)
                return;
            syncReply();
            const ReplyStop stop = source->stop();
            if (const auto note = ReplyNote::fromStop(stop); note && m_replyIndex >= 0 && m_replyIndex < m_messages.size()) {
                // The text stays as it arrived; the line below it says why it is not all.
                QJsonObject &entry = m_messages[m_replyIndex];
                setTextWithNote(entry, m_replyText, *note);
                m_replyText = entry.value(kProcessContent).toString();
                entry.insert(kStopReason, stop.reason);
            }
            m_isSending = false;
            dropSubscription();
            m_updatedAt = QDateTime::currentDateTime();
            // Saved before the page hears of the end, so what it reads then is stored.
            _saveConversation();
            report(true, modelId);
        });
        _subscription = std::move(stream);
    } catch (const std::exception &e) {
        failure = processFailureOf(e);
    } catch (...) {
        failure = QStringLiteral("unknown failure");
    }
    if (!self)
        co_return;

    if (failure) {
        const ReplyNote note = isUnauthorizedUsage(*failure) ? ReplyNote{ReplyNote::Kind::Unauthorized}
                                                             : ReplyNote{ReplyNote::Kind::SendFailed, {}, *failure};
        // Nothing in it was said: all of it is the application's note.
        QJsonObject entry{{kProcessRole, kSystem}, {kTimestamp, nowMs()}, {kError, true}};
        setTextWithNote(entry, QString(), note);
        m_messages.append(entry);
        m_isSending = false;
        dropSubscription();
        report(true, model.id);
    }
    report(false, model.id);
}

QString ChatProcess::stoppedText(const ReplyStop &stop)
{
    // A complete reply has no note; asked anyway, it reads as stopped for its reason.
    return ReplyNote::fromStop(stop).value_or(ReplyNote{ReplyNote::Kind::StoppedOther, stop.reason}).text();
}

void ChatProcess::interruptReply()
{
    if (!m_isSending)
        return;
    // Nothing more of this reply is taken; what arrived stays, marked.
    ++m_generation;
    syncReply();
    if (m_replyIndex >= 0 && m_replyIndex < m_messages.size()) {
        QJsonObject &entry = m_messages[m_replyIndex];
        setTextWithNote(entry, m_replyText, ReplyNote{ReplyNote::Kind::Interrupted});
        entry.insert(kError, true);
    }
    m_isSending = false;
    dropSubscription();
    m_updatedAt = QDateTime::currentDateTime();
    // Only the quit cuts a reply: no event loop is left to finish a save handed over.
    _saveConversation(true);
    report(true, m_modelId);
}

void ChatProcess::dropSubscription()
{
    // Usually called from one of the stream's own signals: it is released later, with the
    // process at the latest.
    if (!_subscription)
        return;
    ReplyStream *stream = _subscription.release();
    stream->cancel();
    stream->setParent(this);
    stream->deleteLater();
}

void ChatProcess::cancel()
{
    // Only a reply being sent is stopped; after its end the exchange is kept.
    if (!m_isSending)
        return;
    ++m_generation;
    dropSubscription();
    syncReply();
    removeEntry(int(m_messages.size() - 1));
    m_isSending = false;
    m_updatedAt = QDateTime::currentDateTime();
    report(true, m_modelId);
}

// ---- editing ----

void ChatProcess::removeEntry(int index)
{
    syncReply();
    if (index < 0 || index >= m_messages.size())
        return;
    const QString role = m_messages.at(index).value(kProcessRole).toString();
    int first = index;
    int count = 1;
    if (role == kUser && index + 1 < m_messages.size()
        && m_messages.at(index + 1).value(kProcessRole).toString() == kAssistant) {
        count = 2;
    } else if (role == kAssistant && index > 0 && m_messages.at(index - 1).value(kProcessRole).toString() == kUser) {
        first = index - 1;
        count = 2;
    }
    m_messages.remove(first, count);
    // A reply still being written keeps writing into its own entry, or nowhere once that is gone.
    if (m_replyIndex >= first + count)
        m_replyIndex -= count;
    else if (m_replyIndex >= first)
        m_replyIndex = -1;
    report(false, m_modelId);
    m_updatedAt = QDateTime::currentDateTime();
    _saveConversation();
}

QCoro::Task<> ChatProcess::deleteMessage(int index)
{
    ensureLoaded();
    removeEntry(index);
    co_return;
}

QCoro::Task<> ChatProcess::clearMessages()
{
    ensureLoaded();
    m_messages.clear();
    m_replyIndex = -1;
    m_replyDirty = false;
    report(false, m_modelId);
    _saveConversation();
    m_updatedAt = QDateTime::currentDateTime();
    co_return;
}

// ---- saving and reports ----

void ChatProcess::_saveConversation(bool untilSaved)
{
    try {
        syncReply();
        QJsonArray array;
        for (const QJsonObject &entry : m_messages)
            array.append(entry);
        const QString text = QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
        if (untilSaved) {
            DatabaseService &db = DatabaseService::instance();
            try {
                db.getNote(m_notebookId, m_noteId);
            } catch (const DatabaseError &e) {
                qCInfo(lcChat) << "conversation of a chat that is gone not saved:" << e.what();
                return;
            }
            db.saveConversation(m_notebookId, m_noteId, m_modelId, text);
            return;
        }
        // Written on the database's thread; the window goes on at once. A read of the
        // conversation started after this sees it.
        saveInBackground(m_notebookId, m_noteId, m_modelId, text);
    } catch (const std::exception &e) {
        // The entries stay in memory; the next save tries again.
        qCWarning(lcChat) << "conversation not saved:" << e.what();
    }
}

QCoro::Task<> ChatProcess::saveInBackground(QString notebookId, QString noteId, QString modelId, QString messages)
{
    try {
        // A chat deleted while its reply streamed stays deleted: no conversation row is
        // written for it again.
        // Named: GCC 12 destroys a temporary of a co_await expression twice.
        QCoro::Task<bool> saving = DatabaseService::instance().saveConversationInBackground(
            std::move(notebookId), std::move(noteId), std::move(modelId), std::move(messages));
        const bool saved = co_await saving;
        if (!saved)
            qCInfo(lcChat) << "conversation of a chat that is gone not saved";
    } catch (const std::exception &e) {
        // The entries stay in memory; the next save tries again.
        qCWarning(lcChat) << "conversation not saved:" << e.what();
    }
}

void ChatProcess::report(bool done, const QString &modelId)
{
    // A copy: the callback may replace itself (a page taking the process over).
    const UpdateCallback callback = m_onUpdate;
    if (callback)
        callback(m_noteId, done, modelId);
}

} // namespace quillon
