#pragma once

#include "aichat/chat/chat_process.h"

#include <QHash>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>

namespace quillon {

// The live chat processes of the application, one per chat (keyed by notebook id and chat
// id). The chat page asks it for a chat's process instead of keeping a table of its own, so a
// page closed and opened again while a reply streams finds the same process, and no two
// processes ever write one conversation.
class ChatProcessRegistry {
public:
    static ChatProcessRegistry &instance();

    // The chat's process, created (its load started) when there is none. From now on its
    // reports go to `onUpdate`, while `context` lives (with no context: always).
    ChatProcess *acquire(const QString &notebookId, const QString &chatId, QObject *context,
                         ChatProcess::UpdateCallback onUpdate);
    ChatProcess *find(const QString &notebookId, const QString &chatId) const;
    // The page no longer shows the chat. An idle process is dropped now; one whose reply
    // streams goes on (reporting and saving) and is dropped when it becomes idle, unless it
    // is acquired again before.
    void release(const QString &notebookId, const QString &chatId);
    int size() const { return int(m_entries.size()); }
    // Every reply still streaming is saved with what arrived, marked as interrupted (the
    // application is quitting). Connected to the application's aboutToQuit.
    void interruptStreaming();

    // Drops every process at once (their replies stop).
    void resetForTesting();

private:
    using Key = QPair<QString, QString>;
    struct Entry {
        ChatProcess *process = nullptr;
        bool released = false;
    };

    void afterReport(const Key &key);
    void drop(const Key &key);

    QHash<Key, Entry> m_entries;
};

} // namespace quillon
