#include "notes/editor/markdown_editor.h"

#include "core/appearance/translation_controller.h"
#include "core/settings/app_setting.h"
#include "notes/editor/editor_icons.h"
#include "notes/editor/markdown_toolbar.h"
#include "widgets/kit_icons.h"
#include "widgets/markdown/markdown_view.h"
#include "widgets/translated_text.h"

#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillon {

namespace {

// One entry of the document list: its one-line text, cut with an ellipsis, and a delete
// button at its end.
class DocumentEntry : public QWidget {
public:
    DocumentEntry(const QString &text, QWidget *parent) : QWidget(parent), m_text(text)
    {
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(8, 2, 2, 2);
        m_label = new QLabel(this);
        m_label->setObjectName(QStringLiteral("DocumentText"));
        m_label->setMinimumWidth(0);
        m_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        m_delete = new QToolButton(this);
        m_delete->setObjectName(QStringLiteral("DeleteDocument"));
        m_delete->setAutoRaise(true);
        setKitIcon(m_delete, QStringLiteral("close"));
        m_delete->setIconSize({14, 14});
        layout->addWidget(m_label, 1);
        layout->addWidget(m_delete);
    }

    QToolButton *deleteButton() const { return m_delete; }
    // The open document's entry stands on the highlight colour.
    void setHighlighted(bool on)
    {
        m_label->setForegroundRole(on ? QPalette::HighlightedText : QPalette::WindowText);
        m_delete->setIcon(KitIcons::icon(QStringLiteral("close"),
                                         palette().color(on ? QPalette::HighlightedText : QPalette::ButtonText)));
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        // One line: line breaks show as spaces, and what does not fit ends in an ellipsis.
        QString line = m_text;
        line.replace(QLatin1Char('\n'), QLatin1Char(' '));
        m_label->setText(QFontMetrics(m_label->font()).elidedText(line, Qt::ElideRight, m_label->width()));
    }

private:
    QString m_text;
    QLabel *m_label = nullptr;
    QToolButton *m_delete = nullptr;
};

QFrame *separator(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setFixedHeight(24);
    return line;
}

} // namespace

MarkdownEditor::MarkdownEditor(QString title, std::unique_ptr<MarkdownEditorPlatform> platform,
                               std::unique_ptr<EditorTimer> timer, DatabaseService *db, QWidget *parent)
    : QWidget(parent)
    , m_platform(platform ? std::move(platform) : std::make_unique<DesktopEditorPlatform>(this))
{
    setObjectName(QStringLiteral("MarkdownEditor"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    layout->addWidget(_buildHeader());
    layout->addWidget(_buildActionRow());

    auto *work = new QHBoxLayout;
    work->setSpacing(12);
    auto *listFrame = new QFrame(this);
    listFrame->setObjectName(QStringLiteral("DocumentPane"));
    listFrame->setFrameShape(QFrame::StyledPanel);
    listFrame->setFixedWidth(200);
    auto *listLayout = new QVBoxLayout(listFrame);
    listLayout->setContentsMargins(0, 0, 0, 0);
    m_listStack = new QStackedWidget(listFrame);
    m_list = new QListWidget(m_listStack);
    m_list->setObjectName(QStringLiteral("DocumentList"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *busyBox = new QWidget(m_listStack);
    auto *busyLayout = new QVBoxLayout(busyBox);
    auto *busy = new QProgressBar(busyBox);
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setMaximumWidth(120);
    busyLayout->addStretch(1);
    busyLayout->addWidget(busy, 0, Qt::AlignCenter);
    busyLayout->addStretch(1);
    m_listStack->addWidget(m_list);
    m_listStack->addWidget(busyBox);
    listLayout->addWidget(m_listStack);
    work->addWidget(listFrame);

    m_workStack = new QStackedWidget(this);
    m_workStack->addWidget(_buildEditor());
    m_previewBox = new QWidget(m_workStack);
    m_previewBox->setObjectName(QStringLiteral("PreviewBox"));
    auto *previewLayout = new QVBoxLayout(m_previewBox);
    previewLayout->setContentsMargins(0, 0, 0, 0);
    m_workStack->addWidget(m_previewBox);
    work->addWidget(m_workStack, 1);
    layout->addLayout(work, 1);

    m_state = std::make_unique<MarkdownEditorState>(std::move(title), *m_platform, std::move(timer),
                                                    db);
    connect(m_state.get(), &MarkdownEditorState::controllerReplaced, this, &MarkdownEditor::applyController);
    // The list is rebuilt after the click that changed it has returned: its entries (and
    // their delete buttons) are never destroyed inside their own signal handlers.
    connect(m_state.get(), &MarkdownEditorState::documentsChanged, this, [this] {
        if (m_rebuildPending)
            return;
        m_rebuildPending = true;
        QTimer::singleShot(0, this, [this] {
            m_rebuildPending = false;
            showDocuments();
        });
    });
    connect(m_state.get(), &MarkdownEditorState::openIdChanged, this, &MarkdownEditor::showOpenDocument);
    connect(m_state.get(), &MarkdownEditorState::loadingChanged, this, &MarkdownEditor::showLoading);
    connect(m_state.get(), &MarkdownEditorState::editModeChanged, this, &MarkdownEditor::showMode);
    connect(m_state.get(), &MarkdownEditorState::previewChanged, this, [this] {
        if (m_preview)
            m_preview->setMarkdown(m_state->previewText());
    });
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        m_state->_loadMarkdown(item->data(Qt::UserRole).toString());
    });

    retranslate();
    showDocuments();
    showMode();
}

MarkdownEditor::~MarkdownEditor()
{
    // Leaving the page writes an edit still waiting for its automatic save.
    if (m_state)
        m_state->leave();
    // The state goes before the child widgets do: nothing of theirs may reach it after.
    if (m_editor)
        QObject::disconnect(m_editor, nullptr, this, nullptr);
    if (m_list)
        QObject::disconnect(m_list, nullptr, this, nullptr);
}

QWidget *MarkdownEditor::_buildHeader()
{
    auto *header = new QWidget(this);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = new QLabel(header);
    m_title->setObjectName(QStringLiteral("EditorTitle"));
    QFont font = m_title->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.4);
    m_title->setFont(font);
    m_description = new QLabel(header);
    m_description->setObjectName(QStringLiteral("EditorDescription"));
    QFont small = m_description->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    m_description->setFont(small);
    // Narrow windows wrap the description instead of cutting it.
    m_description->setWordWrap(true);
    QPalette faded = m_description->palette();
    QColor text = faded.color(QPalette::WindowText);
    text.setAlphaF(0.7f);
    faded.setColor(QPalette::WindowText, text);
    m_description->setPalette(faded);
    texts->addWidget(m_title);
    texts->addWidget(m_description);
    row->addLayout(texts, 1);

    m_chip = new QPushButton(header);
    m_chip->setObjectName(QStringLiteral("ProChip"));
    m_chip->setText(QStringLiteral("Inkvale PRO"));
    m_chip->setIcon(KitIcons::icon(QStringLiteral("star"), QColor(0xf5, 0x9e, 0x0b), 20));
    m_chip->setCursor(Qt::PointingHandCursor);
    m_chip->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid #f59e0b; border-radius: 12px; "
                                         "padding: 3px 10px; }"));
    connect(m_chip, &QPushButton::clicked, this, [this] { m_state->openProSite(); });
    row->addWidget(m_chip, 0, Qt::AlignVCenter);
    return header;
}

QToolButton *MarkdownEditor::actionButton(const QString &objectName, const QString &icon)
{
    auto *button = new QToolButton(this);
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    if (!icon.isEmpty())
        setKitIcon(button, icon);
    button->setIconSize({20, 20});
    button->setFixedSize(40, 40);
    return button;
}

QWidget *MarkdownEditor::_buildActionRow()
{
    auto *frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("ActionRow"));
    frame->setFrameShape(QFrame::StyledPanel);
    auto *row = new QHBoxLayout(frame);
    row->setContentsMargins(4, 2, 4, 2);
    row->setSpacing(0);

    m_new = actionButton(QStringLiteral("NewDocument"), QStringLiteral("add"));
    connect(m_new, &QToolButton::clicked, this, [this] { m_state->_createNewMarkdown(); });
    row->addWidget(m_new);
    row->addSpacing(80);

    m_share = actionButton(QStringLiteral("Share"), QStringLiteral("share"));
    connect(m_share, &QToolButton::clicked, this, [this] { m_state->_shareContent(shareOrigin()); });
    row->addWidget(m_share);

    m_export = actionButton(QStringLiteral("Export"), QStringLiteral("file_download"));
    m_export->setPopupMode(QToolButton::InstantPopup);
    m_exportMenu = new QMenu(m_export);
    m_exportMenu->setObjectName(QStringLiteral("ExportMenu"));
    const struct {
        const char *value;
        MarkdownEditorState::ExportKind kind;
    } exports[] = {{"markdown", MarkdownEditorState::ExportKind::Markdown},
                   {"txt", MarkdownEditorState::ExportKind::Txt},
                   {"html", MarkdownEditorState::ExportKind::Html}};
    for (const auto &entry : exports) {
        QAction *action = m_exportMenu->addAction(QString());
        action->setData(QString::fromLatin1(entry.value));
        const auto kind = entry.kind;
        connect(action, &QAction::triggered, this, [this, kind] { m_state->exportAs(kind); });
    }
    m_export->setMenu(m_exportMenu);
    row->addWidget(m_export);
    row->addWidget(separator(frame));

    m_toggle = actionButton(QStringLiteral("TogglePreview"), QString());
    connect(m_toggle, &QToolButton::clicked, this, [this] { m_state->setEditMode(!m_state->isEditMode()); });
    row->addWidget(m_toggle);
    row->addWidget(separator(frame));

    m_copyMarkdown = actionButton(QStringLiteral("CopyMarkdown"), QString());
    setKitIcon(m_copyMarkdown, QStringLiteral("content_copy"));
    connect(m_copyMarkdown, &QToolButton::clicked, this, [this] { m_state->_copyMarkdownToClipboard(); });
    row->addWidget(m_copyMarkdown);
    m_copyText = actionButton(QStringLiteral("CopyText"), QStringLiteral("notes"));
    connect(m_copyText, &QToolButton::clicked, this, [this] { m_state->_copyTextToClipboard(); });
    row->addWidget(m_copyText);
    row->addWidget(separator(frame));

    m_save = actionButton(QStringLiteral("Save"), QStringLiteral("save"));
    connect(m_save, &QToolButton::clicked, this, [this] { m_state->_saveCurrentMarkdown(); });
    row->addWidget(m_save);

    m_toolbar = new MarkdownToolbar(
        [this](const QString &prefix, const QString &suffix) { m_state->_handleFormat(prefix, suffix); }, true, frame);
    row->addWidget(m_toolbar, 1);
    return frame;
}

QWidget *MarkdownEditor::_buildEditor()
{
    m_editor = new QPlainTextEdit(this);
    m_editor->setObjectName(QStringLiteral("MarkdownField"));
    m_editor->document()->setDocumentMargin(16);
    m_editor->setFrameShape(QFrame::StyledPanel);
    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] {
        if (m_applying)
            return;
        const QTextCursor cursor = m_editor->textCursor();
        m_state->userEdited(m_editor->toPlainText(), cursor.anchor(), cursor.position());
    });
    // A selection may grow from the caret's own place, which moves no cursor.
    const auto selectionMoved = [this] {
        if (m_applying)
            return;
        const QTextCursor cursor = m_editor->textCursor();
        m_state->setSelection(cursor.anchor(), cursor.position());
    };
    connect(m_editor, &QPlainTextEdit::cursorPositionChanged, this, selectionMoved);
    connect(m_editor, &QPlainTextEdit::selectionChanged, this, selectionMoved);
    return m_editor;
}

void MarkdownEditor::applyController(bool sameDocument)
{
    const EditorController &controller = m_state->controller();
    m_applying = true;
    const QString shown = m_editor->toPlainText();
    if (shown != controller.text && sameDocument) {
        // Only the changed middle is replaced, as one undoable step.
        const QString &text = controller.text;
        const qsizetype common = std::min(shown.size(), text.size());
        qsizetype head = 0;
        while (head < common && shown.at(head) == text.at(head))
            ++head;
        qsizetype tail = 0;
        while (tail < common - head && shown.at(shown.size() - 1 - tail) == text.at(text.size() - 1 - tail))
            ++tail;
        QTextCursor edit(m_editor->document());
        edit.setPosition(int(head));
        edit.setPosition(int(shown.size() - tail), QTextCursor::KeepAnchor);
        edit.insertText(text.mid(head, text.size() - tail - head));
    } else if (shown != controller.text) {
        m_editor->setPlainText(controller.text);
    }
    QTextCursor cursor = m_editor->textCursor();
    const int length = m_editor->document()->characterCount() - 1;
    cursor.setPosition(std::clamp(controller.selectionStart, 0, length));
    cursor.setPosition(std::clamp(controller.selectionEnd, 0, length), QTextCursor::KeepAnchor);
    m_editor->setTextCursor(cursor);
    m_applying = false;
}

void MarkdownEditor::ensurePreview()
{
    if (m_preview)
        return;
    m_preview = new MarkdownView(m_previewBox);
    m_preview->setObjectName(QStringLiteral("MarkdownPreview"));
    m_preview->setContentPadding(QMargins(16, 16, 16, 16));
    applyPreviewCodeStyle();
    m_preview->setUnderlineLinks(true);
    m_previewBox->layout()->addWidget(m_preview);
    m_preview->setMarkdown(m_state->previewText());
}

void MarkdownEditor::applyPreviewCodeStyle()
{
    if (!m_preview)
        return;
    // The a11y colours on a grey box: light grey in the light theme, dark grey in the dark
    // one, so that a code block never glares out of a dark page.
    const bool dark = palette().color(QPalette::Window).lightness() < 128;
    MarkdownView::CodeBlockStyle code;
    code.highlightTheme = dark ? QStringLiteral("a11y-dark") : QStringLiteral("a11y-light");
    code.fontPixelSize = 16;
    code.background = dark ? QColor(0x2b, 0x2b, 0x2b) : QColor(0xf0, 0xf0, 0xf0);
    code.cornerRadius = 8;
    m_preview->setCodeBlockStyle(code);
}

void MarkdownEditor::showMode()
{
    const bool edit = m_state->isEditMode();
    if (!edit)
        ensurePreview();
    m_workStack->setCurrentIndex(edit ? 0 : 1);
    m_toolbar->setFormatEnabled(edit);
    if (edit)
        setKitIcon(m_toggle, QStringLiteral("visibility"));
    else
        setKitIcon(m_toggle, QStringLiteral("edit"));
    m_toggle->setToolTip(trKey(edit ? QStringLiteral("markdown_editor.tooltips.preview")
                                    : QStringLiteral("markdown_editor.tooltips.edit")));
}

void MarkdownEditor::showLoading()
{
    m_listStack->setCurrentIndex(m_state->isLoading() ? 1 : 0);
}

void MarkdownEditor::showDocuments()
{
    m_list->clear();
    for (const QVariantMap &row : m_state->documents()) {
        const QString id = row.value(QStringLiteral("id")).toString();
        auto *item = new QListWidgetItem(m_list);
        item->setData(Qt::UserRole, id);
        item->setSizeHint(QSize(0, 36));
        auto *entry = new DocumentEntry(
            MarkdownEditorState::_getPreviewContent(row.value(QStringLiteral("content")).toString()), m_list);
        TranslatedText::setToolTip(entry->deleteButton(), QStringLiteral("common.actions.delete"));
        connect(entry->deleteButton(), &QToolButton::clicked, this, [this, id] { m_state->_deleteMarkdown(id); });
        m_list->setItemWidget(item, entry);
    }
    showOpenDocument();
    showLoading();
}

void MarkdownEditor::showOpenDocument()
{
    const auto &open = m_state->openId();
    for (int row = 0; row < m_list->count(); ++row) {
        QListWidgetItem *item = m_list->item(row);
        const bool isOpen = open && *open == item->data(Qt::UserRole).toString();
        item->setSelected(isOpen);
        if (auto *entry = dynamic_cast<DocumentEntry *>(m_list->itemWidget(item)))
            entry->setHighlighted(isOpen);
    }
}

std::optional<QRect> MarkdownEditor::shareOrigin() const
{
    if (!m_share || !m_share->isVisible())
        return std::nullopt;
    return QRect(m_share->mapToGlobal(QPoint(0, 0)), m_share->size());
}

void MarkdownEditor::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    } else if (event->type() == QEvent::PaletteChange) {
        refreshIcons(this);
        applyPreviewCodeStyle();
        showOpenDocument();
    }
    QWidget::changeEvent(event);
}

void MarkdownEditor::retranslate()
{
    m_title->setText(trKey(QStringLiteral("markdown_editor.markdown_title")));
    m_description->setText(trKey(QStringLiteral("markdown_editor.markdown_description")));
    m_chip->setToolTip(trKey(QStringLiteral("markdown_editor.tooltips.get_pro_version")));
    m_new->setToolTip(trKey(QStringLiteral("markdown_editor.tooltips.new_document")));
    m_share->setToolTip(trKey(QStringLiteral("markdown_editor.tooltips.share")));
    m_export->setToolTip(trKey(QStringLiteral("markdown_editor.tooltips.export")));
    m_copyMarkdown->setToolTip(trKey(QStringLiteral("markdown_editor.tooltips.copy_markdown")));
    m_copyText->setToolTip(trKey(QStringLiteral("markdown_editor.tooltips.copy_text")));
    m_save->setToolTip(trKey(QStringLiteral("markdown_editor.tooltips.save")));
    const QStringList keys{QStringLiteral("markdown_editor.export.as_markdown"),
                           QStringLiteral("markdown_editor.export.as_txt"),
                           QStringLiteral("markdown_editor.export.as_html")};
    const QList<QAction *> actions = m_exportMenu->actions();
    for (int i = 0; i < actions.size() && i < keys.size(); ++i)
        actions.at(i)->setText(trKey(keys.at(i)));
    if (m_state)
        showMode();
}

} // namespace quillon
