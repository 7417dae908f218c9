#include "aichat/ui/chat_tree_state.h"

#include "core/appearance/translation_controller.h"
#include "core/notebook/database_error.h"
#include "core/notebook/database_service.h"
#include "core/settings/app_setting.h"

#include <QDateTime>

#include <algorithm>
#include <exception>

namespace quillon {

namespace {

const QString kTop = QStringLiteral("0");

QString errorText(const QString &failure)
{
    return QStringLiteral("error: ") + failure;
}

QString translated(const char *key, const QString &failure)
{
    return trKey(QString::fromLatin1(key), {{QStringLiteral("error"), failure}});
}

} // namespace

ChatTreeState::ChatTreeState(DatabaseService &database, QObject *parent)
    : QObject(parent)
    , m_db(database)
{
}

QString ChatTreeState::orderText(qint64 orderBy)
{
    switch (orderBy) {
    case 1:
        return QStringLiteral("updated_at ASC");
    case 2:
        return QStringLiteral("title ASC");
    case 3:
        return QStringLiteral("title DESC");
    default:
        return QStringLiteral("updated_at DESC");
    }
}

QString ChatTreeState::displayTitle(const QString &title)
{
    return title.size() > kTitleLimit ? title.left(kTitleKeep) + QStringLiteral("...") : title;
}

double ChatTreeState::fitSidebarWidth(double width, int pageWidth)
{
    const double limit = double(pageWidth) - kConversationMinimum;
    return std::max(std::min(width, limit), kMinimumSidebarWidth);
}

double ChatTreeState::dragSidebarWidth(double width, double dx, int pageWidth)
{
    double next = std::max(width + dx, kDefaultSidebarWidth);
    next = std::min(next, double(pageWidth) - kConversationMinimum);
    return std::max(next, kMinimumSidebarWidth);
}

QString ChatTreeState::lastNoteKey(const QString &notebookId)
{
    return QStringLiteral("last_note_id_") + notebookId;
}

QString ChatTreeState::notebookId() const
{
    return m_currentNotebook ? m_currentNotebook->id : QString();
}

bool ChatTreeState::isSelected(const Note &entry) const
{
    return m_selectedNote && entry.id && m_selectedNote->id == entry.id;
}

bool ChatTreeState::report(const std::function<void()> &step, const std::function<QString(const QString &)> &message)
{
    try {
        step();
        return true;
    } catch (const DatabaseError &e) {
        Q_EMIT failed(message(e.message()));
    } catch (const std::exception &e) {
        Q_EMIT failed(message(QString::fromUtf8(e.what())));
    }
    return false;
}

void ChatTreeState::readSettings()
{
    m_showChatProButton = AppSetting::getUserBoolConfig(QStringLiteral("show_chatpro_button"), false);
    m_notesOrderBy = AppSetting::getUserIntConfig(QStringLiteral("notes_order_by"), 0);
}

bool ChatTreeState::start()
{
    readSettings();
    if (!report([&] { m_db.initialize(); }, errorText)) {
        return false;
    }
    loadNotebooks();
    return true;
}

bool ChatTreeState::loadNotebooks()
{
    m_currentNotebook.reset();
    QList<Notebook> list;
    const bool read = report(
            [&] {
                list = m_db.getNotebooks();
                if (list.isEmpty()) {
                    const Notebook notebook = Notebook::local(QStringLiteral("Default"));
                    try {
                        m_db.createNotebook(notebook);
                    } catch (const std::exception &e) {
                        Q_EMIT failed(QStringLiteral("Error creating notebook: ") + QString::fromUtf8(e.what()));
                        throw;
                    }
                    AppSetting::setUserStringConfig(QStringLiteral("last_notebook_id"), notebook.id);
                    list.append(notebook);
                }
                for (const Notebook &notebook : std::as_const(list)) {
                    m_db.initializeNotebookDb(notebook.id);
                }
            },
            [](const QString &failure) { return translated("aichatpage.errors.load_notebooks", failure); });
    if (!read) {
        return false;
    }
    m_notebooks = list;
    Q_EMIT changed();
    if (m_notebooks.isEmpty()) {
        return true;
    }
    const QString wanted = AppSetting::getUserStringConfig(QStringLiteral("last_notebook_id"), QStringLiteral("Default"));
    const auto it = std::find_if(m_notebooks.cbegin(), m_notebooks.cend(),
            [&](const Notebook &n) { return !wanted.isEmpty() && n.id == wanted; });
    const Notebook chosen = it != m_notebooks.cend() ? *it : m_notebooks.first();
    return selectNotebook(chosen);
}

bool ChatTreeState::selectNotebook(const Notebook &notebook)
{
    if (!report([&] { m_db.selectNotebook(notebook); }, errorText)) {
        return false;
    }
    m_currentNotebook = notebook;
    m_selectedNote.reset();
    Q_EMIT changed();
    AppSetting::setUserStringConfig(QStringLiteral("last_notebook_id"), notebook.id);
    loadNotes();
    return true;
}

bool ChatTreeState::loadNotes()
{
    m_isSearchMode = false;
    QList<Note> entries;
    if (!report(
                [&] {
                    if (!m_currentNotebook) {
                        throw DatabaseError(QStringLiteral("No notebook selected"));
                    }
                    entries = m_db.getNotes(notebookId(), kTop, orderText());
                },
                [](const QString &failure) { return translated("aichatpage.errors.load_chats", failure); })) {
        Q_EMIT changed();
        return false;
    }
    m_notes = entries;
    Q_EMIT changed();
    if (m_notes.isEmpty()) {
        return true;
    }
    const QString remembered = AppSetting::getUserStringConfig(lastNoteKey(notebookId()), QStringLiteral("-1"));
    Note chosen = m_notes.first();
    if (remembered != QLatin1String("-1")) {
        const auto it = std::find_if(m_notes.cbegin(), m_notes.cend(), [&](const Note &n) { return n.id == remembered; });
        if (it != m_notes.cend()) {
            chosen = *it;
        }
    }
    return selectNote(chosen);
}

void ChatTreeState::toggleFolderExpansion(const Note &entry)
{
    if (!entry.isFolder || !entry.id) {
        return;
    }
    if (m_expandedFolders.remove(*entry.id)) {
        Q_EMIT changed();
        return;
    }
    m_expandedFolders.insert(*entry.id);
    Q_EMIT changed();
    loadFolderChildren(entry);
}

bool ChatTreeState::loadFolderChildren(const Note &folder)
{
    if (!folder.id || !m_currentNotebook) {
        return false;
    }
    QList<Note> children;
    if (!report([&] { children = m_db.getNotes(notebookId(), *folder.id, orderText()); },
                [](const QString &failure) { return translated("aichatpage.errors.load_folder_children", failure); })) {
        return false;
    }
    m_folderChildren.insert(*folder.id, children);
    Q_EMIT changed();
    return true;
}

bool ChatTreeState::selectNote(const Note &entry)
{
    if (!entry.id || isSelected(entry)) {
        return true;
    }
    if (!report([&] {
            if (!AppSetting::setUserStringConfig(lastNoteKey(notebookId()), *entry.id)) {
                throw DatabaseError(QStringLiteral("The selection could not be stored"));
            }
        }, errorText)) {
        return false;
    }
    const QString previousChat = m_selectedNote && !m_selectedNote->isFolder ? m_selectedNote->id.value_or(QString()) : QString();
    m_selectedNote = entry;
    Q_EMIT changed();
    if (!entry.isFolder) {
        Q_EMIT chatSelected(previousChat, entry);
    }
    return true;
}

bool ChatTreeState::reloadNote(const Note &entry, bool clearSelection)
{
    bool ok = true;
    if (entry.parentId == kTop) {
        ok = loadNotes();
    } else {
        std::optional<Note> parent;
        try {
            parent = m_db.getNote(notebookId(), entry.parentId);
        } catch (const std::exception &) {
            parent.reset();
        }
        if (!parent) {
            ok = loadNotes();
        } else if (parent->id && m_expandedFolders.contains(*parent->id)) {
            ok = loadFolderChildren(*parent);
        }
    }
    if (isSelected(entry) && clearSelection) {
        m_selectedNote.reset();
    }
    Q_EMIT changed();
    return ok;
}

bool ChatTreeState::hasHandTitle(const Note &entry)
{
    return entry.tags && entry.tags->split(QLatin1Char(','), Qt::SkipEmptyParts).contains(kHandTitleTag);
}

bool ChatTreeState::renameNoteTitle(const Note &entry, const QString &title, TitleSource source)
{
    if (title.isEmpty() || !entry.id || !m_currentNotebook) {
        return true;
    }
    const bool mark = source == TitleSource::ByHand && !hasHandTitle(entry);
    if (title == entry.title && !mark) {
        return true;
    }
    if (source == TitleSource::Automatic && hasHandTitle(entry)) {
        return true;
    }
    std::optional<QString> tags = entry.tags;
    if (mark) {
        QStringList marks = tags.value_or(QString()).split(QLatin1Char(','), Qt::SkipEmptyParts);
        marks.append(kHandTitleTag);
        tags = marks.join(QLatin1Char(','));
    }
    if (!report([&] {
            if (title != entry.title) {
                m_db.updateNoteTitle(notebookId(), *entry.id, title);
            }
            if (mark) {
                m_db.updateNoteTags(notebookId(), *entry.id, *tags);
            }
        }, errorText)) {
        return false;
    }
    Note renamed = entry.copyWith(std::nullopt, std::nullopt, std::nullopt, title);
    renamed.tags = tags;
    if (isSelected(entry)) {
        m_selectedNote = entry.copyWith(std::nullopt, std::nullopt, std::nullopt, title, QDateTime::currentDateTime());
        m_selectedNote->tags = tags;
    }
    return reloadNote(renamed, false);
}

std::optional<Note> ChatTreeState::findChild(const QString &parentId, const QString &id) const
{
    const QList<Note> &list = parentId == kTop ? m_notes : m_folderChildren.value(parentId);
    const auto it = std::find_if(list.cbegin(), list.cend(), [&](const Note &n) { return n.id == id; });
    return it == list.cend() ? std::nullopt : std::optional<Note>(*it);
}

bool ChatTreeState::createNewNote()
{
    if (!m_currentNotebook) {
        return false;
    }
    const std::optional<Note> folder = m_selectedNote && m_selectedNote->isFolder ? m_selectedNote : std::nullopt;
    const QString parent = folder ? folder->id.value_or(kTop) : kTop;
    Note entry;
    entry.title = trKey(QStringLiteral("aichatpage.new_chat"));
    entry.content = QString();
    entry.parentId = parent;
    entry.notebookId = notebookId();
    entry.createdAt = entry.updatedAt = QDateTime::currentDateTime();
    QString id;
    const bool ok = report(
            [&] {
                id = m_db.insertNote(notebookId(), entry);
                if (parent == kTop) {
                    m_notes = m_db.getNotes(notebookId(), kTop, orderText());
                    Q_EMIT changed();
                } else {
                    m_folderChildren.insert(parent, m_db.getNotes(notebookId(), parent, orderText()));
                    Q_EMIT changed();
                    if (!m_expandedFolders.contains(parent)) {
                        m_expandedFolders.insert(parent);
                        Q_EMIT changed();
                    }
                }
                if (!findChild(parent, id)) {
                    throw DatabaseError(QStringLiteral("Created note not found"));
                }
            },
            errorText);
    return ok && selectNote(*findChild(parent, id));
}

ChatTreeState::ParentProposal ChatTreeState::proposedFolderParent() const
{
    const ParentProposal root{kTop, trKey(QStringLiteral("aichatpage.root_folder"))};
    if (!m_selectedNote) {
        return root;
    }
    if (m_selectedNote->isFolder) {
        return {m_selectedNote->id.value_or(kTop), m_selectedNote->title};
    }
    if (m_selectedNote->parentId != kTop) {
        try {
            const Note parent = m_db.getNote(notebookId(), m_selectedNote->parentId);
            return {m_selectedNote->parentId, parent.title};
        } catch (const std::exception &) {
            return root;
        }
    }
    return root;
}

bool ChatTreeState::createFolder(const QString &name, const QString &parentId)
{
    if (!m_currentNotebook) {
        return false;
    }
    const QString trimmed = name.trimmed();
    Note folder;
    folder.title = trimmed.isEmpty() ? trKey(QStringLiteral("aichatpage.new_folder")) : trimmed;
    folder.content = QString();
    folder.parentId = parentId;
    folder.isFolder = 1;
    folder.notebookId = notebookId();
    folder.createdAt = folder.updatedAt = QDateTime::currentDateTime();
    QString id;
    if (!report([&] { id = m_db.insertNote(notebookId(), folder); }, errorText)) {
        return false;
    }
    return parentId == kTop ? loadNotes() : reloadNote(folder.copyWith(std::nullopt, id), false);
}

bool ChatTreeState::performSearch(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return loadNotes();
    }
    if (!m_currentNotebook) {
        return false;
    }
    QList<Note> results;
    if (!report([&] { results = m_db.searchNotes(notebookId(), trimmed); }, errorText)) {
        return false;
    }
    handleSearchResults(results);
    return true;
}

void ChatTreeState::handleSearchResults(const QList<Note> &results)
{
    m_isSearchMode = true;
    m_notes = results;
    if (results.isEmpty()) {
        m_selectedNote.reset();
    } else if (!m_selectedNote || !isSelected(results.first())) {
        selectNote(results.first());
    }
    Q_EMIT changed();
}

bool ChatTreeState::endSearch()
{
    return loadNotes();
}

bool ChatTreeState::duplicateNote(const Note &entry)
{
    if (!entry.id || !m_currentNotebook) {
        return false;
    }
    if (!report([&] { m_db.duplicateNote(notebookId(), *entry.id, entry.parentId); }, errorText)) {
        return false;
    }
    return reloadNote(entry, false);
}

bool ChatTreeState::deleteNote(const Note &entry)
{
    if (!entry.id || !m_currentNotebook) {
        return false;
    }
    if (!report([&] { m_db.deleteNote(notebookId(), *entry.id); }, errorText)) {
        return false;
    }
    if (entry.isFolder) {
        m_expandedFolders.remove(*entry.id);
        m_folderChildren.remove(*entry.id);
    }
    return reloadNote(entry, true);
}

Note ChatTreeState::rootEntry()
{
    Note root;
    root.id = kRootId;
    root.title = QStringLiteral("Root Folder");
    root.parentId = kTop;
    root.isFolder = 1;
    root.createdAt = root.updatedAt = QDateTime::currentDateTime();
    return root;
}

void ChatTreeState::loadAllFolderContents(const Note &folder, QList<Note> &list, QSet<QString> &seen)
{
    if (!folder.id || seen.contains(*folder.id)) {
        return;
    }
    seen.insert(*folder.id);
    const QList<Note> children = m_db.getNotes(notebookId(), *folder.id, orderText());
    list += children;
    for (const Note &child : children) {
        if (child.isFolder) {
            loadAllFolderContents(child, list, seen);
        }
    }
}

void ChatTreeState::removeSubfolders(QList<Note> &candidates, const QString &folderId)
{
    QList<QString> pending{folderId};
    QSet<QString> done;
    while (!pending.isEmpty()) {
        const QString parent = pending.takeFirst();
        if (done.contains(parent)) {
            continue;
        }
        done.insert(parent);
        for (auto it = candidates.begin(); it != candidates.end();) {
            if (it->parentId == parent && it->id != kRootId) {
                pending.append(it->id.value_or(QString()));
                it = candidates.erase(it);
            } else {
                ++it;
            }
        }
    }
}

std::optional<QList<Note>> ChatTreeState::folderCandidates(const Note &entry)
{
    if (!m_currentNotebook) {
        return std::nullopt;
    }
    QList<Note> list;
    if (!report(
                [&] {
                    list = m_db.getNotes(notebookId(), kTop, orderText());
                    QSet<QString> seen;
                    const QList<Note> top = list;
                    for (const Note &n : top) {
                        if (n.isFolder) {
                            loadAllFolderContents(n, list, seen);
                        }
                    }
                },
                errorText)) {
        return std::nullopt;
    }
    QList<Note> candidates{rootEntry()};
    for (const Note &n : std::as_const(list)) {
        if (n.isFolder && n.id != entry.id) {
            candidates.append(n);
        }
    }
    if (entry.isFolder && entry.id) {
        removeSubfolders(candidates, *entry.id);
    }
    return candidates;
}

QString ChatTreeState::targetParentId(const QString &targetId)
{
    return targetId == kRootId || targetId.size() < 8 ? kTop : targetId;
}

void ChatTreeState::requireFolder(const QString &parentId) const
{
    // A target deleted since the picker opened would leave the entry under no folder at all,
    // out of sight for good.
    if (parentId != kTop && !m_db.getNote(notebookId(), parentId).isFolder) {
        throw DatabaseError(QStringLiteral("The target is not a folder"));
    }
}

bool ChatTreeState::copyToFolder(const Note &entry, const QString &targetId)
{
    if (!m_currentNotebook) {
        return false;
    }
    const QString parent = targetParentId(targetId);
    if (!report(
                [&] {
                    requireFolder(parent);
                    m_db.copyNoteToParent(notebookId(), entry, parent);
                },
                errorText)) {
        return false;
    }
    return reloadNote(entry.copyWith(std::nullopt, std::nullopt, parent, std::nullopt, QDateTime::currentDateTime()), false);
}

bool ChatTreeState::moveToFolder(const Note &entry, const QString &targetId)
{
    if (!m_currentNotebook || !entry.id) {
        return false;
    }
    if (targetId == entry.parentId) {
        return true;
    }
    const QString parent = targetParentId(targetId);
    if (!report(
                [&] {
                    requireFolder(parent);
                    m_db.moveNoteToParent(notebookId(), *entry.id, parent);
                },
                errorText)) {
        return false;
    }
    const bool left = reloadNote(entry, false);
    const bool joined = reloadNote(entry.copyWith(std::nullopt, std::nullopt, parent, std::nullopt, QDateTime::currentDateTime()), false);
    return left && joined;
}

QList<ChatTreeRow> ChatTreeState::visibleRows() const
{
    QList<ChatTreeRow> rows;
    rows.reserve(m_notes.size());
    QSet<QString> shownFolders;
    const std::function<void(const Note &, int)> add = [&](const Note &entry, int depth) {
        const bool open = entry.isFolder && entry.id && m_expandedFolders.contains(*entry.id);
        rows.append({entry, depth, open});
        // A folder shows its children once, even if the data loops.
        if (open && !shownFolders.contains(*entry.id)) {
            shownFolders.insert(*entry.id);
            const auto it = m_folderChildren.constFind(*entry.id);
            if (it != m_folderChildren.constEnd()) {
                for (const Note &child : *it) {
                    add(child, depth + 1);
                }
            }
            shownFolders.remove(*entry.id);
        }
    };
    for (const Note &entry : m_notes) {
        add(entry, 0);
    }
    return rows;
}

FolderPickerState::FolderPickerState(QList<Note> candidates)
    : m_candidates(std::move(candidates))
{
}

bool FolderPickerState::hasFolders() const
{
    return std::any_of(m_candidates.cbegin(), m_candidates.cend(), [](const Note &n) {
        return n.id != ChatTreeState::kRootId;
    });
}

void FolderPickerState::toggle(const QString &folderId)
{
    if (!m_openIds.remove(folderId)) {
        m_openIds.insert(folderId);
    }
}

void FolderPickerState::appendLevel(const QString &parentId, int level, QList<Row> &rows, QSet<QString> &seen) const
{
    const QString parent = parentId == ChatTreeState::kRootId ? kTop : parentId;
    for (const Note &folder : m_candidates) {
        if (folder.id == ChatTreeState::kRootId || folder.parentId != parent || !folder.id || seen.contains(*folder.id)) {
            continue;
        }
        const bool open = m_openIds.contains(*folder.id);
        rows.append({folder, level, open});
        if (open) {
            seen.insert(*folder.id);
            appendLevel(*folder.id, level + 1, rows, seen);
            seen.remove(*folder.id);
        }
    }
}

QList<FolderPickerState::Row> FolderPickerState::rows() const
{
    QList<Row> rows;
    QSet<QString> seen;
    appendLevel(kTop, 0, rows, seen);
    return rows;
}

} // namespace quillon
