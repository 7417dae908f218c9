#pragma once

#include "aichat/catalogue/prompt_library.h"
#include "widgets/overlay_dialog.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QStackedLayout;
class QVBoxLayout;

namespace quillon {

// The prompt editor of the AI settings: the prompts at the left, the selected (or new)
// prompt's title and text at the right. Files are written and removed in the background.
class PromptsPage : public QWidget {
    Q_OBJECT

public:
    explicit PromptsPage(QWidget *parent = nullptr);

    PromptListState &state() { return m_state; }
    bool isLoading() const { return m_loading; }
    QString promptsDir() const { return m_promptsDir; }
    QLineEdit *titleField() const { return m_title; }
    QPlainTextEdit *contentField() const { return m_content; }
    QLabel *header() const { return m_header; }

    // Loads the folder; `dir` empty: the application-support folder's "prompts".
    QCoro::Task<> _initPrompts(QString dir = {});
    void _savePrompt();
    void _createNewPrompt();
    void _selectPrompt(int index);
    QCoro::Task<> _deletePrompt(int index);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void styleContent();
    QCoro::Task<> savePromptToFile(PromptListState::Save save);
    void rebuildList();
    void showSelection();

    PromptListState m_state;
    bool m_loading = true;
    QString m_promptsDir;
    QStackedLayout *m_stack = nullptr;
    QVBoxLayout *m_rows = nullptr;
    QWidget *m_rowsHost = nullptr;
    QLabel *m_header = nullptr;
    QLineEdit *m_title = nullptr;
    QPlainTextEdit *m_content = nullptr;
};

// The sheet for using a prompt: the prompts as cards; choosing one sends its text through
// the given action and closes the sheet.
class UsePromptPage : public OverlayDialog {
    Q_OBJECT

public:
    using SendAction = std::function<void(const QString &text)>;
    UsePromptPage(QWidget *anyWidgetOfWindow, SendAction action, QString promptsDir = {});

    bool isLoading() const { return m_loading; }
    const QList<PromptRecord> &prompts() const { return m_prompts; }

    QCoro::Task<> _loadPrompts();
    void _usePrompt(const QString &content);
    void _copyPrompt(const QString &content);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();
    void sizeCards();
    // A sheet along the window's bottom edge, 80 % of its height.
    void followWindow();

    SendAction m_action;
    QString m_promptsDir;
    QList<PromptRecord> m_prompts;
    bool m_loading = true;
    QStackedLayout *m_stack = nullptr;
    QWidget *m_grid = nullptr;
};

} // namespace quillon
