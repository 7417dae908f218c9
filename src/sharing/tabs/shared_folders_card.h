#pragma once

#include "sharing/tabs/shared_folders.h"

#include <QCoro/QCoroTask>

#include <QFrame>
#include <QPointer>

#include <functional>

class QButtonGroup;
class QLabel;
class QToolButton;
class QVBoxLayout;

namespace quillon {

// The card "shared folders" of a sharing tab: add and remove buttons over one radio entry per
// folder. It works on its tab's SharedFolders and tells the tab of every change.
class SharedFoldersCard : public QFrame {
    Q_OBJECT

public:
    // Answers the folder the user chose, empty when cancelled. Tests replace the native one.
    using FolderChooser = std::function<QCoro::Task<QString>(QWidget *parent)>;
    static void setFolderChooser(FolderChooser chooser);

    SharedFoldersCard(SharedFolders *folders, QWidget *parent = nullptr);

    QCoro::Task<> _addFolder();
    void _removeSelectedFolder();
    // Rebuilds the entries from the list.
    void refresh();

    QToolButton *addButton() const { return m_add; }
    QToolButton *removeButton() const { return m_remove; }
    QButtonGroup *entries() const { return m_group; }

Q_SIGNALS:
    void foldersChanged();

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();
    void restyleEntries();

    SharedFolders *m_folders;
    QLabel *m_title = nullptr;
    QLabel *m_empty = nullptr;
    QToolButton *m_add = nullptr;
    QToolButton *m_remove = nullptr;
    QVBoxLayout *m_list = nullptr;
    QButtonGroup *m_group = nullptr;
};

} // namespace quillon
