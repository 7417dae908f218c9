#pragma once

#include "core/notebook/note.h"
#include "core/notebook/notebook.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace quillon {

class DatabaseService;

// One visible row of the chat tree: an entry and how deep it sits.
struct ChatTreeRow {
    Note note;
    int depth = 0;
    bool expanded = false;
};

// Everything the chat page's sidebar shows, without a window: the notebook the page works
// in, the top level (or search results), the open folders with their children as last read,
// the selection and the sidebar width. The notebook database is synchronous, so every
// operation completes before it returns; failures are reported through failed() with the
// text the user sees and end the operation, keeping what it changed before.
class ChatTreeState : public QObject {
    Q_OBJECT

public:
    static constexpr int kTitleLimit = 50;
    static constexpr int kTitleKeep = 47;
    static constexpr double kDefaultSidebarWidth = 250;
    // The sidebar never shrinks below this, whatever the window's width, so the tree and
    // its header stay usable on a narrow window.
    static constexpr double kMinimumSidebarWidth = 200;
    static constexpr int kConversationMinimum = 600;
    static inline const QString kRootId = QStringLiteral("root");

    explicit ChatTreeState(DatabaseService &database, QObject *parent = nullptr);

    // The order text of a `notes_order_by` value.
    static QString orderText(qint64 orderBy);
    // A title as a row shows it: longer than 50 characters, its first 47 and "...".
    static QString displayTitle(const QString &title);
    // The width the sidebar gets on a page of `pageWidth`: never above the page less the
    // conversation area's minimum, never below kMinimumSidebarWidth.
    static double fitSidebarWidth(double width, int pageWidth);
    // A drag of the divider by `dx`: at least 250, at most what fits.
    static double dragSidebarWidth(double width, double dx, int pageWidth);

    // Start: the settings, the database folder, the notebooks and the first selection.
    // False when the start itself failed (the failure has been reported).
    bool start();
    void readSettings();

    bool loadNotebooks();
    bool selectNotebook(const Notebook &notebook);
    bool loadNotes();
    void toggleFolderExpansion(const Note &entry);
    bool loadFolderChildren(const Note &folder);
    bool selectNote(const Note &entry);
    bool reloadNote(const Note &entry, bool clearSelection);
    // A title the user gives marks the chat (in its tags), so the title the first exchange
    // would give never replaces it.
    enum class TitleSource { Automatic, ByHand };
    bool renameNoteTitle(const Note &entry, const QString &title, TitleSource source = TitleSource::Automatic);
    static inline const QString kHandTitleTag = QStringLiteral("title_by_hand");
    static bool hasHandTitle(const Note &entry);
    bool createNewNote();

    struct ParentProposal {
        QString id;
        QString label;
    };
    // Where a new folder goes at first: the selected folder, the folder of the selected chat,
    // or the top level.
    ParentProposal proposedFolderParent() const;
    bool createFolder(const QString &name, const QString &parentId);

    bool performSearch(const QString &text);
    void handleSearchResults(const QList<Note> &results);
    bool endSearch();

    // The entry menu.
    bool duplicateNote(const Note &entry);
    bool deleteNote(const Note &entry);
    // The folders an entry may be copied or moved into, the root entry first; none without a
    // current notebook or when reading fails.
    std::optional<QList<Note>> folderCandidates(const Note &entry);
    static void removeSubfolders(QList<Note> &candidates, const QString &folderId);
    static Note rootEntry();
    // The parent id a chosen target stands for: "0" for the root entry and for short ids.
    static QString targetParentId(const QString &targetId);
    bool copyToFolder(const Note &entry, const QString &targetId);
    bool moveToFolder(const Note &entry, const QString &targetId);

    // The rows of the tree, top to bottom.
    QList<ChatTreeRow> visibleRows() const;

    // What the tree shows.
    QString orderText() const { return orderText(m_notesOrderBy); }
    qint64 notesOrderBy() const { return m_notesOrderBy; }
    bool showChatProButton() const { return m_showChatProButton; }
    const QList<Notebook> &notebooks() const { return m_notebooks; }
    const std::optional<Notebook> &currentNotebook() const { return m_currentNotebook; }
    const QList<Note> &notes() const { return m_notes; }
    const std::optional<Note> &selectedNote() const { return m_selectedNote; }
    const QSet<QString> &expandedFolders() const { return m_expandedFolders; }
    const QHash<QString, QList<Note>> &folderChildren() const { return m_folderChildren; }
    bool isSearchMode() const { return m_isSearchMode; }
    bool isSelected(const Note &entry) const;

    double sidebarWidth() const { return m_sidebarWidth; }
    void setSidebarWidth(double width) { m_sidebarWidth = width; }
    bool isDraggingDivider() const { return m_isDraggingDivider; }
    void setDraggingDivider(bool dragging) { m_isDraggingDivider = dragging; }

    // The key remembering a notebook's last selected entry.
    static QString lastNoteKey(const QString &notebookId);

Q_SIGNALS:
    // Something shown changed.
    void changed();
    // A failure to show in the error notice.
    void failed(const QString &message);
    // A chat became the selected entry; `previousChatId` is the chat selected until now (empty
    // when a folder or nothing was).
    void chatSelected(const QString &previousChatId, const Note &chat);

private:
    QString notebookId() const;
    std::optional<Note> findChild(const QString &parentId, const QString &id) const;
    void requireFolder(const QString &parentId) const;
    void loadAllFolderContents(const Note &folder, QList<Note> &list, QSet<QString> &seen);
    bool report(const std::function<void()> &step, const std::function<QString(const QString &)> &message);

    DatabaseService &m_db;
    qint64 m_notesOrderBy = 0;
    bool m_showChatProButton = false;
    QList<Notebook> m_notebooks;
    std::optional<Notebook> m_currentNotebook;
    QList<Note> m_notes;
    std::optional<Note> m_selectedNote;
    QSet<QString> m_expandedFolders;
    QHash<QString, QList<Note>> m_folderChildren;
    bool m_isSearchMode = false;
    double m_sidebarWidth = kDefaultSidebarWidth;
    bool m_isDraggingDivider = false;
};

// The folder picker's tree: the candidates, the chosen target and the folders shown open.
class FolderPickerState {
public:
    struct Row {
        Note folder;
        int level = 0;
        bool open = false;
    };

    explicit FolderPickerState(QList<Note> candidates);

    const QList<Note> &candidates() const { return m_candidates; }
    // The candidate rows below the root row, each open folder followed by its subfolders.
    QList<Row> rows() const;
    bool hasFolders() const;

    void toggle(const QString &folderId);
    bool isOpen(const QString &folderId) const { return m_openIds.contains(folderId); }
    void choose(const Note &target) { m_target = target; }
    const std::optional<Note> &target() const { return m_target; }
    bool isTarget(const QString &id) const { return m_target && m_target->id == id; }

private:
    void appendLevel(const QString &parentId, int level, QList<Row> &rows, QSet<QString> &seen) const;

    QList<Note> m_candidates;
    QSet<QString> m_openIds{ChatTreeState::kRootId};
    std::optional<Note> m_target;
};

} // namespace quillon
