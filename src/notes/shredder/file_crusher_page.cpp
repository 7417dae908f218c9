#include "notes/shredder/file_crusher_page.h"

#include "core/account/event_logging_service.h"
#include "core/appearance/translation_controller.h"
#include "widgets/busy_spinner.h"
#include "widgets/confirm_dialog.h"
#include "widgets/kit_icons.h"
#include "widgets/kit_style.h"
#include "widgets/snackbar.h"
#include "widgets/translated_text.h"

#include <QButtonGroup>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

namespace quillon {

namespace {

QLabel *wrappedLabel(const QString &text, const char *kind, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    KitStyle::setKind(label, kind);
    return label;
}

// A wrapped label showing the text of a key, in whichever language is chosen.
QLabel *keyLabel(const QString &key, const char *kind, QWidget *parent)
{
    QLabel *label = wrappedLabel(QString(), kind, parent);
    TranslatedText::setText(label, key);
    return label;
}

QString lastComponent(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    return name.isEmpty() ? path : name;
}

} // namespace

FileCrusherPage::FileCrusherPage(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("FileCrusherPage"));
    m_state = new FileCrusherPageState(this, this);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    outer->addWidget(m_stack);
    m_stack->addWidget(_buildMainView());
    m_stack->addWidget(_buildProgressView());

    connect(m_state, &FileCrusherPageState::changed, this, &FileCrusherPage::refresh);
    // The event loop has ended by then: the window is drawn at once, so it says why the
    // application has not gone yet.
    connect(m_state, &FileCrusherPageState::finishingAtQuit, this, [this] {
        if (QWidget *top = window(); top && top->isVisible()) {
            top->repaint();
        }
    });
    connect(m_state, &FileCrusherPageState::notice, this, [this](const QString &text, bool failure) {
        Snackbar::show(this, text, failure ? Snackbar::Kind::Failure : Snackbar::Kind::Success);
    });
    connect(m_state, &FileCrusherPageState::failuresReported, this, [this](const QString &title, const QString &message) {
        ConfirmDialog::inform(this, title, message, trKey(QStringLiteral("file_crusher.report.ok")),
                              ConfirmDialog::Tone::Failure);
    });

    m_state->_loadSecurityLevel();
    EventLoggingService::instance().logEvent(QStringLiteral("inFileCrusher"));
    KitStyle::apply(this);
    refresh();
}

FileCrusherPage::~FileCrusherPage() = default;

void FileCrusherPage::paintStartIcon()
{
    // The button is outlined in the error colour on the page: its icon takes the same colour,
    // which reads in either theme.
    if (m_start)
        m_start->setIcon(KitIcons::icon(QStringLiteral("delete_forever"), KitStyle::error(palette()), 20));
}

bool FileCrusherPage::showsProgress() const
{
    return m_stack->currentIndex() == 1;
}

void FileCrusherPage::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange) {
        KitStyle::apply(this);
        paintStartIcon();
        m_shownSelection = QStringList{QStringLiteral("\n")}; // icons follow the new colours
        refresh();
    }
    QWidget::changeEvent(event);
}

QWidget *FileCrusherPage::_buildHeader(const QString &title, const QString &subtitle)
{
    auto *header = new QWidget;
    auto *column = new QVBoxLayout(header);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(keyLabel(title, "title", header));
    column->addWidget(keyLabel(subtitle, "subtitle", header));
    return header;
}

QWidget *FileCrusherPage::_buildMainView()
{
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *body = new QWidget;
    scroll->setWidget(body);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(24, 22, 24, 24);
    column->setSpacing(14);

    column->addWidget(_buildHeader(QStringLiteral("file_crusher.header.title"),
                                   QStringLiteral("file_crusher.header.description")));

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    m_selectFiles = new QPushButton(KitIcons::icon(QStringLiteral("description"), KitStyle::primary(palette()), 20),
                                    QString(), body);
    TranslatedText::setText(m_selectFiles, QStringLiteral("file_crusher.select_files"));
    m_selectFolder = new QPushButton(KitIcons::icon(QStringLiteral("folder"), KitStyle::primary(palette()), 20),
                                     QString(), body);
    TranslatedText::setText(m_selectFolder, QStringLiteral("file_crusher.select_folder"));
    for (QPushButton *button : {m_selectFiles, m_selectFolder}) {
        KitStyle::setKind(button, "outlined");
        button->setMinimumHeight(38);
        button->setCursor(Qt::PointingHandCursor);
        button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        buttons->addWidget(button, 1);
    }
    connect(m_selectFiles, &QPushButton::clicked, this, [this] { m_state->_selectFiles(); });
    connect(m_selectFolder, &QPushButton::clicked, this, [this] { m_state->_selectFolder(); });
    column->addLayout(buttons);

    m_fileList = new QWidget(body);
    m_fileListLayout = new QVBoxLayout(m_fileList);
    m_fileListLayout->setContentsMargins(0, 0, 0, 0);
    m_fileListLayout->setSpacing(6);
    column->addWidget(m_fileList);

    auto *divider = new QFrame(body);
    KitStyle::setKind(divider, "divider");
    column->addWidget(divider);
    column->addWidget(_buildSecurityLevelSelector());

    m_start = new QPushButton(body);
    TranslatedText::setText(m_start, QStringLiteral("file_crusher.start_shredding"));
    m_start->setObjectName(QStringLiteral("startShredding"));
    KitStyle::setKind(m_start, "danger");
    m_start->setMinimumHeight(40);
    m_start->setCursor(Qt::PointingHandCursor);
    paintStartIcon();
    connect(m_start, &QPushButton::clicked, this, [this] { m_state->_showConfirmationDialog(); });
    column->addWidget(m_start);
    column->addStretch(1);
    return scroll;
}

void FileCrusherPage::_buildFileList()
{
    // An empty selection is drawn too: the caption that says nothing is chosen.
    if (m_fileListLayout->count() > 0 && m_shownSelection == m_state->selection()) {
        return;
    }
    m_shownSelection = m_state->selection();
    while (QLayoutItem *item = m_fileListLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_removeButtons.clear();
    if (m_shownSelection.isEmpty()) {
        auto *empty = keyLabel(QStringLiteral("file_crusher.no_files_selected"), "caption", m_fileList);
        empty->setObjectName(QStringLiteral("noFilesSelected"));
        m_fileListLayout->addWidget(empty);
        return;
    }
    for (int i = 0; i < m_shownSelection.size(); ++i) {
        const QString &path = m_shownSelection.at(i);
        auto *row = new QFrame(m_fileList);
        KitStyle::setKind(row, "card");
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(12, 8, 8, 8);
        line->setSpacing(10);
        auto *icon = new QLabel(row);
        const bool folder = QFileInfo(path).isDir();
        icon->setPixmap(KitIcons::pixmap(folder ? QStringLiteral("folder") : QStringLiteral("description"), KitStyle::muted(palette()), 22, devicePixelRatioF()));
        line->addWidget(icon, 0, Qt::AlignVCenter);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto *title = new QLabel(lastComponent(path), row);
        KitStyle::setKind(title, "strong");
        title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        auto *full = wrappedLabel(QDir::toNativeSeparators(path), "caption", row);
        full->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        texts->addWidget(title);
        texts->addWidget(full);
        line->addLayout(texts, 1);
        auto *remove = new QPushButton(row);
        remove->setObjectName(QStringLiteral("removePath"));
        remove->setIcon(KitIcons::icon(QStringLiteral("close"), palette().color(QPalette::WindowText)));
        KitStyle::setKind(remove, "text");
        remove->setFixedSize(32, 32);
        remove->setCursor(Qt::PointingHandCursor);
        connect(remove, &QPushButton::clicked, this, [this, i] { m_state->removePath(i); });
        line->addWidget(remove, 0, Qt::AlignVCenter);
        m_removeButtons.append(remove);
        m_fileListLayout->addWidget(row);
    }
}

QWidget *FileCrusherPage::_buildSecurityLevelSelector()
{
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(keyLabel(QStringLiteral("file_crusher.security_level.title"), "section", box));
    auto *group = new QButtonGroup(box);
    for (const FileCrusherPageState::SecurityLevel &level : m_state->levels()) {
        auto *row = new QWidget(box);
        auto *rowColumn = new QVBoxLayout(row);
        rowColumn->setContentsMargins(0, 0, 0, 0);
        rowColumn->setSpacing(0);
        auto *radio = new QRadioButton(level.name, row);
        // The level's texts, which the state took once, follow a language switch here.
        TranslatedText::setText(radio, QStringLiteral("file_crusher.security_level.") + level.key);
        radio->setObjectName(level.key);
        radio->setCursor(Qt::PointingHandCursor);
        group->addButton(radio);
        auto *description = wrappedLabel(level.description, "caption", row);
        TranslatedText::setText(description, QStringLiteral("file_crusher.security_level.") + level.key + QStringLiteral("_desc"));
        description->setContentsMargins(26, 0, 0, 0);
        rowColumn->addWidget(radio);
        rowColumn->addWidget(description);
        column->addWidget(row);
        m_levelButtons.insert(level.key, radio);
        const QString key = level.key;
        connect(radio, &QRadioButton::clicked, this, [this, key] { m_state->chooseLevel(key); });
    }
    return box;
}

QWidget *FileCrusherPage::_buildProgressView()
{
    auto *view = new QWidget;
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(14);
    column->addStretch(1);
    auto *spinner = new BusySpinner(40, view);
    column->addWidget(spinner, 0, Qt::AlignHCenter);
    m_status = new QLabel(view);
    m_status->setObjectName(QStringLiteral("shredStatus"));
    m_status->setWordWrap(true);
    m_status->setAlignment(Qt::AlignCenter);
    KitStyle::setKind(m_status, "strong");
    column->addWidget(m_status);
    m_bar = new QProgressBar(view);
    m_bar->setRange(0, 1000);
    m_bar->setTextVisible(false);
    m_bar->setMaximumWidth(420);
    m_bar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *barRow = new QHBoxLayout;
    barRow->addStretch(1);
    barRow->addWidget(m_bar, 4);
    barRow->addStretch(1);
    column->addLayout(barRow);
    m_percent = new QLabel(view);
    m_percent->setObjectName(QStringLiteral("shredPercent"));
    m_percent->setAlignment(Qt::AlignCenter);
    KitStyle::reserveFigureWidth(m_percent, {QStringLiteral("100.0%")});
    column->addWidget(m_percent);
    auto *warning = keyLabel(QStringLiteral("file_crusher.progress.warning"), "error", view);
    warning->setAlignment(Qt::AlignCenter);
    column->addWidget(warning);
    column->addStretch(2);
    return view;
}

void FileCrusherPage::refresh()
{
    const bool running = m_state->isRunning();
    m_stack->setCurrentIndex(running ? 1 : 0);
    if (running) {
        m_status->setText(m_state->status());
        m_bar->setValue(int(m_state->progress() * 1000 + 0.5));
        m_percent->setText(QString::number(m_state->progress() * 100, 'f', 1) + QLatin1Char('%'));
        return;
    }
    _buildFileList();
    if (QRadioButton *radio = m_levelButtons.value(m_state->chosenLevel())) {
        radio->setChecked(true);
    }
    m_start->setVisible(!m_state->selection().isEmpty());
}

} // namespace quillon
