#include "aichat/chat/chat_process_registry.h"

#include "core/notebook/database_service.h"

#include <QCoreApplication>

namespace quillon {

ChatProcessRegistry &ChatProcessRegistry::instance()
{
    static ChatProcessRegistry *registry = [] {
        auto *r = new ChatProcessRegistry();
        // A reply streaming at quit is kept with what arrived instead of going with the
        // process.
        if (QCoreApplication *app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, app, [r] { r->interruptStreaming(); });
        return r;
    }();
    return *registry;
}

void ChatProcessRegistry::interruptStreaming()
{
    bool saved = false;
    const QHash<Key, Entry> entries = m_entries;
    for (const Entry &entry : entries) {
        if (entry.process->isSending()) {
            entry.process->interruptReply();
            saved = true;
        }
    }
    // The notebook may have been closed for the quit already; the saves, handed to the
    // database thread, opened it again: closing waits for them.
    if (saved)
        DatabaseService::instance().closeAll();
}

ChatProcess *ChatProcessRegistry::acquire(const QString &notebookId, const QString &chatId, QObject *context,
                                          ChatProcess::UpdateCallback onUpdate)
{
    const Key key(notebookId, chatId);
    const bool guarded = context != nullptr;
    ChatProcess::UpdateCallback forward = [this, key, guarded, target = QPointer<QObject>(context),
                                           callback = std::move(onUpdate)](const QString &id, bool done,
                                                                           const QString &modelId) {
        if (callback && (!guarded || target))
            callback(id, done, modelId);
        afterReport(key);
    };
    auto it = m_entries.find(key);
    if (it != m_entries.end()) {
        it->released = false;
        it->process->setOnUpdate(std::move(forward));
        return it->process;
    }
    auto *process = new ChatProcess(chatId, notebookId, std::move(forward));
    m_entries.insert(key, Entry{process, false});
    return process;
}

ChatProcess *ChatProcessRegistry::find(const QString &notebookId, const QString &chatId) const
{
    const auto it = m_entries.constFind(Key(notebookId, chatId));
    return it == m_entries.cend() ? nullptr : it->process;
}

void ChatProcessRegistry::release(const QString &notebookId, const QString &chatId)
{
    const Key key(notebookId, chatId);
    auto it = m_entries.find(key);
    if (it == m_entries.end())
        return;
    it->released = true;
    if (!it->process->isSending())
        drop(key);
}

void ChatProcessRegistry::afterReport(const Key &key)
{
    const auto it = m_entries.constFind(key);
    if (it != m_entries.cend() && it->released && !it->process->isSending())
        drop(key);
}

void ChatProcessRegistry::drop(const Key &key)
{
    const Entry entry = m_entries.take(key);
    // Often reached from inside one of the process's own reports.
    entry.process->setOnUpdate({});
    entry.process->deleteLater();
}

void ChatProcessRegistry::resetForTesting()
{
    const QHash<Key, Entry> entries = std::exchange(m_entries, {});
    for (const Entry &entry : entries)
        delete entry.process;
}

} // namespace quillon
