#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace quillon {

// The list of shared folders and the selected one, common to the sharing tabs. Each tab
// holds its own copy, read from the settings when the tab is shown; every change stores the
// whole list again.
class SharedFolders {
public:
    static inline const QString kListKey = QStringLiteral("server_share_folders");
    static inline const QString kSelectedKey = QStringLiteral("server_selected_folder");
    // What the window tells the user once a stored list it cannot read is kept aside.
    static inline const QString kUnreadableNotice = QStringLiteral("app_notices.shared_folders_unreadable");

    // The operating system's Downloads folder, empty when there is none. Tests replace it.
    using DownloadsSource = std::function<QString()>;
    static void setDownloadsSource(DownloadsSource source);
    static QString downloadsFolder();

    // Reads the list and the selection; a first start with no list takes the Downloads
    // folder and stores it as the list and the selection.
    void _initFolders();
    // Appends a folder not yet listed and selects it (the selection is not stored); false
    // when it was listed already, which changes nothing.
    bool addFolder(const QString &path);
    // Removes the selected folder; the first remaining one becomes selected.
    void removeSelectedFolder();
    // Selects a listed folder and stores it as the selection.
    void selectFolder(const QString &path);

    const QStringList &folders() const { return m_folders; }
    QString selected() const { return m_selected; }
    bool hasSelection() const { return !m_selected.isEmpty(); }

private:
    void storeList() const;

    QStringList m_folders;
    QString m_selected; // empty: none
};

} // namespace quillon
