#include "notes/editor/markdown_editor_state.h"

#include "core/appearance/translation_controller.h"
#include "core/notebook/database_service.h"
#include "core/notebook/first_notebook.h"
#include "core/platform/common_util.h"
#include "core/settings/app_setting.h"
#include "notes/editor/markdown_export.h"

#include <QDebug>
#include <QDir>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>

namespace quillon {

namespace {

QString failureText(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

// Writes a file as UTF-8, replacing one of the same name only once the new one is complete.
void writeTextFile(const QString &path, const QString &text)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error(file.errorString().toStdString());
    const QByteArray bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error(file.errorString().toStdString());
}

} // namespace

MarkdownEditorState::MarkdownEditorState(QString title, MarkdownEditorPlatform &platform,
                                         std::unique_ptr<EditorTimer> timer, DatabaseService *db, QObject *parent)
    : QObject(parent)
    , m_title(std::move(title))
    , m_platform(platform)
    , m_timer(timer ? std::move(timer) : std::make_unique<QtEditorTimer>())
    , m_db(db)
{
    _loadMarkdowns();
}

MarkdownEditorState::~MarkdownEditorState()
{
    m_timer->stop();
}

DatabaseService &MarkdownEditorState::db()
{
    return FirstNotebook::use(m_db ? *m_db : DatabaseService::instance());
}

void MarkdownEditorState::setController(const QString &text, int caret, bool sameDocument)
{
    m_controller.text = text;
    m_controller.selectionStart = caret;
    m_controller.selectionEnd = caret;
    Q_EMIT controllerReplaced(sameDocument);
}

void MarkdownEditorState::setPreview(const QString &text)
{
    if (text == m_previewText)
        return;
    m_previewText = text;
    Q_EMIT previewChanged();
}

void MarkdownEditorState::setOpenId(std::optional<QString> id)
{
    if (id == m_openId)
        return;
    m_openId = std::move(id);
    Q_EMIT openIdChanged();
}

void MarkdownEditorState::setLoading(bool loading)
{
    if (loading == m_loading)
        return;
    m_loading = loading;
    Q_EMIT loadingChanged();
}

void MarkdownEditorState::userEdited(const QString &text, int selectionStart, int selectionEnd)
{
    m_controller.text = text;
    m_controller.selectionStart = selectionStart;
    m_controller.selectionEnd = selectionEnd;
    _onContentChanged(text);
}

void MarkdownEditorState::setSelection(int selectionStart, int selectionEnd)
{
    m_controller.selectionStart = selectionStart;
    m_controller.selectionEnd = selectionEnd;
}

void MarkdownEditorState::setEditMode(bool edit)
{
    if (edit == m_isEditMode)
        return;
    m_isEditMode = edit;
    Q_EMIT editModeChanged();
}

void MarkdownEditorState::_loadMarkdowns()
{
    m_documents.clear();
    Q_EMIT documentsChanged();
    try {
        m_documents = db().getMarkdowns();
    } catch (const std::exception &) {
        m_documents.clear();
    }
    Q_EMIT documentsChanged();
}

void MarkdownEditorState::_loadMarkdown(const QString &id)
{
    flushPendingEdit();
    setLoading(true);
    std::optional<QVariantMap> row;
    try {
        row = db().getMarkdown(id);
    } catch (const std::exception &) {
        row.reset();
    }
    if (row) {
        const QString content = row->value(QStringLiteral("content")).toString();
        setOpenId(id);
        setController(content, int(content.size()));
        setPreview(content);
    }
    setLoading(false);
}

QString MarkdownEditorState::defaultContent() const
{
    return AppSetting::getUserStringConfig(kNewContentKey, trKey(QStringLiteral("markdown_editor.new_content")));
}

void MarkdownEditorState::createDocument(const QString &content)
{
    QVariantMap row;
    try {
        row = db().createMarkdown(content);
    } catch (const std::exception &) {
        return;
    }
    const QString text = row.value(QStringLiteral("content")).toString();
    setOpenId(row.value(QStringLiteral("id")).toString());
    setController(text, int(text.size()));
    setPreview(text);
    _loadMarkdowns();
}

void MarkdownEditorState::_createNewMarkdown()
{
    flushPendingEdit();
    createDocument(defaultContent());
}

void MarkdownEditorState::_saveCurrentMarkdown()
{
    if (!m_openId) {
        // The typed text becomes the new document; only an empty editor gets the default.
        m_timer->stop();
        const QString typed = m_controller.text;
        createDocument(typed.isEmpty() ? defaultContent() : typed);
        return;
    }
    const QString id = *m_openId;
    const QString text = m_controller.text;
    try {
        db().updateMarkdown(id, text);
    } catch (const std::exception &e) {
        notify(EditorNotice::Kind::Error, QStringLiteral("Save Markdown Document error"),
               QStringLiteral("Error: ") + failureText(e), true);
        return;
    }
    setPreview(text);
    _loadMarkdowns();
}

QCoro::Task<> MarkdownEditorState::_deleteMarkdown(QString id)
{
    QPointer<MarkdownEditorState> self(this);
    const bool confirmed = co_await m_platform.confirmDelete();
    if (!self || !confirmed)
        co_return;
    try {
        db().deleteMarkdown(id);
    } catch (const std::exception &e) {
        notify(EditorNotice::Kind::Error, QStringLiteral("Delete Markdown Document error"),
               QStringLiteral("Error: ") + failureText(e));
        co_return;
    }
    if (m_openId == id) {
        // Its pending edit has nowhere to go any more.
        m_timer->stop();
        setOpenId(std::nullopt);
        setController(QString(), 0);
        setPreview(QString());
    }
    _loadMarkdowns();
}

void MarkdownEditorState::_onContentChanged(const QString &text)
{
    m_pendingText = text;
    m_pendingId = m_openId;
    m_timer->start(kSaveDelayMs, [this] {
        setPreview(m_pendingText);
        if (m_openId)
            _saveCurrentMarkdown();
    });
}

void MarkdownEditorState::flushPendingEdit()
{
    if (!m_timer->isActive())
        return;
    m_timer->stop();
    setPreview(m_pendingText);
    if (m_pendingId && m_pendingId == m_openId)
        _saveCurrentMarkdown();
}

void MarkdownEditorState::leave()
{
    flushPendingEdit();
}

void MarkdownEditorState::_handleFormat(const QString &prefix, const QString &suffix)
{
    if (!m_isEditMode)
        return;
    const int start = std::min(m_controller.selectionStart, m_controller.selectionEnd);
    const int end = std::max(m_controller.selectionStart, m_controller.selectionEnd);
    const QString &text = m_controller.text;
    if (start < 0 || end < 0 || end > text.size())
        return;
    const QString selected = text.mid(start, end - start);
    const QString newText = text.left(start) + prefix + selected + suffix + text.mid(end);
    setController(newText, start + int(prefix.size()) + int(selected.size()), true);
    _onContentChanged(newText);
}

void MarkdownEditorState::notify(EditorNotice::Kind kind, const QString &title, const QString &message, bool top)
{
    EditorNotice notice;
    notice.kind = kind;
    notice.title = title;
    notice.message = message;
    notice.seconds = kind == EditorNotice::Kind::Success ? 1 : 3;
    notice.top = top;
    m_platform.showNotice(notice);
}

void MarkdownEditorState::_copyMarkdownToClipboard()
{
    m_platform.setClipboardText(m_controller.text);
    notify(EditorNotice::Kind::Success, trKey(QStringLiteral("common.status.success")),
           trKey(QStringLiteral("markdown_editor.messages.markdown_copied")));
}

void MarkdownEditorState::openProSite()
{
    // The address may come from the remote configuration: only an http(s) address goes to
    // the browser.
    const QString text = AppSetting::getUserStringConfig(kProUrlKey, kDefaultProUrl).trimmed();
    const QUrl url(text, QUrl::StrictMode);
    if (!CommonUtil::isWebAddress(url)) {
        qWarning().noquote() << "Setting" << kProUrlKey << "is not a web address; the chip opens nothing";
        return;
    }
    m_platform.openUrl(url);
}

void MarkdownEditorState::_copyTextToClipboard()
{
    m_platform.setClipboardText(MarkdownExport::toPlainText(m_controller.text));
    notify(EditorNotice::Kind::Success, trKey(QStringLiteral("common.status.success")),
           trKey(QStringLiteral("markdown_editor.messages.text_copied")));
}

void MarkdownEditorState::_shareContent(const std::optional<QRect> &origin)
{
    const QString text = origin ? m_controller.text : MarkdownExport::toPlainText(m_controller.text);
    if (m_platform.shareSheet().share(text, origin) == ShareSheet::Outcome::Copied)
        notify(EditorNotice::Kind::Success, trKey(QStringLiteral("common.status.success")),
               trKey(QStringLiteral("markdown_editor.messages.share_copied")));
}

QString MarkdownEditorState::extensionOf(ExportKind kind)
{
    switch (kind) {
    case ExportKind::Markdown:
        return QStringLiteral(".md");
    case ExportKind::Txt:
        return QStringLiteral(".txt");
    case ExportKind::Html:
        break;
    }
    return QStringLiteral(".html");
}

QCoro::Task<> MarkdownEditorState::exportAs(ExportKind kind)
{
    // The file holds the last edit, also the one still waiting for its automatic save.
    flushPendingEdit();
    QPointer<MarkdownEditorState> self(this);
    const QString format = kind == ExportKind::Markdown ? QStringLiteral("Markdown") : QStringLiteral("HTML");
    auto fail = [&](const QString &error) {
        if (kind == ExportKind::Txt)
            notify(EditorNotice::Kind::Error, trKey(QStringLiteral("common.status.error")),
                   trKey(QStringLiteral("markdown_editor.export.failed"), {{QStringLiteral("error"), error}}));
        else
            notify(EditorNotice::Kind::Error, trKey(QStringLiteral("common.status.error")),
                   trKey(QStringLiteral("markdown_editor.messages.save_error"),
                         {{QStringLiteral("0"), format}, {QStringLiteral("1"), error}}));
    };

    std::optional<QString> folder;
    try {
        folder = co_await m_platform.chooseDirectory();
    } catch (const std::exception &e) {
        if (self && kind != ExportKind::Txt)
            fail(failureText(e));
        co_return;
    }
    if (!self || !folder)
        co_return;

    const QString path = QDir(*folder).filePath(_sanitizeFileName(m_title) + extensionOf(kind));
    QString content;
    switch (kind) {
    case ExportKind::Markdown:
        content = m_controller.text;
        break;
    case ExportKind::Txt:
        content = MarkdownExport::toPlainText(m_controller.text);
        break;
    case ExportKind::Html:
        content = MarkdownExport::htmlDocument(m_title, MarkdownExport::toHtml(m_previewText),
                                               MarkdownExport::cdnHost());
        break;
    }
    try {
        writeTextFile(path, content);
    } catch (const std::exception &e) {
        fail(failureText(e));
        co_return;
    }
    if (kind != ExportKind::Txt)
        notify(EditorNotice::Kind::Success, trKey(QStringLiteral("common.status.success")),
               trKey(QStringLiteral("markdown_editor.messages.file_saved"), {{QStringLiteral("0"), format}}));
}

QString MarkdownEditorState::_getPreviewContent(const QString &content)
{
    static const QRegularExpression removed(QStringLiteral("[#*_\\[\\]()`>!]"));
    QString text = content;
    text.remove(removed);
    constexpr int kLimit = 30;
    if (text.size() <= kLimit)
        return text;
    // A character made of two UTF-16 units stays whole at the cut.
    const int cut = text.at(kLimit - 1).isHighSurrogate() ? kLimit + 1 : kLimit;
    return text.left(cut) + QStringLiteral("...");
}

QString MarkdownEditorState::_sanitizeFileName(const QString &title)
{
    static const QRegularExpression removed(QStringLiteral("[<>:\"/\\\\|?*]"));
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    QString name = title;
    name.remove(removed);
    name.replace(blanks, QStringLiteral(" "));
    name = name.trimmed();
    constexpr int kLimit = 50;
    if (name.size() <= kLimit)
        return name;
    // The name stays within 50 units; a two-unit character is not cut in half.
    int cut = kLimit - 1;
    if (name.at(cut - 1).isHighSurrogate())
        --cut;
    return name.left(cut) + QLatin1Char('_');
}

} // namespace quillon
