#pragma once

#include "aichat/catalogue/ai_model.h"
#include "aichat/ui/chat_tree_state.h"

#include <QCoro/QCoroTask>

#include <QDateTime>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QStackedLayout;
class QToolButton;

namespace quillon {

class ChatTreeModel;
class ConversationState;
class ConversationView;
class ChatTreeView;
class DatabaseService;
class FolderPickerDialog;
class NewFolderDialog;
class RenameEntryDialog;

// The 2-pixel divider between the sidebar and the conversation area; dragging it resizes
// the sidebar.
class SidebarDivider : public QWidget {
    Q_OBJECT

public:
    explicit SidebarDivider(QWidget *parent = nullptr);
    void setDragging(bool dragging);

Q_SIGNALS:
    void dragStarted();
    void dragged(double dx);
    void dragFinished();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    bool m_dragging = false;
    double m_lastX = 0;
};

// The AI chat page: a resizable sidebar with the chat tree of the notebook the page works
// in, and the conversation area. The tree's logic is ChatTreeState's; this widget shows it
// and turns clicks, the entry menu and the dialogs into state operations.
class AIChatPage : public QWidget {
    Q_OBJECT

public:
    // What the page needs of the process around it; the defaults are the background service
    // and the AI settings dialog.
    struct Hooks {
        std::function<void()> startBackground;
        std::function<void()> stopBackground;
        std::function<bool()> isBackgroundReady;
        // Whether the background service has ended a configuration check: when it has and
        // no catalogue is ready, none is on its way and the page opens without one.
        std::function<bool()> isBackgroundCheckDone;
        std::function<void(QWidget *page, int index)> openSettings;
        std::chrono::milliseconds readyPollInterval{1000};
        std::chrono::milliseconds menuActionDelay{100};
        // The time the change-time texts are measured against (empty: the system clock).
        std::function<QDateTime()> clock;
        // Whether the message list's web page loads with the page (the app's default) or only
        // when a conversation with messages is first shown.
        bool preloadMessageView = false;
    };
    static Hooks defaultHooks();
    // Hooks every page built from now on uses (empty: the defaults).
    static void setHooks(std::optional<Hooks> hooks);
    // The hooks a page built now gets.
    static Hooks hooks();

    explicit AIChatPage(QWidget *parent = nullptr);
    AIChatPage(DatabaseService &database, Hooks hooks, QWidget *parent = nullptr);
    ~AIChatPage() override;

    ChatTreeState *state() const { return m_state; }
    bool isLoading() const { return m_isLoading; }
    // The page opened without the remote model catalogue (its notice is shown) and waits for
    // a later check to bring it.
    bool isWithoutCatalogue() const { return m_withoutCatalogue; }
    QWidget *loadingView() const { return m_loading; }
    QWidget *catalogueNotice() const { return m_catalogueNotice; }
    QPushButton *catalogueNoticeButton() const { return m_catalogueNoticeButton; }
    ChatTreeView *tree() const { return m_tree; }
    QLineEdit *searchField() const { return m_search; }
    QWidget *sidebar() const { return m_sidebar; }
    QToolButton *newChatButton() const { return m_newChat; }
    QToolButton *newFolderButton() const { return m_newFolder; }
    QToolButton *settingsButton() const { return m_settings; }
    QToolButton *proBadge() const { return m_proBadge; }
    ConversationState *conversation() const { return m_conversationState; }
    ConversationView *conversationView() const { return m_conversationView; }

    // The entry menu at a global position; it deletes itself when it closes.
    QMenu *_showNoteContextMenu(const QPoint &globalPos, const Note &entry);
    // The dialogs; each answers once its dialog is closed and its action done.
    QCoro::Task<> _renameNote(Note entry);
    QCoro::Task<> _showNewFolderDialog();
    QCoro::Task<> showCopyToFolder(Note entry);
    QCoro::Task<> showMoveToFolder(Note entry);
    QCoro::Task<> _deleteNote(Note entry);
    void _duplicateNote(const Note &entry);
    void _performSearch();
    void _performEndSearch();

Q_SIGNALS:
    // The start sequence is over (loaded or failed).
    void ready();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QCoro::Task<> _initializeApp();
    // Once the page has opened without the catalogue: waits for it, then shows it.
    QCoro::Task<> awaitCatalogue();
    void showCatalogueNotice(bool shown);
    QCoro::Task<> showFolderPicker(bool copy, Note entry);
    void _loadModels();
    void buildLayout();
    void retranslate();
    void restyle();
    void refresh();
    void applySidebarWidth();
    void showError(const QString &message);
    void onChatSelected(const QString &previousChatId, const Note &chat);

    DatabaseService &m_db;
    Hooks m_hooks;
    ChatTreeState *m_state = nullptr;
    bool m_isLoading = true;
    bool m_withoutCatalogue = false;
    AIModel::ListenerId m_modelsListener = 0;
    bool m_backgroundStarted = false;

    QStackedLayout *m_stack = nullptr;
    QWidget *m_loading = nullptr;
    QLabel *m_loadingText = nullptr;
    QWidget *m_content = nullptr;
    QWidget *m_catalogueNotice = nullptr;
    QLabel *m_catalogueNoticeText = nullptr;
    QPushButton *m_catalogueNoticeButton = nullptr;
    QWidget *m_sidebar = nullptr;
    QLabel *m_title = nullptr;
    QToolButton *m_newFolder = nullptr;
    QToolButton *m_newChat = nullptr;
    QLineEdit *m_search = nullptr;
    QAction *m_searchAction = nullptr;
    ChatTreeModel *m_model = nullptr;
    ChatTreeView *m_tree = nullptr;
    QToolButton *m_proBadge = nullptr;
    QToolButton *m_settings = nullptr;
    SidebarDivider *m_divider = nullptr;
    ConversationState *m_conversationState = nullptr;
    ConversationView *m_conversationView = nullptr;
};

} // namespace quillon
