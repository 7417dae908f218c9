#include "aichat/ui/prompts_page.h"
#include "widgets/kit_icons.h"

#include "aichat/ui/aichat_setting_dialog.h"
#include "core/appearance/translation_controller.h"
#include "widgets/busy_spinner.h"
#include "widgets/confirm_dialog.h"
#include "widgets/elided_label.h"
#include "widgets/icon_button.h"
#include "widgets/kit_style.h"
#include "widgets/list_row.h"
#include "widgets/snackbar.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QPainter>
#include <QTextLayout>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

namespace quillon {

namespace {

constexpr std::chrono::milliseconds kNotice{2000};

// A prompt card, 1.5 times as wide as high; the sheet sizes the cards to its width.
class PromptCard : public QFrame {
public:
    using QFrame::QFrame;
};

// A prompt's text in as many lines as fit, at most ten, the last one ending in an ellipsis
// when the text goes on. The whole text is its tooltip.
class PromptText : public QWidget {
public:
    PromptText(const QString &text, QWidget *parent)
        : QWidget(parent)
        , m_text(text)
    {
        setObjectName(QStringLiteral("promptText"));
        setToolTip(text);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        // Whether the text needs more lines than are shown.
        QTextLayout layout(m_text, font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        int needed = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(contentsRect().width());
            ++needed;
        }
        layout.endLayout();
        setProperty("elided", needed > std::clamp(contentsRect().height() / fontMetrics().lineSpacing(), 1, 10));
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setPen(palette().color(foregroundRole()));
        const QFontMetrics fm = fontMetrics();
        const int width = contentsRect().width();
        const int maxLines = std::clamp(contentsRect().height() / fm.lineSpacing(), 1, 10);
        QTextLayout layout(m_text, font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        QList<QTextLine> lines;
        bool more = false;
        for (;;) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            if (lines.size() == maxLines) {
                more = true;
                break;
            }
            line.setLineWidth(width);
            line.setPosition(QPointF(0, lines.size() * fm.lineSpacing()));
            lines.append(line);
        }
        layout.endLayout();
        const QPointF origin = contentsRect().topLeft();
        for (int i = 0; i < lines.size(); ++i) {
            if (more && i == lines.size() - 1) {
                QString rest = m_text.mid(lines[i].textStart());
                rest.replace(QLatin1Char('\n'), QLatin1Char(' '));
                p.drawText(QPointF(origin.x(), origin.y() + lines[i].y() + fm.ascent()),
                           fm.elidedText(rest, Qt::ElideRight, width));
            } else {
                lines[i].draw(&p, origin);
            }
        }
    }

private:
    QString m_text;
};

QString promptsText(const char *key)
{
    return trKey(QString::fromLatin1(key));
}

QWidget *spinnerPane(QWidget *parent)
{
    return BusySpinner::centredPane(28, parent);
}

} // namespace

PromptsPage::PromptsPage(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("PromptsPage"));
    m_stack = new QStackedLayout(this);
    m_stack->addWidget(spinnerPane(this));

    auto *content = new QWidget(this);
    auto *columns = new QHBoxLayout(content);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(0);

    auto *left = new QWidget(content);
    left->setFixedWidth(200);
    auto *leftColumn = new QVBoxLayout(left);
    leftColumn->setContentsMargins(12, 20, 12, 12);
    leftColumn->setSpacing(8);
    auto *listTitle = new QLabel(promptsText("settings.prompts.list_title"), left);
    KitStyle::setKind(listTitle, "strong");
    leftColumn->addWidget(listTitle);
    auto *scroll = new QScrollArea(left);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_rowsHost = new QWidget;
    m_rows = new QVBoxLayout(m_rowsHost);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(2);
    scroll->setWidget(m_rowsHost);
    leftColumn->addWidget(scroll, 1);
    auto *create = new QPushButton(promptsText("settings.prompts.create_new"), left);
    create->setObjectName(QStringLiteral("createPrompt"));
    KitStyle::setKind(create, "outlined");
    create->setIcon(KitIcons::icon(QStringLiteral("add"), KitStyle::primary(palette()), 18));
    create->setMinimumHeight(36);
    connect(create, &QPushButton::clicked, this, &PromptsPage::_createNewPrompt);
    leftColumn->addWidget(create);
    columns->addWidget(left);
    auto *rule = new QFrame(content);
    KitStyle::setKind(rule, "vdivider");
    columns->addWidget(rule);

    auto *right = new QWidget(content);
    auto *rightColumn = new QVBoxLayout(right);
    rightColumn->setContentsMargins(20, 20, 20, 16);
    rightColumn->setSpacing(8);
    m_header = new QLabel(right);
    m_header->setObjectName(QStringLiteral("promptHeader"));
    KitStyle::setKind(m_header, "title");
    rightColumn->addWidget(m_header);
    auto *titleLabel = new QLabel(promptsText("settings.prompts.title_label"), right);
    KitStyle::setKind(titleLabel, "caption");
    rightColumn->addWidget(titleLabel);
    m_title = new QLineEdit(right);
    m_title->setObjectName(QStringLiteral("promptTitle"));
    m_title->setMinimumHeight(36);
    rightColumn->addWidget(m_title);
    auto *contentLabel = new QLabel(promptsText("settings.prompts.content_label"), right);
    KitStyle::setKind(contentLabel, "caption");
    rightColumn->addWidget(contentLabel);
    m_content = new QPlainTextEdit(right);
    m_content->setObjectName(QStringLiteral("promptContent"));
    styleContent();
    rightColumn->addWidget(m_content, 1);
    auto *save = new QPushButton(promptsText("settings.prompts.save"), right);
    save->setObjectName(QStringLiteral("savePrompt"));
    KitStyle::setKind(save, "filled");
    save->setMinimumSize(96, 36);
    connect(save, &QPushButton::clicked, this, &PromptsPage::_savePrompt);
    rightColumn->addWidget(save, 0, Qt::AlignRight);
    columns->addWidget(right, 1);
    m_stack->addWidget(content);

    showSelection();
    _initPrompts();
}

void PromptsPage::styleContent()
{
    // The kit styles one-line fields only; the text box looks like them.
    const QPalette p = palette();
    m_content->setStyleSheet(QStringLiteral("QPlainTextEdit#promptContent{background:%1;color:%2;border:1px solid %3;"
                                            "border-radius:8px;padding:6px;font-size:14px;}"
                                            "QPlainTextEdit#promptContent:focus{border:2px solid %4;padding:5px;}")
                                 .arg(p.color(QPalette::Base).name(), p.color(QPalette::Text).name(),
                                      p.color(QPalette::Mid).name(), KitStyle::primary(p).name()));
}

void PromptsPage::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && m_content)
        styleContent();
}

QCoro::Task<> PromptsPage::_initPrompts(QString dir)
{
    QPointer<PromptsPage> self(this);
    m_loading = true;
    m_stack->setCurrentIndex(0);
    PromptFiles::Loaded loaded = co_await PromptFiles::load(dir);
    if (!self)
        co_return;
    m_promptsDir = loaded.dir;
    m_state.setPrompts(promptListWith(loaded.records, m_state.builtIns()));
    m_loading = false;
    rebuildList();
    showSelection();
    m_stack->setCurrentIndex(1);
    // The dialog opened on the spinner and kept the focus itself; now there is a field.
    for (QWidget *w = parentWidget(); w; w = w->parentWidget()) {
        if (auto *dialog = qobject_cast<OverlayDialog *>(w)) {
            dialog->focusFirstFieldIfIdle();
            break;
        }
    }
}

void PromptsPage::rebuildList()
{
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        if (QWidget *w = item->widget())
            w->deleteLater();
        delete item;
    }
    const QPalette p = palette();
    const QList<PromptRecord> &prompts = m_state.prompts();
    for (int i = 0; i < prompts.size(); ++i) {
        const PromptRecord &r = prompts[i];
        const bool selected = i == m_state.selectedIndex();
        auto *row = new ListRow({QMargins(8, 6, 2, 6)}, m_rowsHost);
        row->setObjectName(QStringLiteral("promptRow"));
        row->setCursor(Qt::PointingHandCursor);
        if (selected) {
            QColor accent = KitStyle::primary(p);
            accent.setAlphaF(0.1);
            row->setStyleSheet(QStringLiteral("QFrame#promptRow{background:rgba(%1,%2,%3,%4);border-radius:8px;}")
                                   .arg(accent.red())
                                   .arg(accent.green())
                                   .arg(accent.blue())
                                   .arg(accent.alphaF()));
        }
        auto *title = new QLabel(r.title, row);
        title->setMinimumWidth(10);
        title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        QFont f = title->font();
        f.setBold(selected);
        title->setFont(f);
        title->setToolTip(r.title);
        row->addLine(title);
        if (r.isDefault)
            row->addCaption(promptsText("settings.prompts.default"));
        QToolButton *del = row->addButton(QStringLiteral("delete"), promptsText("settings.prompts.delete_button"),
                                          r.isDefault ? KitStyle::muted(p) : KitStyle::error(p),
                                          [this, i] { _deletePrompt(i); });
        del->setObjectName(QStringLiteral("deletePrompt"));
        del->setEnabled(!r.isDefault);
        row->installEventFilter(this);
        row->setProperty("promptIndex", i);
        m_rows->addWidget(row);
    }
    m_rows->addStretch(1);
}

void PromptsPage::showSelection()
{
    m_header->setText(m_state.selectedIndex() < 0 ? promptsText("settings.prompts.create_new") : promptsText("settings.prompts.edit"));
}

void PromptsPage::_savePrompt()
{
    const PromptListState::Save save = m_state.save(m_title->text(), m_content->toPlainText());
    if (save.outcome == PromptListState::SaveOutcome::EmptyFields) {
        Snackbar::show(this, promptsText("settings.prompts.empty_fields_error"), Snackbar::Kind::Warning, kNotice);
        return;
    }
    if (save.outcome == PromptListState::SaveOutcome::TitleTaken) {
        Snackbar::show(this, promptsText("settings.prompts.title_taken_error"), Snackbar::Kind::Warning, kNotice);
        return;
    }
    rebuildList();
    showSelection();
    savePromptToFile(save);
}

QCoro::Task<> PromptsPage::savePromptToFile(PromptListState::Save save)
{
    QPointer<PromptsPage> self(this);
    if (m_promptsDir.isEmpty()) {
        Snackbar::show(this, promptsText("settings.prompts.save_file_error"), Snackbar::Kind::Failure, kNotice);
        co_return;
    }
    const QString path = m_promptsDir + QLatin1Char('/') + PromptFiles::fileNameForTitle(save.title);
    const bool ok = co_await PromptFiles::write(path, save.content);
    if (!self) {
        co_return;
    }
    if (!ok) {
        Snackbar::show(this, promptsText("settings.prompts.save_file_error"), Snackbar::Kind::Failure, kNotice);
        co_return;
    }
    for (const QString &orphan : m_state.written(save.serial, path))
        PromptFiles::remove(orphan);
}

void PromptsPage::_createNewPrompt()
{
    m_state.createNew();
    m_title->clear();
    m_content->clear();
    rebuildList();
    showSelection();
}

void PromptsPage::_selectPrompt(int index)
{
    m_state.select(index);
    if (const PromptRecord *r = m_state.selected()) {
        m_title->setText(r->title);
        m_content->setPlainText(r->content);
    }
    rebuildList();
    showSelection();
}

QCoro::Task<> PromptsPage::_deletePrompt(int index)
{
    if (index < 0 || index >= m_state.prompts().size())
        co_return;
    const PromptRecord record = m_state.prompts().at(index);
    if (record.isDefault) {
        Snackbar::show(this, promptsText("settings.prompts.default_error"), Snackbar::Kind::Warning, kNotice);
        co_return;
    }
    QPointer<PromptsPage> self(this);
    QString message = promptsText("settings.prompts.delete_confirm_message");
    const qsizetype at = message.indexOf(QLatin1String("{0}"));
    if (at >= 0)
        message.replace(at, 3, record.title);
    const bool yes = co_await ConfirmDialog::confirm(this, promptsText("settings.prompts.delete_confirm_title"), message,
                                                     promptsText("settings.prompts.cancel_button"),
                                                     promptsText("settings.prompts.delete_button"), ConfirmDialog::ButtonKind::Danger);
    if (!self || !yes)
        co_return;
    // The list may have changed while the question was open.
    const QList<PromptRecord> &now = m_state.prompts();
    const auto it = std::find_if(now.cbegin(), now.cend(), [&](const PromptRecord &r) { return r.serial == record.serial; });
    if (it == now.cend())
        co_return;
    const PromptListState::Delete result = m_state.remove(int(it - now.cbegin()));
    if (!result.filePath.isEmpty())
        PromptFiles::remove(result.filePath);
    if (result.wasSelected) {
        m_title->clear();
        m_content->clear();
    }
    rebuildList();
    showSelection();
    Snackbar::show(this, promptsText("settings.prompts.deleted_success"), Snackbar::Kind::Success, kNotice);
}

bool PromptsPage::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonRelease && watched->property("promptIndex").isValid()) {
        const int index = watched->property("promptIndex").toInt();
        QMetaObject::invokeMethod(this, [this, index] { _selectPrompt(index); }, Qt::QueuedConnection);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

UsePromptPage::UsePromptPage(QWidget *anyWidgetOfWindow, SendAction action, QString promptsDir)
    : OverlayDialog(anyWidgetOfWindow)
    , m_action(std::move(action))
    , m_promptsDir(std::move(promptsDir))
{
    setObjectName(QStringLiteral("UsePromptPage"));
    auto *column = new QVBoxLayout(card());
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);
    auto *bar = new QWidget(card());
    bar->setFixedHeight(52);
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(20, 0, 12, 0);
    auto *title = new QLabel(promptsText("settings.prompts.use_prompt"), bar);
    KitStyle::setKind(title, "title");
    barLayout->addWidget(title, 1);
    auto *add = smallIconButton(bar, QStringLiteral("playlist_add"), promptsText("settings.prompts.add_prompt"), KitStyle::primary(palette()));
    add->setObjectName(QStringLiteral("managePrompts"));
    connect(add, &QToolButton::clicked, this, [this] { showAichatSettingDialog(this, 1); });
    barLayout->addWidget(add);
    column->addWidget(bar);
    auto *rule = new QFrame(card());
    KitStyle::setKind(rule, "divider");
    column->addWidget(rule);
    auto *body = new QWidget(card());
    m_stack = new QStackedLayout(body);
    m_stack->addWidget(spinnerPane(body));
    auto *scroll = new QScrollArea(body);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_grid = new QWidget;
    new QGridLayout(m_grid);
    m_grid->installEventFilter(this);
    scroll->setWidget(m_grid);
    m_stack->addWidget(scroll);
    column->addWidget(body, 1);
    if (const QWidget *window = parentWidget())
        setBoxSize(window->width(), int(window->height() * 0.8));
    _loadPrompts();
}

void UsePromptPage::followWindow()
{
    const QWidget *window = parentWidget();
    if (!window)
        return;
    const int height = int(window->height() * 0.8);
    card()->setGeometry(0, window->height() - height, window->width(), height);
}

bool UsePromptPage::eventFilter(QObject *watched, QEvent *event)
{
    const bool handled = OverlayDialog::eventFilter(watched, event);
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        followWindow();
    if (watched == m_grid && event->type() == QEvent::Resize)
        sizeCards();
    return handled;
}

void UsePromptPage::showEvent(QShowEvent *event)
{
    OverlayDialog::showEvent(event);
    followWindow();
}

QCoro::Task<> UsePromptPage::_loadPrompts()
{
    QPointer<UsePromptPage> self(this);
    m_loading = true;
    m_stack->setCurrentIndex(0);
    PromptFiles::Loaded loaded = co_await PromptFiles::load(m_promptsDir);
    if (!self)
        co_return;
    m_promptsDir = loaded.dir;
    m_prompts = promptListWith(loaded.records, builtInPrompts());
    m_loading = false;
    rebuild();
    m_stack->setCurrentIndex(1);
}

void UsePromptPage::rebuild()
{
    auto *grid = static_cast<QGridLayout *>(m_grid->layout());
    grid->setContentsMargins(16, 16, 16, 16);
    grid->setSpacing(16);
    const QPalette p = palette();
    for (int i = 0; i < m_prompts.size(); ++i) {
        const PromptRecord &r = m_prompts[i];
        auto *cardFrame = new PromptCard(m_grid);
        cardFrame->setObjectName(QStringLiteral("promptCard"));
        KitStyle::setKind(cardFrame, "card");
        auto *col = new QVBoxLayout(cardFrame);
        col->setContentsMargins(14, 10, 8, 12);
        col->setSpacing(6);
        auto *head = new QHBoxLayout;
        auto *title = new ElidedLabel(cardFrame);
        title->setText(r.title);
        QFont titleFont = title->font();
        titleFont.setBold(true);
        title->setFont(titleFont);
        title->setToolTip(r.title);
        head->addWidget(title, 1);
        if (r.isDefault) {
            auto *mark = new QLabel(promptsText("settings.prompts.default"), cardFrame);
            KitStyle::setKind(mark, "caption");
            head->addWidget(mark);
        }
        const QString content = r.content;
        auto *use = smallIconButton(cardFrame, QStringLiteral("send"), promptsText("settings.prompts.use"), KitStyle::primary(p));
        connect(use, &QToolButton::clicked, this, [this, content] { _usePrompt(content); });
        auto *copy = smallIconButton(cardFrame, QStringLiteral("content_copy"), promptsText("settings.prompts.copy"), p.color(QPalette::WindowText));
        connect(copy, &QToolButton::clicked, this, [this, content] { _copyPrompt(content); });
        head->addWidget(use);
        head->addWidget(copy);
        col->addLayout(head);
        auto *rule = new QFrame(cardFrame);
        KitStyle::setKind(rule, "divider");
        col->addWidget(rule);
        auto *text = new PromptText(content, cardFrame);
        KitStyle::setKind(text, "subtitle");
        QPalette muted = text->palette();
        muted.setColor(QPalette::WindowText, KitStyle::muted(p));
        text->setPalette(muted);
        text->setMaximumHeight(text->fontMetrics().lineSpacing() * 10);

        col->addWidget(text, 1);
        grid->addWidget(cardFrame, i / 2, i % 2);
    }
    grid->setRowStretch(int((m_prompts.size() + 1) / 2), 1);
    sizeCards();
}

void UsePromptPage::sizeCards()
{
    // Two cards a row, 16 pixels between and around them, each 1.5 times as wide as high.
    const int width = std::max(120, (m_grid->width() - 3 * 16) / 2);
    const QSize size(width, qRound(width / 1.5));
    for (QFrame *card : m_grid->findChildren<QFrame *>(QStringLiteral("promptCard"), Qt::FindDirectChildrenOnly)) {
        if (card->size() != size || card->minimumSize() != size)
            card->setFixedSize(size);
    }
}

void UsePromptPage::_usePrompt(const QString &content)
{
    if (m_action)
        m_action(content);
    done(QDialog::Accepted);
}

void UsePromptPage::_copyPrompt(const QString &content)
{
    QApplication::clipboard()->setText(content);
    Snackbar::show(this, promptsText("settings.prompts.copied_to_clipboard"), Snackbar::Kind::Success, kNotice);
}

} // namespace quillon
