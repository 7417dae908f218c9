#include "notes/textstorage/text_list_widget.h"

#include "core/appearance/translation_controller.h"
#include "widgets/busy_spinner.h"
#include "widgets/kit_icons.h"
#include "widgets/kit_style.h"
#include "widgets/snackbar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace quillon {

namespace {

enum Page { LoadingPage, MessagePage, GridPage };

void setFocused(QWidget *box, bool focused)
{
    if (box->property("focused").toBool() == focused) {
        return;
    }
    box->setProperty("focused", focused);
    box->style()->unpolish(box);
    box->style()->polish(box);
}

} // namespace

TextBox::TextBox(int position, QWidget *parent)
    : QFrame(parent)
    , m_position(position)
{
    setObjectName(QStringLiteral("textBox"));
    KitStyle::setKind(this, "card");
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(8, 5, 4, 6);
    column->setSpacing(2);

    auto *top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(0);
    m_label = new QLabel(TextGridLayout::label(position), this);
    m_label->setObjectName(QStringLiteral("boxLabel"));
    top->addWidget(m_label, 0, Qt::AlignVCenter);
    top->addStretch(1);
    m_copy = _buildActionButton(QStringLiteral("text_storage.actions.copy"));
    m_paste = _buildActionButton(QStringLiteral("text_storage.actions.paste"));
    m_clear = _buildActionButton(QStringLiteral("text_storage.actions.clear"));
    for (QToolButton *button : {m_copy, m_paste, m_clear}) {
        top->addWidget(button);
    }
    column->addLayout(top);

    m_editor = new QPlainTextEdit(this);
    m_editor->setObjectName(QStringLiteral("boxEditor"));
    m_editor->setFrameShape(QFrame::NoFrame);
    m_editor->setTabChangesFocus(true);
    m_editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_editor->document()->setDocumentMargin(2);
    m_editor->installEventFilter(this);
    column->addWidget(m_editor, 1);
}

QToolButton *TextBox::_buildActionButton(const QString &tooltipKey)
{
    auto *button = new QToolButton(this);
    button->setProperty("tooltipKey", tooltipKey);
    button->setToolTip(trKey(tooltipKey));
    button->setObjectName(tooltipKey.section(QLatin1Char('.'), -1) + QStringLiteral("Button"));
    KitStyle::setKind(button, "icon");
    button->setFixedSize(22, 22);
    button->setIconSize(QSize(14, 14));
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

void TextBox::setIcons(const QIcon &copy, const QIcon &paste, const QIcon &clear)
{
    m_copy->setIcon(copy);
    m_paste->setIcon(paste);
    m_clear->setIcon(clear);
}

void TextBox::retranslate()
{
    for (QToolButton *button : {m_copy, m_paste, m_clear}) {
        button->setToolTip(trKey(button->property("tooltipKey").toString()));
    }
}

bool TextBox::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_editor) {
        if (event->type() == QEvent::FocusIn) {
            setFocused(this, true);
        } else if (event->type() == QEvent::FocusOut) {
            setFocused(this, false);
        }
    }
    return QFrame::eventFilter(watched, event);
}

TextListWidget::TextListWidget(const QString &folderName, int rows, int columns, DatabaseService *db,
                               DebounceTimerFactory timers, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("TextListWidget"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    outer->addWidget(m_stack);

    m_stack->addWidget(BusySpinner::centredPane(32, m_stack));

    auto *message = new QWidget(m_stack);
    auto *messageColumn = new QVBoxLayout(message);
    messageColumn->setContentsMargins(24, 24, 24, 24);
    messageColumn->setSpacing(10);
    messageColumn->addStretch(1);
    m_messageIcon = new QLabel(message);
    messageColumn->addWidget(m_messageIcon, 0, Qt::AlignHCenter);
    m_messageLine = new QLabel(message);
    m_messageLine->setObjectName(QStringLiteral("gridMessage"));
    m_messageLine->setWordWrap(true);
    m_messageLine->setAlignment(Qt::AlignCenter);
    KitStyle::setKind(m_messageLine, "strong");
    messageColumn->addWidget(m_messageLine);
    m_messageDetail = new QLabel(message);
    m_messageDetail->setObjectName(QStringLiteral("gridMessageDetail"));
    m_messageDetail->setWordWrap(true);
    m_messageDetail->setAlignment(Qt::AlignCenter);
    m_messageDetail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    KitStyle::setKind(m_messageDetail, "caption");
    messageColumn->addWidget(m_messageDetail);
    m_retry = new QPushButton(message);
    m_retry->setObjectName(QStringLiteral("gridRetry"));
    KitStyle::setKind(m_retry, "filled");
    m_retry->setCursor(Qt::PointingHandCursor);
    messageColumn->addWidget(m_retry, 0, Qt::AlignHCenter);
    messageColumn->addStretch(2);
    m_stack->addWidget(message);

    m_scroll = new QScrollArea(m_stack);
    m_scroll->setObjectName(QStringLiteral("textGrid"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(false);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_canvas = new QWidget;
    m_canvas->setObjectName(QStringLiteral("textGridCanvas"));
    m_scroll->setWidget(m_canvas);
    m_scroll->viewport()->installEventFilter(this);
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, &TextListWidget::buildVisibleBoxes);
    connect(m_scroll->horizontalScrollBar(), &QScrollBar::valueChanged, this, &TextListWidget::buildVisibleBoxes);
    m_stack->addWidget(m_scroll);

    m_idleBuild = new QTimer(this);
    m_idleBuild->setInterval(0);
    connect(m_idleBuild, &QTimer::timeout, this, &TextListWidget::buildIdleSlice);

    refreshIcons();
    retranslate();

    m_state = std::make_unique<TextListState>(folderName, rows, columns, db, std::move(timers));
    connect(m_state.get(), &TextListState::changed, this, &TextListWidget::showState);
    connect(m_state.get(), &TextListState::textReplaced, this, [this](int position) {
        if (position < m_boxes.size() && m_boxes.at(position)) {
            // Not a load: the box's listener schedules its usual save too. The text is
            // replaced as one edit of the box, so Ctrl+Z there brings the old one back.
            QPlainTextEdit *editor = m_boxes.at(position)->editor();
            QTextCursor cursor(editor->document());
            cursor.select(QTextCursor::Document);
            cursor.insertText(m_state->text(position));
            editor->setFocus(Qt::OtherFocusReason);
        }
    });
    connect(m_state.get(), &TextListState::notice, this, [this](const QString &key, std::chrono::milliseconds duration) {
        Snackbar::show(this, trKey(key), Snackbar::Kind::Success, duration);
    });
    connect(m_retry, &QPushButton::clicked, this, [this] { m_state->_initializeControllers(); });
    showState();
}

TextListWidget::~TextListWidget()
{
    // The boxes go after this body; nothing of theirs may reach the state once it has gone.
    m_syncing = true;
    m_idleBuild->stop();
    for (TextBox *box : std::as_const(m_boxes)) {
        if (box) {
            QObject::disconnect(box->editor(), nullptr, this, nullptr);
        }
    }
    // Disposing the state writes the pending saves.
    m_state.reset();
}

void TextListWidget::setConfig(const QString &folderName, int rows, int columns)
{
    m_state->setConfig(folderName, rows, columns);
}

int TextListWidget::builtBoxCount() const
{
    return int(std::count_if(m_boxes.cbegin(), m_boxes.cend(), [](TextBox *b) { return b != nullptr; }));
}

QWidget *TextListWidget::_buildTextBox(int position)
{
    auto *box = new TextBox(position, m_canvas);
    box->setIcons(m_copyIcon, m_pasteIcon, m_clearIcon);
    QPlainTextEdit *editor = box->editor();
    m_syncing = true;
    editor->setPlainText(m_state->text(position));
    m_syncing = false;
    // The listener is attached after the text is set, so showing a box saves nothing. It
    // follows the whole editing value: the text, and the caret and selection too.
    const auto changed = [this, box, editor, position] {
        // A stale box still shows another load's text: that text is never saved.
        if (!m_syncing && m_state && !box->isStale()) {
            m_state->boxChanged(position, editor->toPlainText());
        }
    };
    connect(editor, &QPlainTextEdit::textChanged, this, changed);
    connect(editor, &QPlainTextEdit::cursorPositionChanged, this, changed);
    connect(box->copyButton(), &QToolButton::clicked, this, [this, position] { m_state->_copyText(position); });
    connect(box->pasteButton(), &QToolButton::clicked, this, [this, position] { m_state->_pasteText(position); });
    connect(box->clearButton(), &QToolButton::clicked, this, [this, position] { m_state->_clearText(position); });
    return box;
}

TextBox *TextListWidget::box(int position)
{
    if (position < 0 || position >= m_boxes.size()) {
        return nullptr;
    }
    if (!m_boxes.at(position)) {
        auto *made = static_cast<TextBox *>(_buildTextBox(position));
        m_boxes[position] = made;
        placeBox(made);
        made->show();
    } else if (m_boxes.at(position)->isStale()) {
        showText(m_boxes.at(position));
    }
    return m_boxes.at(position);
}

void TextListWidget::showState()
{
    switch (m_state->view()) {
    case TextListState::View::Loading:
        // A load ends within the same turn of the event loop, before anything is drawn;
        // taking the boxes down for it would only hide and show every one of them.
        if (m_stack->currentIndex() != GridPage) {
            m_stack->setCurrentIndex(LoadingPage);
        }
        return;
    case TextListState::View::Failed:
        m_messageLine->setProperty("textKey", QStringLiteral("text_storage.loading_error"));
        m_messageDetail->setText(m_state->errorText());
        m_messageDetail->setVisible(true);
        break;
    case TextListState::View::Empty:
        m_messageLine->setProperty("textKey", QStringLiteral("text_storage.cannot_load_content"));
        m_messageDetail->clear();
        m_messageDetail->setVisible(false);
        break;
    case TextListState::View::Boxes:
        syncBoxes();
        m_stack->setCurrentIndex(GridPage);
        layoutGrid();
        return;
    }
    syncBoxes();
    m_messageLine->setText(trKey(m_messageLine->property("textKey").toString()));
    m_stack->setCurrentIndex(MessagePage);
}

void TextListWidget::syncBoxes()
{
    const int count = m_state->boxCount();
    // Boxes beyond the grid go; their texts stay stored.
    for (int p = count; p < m_boxes.size(); ++p) {
        if (TextBox *box = m_boxes.at(p)) {
            QObject::disconnect(box->editor(), nullptr, this, nullptr);
            box->hide();
            box->deleteLater();
        }
    }
    m_boxes.resize(count, nullptr);
    // The boxes in reach show their new texts now; the others when they come into reach or
    // while the window is idle, so a new folder shows as quickly as the first one did.
    const auto [firstRow, lastRow] = rowsInReach();
    const int columns = std::max(1, m_state->columns());
    bool stale = false;
    for (TextBox *box : std::as_const(m_boxes)) {
        if (!box) {
            continue;
        }
        const int row = box->position() / columns;
        if (row >= firstRow && row <= lastRow) {
            showText(box);
        } else {
            box->setStale(true);
            stale = true;
        }
    }
    if (stale) {
        m_idleBuild->start();
    }
}

void TextListWidget::showText(TextBox *box)
{
    m_syncing = true;
    box->editor()->setPlainText(m_state->text(box->position()));
    m_syncing = false;
    box->setStale(false);
}

std::pair<int, int> TextListWidget::rowsInReach() const
{
    const int height = m_scroll->viewport()->height();
    const int value = m_scroll->verticalScrollBar()->value();
    const int pitch = m_side + kSpacing;
    return {std::max(0, (value - height / 2) / pitch), (value + height + height / 2) / pitch};
}

void TextListWidget::layoutGrid()
{
    const int columns = m_state->columns();
    const int count = m_state->boxCount();
    if (columns <= 0 || count <= 0) {
        return;
    }
    const int rows = (count + columns - 1) / columns;
    const int frame = 2 * m_scroll->frameWidth();
    const auto sideFor = [columns](int width) {
        return std::max(kMinBoxWidth, (width - (columns - 1) * kSpacing) / columns);
    };
    const auto extent = [](int boxes, int side) { return boxes * side + (boxes - 1) * kSpacing; };
    // Decided once, so the bar's own width cannot make the boxes flip between two sizes.
    int width = m_scroll->width() - frame;
    const int height = m_scroll->height() - frame;
    int side = sideFor(width);
    const bool vertical = extent(rows, side) > height;
    if (vertical) {
        width -= m_scroll->verticalScrollBar()->sizeHint().width();
        side = sideFor(width);
    }
    m_scroll->setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    m_side = side;
    m_canvas->resize(std::max(extent(columns, side), width), extent(rows, side));
    for (TextBox *box : std::as_const(m_boxes)) {
        if (box) {
            placeBox(box);
        }
    }
    m_scroll->verticalScrollBar()->setSingleStep(std::max(20, side / 4));
    buildVisibleBoxes();
    if (builtBoxCount() < count) {
        m_idleBuild->start();
    }
}

void TextListWidget::buildIdleSlice()
{
    if (m_state->view() != TextListState::View::Boxes) {
        m_idleBuild->stop();
        return;
    }
    // A box costs far more to make than to refresh: refreshing counts a quarter.
    int work = 0;
    for (int p = 0; p < m_boxes.size() && work < 4 * kBoxesPerSlice; ++p) {
        if (!m_boxes.at(p)) {
            box(p);
            work += 4;
        } else if (m_boxes.at(p)->isStale()) {
            box(p);
            work += 1;
        }
    }
    if (work < 4 * kBoxesPerSlice) {
        m_idleBuild->stop();
    }
}

void TextListWidget::placeBox(TextBox *box) const
{
    const QPoint cell = TextGridLayout::cell(box->position(), m_state->columns());
    box->setGeometry(cell.x() * (m_side + kSpacing), cell.y() * (m_side + kSpacing), m_side, m_side);
}

void TextListWidget::buildVisibleBoxes()
{
    const int columns = m_state->columns();
    if (m_state->view() != TextListState::View::Boxes || columns <= 0 || m_stack->currentIndex() != GridPage) {
        return;
    }
    const auto [firstRow, lastRow] = rowsInReach();
    const int left = m_scroll->horizontalScrollBar()->value();
    const int right = left + m_scroll->viewport()->width();
    const int pitch = m_side + kSpacing;
    const int firstColumn = std::max(0, left / pitch);
    const int lastColumn = std::min(columns - 1, right / pitch);
    for (int row = firstRow; row <= lastRow; ++row) {
        for (int column = firstColumn; column <= lastColumn; ++column) {
            const int position = row * columns + column;
            if (position >= m_boxes.size()) {
                return;
            }
            box(position);
        }
    }
}

bool TextListWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize) {
        if (m_state && m_state->view() == TextListState::View::Boxes) {
            layoutGrid();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TextListWidget::refreshIcons()
{
    const QColor ink = KitStyle::muted(palette());
    m_copyIcon = KitIcons::icon(QStringLiteral("content_copy"), ink);
    m_pasteIcon = KitIcons::icon(QStringLiteral("content_paste"), ink);
    m_clearIcon = KitIcons::icon(QStringLiteral("clear"), ink);
    for (TextBox *box : std::as_const(m_boxes)) {
        if (box) {
            box->setIcons(m_copyIcon, m_pasteIcon, m_clearIcon);
        }
    }
    m_messageIcon->setPixmap(KitIcons::pixmap(QStringLiteral("warning"), KitStyle::warning(palette()), 40,
                                              devicePixelRatioF()));
}

void TextListWidget::retranslate()
{
    m_retry->setText(trKey(QStringLiteral("text_storage.retry")));
    const QString key = m_messageLine->property("textKey").toString();
    if (!key.isEmpty()) {
        m_messageLine->setText(trKey(key));
    }
    for (TextBox *box : std::as_const(m_boxes)) {
        if (box) {
            box->retranslate();
        }
    }
}

void TextListWidget::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange) {
        refreshIcons();
    } else if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
    QWidget::changeEvent(event);
}

} // namespace quillon
