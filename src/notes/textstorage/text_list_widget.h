#pragma once

#include "notes/textstorage/text_list_state.h"

#include <QFrame>
#include <QIcon>
#include <QList>
#include <QWidget>

#include <memory>
#include <utility>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTimer;
class QToolButton;

namespace quillon {

class DatabaseService;

// One numbered text box: its label, the copy, paste and clear buttons and the text field.
class TextBox : public QFrame {
    Q_OBJECT

public:
    TextBox(int position, QWidget *parent = nullptr);

    int position() const { return m_position; }
    QPlainTextEdit *editor() const { return m_editor; }
    QToolButton *copyButton() const { return m_copy; }
    QToolButton *pasteButton() const { return m_paste; }
    QToolButton *clearButton() const { return m_clear; }
    void setIcons(const QIcon &copy, const QIcon &paste, const QIcon &clear);
    void retranslate();
    // Out of view after a load, the box still shows the text it had before.
    bool isStale() const { return m_stale; }
    void setStale(bool stale) { m_stale = stale; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QToolButton *_buildActionButton(const QString &tooltipKey);

    int m_position;
    QLabel *m_label = nullptr;
    QToolButton *m_copy = nullptr;
    QToolButton *m_paste = nullptr;
    QToolButton *m_clear = nullptr;
    QPlainTextEdit *m_editor = nullptr;
    bool m_stale = false;
};

// The grid of one folder: rows × columns square boxes, 10 pixels apart, filled row by row
// and scrolling when they do not fit. Boxes are made when they first scroll into view, so
// a grid of a thousand boxes opens as quickly as one of twenty; the rest are made a few at a
// time while the window is idle, so scrolling finds them ready.
class TextListWidget : public QWidget {
    Q_OBJECT

public:
    static constexpr int kSpacing = 10;
    // Narrower boxes could not hold their buttons: the grid then scrolls sideways too.
    static constexpr int kMinBoxWidth = 100;
    // Boxes made per turn of the event loop while the grid is idle.
    static constexpr int kBoxesPerSlice = 6;

    TextListWidget(const QString &folderName, int rows, int columns, DatabaseService *db = nullptr,
                   DebounceTimerFactory timers = {}, QWidget *parent = nullptr);
    ~TextListWidget() override;

    TextListState *state() const { return m_state.get(); }
    // The same values as before leave the grid as it is.
    void setConfig(const QString &folderName, int rows, int columns);

    // Box p, made now when it has not been shown yet; nullptr outside the grid.
    TextBox *box(int position);
    // Box p as it stands, nullptr when not made yet; unlike box() it neither makes nor refreshes it.
    TextBox *builtBox(int position) const { return m_boxes.value(position); }
    // The boxes made so far.
    int builtBoxCount() const;
    QPushButton *retryButton() const { return m_retry; }
    QLabel *messageLine() const { return m_messageLine; }
    QLabel *messageDetail() const { return m_messageDetail; }
    QScrollArea *scrollArea() const { return m_scroll; }
    int boxSide() const { return m_side; }

protected:
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *_buildTextBox(int position);
    void showState();
    void syncBoxes();
    void layoutGrid();
    void buildVisibleBoxes();
    void buildIdleSlice();
    void placeBox(TextBox *box) const;
    void showText(TextBox *box);
    // The positions in view and half a screen around it, as a first and a last row.
    std::pair<int, int> rowsInReach() const;
    void refreshIcons();
    void retranslate();

    std::unique_ptr<TextListState> m_state;
    QStackedWidget *m_stack = nullptr;
    QLabel *m_messageIcon = nullptr;
    QLabel *m_messageLine = nullptr;
    QLabel *m_messageDetail = nullptr;
    QPushButton *m_retry = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_canvas = nullptr;
    QList<TextBox *> m_boxes;
    int m_side = kMinBoxWidth;
    // On while the grid itself sets the boxes' texts from a load: that is no edit.
    bool m_syncing = false;
    QTimer *m_idleBuild = nullptr;
    QIcon m_copyIcon;
    QIcon m_pasteIcon;
    QIcon m_clearIcon;
};

} // namespace quillon
