#pragma once

#include "aichat/ui/chat_tree_state.h"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>

namespace quillon {

// The rows of a ChatTreeState as a flat list model (one row per visible entry).
class ChatTreeModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { DepthRole = Qt::UserRole + 1, FolderRole, ExpandedRole, SelectedRole };

    explicit ChatTreeModel(const ChatTreeState *state, QObject *parent = nullptr);

    // Reads the state's rows again.
    void refresh();
    const ChatTreeRow &rowAt(int row) const { return m_rows.at(row); }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    const ChatTreeState *m_state;
    QList<ChatTreeRow> m_rows;
};

// Draws a row: the open/closed indicator of a folder, the title cut at 50 characters and
// with an ellipsis, the selected entry highlighted.
class ChatTreeDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr int kRowWidth = 250;
    static constexpr int kRowHeight = 40;
    static constexpr int kIndicator = 24;

    using QStyledItemDelegate::QStyledItemDelegate;
    static int indent(int depth) { return depth * 12 + 8; }
    // Where a row's indicator sits inside the row's rectangle.
    static QRect indicatorRect(const QRect &row, int depth);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

// The sidebar's tree: a click on a folder's indicator or a double click on a folder row
// opens or closes it, a click elsewhere on a row selects it, a secondary click asks for the
// entry menu.
class ChatTreeView : public QListView {
    Q_OBJECT

public:
    explicit ChatTreeView(ChatTreeModel *model, QWidget *parent = nullptr);
    ChatTreeModel *treeModel() const { return m_model; }
    // The rectangle of a row in viewport coordinates.
    QRect rowRect(int row) const { return visualRect(m_model->index(row)); }

Q_SIGNALS:
    void toggleRequested(const Note &entry);
    void selectRequested(const Note &entry);
    void menuRequested(const Note &entry, const QPoint &globalPos);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    ChatTreeModel *m_model;
};

} // namespace quillon
