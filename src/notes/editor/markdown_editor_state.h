#pragma once

#include "notes/editor/editor_timer.h"
#include "notes/editor/markdown_editor_platform.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace quillon {

class DatabaseService;

// The editor field's text and selection, in UTF-16 offsets as the field counts them; -1
// for both ends while the field has no selection.
struct EditorController {
    QString text;
    int selectionStart = -1;
    int selectionEnd = -1;
};

// The state of the Markdown editor page: the document list, the open document, the editor's
// text, the preview text and the automatic save 500 ms after the last edit. The documents
// live in the first notebook's database.
//
// A pending edit always lands in the document it was typed into: opening, creating or
// deleting a document, leaving the page and exporting first write it (the timer only
// delays the write; it never decides where the text goes).
class MarkdownEditorState : public QObject {
    Q_OBJECT

public:
    static constexpr int kSaveDelayMs = 500;
    static inline const QString kNewContentKey = QStringLiteral("newMarkdown");
    // The setting holding the address the header chip opens.
    static inline const QString kProUrlKey = QStringLiteral("markdown_pro_url");
    static inline const QString kDefaultProUrl = QStringLiteral("https://inkvale.app");

    enum class ExportKind { Markdown, Txt, Html };

    MarkdownEditorState(QString title, MarkdownEditorPlatform &platform,
                        std::unique_ptr<EditorTimer> timer = nullptr, DatabaseService *db = nullptr,
                        QObject *parent = nullptr);
    ~MarkdownEditorState() override;

    const QString &title() const { return m_title; }
    const EditorController &controller() const { return m_controller; }
    bool isEditMode() const { return m_isEditMode; }
    const QString &previewText() const { return m_previewText; }
    const QList<QVariantMap> &documents() const { return m_documents; }
    const std::optional<QString> &openId() const { return m_openId; }
    bool isLoading() const { return m_loading; }
    bool isSavePending() const { return m_timer->isActive(); }

    // The header chip: opens the product's web site, when the setting holds a web address.
    void openProSite();

    // A change the user made in the field (it schedules the automatic save).
    void userEdited(const QString &text, int selectionStart, int selectionEnd);
    // The caret or selection moved without a change of text.
    void setSelection(int selectionStart, int selectionEnd);
    void setEditMode(bool edit);

    void _loadMarkdowns();
    void _loadMarkdown(const QString &id);
    void _createNewMarkdown();
    void _saveCurrentMarkdown();
    QCoro::Task<> _deleteMarkdown(QString id);
    void _onContentChanged(const QString &text);
    void _handleFormat(const QString &prefix, const QString &suffix);

    void _copyMarkdownToClipboard();
    void _copyTextToClipboard();
    // origin: the share button's rectangle on the screen, when it can be found.
    void _shareContent(const std::optional<QRect> &origin);
    QCoro::Task<> exportAs(ExportKind kind);
    QCoro::Task<> _exportToMarkdown() { return exportAs(ExportKind::Markdown); }
    QCoro::Task<> _exportToTxt() { return exportAs(ExportKind::Txt); }
    QCoro::Task<> _exportToHtml() { return exportAs(ExportKind::Html); }

    // The page is going away: a pending edit is written now.
    void leave();

    // The text of a list entry.
    static QString _getPreviewContent(const QString &content);
    // The base name of exported files.
    static QString _sanitizeFileName(const QString &title);
    static QString extensionOf(ExportKind kind);

Q_SIGNALS:
    // The editor's text was replaced by the page itself (a document opened, a format
    // inserted): the field takes the controller's text and selection. An edit of the same
    // document (a format) stays undoable; another document starts a fresh history.
    void controllerReplaced(bool sameDocument);
    void documentsChanged();
    void previewChanged();
    void openIdChanged();
    void loadingChanged();
    void editModeChanged();

private:
    DatabaseService &db();
    void setController(const QString &text, int caret, bool sameDocument = false);
    void setPreview(const QString &text);
    void setOpenId(std::optional<QString> id);
    void setLoading(bool loading);
    void createDocument(const QString &content);
    void flushPendingEdit();
    QString defaultContent() const;
    void notify(EditorNotice::Kind kind, const QString &title, const QString &message, bool top = false);

    QString m_title;
    MarkdownEditorPlatform &m_platform;
    std::unique_ptr<EditorTimer> m_timer;
    DatabaseService *m_db;
    EditorController m_controller;
    bool m_isEditMode = true;
    QString m_previewText;
    QList<QVariantMap> m_documents;
    std::optional<QString> m_openId;
    bool m_loading = false;
    // The text of the edit that started the pending timer, and the document it belongs to.
    QString m_pendingText;
    std::optional<QString> m_pendingId;
};

} // namespace quillon
