#pragma once

#include "core/notebook/database_error.h"
#include "core/notebook/note.h"
#include "core/notebook/notebook.h"

#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

QT_BEGIN_NAMESPACE
class QObject;
class QThread;
class QTimer;
QT_END_NAMESPACE

namespace quillon {

class SqlCursor;

// Owns the notebook databases: one SQLite file "<name>.covdata" per notebook in the folder
// "quillon/conversations" of the application-support folder. The AI chat keeps its tree of
// chats and folders and their conversations there; the Markdown editor and the text storage
// keep their documents, folders and items in the first notebook.
//
// Every statement runs on a thread of the service's own, never the caller's: a checkpoint that
// waits for the disk holds that thread, not the window. The operations below hand their work
// to it and answer its result; the background forms answer without waiting. Work runs in the
// order it was handed over, so a read sees every write started before it.
// Each notebook file is opened once, on a Qt Sql connection of its own, and stays open until
// closeCurrentDatabase or closeAll (the quit), or until its notebook folder changes: making
// another notebook current, or initialize, only changes which connection the operations use,
// so no operation waits for the checkpoint that closing a file runs. Qt Sql is loaded
// (core/platform/sqlite_module.h) when the first database is opened.
// The file keeps a write-ahead log synced at checkpoints (see openDatabase for what that
// means for a crash). Every operation that changes several rows runs in one transaction, so
// a failure leaves no partial result. Failures are DatabaseError; SQLite's messages pass through unchanged.
class DatabaseService {
public:
    static constexpr int kSchemaVersion = 12;
    static inline const QString kFileExtension = QStringLiteral(".covdata");

    // The process-wide service; it closes its database when the application quits.
    static DatabaseService &instance();

    DatabaseService();
    ~DatabaseService();
    DatabaseService(const DatabaseService &) = delete;
    DatabaseService &operator=(const DatabaseService &) = delete;

    // Test seams. The base folder is the one that holds "quillon/conversations" (empty: the
    // application-support folder); it takes effect at the next initialize. The clock gives
    // "now" (empty: the local wall clock).
    void setBaseDirectory(const QString &dir);
    void setClock(std::function<QDateTime()> now);
    // Test seam: the first column of the first row of `sql` on the current database's own
    // connection (its per-connection settings, which no other connection sees).
    QVariant scalarForTesting(const QString &sql);

    // Notebooks and the current database.
    void initialize();
    QList<Notebook> getNotebooks() const;
    QString createNotebook(const Notebook &notebook);
    Notebook createLocalNotebook(const QString &name);
    void selectNotebook(const Notebook &notebook);
    void initializeNotebookDb(const QString &notebookId);
    // Closes the current database and every other notebook file kept open.
    void closeCurrentDatabase();
    // Closes every open notebook file (the last checkpoint runs then) and stops the database
    // thread; the next operation starts it again. Run at quit.
    void closeAll();

    QString notebookFolder() const;
    // Empty when no database is open.
    QString currentNotebookId() const;

    // The order texts getNotes accepts.
    static QStringList noteOrders();
    // Notebook names stay inside the notebook folder: no separators, NUL or leading dot.
    static bool isValidNotebookName(const QString &name);

    // Notes and conversations; each makes the named notebook current first.
    QList<Note> getNotes(const QString &notebookId, const QString &parentId, const QString &orderBy);
    Note getNote(const QString &notebookId, const QString &noteId);
    std::optional<QString> getNoteContent(const QString &notebookId, const QString &noteId);
    QString insertNote(const QString &notebookId, const Note &note);
    // A new chat in one commit: insertNote, then its conversation row as saveConversation
    // would insert it. Answers the new note's id.
    QString insertNoteWithConversation(const QString &notebookId, const Note &note, const QString &modelId,
                                       const QString &messages);
    void updateNoteTitle(const QString &notebookId, const QString &noteId, const QString &title);
    // The entry's tags text (a comma-separated list of marks); its update time is left as is.
    void updateNoteTags(const QString &notebookId, const QString &noteId, const QString &tags);
    void moveNoteToParent(const QString &notebookId, const QString &noteId, const QString &parentId);
    void deleteNote(const QString &notebookId, const QString &noteId);
    QString duplicateNote(const QString &notebookId, const QString &noteId, const QString &parentId);
    QString copyNoteToParent(const QString &notebookId, const Note &note, const QString &parentId);
    QList<Note> searchNotes(const QString &notebookId, const QString &text);
    std::optional<QVariantMap> getConversation(const QString &notebookId, const QString &noteId);
    void saveConversation(const QString &notebookId, const QString &noteId, const QString &modelId,
                          const QString &messages);
    // saveConversation without waiting for it, unless the chat's row is gone (a chat deleted
    // while its reply streamed stays deleted): the task answers false then, true once saved,
    // and throws DatabaseError when the save fails.
    QCoro::Task<bool> saveConversationInBackground(QString notebookId, QString noteId, QString modelId,
                                                   QString messages);

    // Markdown documents and text storage; these act on the current database.
    QList<QVariantMap> getMarkdowns();
    std::optional<QVariantMap> getMarkdown(const QString &id);
    QVariantMap createMarkdown(const QString &content);
    void updateMarkdown(const QString &id, const QString &content);
    void deleteMarkdown(const QString &id);

    QList<QVariantMap> getTxtFolders();
    QVariantMap createTxtFolder(const QString &name);
    QVariantMap renameTxtFolder(const QString &id, const QString &name);
    void deleteTxtFolder(const QString &id);
    QList<QVariantMap> getTxtItems(const QString &folderId);
    void saveTxtItem(const QString &folderId, int position, const QString &content);

private:
    struct OpenFile {
        QString connection;
        quint64 device = 0;
        quint64 inode = 0;
    };

    // Runs fn on the database thread and answers its result (its exception rethrown here);
    // on that thread itself, runs it at once.
    template<typename Fn>
    auto onThread(Fn &&fn) const;
    QObject *worker() const;
    void stopThread();
    // On the database thread, after each operation: a moment after the last one, the open
    // connections give back the page cache they hold beyond what they use.
    void shrinkWhenIdle() const;
    void closeFile(const QString &path);
    void closeFiles();

    void loadNotebooks();
    void initializeLocal();
    void initFirstDatabase();
    void switchDatabase(const QString &notebookId);
    void openDatabase(const QString &notebookId);
    void initializeDatabase();
    void upgradeDatabase(int fromVersion);
    QString requireFolder() const;
    QString notebookPath(const QString &name) const;
    void requireCurrent() const;

    bool isOpen() const;
    std::unique_ptr<SqlCursor> run(const QString &sql, const QVariantList &values = {}) const;
    QList<QVariantMap> rows(const QString &sql, const QVariantList &values = {}) const;
    std::optional<QVariantMap> firstRow(const QString &sql, const QVariantList &values = {}) const;
    bool tableExists(const QString &table) const;
    void pragma(const QString &sql) const;
    void createTextTables();
    void createMarkdownTable();

    QList<Note> queryNotes(const QString &where, const QVariantList &values, const QString &order) const;
    // The rows one at a time, in order, without collecting them first; rows whose id `wanted`
    // refuses are skipped before they are converted.
    void forEachNote(const QString &where, const QVariantList &values, const QString &order,
                     const std::function<void(Note &&)> &take,
                     const std::function<bool(const QVariant &id)> &wanted = {}) const;
    bool isSameOrBelow(const QString &ancestorId, const QString &noteId) const;
    QString insertNoteRow(const Note &note);
    void copyConversations(const QString &fromNoteId, const QString &toNoteId, bool firstOnly);
    QString copyTree(const Note &note, const QString &parentId, QSet<QString> &copiedFolders);

    QString now() const;
    static QString newId();

    QString m_baseDir;
    std::function<QDateTime()> m_clock;
    QString m_folder;
    QList<Notebook> m_notebooks;
    // Open notebook files by path.
    QHash<QString, OpenFile> m_files;
    QString m_connection;
    QString m_currentId;

    mutable QMutex m_threadMutex;
    mutable QThread *m_thread = nullptr;
    mutable QObject *m_worker = nullptr;
    mutable QTimer *m_idleShrink = nullptr; // lives on the database thread
};

} // namespace quillon
