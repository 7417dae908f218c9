#pragma once

#include "notes/textstorage/text_storage_model.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>

namespace quillon {

class DatabaseService;

// The text storage page without its widgets: the folders shown as tabs, the selected tab,
// the grid size and the load state. The folders live in the first notebook's database.
class TextStoragePageState : public QObject {
    Q_OBJECT

public:
    static inline const QString kRowCountKey = QStringLiteral("txt_row_count");
    static inline const QString kColumnCountKey = QStringLiteral("txt_col_count");
    static inline const QString kDefaultFolder = QStringLiteral("Default");
    static constexpr int kDefaultRows = 5;
    static constexpr int kDefaultColumns = 4;
    // The largest grid the settings dialog offers.
    static constexpr int kMaxRows = 100;
    static constexpr int kMaxColumns = 10;

    explicit TextStoragePageState(DatabaseService *db = nullptr, QObject *parent = nullptr);

    QStringList names() const { return m_folders.names(); }
    QString idOf(const QString &name) const { return m_folders.idOf(name); }
    bool isLoading() const { return m_loading; }
    bool hasError() const { return m_error; }
    QString errorText() const { return m_errorText; }
    int rows() const { return m_rows; }
    int columns() const { return m_columns; }
    // The selected tab, -1 while there is none.
    int currentIndex() const { return m_current; }
    QString currentName() const;

    // Loads the folder list (creating "Default" when there is none) and the grid size.
    void _loadFolders();
    void _addNewFolder(const QString &name);
    void _renameFolder(const QString &oldName, const QString &newName);
    void removeFolder(const QString &name);
    void _createDefaultFolder();
    // The user picked a tab.
    void selectTab(int index);
    // Stores the grid size and applies it to the page.
    void saveGridSize(int rows, int columns);

Q_SIGNALS:
    // The load state, the folders or the grid size changed.
    void changed();
    // The tabs were replaced (a new tab controller): the bar shows names() with
    // currentIndex() selected.
    void tabsReplaced();
    // A folder is about to be deleted: its grid writes what it still holds first.
    void folderDeleting(const QString &name);
    // A short notice for the user: a translation key and how long it stays.
    void notice(const QString &key, std::chrono::milliseconds duration);

private:
    void replaceTabs(int selected);
    void readGridSize();

    TextStorageDatabase m_db;
    TextFolderList m_folders;
    bool m_loading = true;
    bool m_error = false;
    QString m_errorText;
    int m_rows = kDefaultRows;
    int m_columns = kDefaultColumns;
    int m_current = -1;
};

} // namespace quillon
