#include "aichat/ui/chat_tree_view.h"
#include "widgets/kit_icons.h"

#include "widgets/kit_style.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace quillon {

ChatTreeModel::ChatTreeModel(const ChatTreeState *state, QObject *parent)
    : QAbstractListModel(parent)
    , m_state(state)
{
}

void ChatTreeModel::refresh()
{
    beginResetModel();
    m_rows = m_state->visibleRows();
    endResetModel();
}

int ChatTreeModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ChatTreeModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size()) {
        return {};
    }
    const ChatTreeRow &row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return ChatTreeState::displayTitle(row.note.title);
    case Qt::ToolTipRole:
        return row.note.title;
    case DepthRole:
        return row.depth;
    case FolderRole:
        return row.note.isFolder != 0;
    case ExpandedRole:
        return row.expanded;
    case SelectedRole:
        return m_state->isSelected(row.note);
    default:
        return {};
    }
}

QRect ChatTreeDelegate::indicatorRect(const QRect &row, int depth)
{
    return QRect(row.left() + indent(depth), row.top() + (row.height() - kIndicator) / 2, kIndicator, kIndicator);
}

QSize ChatTreeDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    return {kRowWidth, kRowHeight};
}

void ChatTreeDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QPalette &palette = option.palette;
    const int depth = index.data(ChatTreeModel::DepthRole).toInt();
    const bool folder = index.data(ChatTreeModel::FolderRole).toBool();
    const bool selected = index.data(ChatTreeModel::SelectedRole).toBool();
    QRect rect = option.rect.adjusted(4, 1, -4, -1);
    if (const auto *view = qobject_cast<const QAbstractItemView *>(option.widget)) {
        rect.setRight(std::min(rect.right(), view->viewport()->width() - 5));
    }
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QColor primary = KitStyle::primary(palette);
    if (selected) {
        QColor fill = primary;
        fill.setAlphaF(0.18);
        painter->setPen(Qt::NoPen);
        painter->setBrush(fill);
        painter->drawRoundedRect(rect, 8, 8);
    } else if (option.state & QStyle::State_MouseOver) {
        QColor hover = palette.color(QPalette::Text);
        hover.setAlphaF(0.05);
        painter->setPen(Qt::NoPen);
        painter->setBrush(hover);
        painter->drawRoundedRect(rect, 8, 8);
    }
    const QColor text = selected ? primary : palette.color(QPalette::Text);
    const QRect indicator = indicatorRect(option.rect, depth);
    const int titleLeft = indicator.right() + 6;
    if (folder) {
        // The indicator is the arrow that says whether the folder is open.
        const bool open = index.data(ChatTreeModel::ExpandedRole).toBool();
        painter->drawPixmap(indicator, KitIcons::pixmap(open ? QStringLiteral("expand_more") : QStringLiteral("chevron_right"),
                selected ? primary : KitStyle::muted(palette), kIndicator, painter->device()->devicePixelRatioF()));
    }
    // Rows keep their width on a narrower sidebar; the title ends at the visible edge.
    int right = option.rect.right();
    if (const auto *view = qobject_cast<const QAbstractItemView *>(option.widget)) {
        right = std::min(right, view->viewport()->width() - 1);
    }
    QRect titleRect(titleLeft, option.rect.top(), right - titleLeft - 6, option.rect.height());
    QFont font = option.font;
    if (selected) {
        font.setWeight(QFont::Medium);
    }
    painter->setFont(font);
    painter->setPen(text);
    const QString title = QFontMetrics(font).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, titleRect.width());
    painter->drawText(titleRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, title);
    painter->restore();
}

ChatTreeView::ChatTreeView(ChatTreeModel *model, QWidget *parent)
    : QListView(parent)
    , m_model(model)
{
    setObjectName(QStringLiteral("chatTree"));
    setModel(model);
    setItemDelegate(new ChatTreeDelegate(this));
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setAttribute(Qt::WA_Hover);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
}

void ChatTreeView::mousePressEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid() || event->button() != Qt::LeftButton) {
        QListView::mousePressEvent(event);
        return;
    }
    const ChatTreeRow row = m_model->rowAt(index.row());
    if (row.note.isFolder && ChatTreeDelegate::indicatorRect(visualRect(index), row.depth).contains(event->position().toPoint())) {
        Q_EMIT toggleRequested(row.note);
    } else {
        Q_EMIT selectRequested(row.note);
    }
    event->accept();
}

void ChatTreeView::mouseDoubleClickEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid() && event->button() == Qt::LeftButton) {
        const ChatTreeRow row = m_model->rowAt(index.row());
        if (row.note.isFolder
                && !ChatTreeDelegate::indicatorRect(visualRect(index), row.depth).contains(event->position().toPoint())) {
            Q_EMIT toggleRequested(row.note);
        }
    }
    event->accept();
}

void ChatTreeView::mouseMoveEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    bool onIndicator = false;
    if (index.isValid()) {
        const ChatTreeRow &row = m_model->rowAt(index.row());
        onIndicator = row.note.isFolder
                && ChatTreeDelegate::indicatorRect(visualRect(index), row.depth).contains(event->position().toPoint());
    }
    viewport()->setCursor(onIndicator ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QListView::mouseMoveEvent(event);
}

void ChatTreeView::contextMenuEvent(QContextMenuEvent *event)
{
    const QModelIndex index = indexAt(event->pos());
    if (index.isValid()) {
        Q_EMIT menuRequested(m_model->rowAt(index.row()).note, event->globalPos());
        event->accept();
    }
}

} // namespace quillon
