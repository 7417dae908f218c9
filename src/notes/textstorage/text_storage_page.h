#pragma once

#include "notes/textstorage/text_storage_page_state.h"
#include "widgets/confirm_dialog.h"

#include <QCoro/QCoroTask>

#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSlider;
class QStackedWidget;
class QTabBar;
class QToolButton;

namespace quillon {

class DatabaseService;
class TextField;
class TextListWidget;

// The add dialog and the rename dialog of a folder.
class TextFolderDialog : public ConfirmDialog {
    Q_OBJECT

public:
    // An empty `currentName` makes the add dialog, another the rename dialog for that folder.
    TextFolderDialog(QWidget *anyWidgetOfWindow, const QString &currentName = {});
    QLineEdit *field() const { return m_field; }

private:
    QLineEdit *m_field = nullptr;
    TextField *m_labelled = nullptr;
};

// The grid size dialog: rows 1 to 100 and columns 1 to 10, each on a slider.
class TextGridSizeDialog : public ConfirmDialog {
    Q_OBJECT

public:
    TextGridSizeDialog(QWidget *anyWidgetOfWindow, int rows, int columns);
    QSlider *rowSlider() const { return m_rows; }
    QSlider *columnSlider() const { return m_columns; }

private:
    void showValues();

    QSlider *m_rows = nullptr;
    QSlider *m_columns = nullptr;
    QLabel *m_rowLabel = nullptr;
    QLabel *m_columnLabel = nullptr;
};

// The text storage page: one tab per folder, the grid of the selected folder below them,
// and the dialogs that add, rename and delete folders and set the grid size.
class TextStoragePage : public QWidget {
    Q_OBJECT

public:
    // nullptr and no timers: the process-wide database and real 500 ms timers.
    explicit TextStoragePage(DatabaseService *db = nullptr, DebounceTimerFactory timers = {}, QWidget *parent = nullptr);
    ~TextStoragePage() override;

    TextStoragePageState *state() const { return m_state; }
    QTabBar *tabBar() const { return m_tabs; }
    // The grid of the selected folder; nullptr while no folder is shown.
    TextListWidget *grid() const;
    QToolButton *addButton() const { return m_add; }
    QToolButton *settingsButton() const { return m_settings; }
    QPushButton *retryButton() const { return m_retry; }
    QLabel *errorDetail() const { return m_errorDetail; }
    bool showsLoading() const;
    bool showsError() const;

    QCoro::Task<> _showSettingsDialog();
    QCoro::Task<> _createNewTab();
    // A menu with rename and delete for the folder, at a point of the screen.
    QMenu *_showTabContextMenu(const QString &name, const QPoint &globalPos);
    QCoro::Task<> _renameTab(QString name);
    QCoro::Task<> _deleteTab(QString name);

protected:
    void changeEvent(QEvent *event) override;

private:
    QWidget *_buildHeader(const QString &title, const QString &subtitle);
    QWidget *_buildContent();
    QWidget *_buildErrorView();
    void showState();
    void showTabs();
    void restyle();
    void retranslate();

    TextStoragePageState *m_state = nullptr;
    DatabaseService *m_db = nullptr;
    DebounceTimerFactory m_timers;
    QStackedWidget *m_stack = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
    QTabBar *m_tabs = nullptr;
    QToolButton *m_add = nullptr;
    QToolButton *m_settings = nullptr;
    QWidget *m_gridArea = nullptr;
    QPointer<TextListWidget> m_grid;
    // The folder the grid shows was deleted: its next showing loads it anew.
    bool m_gridFolderDeleted = false;
    QLabel *m_errorIcon = nullptr;
    QLabel *m_errorLine = nullptr;
    QLabel *m_errorDetail = nullptr;
    QPushButton *m_retry = nullptr;
};

} // namespace quillon
