#include "sharing/tabs/shared_folders_card.h"

#include "core/appearance/translation_controller.h"
#include "widgets/file_chooser.h"
#include "widgets/kit_icons.h"
#include "widgets/kit_style.h"

#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillon {

namespace {

SharedFoldersCard::FolderChooser &chooser()
{
    static SharedFoldersCard::FolderChooser current;
    return current;
}

QCoro::Task<QString> nativeFolderChooser(QWidget *parent)
{
    // Owned by the card: leaving the page closes the dialog with it.
    const std::optional<QString> folder = co_await FileChooser::chooseOne(
            parent, FileChooser::Pick::Folder, trKey(QStringLiteral("riroda_server.common.add_folder")));
    co_return folder.value_or(QString());
}

} // namespace

void SharedFoldersCard::setFolderChooser(FolderChooser folderChooser)
{
    chooser() = std::move(folderChooser);
}

SharedFoldersCard::SharedFoldersCard(SharedFolders *folders, QWidget *parent)
    : QFrame(parent)
    , m_folders(folders)
{
    setObjectName(QStringLiteral("sharedFoldersCard"));
    KitStyle::setKind(this, "card");
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 16);
    column->setSpacing(8);

    auto *top = new QHBoxLayout;
    m_title = new QLabel(this);
    KitStyle::setKind(m_title, "strong");
    top->addWidget(m_title, 1);
    const auto makeButton = [this](const char *name) {
        auto *button = new QToolButton(this);
        button->setObjectName(QString::fromLatin1(name));
        KitStyle::setKind(button, "icon");
        button->setFixedSize(32, 32);
        button->setIconSize(QSize(20, 20));
        return button;
    };
    m_add = makeButton("addFolder");
    m_remove = makeButton("removeFolder");
    top->addWidget(m_add);
    top->addWidget(m_remove);
    column->addLayout(top);

    m_empty = new QLabel(this);
    m_empty->setObjectName(QStringLiteral("noFolders"));
    m_empty->setWordWrap(true);
    KitStyle::setKind(m_empty, "caption");
    column->addWidget(m_empty);
    m_list = new QVBoxLayout;
    m_list->setSpacing(2);
    column->addLayout(m_list);
    column->addStretch(1);

    m_group = new QButtonGroup(this);
    m_group->setExclusive(true);
    connect(m_add, &QToolButton::clicked, this, [this] { _addFolder(); });
    connect(m_remove, &QToolButton::clicked, this, &SharedFoldersCard::_removeSelectedFolder);
    connect(m_group, &QButtonGroup::buttonClicked, this, [this](QAbstractButton *button) {
        m_folders->selectFolder(button->property("folder").toString());
        restyleEntries();
        Q_EMIT foldersChanged();
    });
    retranslate();
    refresh();
}

QCoro::Task<> SharedFoldersCard::_addFolder()
{
    QPointer<SharedFoldersCard> self(this);
    const FolderChooser choose = chooser() ? chooser() : FolderChooser(nativeFolderChooser);
    const QString path = co_await choose(this);
    // The tab may have been closed while the chooser was open.
    if (!self || path.isEmpty())
        co_return;
    if (m_folders->addFolder(path)) {
        refresh();
        Q_EMIT foldersChanged();
    }
}

void SharedFoldersCard::_removeSelectedFolder()
{
    if (!m_folders->hasSelection())
        return;
    m_folders->removeSelectedFolder();
    refresh();
    Q_EMIT foldersChanged();
}

void SharedFoldersCard::refresh()
{
    for (QAbstractButton *button : m_group->buttons())
        m_group->removeButton(button);
    while (QLayoutItem *item = m_list->takeAt(0)) {
        if (QWidget *row = item->widget()) {
            row->hide();
            row->deleteLater();
        }
        delete item;
    }
    for (const QString &folder : m_folders->folders()) {
        // The row carries the highlight; the radio keeps the style's own indicator.
        auto *row = new QFrame(this);
        row->setObjectName(QStringLiteral("folderRow"));
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(10, 6, 10, 6);
        auto *entry = new QRadioButton(folder, row);
        entry->setObjectName(QStringLiteral("folderEntry"));
        entry->setProperty("folder", folder);
        entry->setToolTip(folder);
        entry->setChecked(folder == m_folders->selected());
        rowLayout->addWidget(entry, 1);
        m_group->addButton(entry);
        m_list->addWidget(row);
    }
    m_empty->setVisible(m_folders->folders().isEmpty());
    m_remove->setEnabled(m_folders->hasSelection());
    restyleEntries();
}

void SharedFoldersCard::restyleEntries()
{
    if (!m_group)
        return; // a palette change while the card is being built
    const QPalette p = palette();
    QColor tint = KitStyle::primary(p);
    tint.setAlphaF(KitStyle::isDark(p) ? 0.22 : 0.12);
    const QString selected = QStringLiteral("QFrame#folderRow{border-radius:8px;background:rgba(%1,%2,%3,%4);}")
                                     .arg(tint.red())
                                     .arg(tint.green())
                                     .arg(tint.blue())
                                     .arg(tint.alphaF(), 0, 'f', 2);
    for (QAbstractButton *button : m_group->buttons()) {
        if (QWidget *row = button->parentWidget())
            row->setStyleSheet(button->isChecked() ? selected : QStringLiteral("QFrame#folderRow{background:transparent;}"));
    }
    const QColor icon = palette().color(QPalette::WindowText);
    m_add->setIcon(KitIcons::icon(QStringLiteral("create_new_folder"), icon));
    m_remove->setIcon(KitIcons::icon(QStringLiteral("folder_delete"), icon));
}

void SharedFoldersCard::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    else if (event->type() == QEvent::PaletteChange)
        restyleEntries();
    QFrame::changeEvent(event);
}

void SharedFoldersCard::retranslate()
{
    if (!m_remove)
        return;
    m_title->setText(trKey(QStringLiteral("riroda_server.common.shared_folders")));
    m_empty->setText(trKey(QStringLiteral("riroda_server.common.no_folders")));
    m_add->setToolTip(trKey(QStringLiteral("riroda_server.common.add_folder")));
    m_remove->setToolTip(trKey(QStringLiteral("riroda_server.common.remove_folder")));
}

} // namespace quillon
