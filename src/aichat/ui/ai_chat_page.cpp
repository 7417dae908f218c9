#include "aichat/ui/ai_chat_page.h"
#include "widgets/kit_icons.h"

#include "aichat/chat/chat_process_registry.h"
#include "aichat/ui/aichat_setting_dialog.h"
#include "aichat/ui/chat_entry_dialogs.h"
#include "aichat/ui/chat_tree_view.h"
#include "aichat/ui/conversation_state.h"
#include "aichat/ui/conversation_view.h"
#include "core/appearance/translation_controller.h"
#include "core/notebook/database_service.h"
#include "core/platform/common_util.h"
#include "core/remote/background_service.h"
#include "core/settings/app_setting.h"
#include "widgets/busy_spinner.h"
#include "widgets/confirm_dialog.h"
#include "widgets/drop_down.h"
#include "widgets/kit_style.h"
#include "widgets/snackbar.h"
#include "widgets/text_field.h"

#include <QCoro/QCoroTimer>

#include <QAction>
#include <QDebug>
#include <QDesktopServices>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleOptionMenuItem>
#include <QStackedLayout>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace quillon {

namespace {

std::optional<AIChatPage::Hooks> &hookOverride()
{
    static std::optional<AIChatPage::Hooks> hooks;
    return hooks;
}

QToolButton *chatIconButton(QWidget *parent, const char *objectName)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(objectName));
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setIconSize(QSize(20, 20));
    button->setFixedSize(32, 32);
    return button;
}

// Draws the menu item with the given text in the warning colour.
class DangerItemStyle : public QProxyStyle {
public:
    DangerItemStyle(QString text, QColor color, QObject *owner)
        : m_text(std::move(text))
        , m_color(std::move(color))
    {
        setParent(owner);
    }

    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override
    {
        if (element == CE_MenuItem) {
            if (const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option);
                    item && item->text == m_text) {
                QStyleOptionMenuItem copy(*item);
                for (QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText,
                                                 QPalette::HighlightedText}) {
                    copy.palette.setColor(role, m_color);
                }
                QProxyStyle::drawControl(element, &copy, painter, widget);
                return;
            }
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }

private:
    QString m_text;
    QColor m_color;
};

const QString kChatProUrlKey = QStringLiteral("chatpro_site_url");
const QString kChatProUrlDefault = QStringLiteral("https://www.parlavo.com");

} // namespace

SidebarDivider::SidebarDivider(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("sidebarDivider"));
    setFixedWidth(2);
    setCursor(Qt::SizeHorCursor);
}

void SidebarDivider::setDragging(bool dragging)
{
    m_dragging = dragging;
    update();
}

void SidebarDivider::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    QColor color = m_dragging ? KitStyle::primary(palette()) : palette().color(QPalette::Text);
    if (!m_dragging) {
        color.setAlphaF(0.1);
    }
    p.fillRect(rect(), color);
}

void SidebarDivider::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        m_lastX = event->globalPosition().x();
        Q_EMIT dragStarted();
    }
}

void SidebarDivider::mouseMoveEvent(QMouseEvent *event)
{
    if (event->buttons() & Qt::LeftButton) {
        const double x = event->globalPosition().x();
        Q_EMIT dragged(x - m_lastX);
        m_lastX = x;
    }
}

void SidebarDivider::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        Q_EMIT dragFinished();
    }
}

AIChatPage::Hooks AIChatPage::defaultHooks()
{
    Hooks hooks;
    hooks.startBackground = [] { BackgroundService::instance().start(); };
    hooks.stopBackground = [] { BackgroundService::instance().stop(); };
    hooks.isBackgroundReady = [] { return BackgroundService::instance().isInitialized(); };
    hooks.isBackgroundCheckDone = [] { return BackgroundService::instance().hasFinishedCheck(); };
    hooks.openSettings = [](QWidget *page, int index) { showAichatSettingDialog(page, index); };
    hooks.preloadMessageView = true;
    return hooks;
}

void AIChatPage::setHooks(std::optional<Hooks> hooks)
{
    hookOverride() = std::move(hooks);
}

AIChatPage::Hooks AIChatPage::hooks()
{
    return hookOverride().value_or(defaultHooks());
}

AIChatPage::AIChatPage(QWidget *parent)
    : AIChatPage(DatabaseService::instance(), hooks(), parent)
{
}

AIChatPage::AIChatPage(DatabaseService &database, Hooks hooks, QWidget *parent)
    : QWidget(parent)
    , m_db(database)
    , m_hooks(std::move(hooks))
{
    setObjectName(QStringLiteral("AIChatPage"));
    m_state = new ChatTreeState(m_db, this);
    m_conversationState = new ConversationState(*m_state, this);
    if (m_hooks.clock) {
        m_conversationState->setClock(m_hooks.clock);
    }
    connect(m_state, &ChatTreeState::changed, this, &AIChatPage::refresh);
    connect(m_state, &ChatTreeState::failed, this, &AIChatPage::showError);
    connect(m_state, &ChatTreeState::chatSelected, this, &AIChatPage::onChatSelected);
    buildLayout();

    // The start runs once the page is in its window, so its notices show there.
    QTimer::singleShot(0, this, [this] { _initializeApp(); });
    if (m_hooks.startBackground) {
        m_hooks.startBackground();
        m_backgroundStarted = true;
    }
    // The page follows the model catalogue while it is open.
    QTimer::singleShot(0, this, [this] {
        m_modelsListener = AIModel::addModelsChangedListener([this] { _loadModels(); }, this);
    });
}

AIChatPage::~AIChatPage()
{
    if (m_modelsListener) {
        AIModel::removeModelsChangedListener(m_modelsListener);
    }
    if (m_backgroundStarted && m_hooks.stopBackground) {
        m_hooks.stopBackground();
    }
}

void AIChatPage::_loadModels()
{
    m_conversationState->_loadModels();
}

QCoro::Task<> AIChatPage::_initializeApp()
{
    QPointer<AIChatPage> self(this);
    // Steps that can fail report their own notices and skip the rest of their operation.
    const bool started = m_state->start();
    if (started) {
        _loadModels();
        // The wait for the catalogue ends too once a check of the background service has
        // ended without one (no network at a first start): the page then opens with the
        // built-in and the user's own models, and the catalogue replaces them when a later
        // check brings it.
        while (m_hooks.isBackgroundReady && !m_hooks.isBackgroundReady()) {
            if (m_hooks.isBackgroundCheckDone && m_hooks.isBackgroundCheckDone()) {
                m_withoutCatalogue = true;
                break;
            }
            co_await QCoro::sleepFor(m_hooks.readyPollInterval);
            if (!self) {
                co_return;
            }
        }
        // The catalogue may have been stored while the page waited.
        if (!m_withoutCatalogue) {
            _loadModels();
        }
    }
    m_isLoading = false;
    showCatalogueNotice(m_withoutCatalogue);
    refresh();
    Q_EMIT ready();
    if (self && m_withoutCatalogue) {
        awaitCatalogue();
    }
}

QCoro::Task<> AIChatPage::awaitCatalogue()
{
    QPointer<AIChatPage> self(this);
    while (!m_hooks.isBackgroundReady()) {
        co_await QCoro::sleepFor(m_hooks.readyPollInterval);
        if (!self) {
            co_return;
        }
    }
    m_withoutCatalogue = false;
    showCatalogueNotice(false);
    _loadModels();
}

void AIChatPage::showCatalogueNotice(bool shown)
{
    m_catalogueNotice->setVisible(shown);
}

void AIChatPage::buildLayout()
{
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    // While the page waits for the model catalogue: a spinner and what it waits for.
    m_loading = new QWidget(this);
    m_loading->setObjectName(QStringLiteral("chatLoading"));
    auto *waiting = new QVBoxLayout(m_loading);
    waiting->setSpacing(12);
    waiting->addStretch(1);
    auto *spinner = new BusySpinner(28, m_loading);
    waiting->addWidget(spinner, 0, Qt::AlignHCenter);
    m_loadingText = new QLabel(m_loading);
    m_loadingText->setObjectName(QStringLiteral("chatLoadingText"));
    m_loadingText->setAlignment(Qt::AlignCenter);
    m_loadingText->setWordWrap(true);
    waiting->addWidget(m_loadingText);
    waiting->addStretch(1);
    m_stack->addWidget(m_loading);

    m_content = new QWidget(this);
    auto *contentColumn = new QVBoxLayout(m_content);
    contentColumn->setContentsMargins(0, 0, 0, 0);
    contentColumn->setSpacing(0);

    // Shown while the page works without the remote model catalogue.
    m_catalogueNotice = new QWidget(m_content);
    m_catalogueNotice->setObjectName(QStringLiteral("catalogueNotice"));
    m_catalogueNotice->setAttribute(Qt::WA_StyledBackground);
    auto *noticeRow = new QHBoxLayout(m_catalogueNotice);
    noticeRow->setContentsMargins(16, 6, 8, 6);
    noticeRow->setSpacing(8);
    m_catalogueNoticeText = new QLabel(m_catalogueNotice);
    m_catalogueNoticeText->setObjectName(QStringLiteral("catalogueNoticeText"));
    m_catalogueNoticeText->setWordWrap(true);
    noticeRow->addWidget(m_catalogueNoticeText, 1);
    m_catalogueNoticeButton = new QPushButton(m_catalogueNotice);
    m_catalogueNoticeButton->setObjectName(QStringLiteral("catalogueNoticeSettings"));
    m_catalogueNoticeButton->setCursor(Qt::PointingHandCursor);
    m_catalogueNoticeButton->setFlat(true);
    connect(m_catalogueNoticeButton, &QPushButton::clicked, this, [this] {
        if (m_hooks.openSettings) {
            m_hooks.openSettings(this, 0);
        }
    });
    noticeRow->addWidget(m_catalogueNoticeButton, 0, Qt::AlignVCenter);
    m_catalogueNotice->hide();
    contentColumn->addWidget(m_catalogueNotice);

    auto *rowHolder = new QWidget(m_content);
    contentColumn->addWidget(rowHolder, 1);
    auto *row = new QHBoxLayout(rowHolder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    m_sidebar = new QWidget(rowHolder);
    m_sidebar->setObjectName(QStringLiteral("chatSidebar"));
    // The tree spans the sidebar's whole width; the controls around it are inset.
    auto *column = new QVBoxLayout(m_sidebar);
    column->setContentsMargins(0, 10, 0, 8);
    column->setSpacing(8);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(14, 0, 8, 0);
    header->setSpacing(2);
    m_title = new QLabel(m_sidebar);
    m_title->setObjectName(QStringLiteral("chatsTitle"));
    header->addWidget(m_title, 1);
    m_newFolder = chatIconButton(m_sidebar, "newFolderButton");
    connect(m_newFolder, &QToolButton::clicked, this, [this] { _showNewFolderDialog(); });
    header->addWidget(m_newFolder);
    m_newChat = chatIconButton(m_sidebar, "newChatButton");
    connect(m_newChat, &QToolButton::clicked, this, [this] { m_state->createNewNote(); });
    header->addWidget(m_newChat);
    column->addLayout(header);

    m_search = new QLineEdit(m_sidebar);
    m_search->setObjectName(QStringLiteral("chatSearch"));
    m_search->setMinimumHeight(36);
    m_searchAction = m_search->addAction(QIcon(), QLineEdit::TrailingPosition);
    connect(m_searchAction, &QAction::triggered, this, [this] {
        if (m_state->isSearchMode()) {
            _performEndSearch();
        } else {
            _performSearch();
        }
    });
    connect(m_search, &QLineEdit::returnPressed, this, &AIChatPage::_performSearch);
    auto *searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(8, 0, 8, 0);
    searchRow->addWidget(m_search);
    column->addLayout(searchRow);

    auto *line = new QFrame(m_sidebar);
    line->setObjectName(QStringLiteral("sidebarLine"));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    auto *lineRow = new QHBoxLayout;
    lineRow->setContentsMargins(8, 0, 8, 0);
    lineRow->addWidget(line);
    column->addLayout(lineRow);

    m_model = new ChatTreeModel(m_state, this);
    m_tree = new ChatTreeView(m_model, m_sidebar);
    connect(m_tree, &ChatTreeView::selectRequested, this, [this](const Note &entry) { m_state->selectNote(entry); });
    connect(m_tree, &ChatTreeView::toggleRequested, this, [this](const Note &entry) { m_state->toggleFolderExpansion(entry); });
    connect(m_tree, &ChatTreeView::menuRequested, this,
            [this](const Note &entry, const QPoint &pos) { _showNoteContextMenu(pos, entry); });
    column->addWidget(m_tree, 1);

    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(8, 0, 8, 0);
    m_proBadge = new QToolButton(m_sidebar);
    m_proBadge->setObjectName(QStringLiteral("chatProBadge"));
    m_proBadge->setText(QStringLiteral("Parlavo PRO"));
    m_proBadge->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_proBadge->setAutoRaise(true);
    m_proBadge->setIconSize(QSize(16, 16));
    m_proBadge->setCursor(Qt::PointingHandCursor);
    m_proBadge->hide();
    connect(m_proBadge, &QToolButton::clicked, this, [] {
        // The address comes with the remote configuration: only a web address reaches the desktop.
        const QUrl url(AppSetting::getUserStringConfig(kChatProUrlKey, kChatProUrlDefault), QUrl::StrictMode);
        if (CommonUtil::isWebAddress(url))
            QDesktopServices::openUrl(url);
        else
            qWarning().noquote() << "The PRO site's address is not a web address; not opened";
    });
    footer->addWidget(m_proBadge);
    footer->addStretch(1);
    m_settings = chatIconButton(m_sidebar, "chatSettingsButton");
    connect(m_settings, &QToolButton::clicked, this, [this] {
        if (m_hooks.openSettings) {
            m_hooks.openSettings(this, 0);
        }
    });
    footer->addWidget(m_settings);
    column->addLayout(footer);

    row->addWidget(m_sidebar);
    m_divider = new SidebarDivider(rowHolder);
    connect(m_divider, &SidebarDivider::dragStarted, this, [this] {
        m_state->setDraggingDivider(true);
        m_divider->setDragging(true);
    });
    connect(m_divider, &SidebarDivider::dragged, this, [this](double dx) {
        m_state->setSidebarWidth(ChatTreeState::dragSidebarWidth(m_state->sidebarWidth(), dx, width()));
        applySidebarWidth();
    });
    connect(m_divider, &SidebarDivider::dragFinished, this, [this] {
        m_state->setDraggingDivider(false);
        m_divider->setDragging(false);
    });
    row->addWidget(m_divider);

    m_conversationView = new ConversationView(m_conversationState, rowHolder);
    connect(m_conversationView, &ConversationView::settingsRequested, this, [this] {
        if (m_hooks.openSettings) {
            m_hooks.openSettings(this, 0);
        }
    });
    row->addWidget(m_conversationView, 1);
    if (m_hooks.preloadMessageView) {
        m_conversationView->preloadMessageView();
    }

    m_stack->addWidget(m_content);
    m_stack->setCurrentIndex(0);
    retranslate();
    restyle();
    m_sidebar->setFixedWidth(qRound(m_state->sidebarWidth()));
}

void AIChatPage::retranslate()
{
    m_title->setText(trKey(QStringLiteral("aichatpage.chats")));
    m_newFolder->setToolTip(trKey(QStringLiteral("aichatpage.new_folder")));
    m_newChat->setToolTip(trKey(QStringLiteral("aichatpage.new_chat")));
    m_search->setPlaceholderText(trKey(QStringLiteral("aichatpage.searchplaceholder")));
    m_proBadge->setToolTip(trKey(QStringLiteral("aichatpage.get_pro_version")));
    m_settings->setToolTip(trKey(QStringLiteral("aichatpage.settings")));
    m_loadingText->setText(trKey(QStringLiteral("aichatpage.loading_models")));
    m_catalogueNoticeText->setText(trKey(QStringLiteral("aichatpage.models_unavailable")));
    m_catalogueNoticeButton->setText(trKey(QStringLiteral("aichatpage.settings")));
    refresh();
}

void AIChatPage::restyle()
{
    const QPalette &pal = palette();
    const QColor primary = KitStyle::primary(pal);
    const QColor muted = KitStyle::muted(pal);
    m_title->setStyleSheet(QStringLiteral("color: %1; font-weight: 600; font-size: 15px;").arg(primary.name()));
    m_newFolder->setIcon(KitIcons::icon(QStringLiteral("create_new_folder"), muted));
    m_newChat->setIcon(KitIcons::icon(QStringLiteral("add"), muted));
    m_settings->setIcon(KitIcons::icon(QStringLiteral("settings"), muted));
    m_proBadge->setIcon(KitIcons::icon(QStringLiteral("workspace_premium"), KitStyle::warning(pal), 16));
    m_proBadge->setStyleSheet(QStringLiteral("QToolButton { color: %1; font-weight: 600; }").arg(KitStyle::warning(pal).name()));
    m_search->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: 8px; padding: 0 6px;"
                                           " background: %2; }")
                                    .arg(pal.color(QPalette::Mid).name(), KitStyle::card(pal).name()));
    m_sidebar->findChild<QFrame *>(QStringLiteral("sidebarLine"))->setStyleSheet(QStringLiteral("color: %1;").arg(pal.color(QPalette::Mid).name()));
    m_loadingText->setStyleSheet(QStringLiteral("color: %1; font-size: 14px;").arg(muted.name()));
    QColor noticeBack = KitStyle::warning(pal);
    noticeBack.setAlpha(36);
    m_catalogueNotice->setStyleSheet(
            QStringLiteral("QWidget#catalogueNotice { background: rgba(%1,%2,%3,%4); }"
                           " QLabel { color: %5; } QPushButton { color: %6; font-weight: 600; }")
                    .arg(noticeBack.red())
                    .arg(noticeBack.green())
                    .arg(noticeBack.blue())
                    .arg(noticeBack.alpha())
                    .arg(pal.color(QPalette::Text).name(), primary.name()));
    refresh();
}

void AIChatPage::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (!m_title) {
        return;
    }
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    } else if (event->type() == QEvent::PaletteChange) {
        restyle();
    }
}

void AIChatPage::refresh()
{
    if (!m_model) {
        return;
    }
    m_stack->setCurrentIndex(m_isLoading ? 0 : 1);
    m_model->refresh();
    m_proBadge->setVisible(m_state->showChatProButton());
    const bool searching = m_state->isSearchMode();
    m_searchAction->setIcon(KitIcons::icon(searching ? QStringLiteral("close") : QStringLiteral("search"),
            KitStyle::muted(palette()), 18));
    m_conversationView->refresh();
}

void AIChatPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    applySidebarWidth();
}

void AIChatPage::applySidebarWidth()
{
    m_state->setSidebarWidth(ChatTreeState::fitSidebarWidth(m_state->sidebarWidth(), width()));
    m_sidebar->setFixedWidth(qRound(m_state->sidebarWidth()));
}

void AIChatPage::showError(const QString &message)
{
    Snackbar::show(this, trKey(QStringLiteral("common.status.error")) + QStringLiteral(": ") + message, Snackbar::Kind::Failure);
}

void AIChatPage::onChatSelected(const QString &previousChatId, const Note &)
{
    // An idle process of the chat shown until now goes; one streaming a reply finishes it.
    m_conversationState->chatLeft(previousChatId);
    m_conversationState->_loadConversation();
}

void AIChatPage::_performSearch()
{
    m_state->performSearch(m_search->text());
}

void AIChatPage::_performEndSearch()
{
    m_search->clear();
    m_state->endSearch();
}

QMenu *AIChatPage::_showNoteContextMenu(const QPoint &globalPos, const Note &entry)
{
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("chatEntryMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QColor ink = palette().color(QPalette::Text);
    const QColor danger = KitStyle::error(palette());
    QPointer<AIChatPage> self(this);
    const auto later = [self, delay = m_hooks.menuActionDelay](std::function<void(AIChatPage *)> action) {
        QTimer::singleShot(delay, self, [self, action] {
            if (self) {
                action(self);
            }
        });
    };
    QAction *rename = menu->addAction(KitIcons::icon(QStringLiteral("edit"), ink), trKey(QStringLiteral("aichatpage.menu.rename")));
    connect(rename, &QAction::triggered, this, [this, entry] { _renameNote(entry); });
    QAction *duplicate = menu->addAction(KitIcons::icon(QStringLiteral("content_copy"), ink),
            trKey(QStringLiteral("aichatpage.menu.duplicate")));
    connect(duplicate, &QAction::triggered, this, [later, entry] { later([entry](AIChatPage *p) { p->_duplicateNote(entry); }); });
    QAction *copy = menu->addAction(KitIcons::icon(QStringLiteral("folder"), ink), trKey(QStringLiteral("aichatpage.menu.copy_to_folder")));
    connect(copy, &QAction::triggered, this, [this, entry] { showCopyToFolder(entry); });
    QAction *move = menu->addAction(KitIcons::icon(QStringLiteral("drive_file_move"), ink),
            trKey(QStringLiteral("aichatpage.menu.move_to_folder")));
    connect(move, &QAction::triggered, this, [later, entry] { later([entry](AIChatPage *p) { p->showMoveToFolder(entry); }); });
    QAction *remove = menu->addAction(KitIcons::icon(QStringLiteral("delete"), danger), trKey(QStringLiteral("aichatpage.menu.delete")));
    remove->setObjectName(QStringLiteral("deleteAction"));
    connect(remove, &QAction::triggered, this, [later, entry] { later([entry](AIChatPage *p) { p->_deleteNote(entry); }); });
    menu->setStyle(new DangerItemStyle(remove->text(), danger, menu));
    menu->popup(globalPos);
    return menu;
}

QCoro::Task<> AIChatPage::_renameNote(Note entry)
{
    QPointer<AIChatPage> self(this);
    auto *dialog = new RenameEntryDialog(this, entry.title);
    // The text is taken when "Rename" closes the dialog, which then deletes itself.
    QString text;
    dialog->setAcceptCheck([dialog, &text] {
        text = dialog->field()->text();
        return true;
    });
    const int result = co_await OverlayDialog::run(dialog);
    if (!self || result != QDialog::Accepted) {
        co_return;
    }
    m_state->renameNoteTitle(entry, text.trimmed(), ChatTreeState::TitleSource::ByHand);
}

QCoro::Task<> AIChatPage::_showNewFolderDialog()
{
    if (!m_state->currentNotebook()) {
        co_return;
    }
    QPointer<AIChatPage> self(this);
    auto *dialog = new NewFolderDialog(this, m_state->proposedFolderParent());
    QString name;
    QString parent;
    dialog->setAcceptCheck([dialog, &name, &parent] {
        name = dialog->nameField()->text();
        parent = dialog->parentBox()->currentData().toString();
        return true;
    });
    const int result = co_await OverlayDialog::run(dialog);
    if (result != QDialog::Accepted) {
        co_return;
    }
    if (!self) {
        co_return;
    }
    m_state->createFolder(name, parent);
}

QCoro::Task<> AIChatPage::showCopyToFolder(Note entry)
{
    return showFolderPicker(true, std::move(entry));
}

QCoro::Task<> AIChatPage::showMoveToFolder(Note entry)
{
    return showFolderPicker(false, std::move(entry));
}

QCoro::Task<> AIChatPage::showFolderPicker(bool copy, Note entry)
{
    const std::optional<QList<Note>> candidates = m_state->folderCandidates(entry);
    if (!candidates) {
        co_return;
    }
    QPointer<AIChatPage> self(this);
    auto *dialog = new FolderPickerDialog(this, copy ? FolderPickerDialog::Mode::Copy : FolderPickerDialog::Mode::Move,
            *candidates, [self, copy, entry](const Note &target) {
                if (!self) {
                    return true;
                }
                const QString id = target.id.value_or(QString());
                return copy ? self->m_state->copyToFolder(entry, id) : self->m_state->moveToFolder(entry, id);
            });
    co_await OverlayDialog::run(dialog);
}

QCoro::Task<> AIChatPage::_deleteNote(Note entry)
{
    QPointer<AIChatPage> self(this);
    const bool yes = co_await ConfirmDialog::confirm(this, trKey(QStringLiteral("aichatpage.menu.delete_title")),
            trKey(QStringLiteral("aichatpage.menu.delete_confirm")), trKey(QStringLiteral("common.actions.cancel")),
            trKey(QStringLiteral("common.actions.delete")), ConfirmDialog::ButtonKind::Danger);
    if (!self || !yes) {
        co_return;
    }
    m_state->deleteNote(entry);
}

void AIChatPage::_duplicateNote(const Note &entry)
{
    m_state->duplicateNote(entry);
}

} // namespace quillon
