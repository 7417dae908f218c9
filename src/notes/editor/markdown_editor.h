#pragma once

#include "notes/editor/markdown_editor_state.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QLabel;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace quillon {

class MarkdownToolbar;
class MarkdownView;

// The Markdown editor page: a header with the product chip, the action row with the
// formatting toolbar, the document list on the left and the editor or its preview on the
// right. The logic is MarkdownEditorState's; this widget only shows it.
class MarkdownEditor : public QWidget {
    Q_OBJECT

public:
    // The setting holding the address the header chip opens.
    static inline const QString kProUrlKey = MarkdownEditorState::kProUrlKey;
    static inline const QString kDefaultProUrl = MarkdownEditorState::kDefaultProUrl;

    explicit MarkdownEditor(QString title, std::unique_ptr<MarkdownEditorPlatform> platform = nullptr,
                            std::unique_ptr<EditorTimer> timer = nullptr, DatabaseService *db = nullptr,
                            QWidget *parent = nullptr);
    ~MarkdownEditor() override;

    MarkdownEditorState &state() { return *m_state; }

    // For tests and the gallery.
    QPlainTextEdit *editor() const { return m_editor; }
    MarkdownView *preview() const { return m_preview; }
    MarkdownToolbar *toolbar() const { return m_toolbar; }
    QListWidget *documentList() const { return m_list; }
    QToolButton *exportButton() const { return m_export; }
    QMenu *exportMenu() const { return m_exportMenu; }
    QToolButton *toggleButton() const { return m_toggle; }

protected:
    void changeEvent(QEvent *event) override;

private:
    QWidget *_buildHeader();
    QWidget *_buildActionRow();
    QWidget *_buildEditor();
    void ensurePreview();
    QToolButton *actionButton(const QString &objectName, const QString &icon);
    // The preview's code look for the current theme.
    void applyPreviewCodeStyle();
    void applyController(bool sameDocument);
    void showDocuments();
    void showOpenDocument();
    void showMode();
    void showLoading();
    void retranslate();
    std::optional<QRect> shareOrigin() const;

    std::unique_ptr<MarkdownEditorPlatform> m_platform;
    std::unique_ptr<MarkdownEditorState> m_state;
    bool m_applying = false;
    bool m_rebuildPending = false;

    QLabel *m_title = nullptr;
    QLabel *m_description = nullptr;
    QPushButton *m_chip = nullptr;
    QToolButton *m_new = nullptr;
    QToolButton *m_share = nullptr;
    QToolButton *m_export = nullptr;
    QMenu *m_exportMenu = nullptr;
    QToolButton *m_toggle = nullptr;
    QToolButton *m_copyMarkdown = nullptr;
    QToolButton *m_copyText = nullptr;
    QToolButton *m_save = nullptr;
    MarkdownToolbar *m_toolbar = nullptr;
    QStackedWidget *m_listStack = nullptr;
    QListWidget *m_list = nullptr;
    QStackedWidget *m_workStack = nullptr;
    QPlainTextEdit *m_editor = nullptr;
    QWidget *m_previewBox = nullptr;
    MarkdownView *m_preview = nullptr;
};

} // namespace quillon
