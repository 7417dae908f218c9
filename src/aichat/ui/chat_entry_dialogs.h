#pragma once

#include "aichat/ui/chat_tree_state.h"
#include "widgets/confirm_dialog.h"
#include "widgets/overlay_dialog.h"

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace quillon {

class DropDown;
class TextField;

// "Rename Folder" (for chats and folders alike): a field holding the entry's title.
class RenameEntryDialog : public ConfirmDialog {
    Q_OBJECT

public:
    RenameEntryDialog(QWidget *anyWidgetOfWindow, const QString &title);
    QLineEdit *field() const { return m_field; }

private:
    QLineEdit *m_field = nullptr;
};

// The new-folder dialog: a name and the parent to create it in.
class NewFolderDialog : public ConfirmDialog {
    Q_OBJECT

public:
    NewFolderDialog(QWidget *anyWidgetOfWindow, const ChatTreeState::ParentProposal &proposal);
    TextField *nameField() const { return m_name; }
    DropDown *parentBox() const { return m_parent; }

private:
    TextField *m_name = nullptr;
    DropDown *m_parent = nullptr;
};

// One folder row of the picker: its open/closed icon (a click opens or closes it) and its
// title (a click makes it the target).
class FolderPickerRow : public QWidget {
    Q_OBJECT

public:
    FolderPickerRow(const QString &title, int level, bool open, bool chosen, bool root, QWidget *parent = nullptr);
    QString title() const { return m_title; }
    bool isChosen() const { return m_chosen; }
    void setChosen(bool chosen)
    {
        m_chosen = chosen;
        update();
    }
    QSize sizeHint() const override;

Q_SIGNALS:
    void toggled();
    void chosen();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    QRect iconRect() const;

    QString m_title;
    int m_level;
    bool m_open;
    bool m_chosen;
    bool m_root;
};

// The folder picker shared by copy and move: "Root Folder" above the notebook's folders as
// a tree. The confirming button runs `apply` with the chosen target; the dialog closes when
// it succeeds and stays open when it fails.
class FolderPickerDialog : public OverlayDialog {
    Q_OBJECT

public:
    enum class Mode { Copy, Move };
    using Apply = std::function<bool(const Note &target)>;

    FolderPickerDialog(QWidget *anyWidgetOfWindow, Mode mode, QList<Note> candidates, Apply apply);

    FolderPickerState &state() { return m_state; }
    QPushButton *confirmButton() const { return m_confirm; }
    // Redraws the tree after the state changed.
    void rebuild();
    void choose(const Note &target);
    void toggle(const QString &folderId);
    // The confirming button's action.
    void confirm();

private:
    Mode m_mode;
    FolderPickerState m_state;
    Apply m_apply;
    FolderPickerRow *m_rootRow = nullptr;
    QWidget *m_tree = nullptr;
    QVBoxLayout *m_treeLayout = nullptr;
    QPushButton *m_confirm = nullptr;
};

} // namespace quillon
