#pragma once

#include <QHash>
#include <QList>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

namespace quillon {

class DatabaseService;

// The text storage's way into the notebook database. Its folders and texts always live in
// the first notebook, and another page may have made another notebook current meanwhile,
// so every call goes through here first. Loads start afresh: the service is initialised
// again (which re-reads the notebook folder) before the first notebook is selected.
class TextStorageDatabase {
public:
    // nullptr: the process-wide service.
    explicit TextStorageDatabase(DatabaseService *db = nullptr);

    // For a load; with `requireNotebook` an empty notebook list fails with "没有可用的笔记本".
    DatabaseService &forLoad(bool requireNotebook = false);
    // For any other call: the first notebook made current without closing what is open.
    DatabaseService &current();

private:
    DatabaseService *m_db;
};

// Where the boxes of a text grid stand. Positions belong to the stored texts, not to the
// screen: box p stands in row p div C and column p mod C of a grid of C columns, so a new
// column count reflows the boxes and a smaller grid only hides the higher positions.
class TextGridLayout {
public:
    // The positions shown, 0 to rows × columns − 1; none when either count is 0 or less.
    static int boxCount(int rows, int columns);
    // Row (y) and column (x) of a position.
    static QPoint cell(int position, int columns);
    // The label of a box: its position counted from 1.
    static QString label(int position) { return QString::number(position + 1); }
    // The stored texts by position, the first row of each position winning; rows outside
    // the grid are kept out of the boxes but not dropped from the store.
    static QStringList boxTexts(const QList<QVariantMap> &items, int rows, int columns);
};

// The folders of the text storage page, in tab order, and their ids by name. Names are
// compared exactly (letter case counts).
class TextFolderList {
public:
    enum class RenameCheck { Nothing, Exists, Rename };

    // From database rows (`id`, `name`), in their order; a repeated name keeps its first id.
    static TextFolderList fromRows(const QList<QVariantMap> &rows);

    QStringList names() const { return m_names; }
    QString idOf(const QString &name) const { return m_ids.value(name); }
    bool contains(const QString &name) const { return m_names.contains(name); }
    int size() const { return int(m_names.size()); }
    bool isEmpty() const { return m_names.isEmpty(); }

    // Appends a folder at the end of the tabs.
    void append(const QString &name, const QString &id);
    // Replaces a name in place.
    void rename(const QString &oldName, const QString &newName);
    // False when the name was not in the list.
    bool remove(const QString &name);

    // What a rename asks for: nothing for an empty, blank or unchanged name, a clash with
    // another folder, or a rename to the trimmed name.
    RenameCheck checkRename(const QString &oldName, const QString &typed) const;
    // The name a new folder gets from typed text; empty when only blanks were typed.
    static QString trimmedName(const QString &typed) { return typed.trimmed(); }

private:
    QStringList m_names;
    QHash<QString, QString> m_ids;
};

// A one-shot timer that tests can drive by hand.
class DebounceTimer {
public:
    virtual ~DebounceTimer() = default;
    virtual void start(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
    virtual void cancel() = 0;
};
using DebounceTimerFactory = std::function<std::unique_ptr<DebounceTimer>()>;
// Timers on the event loop.
DebounceTimerFactory realDebounceTimers();

// The pending saves of a grid's boxes: every change of a box restarts that box's own
// 500 ms timer, which then saves the text of its last change. Pending saves are written,
// not dropped, when the grid goes or is loaded anew (flush), so no edit is lost.
class TextSaveScheduler {
public:
    static constexpr std::chrono::milliseconds kDelay{500};
    using Save = std::function<void(int position, const QString &text)>;

    explicit TextSaveScheduler(Save save, DebounceTimerFactory timers = realDebounceTimers());
    ~TextSaveScheduler();

    void schedule(int position, const QString &text);
    // Writes every pending save now, in position order, and forgets the timers.
    void flush();
    bool isPending(int position) const;
    int pendingCount() const;

private:
    struct Box {
        std::unique_ptr<DebounceTimer> timer;
        QString text;
        bool pending = false;
    };
    void fire(int position);

    Save m_save;
    DebounceTimerFactory m_timers;
    std::map<int, Box> m_boxes;
};

} // namespace quillon
