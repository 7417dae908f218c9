#include "aichat/ui/chat_entry_dialogs.h"
#include "widgets/kit_icons.h"

#include "core/appearance/translation_controller.h"
#include "widgets/drop_down.h"
#include "widgets/kit_style.h"
#include "widgets/text_field.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quillon {

RenameEntryDialog::RenameEntryDialog(QWidget *anyWidgetOfWindow, const QString &title)
    : ConfirmDialog(anyWidgetOfWindow, trKey(QStringLiteral("aichatpage.menu.rename_folder")), QString())
{
    setObjectName(QStringLiteral("renameEntryDialog"));
    setBoxSize(380);
    m_field = new QLineEdit(title);
    m_field->setObjectName(QStringLiteral("renameField"));
    m_field->setPlaceholderText(trKey(QStringLiteral("aichatpage.menu.rename_placeholder")));
    m_field->setMinimumHeight(40);
    addContent(m_field);
    addButton(trKey(QStringLiteral("common.actions.cancel")), QDialog::Rejected, ButtonKind::Text);
    addButton(trKey(QStringLiteral("aichatpage.menu.rename")), QDialog::Accepted, ButtonKind::Filled);
    m_field->selectAll();
    m_field->setFocus();
}

NewFolderDialog::NewFolderDialog(QWidget *anyWidgetOfWindow, const ChatTreeState::ParentProposal &proposal)
    : ConfirmDialog(anyWidgetOfWindow, trKey(QStringLiteral("aichatpage.create_new_folder")), QString())
{
    setObjectName(QStringLiteral("newFolderDialog"));
    setBoxSize(348);
    auto *content = new QWidget;
    content->setMinimumSize(300, 200);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    m_name = new TextField(QStringLiteral("aichatpage.folder_name"), QString(), content);
    m_name->setText(trKey(QStringLiteral("aichatpage.new_folder")));
    column->addWidget(m_name);
    auto *parentLabel = new QLabel(trKey(QStringLiteral("aichatpage.select_parent_folder")), content);
    QFont bold = parentLabel->font();
    bold.setBold(true);
    parentLabel->setFont(bold);
    column->addWidget(parentLabel);
    m_parent = new DropDown(content);
    m_parent->setObjectName(QStringLiteral("parentFolder"));
    m_parent->setMinimumHeight(40);
    const QColor iconColor = KitStyle::muted(palette());
    m_parent->addItem(KitIcons::icon(QStringLiteral("folder"), iconColor), trKey(QStringLiteral("aichatpage.root_folder")),
            QStringLiteral("0"));
    if (proposal.id != QLatin1String("0")) {
        m_parent->addItem(KitIcons::icon(QStringLiteral("folder"), iconColor), proposal.label, proposal.id);
        m_parent->setCurrentIndex(1);
    }
    column->addWidget(m_parent);
    column->addStretch(1);
    addContent(content);
    addButton(trKey(QStringLiteral("common.actions.cancel")), QDialog::Rejected, ButtonKind::Text);
    addButton(trKey(QStringLiteral("aichatpage.create")), QDialog::Accepted, ButtonKind::Filled);
    m_name->lineEdit()->selectAll();
    m_name->lineEdit()->setFocus();
}

FolderPickerRow::FolderPickerRow(const QString &title, int level, bool open, bool chosen, bool root, QWidget *parent)
    : QWidget(parent)
    , m_title(title)
    , m_level(level)
    , m_open(open)
    , m_chosen(chosen)
    , m_root(root)
{
    setObjectName(root ? QStringLiteral("pickerRootRow") : QStringLiteral("pickerRow"));
    setFixedHeight(40);
    setMouseTracking(true);
    setToolTip(root ? QString() : title);
}

QSize FolderPickerRow::sizeHint() const
{
    return {200, 40};
}

QRect FolderPickerRow::iconRect() const
{
    return QRect(m_level * 12 + 8, (height() - 24) / 2, 24, 24);
}

void FolderPickerRow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor primary = KitStyle::primary(palette());
    if (m_chosen) {
        QColor fill = primary;
        fill.setAlphaF(0.18);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(rect().adjusted(2, 1, -2, -1), 8, 8);
    }
    const QColor ink = m_chosen ? primary : palette().color(QPalette::Text);
    const QRect icon = iconRect();
    p.drawPixmap(icon, KitIcons::pixmap(m_open && !m_root ? QStringLiteral("folder_open") : QStringLiteral("folder"),
                               m_chosen ? primary : KitStyle::muted(palette()), 24, devicePixelRatioF()));
    QFont f = font();
    f.setBold(m_root);
    p.setFont(f);
    p.setPen(ink);
    const QRect text(icon.right() + 8, 0, width() - icon.right() - 16, height());
    p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
            QFontMetrics(f).elidedText(m_title, Qt::ElideRight, text.width()));
}

void FolderPickerRow::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        return;
    }
    if (!m_root && iconRect().contains(event->position().toPoint())) {
        Q_EMIT toggled();
    } else {
        Q_EMIT chosen();
    }
}

void FolderPickerRow::mouseMoveEvent(QMouseEvent *event)
{
    setCursor(!m_root && iconRect().contains(event->position().toPoint()) ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

FolderPickerDialog::FolderPickerDialog(QWidget *anyWidgetOfWindow, Mode mode, QList<Note> candidates, Apply apply)
    : OverlayDialog(anyWidgetOfWindow)
    , m_mode(mode)
    , m_state(std::move(candidates))
    , m_apply(std::move(apply))
{
    setObjectName(mode == Mode::Copy ? QStringLiteral("copyToFolderDialog") : QStringLiteral("moveToFolderDialog"));
    setBoxSize(400, 500);
    auto *column = new QVBoxLayout(card());
    column->setContentsMargins(20, 20, 20, 16);
    column->setSpacing(8);
    auto *title = new QLabel(trKey(mode == Mode::Copy ? QStringLiteral("aichatpage.menu.copy_to_folder") : QStringLiteral("aichatpage.menu.move_to_folder")), card());
    title->setObjectName(QStringLiteral("dialogTitle"));
    KitStyle::setKind(title, "title");
    column->addWidget(title);

    auto *rootHolder = new QVBoxLayout;
    rootHolder->setContentsMargins(0, 0, 0, 0);
    column->addLayout(rootHolder);
    auto *line = new QFrame(card());
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setStyleSheet(QStringLiteral("color: palette(mid);"));
    column->addWidget(line);

    auto *scroll = new QScrollArea(card());
    scroll->setObjectName(QStringLiteral("pickerTree"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tree = new QWidget;
    m_tree->setAutoFillBackground(false);
    m_treeLayout = new QVBoxLayout(m_tree);
    m_treeLayout->setContentsMargins(0, 0, 0, 0);
    m_treeLayout->setSpacing(0);
    scroll->setWidget(m_tree);
    scroll->viewport()->setAutoFillBackground(false);
    column->addWidget(scroll, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(trKey(QStringLiteral("common.actions.cancel")), card());
    KitStyle::setKind(cancel, "text");
    cancel->setCursor(Qt::PointingHandCursor);
    connect(cancel, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
    buttons->addWidget(cancel);
    m_confirm = new QPushButton(trKey(mode == Mode::Copy ? QStringLiteral("aichatpage.menu.copy") : QStringLiteral("aichatpage.menu.move")), card());
    m_confirm->setObjectName(QStringLiteral("pickerConfirm"));
    KitStyle::setKind(m_confirm, "filled");
    m_confirm->setCursor(Qt::PointingHandCursor);
    connect(m_confirm, &QPushButton::clicked, this, &FolderPickerDialog::confirm);
    setAcceptButton(m_confirm);
    buttons->addWidget(m_confirm);
    column->addLayout(buttons);

    m_rootRow = new FolderPickerRow(trKey(QStringLiteral("aichatpage.root_folder")), 0, true, false, true, card());
    connect(m_rootRow, &FolderPickerRow::chosen, this, [this] { choose(ChatTreeState::rootEntry()); });
    rootHolder->addWidget(m_rootRow);
    rebuild();
}

void FolderPickerDialog::rebuild()
{
    m_rootRow->setChosen(m_state.isTarget(ChatTreeState::kRootId));
    while (QLayoutItem *item = m_treeLayout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->deleteLater();
        }
        delete item;
    }
    if (!m_state.hasFolders()) {
        auto *none = new QLabel(trKey(QStringLiteral("aichatpage.no_folders_available")), m_tree);
        none->setObjectName(QStringLiteral("noFolders"));
        none->setWordWrap(true);
        QFont italic = none->font();
        italic.setItalic(true);
        none->setFont(italic);
        none->setStyleSheet(QStringLiteral("color: %1; padding: 12px 8px;").arg(KitStyle::muted(palette()).name()));
        m_treeLayout->addWidget(none);
    } else {
        for (const FolderPickerState::Row &r : m_state.rows()) {
            auto *row = new FolderPickerRow(r.folder.title, r.level, r.open, m_state.isTarget(r.folder.id.value_or(QString())),
                    false, m_tree);
            const Note folder = r.folder;
            connect(row, &FolderPickerRow::chosen, this, [this, folder] { choose(folder); });
            connect(row, &FolderPickerRow::toggled, this, [this, folder] { toggle(folder.id.value_or(QString())); });
            m_treeLayout->addWidget(row);
        }
    }
    m_treeLayout->addStretch(1);
    m_confirm->setEnabled(m_state.target().has_value());
}

void FolderPickerDialog::choose(const Note &target)
{
    m_state.choose(target);
    rebuild();
}

void FolderPickerDialog::toggle(const QString &folderId)
{
    m_state.toggle(folderId);
    rebuild();
}

void FolderPickerDialog::confirm()
{
    if (!m_state.target() || !m_apply) {
        return;
    }
    if (m_apply(*m_state.target())) {
        done(QDialog::Accepted);
    }
}

} // namespace quillon
