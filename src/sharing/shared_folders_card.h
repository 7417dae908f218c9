#pragma once

#include "sharing/shared_folders.h"

#include <QCoro/QCoroTask>

#include <QFrame>
#include <QPointer>

#include <functional>

class QBoxLayout;
class QButtonGroup;
class QLabel;
class QToolButton;
class QPushButton;
class QVBoxLayout;

namespace quillon {

// The text in at most two lines of `width`, the rest cut with an ellipsis.
QString twoLineText(const QString &text, const QFont &font, int width);

// A label of the sharing tabs in one of the kit's text kinds.
QLabel *_sharingLabel(QWidget *parent, const char *kind, const char *name = nullptr, bool wrap = true);

// The part of a sharing tab shown while its server is stopped: the start hint above a
// warning box (icon and text), in a box of its own.
struct StoppedBox {
    QWidget *box = nullptr;
    QVBoxLayout *layout = nullptr;
    QLabel *hint = nullptr;
    QFrame *warningBox = nullptr;
    QLabel *warningIcon = nullptr;
    QLabel *warning = nullptr;
};
StoppedBox _buildStoppedBox(QWidget *parent);

// The start/stop and the settings button of a sharing tab, side by side, added to `column`.
struct ServerButtons {
    QPushButton *startStop = nullptr;
    QPushButton *settings = nullptr;
};
ServerButtons _addServerButtons(QVBoxLayout *column, QWidget *parent);

// The usage guide of a tab: a title over three lines, added to `column`.
struct UsageGuide {
    QLabel *title = nullptr;
    QList<QLabel *> lines;
};
UsageGuide _addUsageGuide(QVBoxLayout *column, QWidget *parent);

// A tab's status card has the server on the left and the guide on the right; in a window
// too narrow for both they stack.
void _arrangeStatusColumns(QBoxLayout *columns, int tabWidth);

// The colours of a tab's status badge (running or stopped) and of its stopped box's warning.
void _styleStatus(QLabel *badge, QFrame *warningBox, QLabel *warningIcon, bool running, const QPalette &palette,
                  qreal dpr);

// The tab header of the sharing tabs: a title line above a description line.
QWidget *_buildHeader(const QString &titleKey, const QString &descriptionKey, QWidget *parent);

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
