#include "notes/textstorage/text_storage_page.h"

#include "core/appearance/translation_controller.h"
#include "core/settings/app_setting.h"
#include "notes/textstorage/text_list_widget.h"
#include "widgets/busy_spinner.h"
#include "widgets/kit_icons.h"
#include "widgets/kit_style.h"
#include "widgets/snackbar.h"
#include "widgets/text_field.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace quillon {

using namespace std::chrono_literals;

namespace {

enum StoragePage { StorageLoadingPage, ErrorPage, ContentPage };

QString t(const char *key)
{
    return trKey(QStringLiteral("text_storage.") + QLatin1String(key));
}

QString css(const QColor &color)
{
    return color.name(QColor::HexArgb);
}

// The page's own rules on top of the kit's: the folder tabs and the text boxes.
QString pageSheet(const QPalette &p)
{
    const QColor text = p.color(QPalette::WindowText);
    const QColor primary = KitStyle::primary(p);
    const QColor muted = KitStyle::muted(p);
    QString s = KitStyle::styleSheet(p);
    s += QStringLiteral("QTabBar#folderTabs{background:transparent;}"
                        "QTabBar#folderTabs::tab{width:100px;height:36px;padding:0 8px;background:transparent;color:%1;"
                        "border:none;border-bottom:2px solid transparent;font-size:13px;}"
                        "QTabBar#folderTabs::tab:hover{color:%2;}"
                        "QTabBar#folderTabs::tab:selected{color:%3;border-bottom:2px solid %3;font-weight:600;}")
                 .arg(css(muted), css(text), css(primary));
    QColor divider = p.color(QPalette::Mid);
    divider.setAlphaF(0.45);
    s += QStringLiteral("QFrame#tabDivider{background:%1;border:none;max-height:1px;min-height:1px;}")
                 .arg(css(divider));
    QColor handle = text;
    handle.setAlphaF(0.3);
    s += QStringLiteral("QTabBar#folderTabs QToolButton{background:%1;border:none;border-radius:4px;}")
                 .arg(css(KitStyle::card(p)));
    s += QStringLiteral("QScrollBar:horizontal{background:transparent;height:10px;margin:0 4px 2px 4px;}"
                        "QScrollBar::handle:horizontal{background:%1;border-radius:4px;min-width:32px;}"
                        "QScrollBar::add-line:horizontal,QScrollBar::sub-line:horizontal{width:0;}"
                        "QScrollBar::add-page:horizontal,QScrollBar::sub-page:horizontal{background:transparent;}")
                 .arg(css(handle));
    s += QStringLiteral("QFrame#textBox[focused=\"true\"]{border:1px solid %1;}").arg(css(primary));
    s += QStringLiteral("QLabel#boxLabel{font-size:12px;font-weight:600;color:%1;}").arg(css(muted));
    s += QStringLiteral("QPlainTextEdit#boxEditor{background:transparent;border:none;color:%1;font-size:13px;"
                        "selection-background-color:%2;selection-color:%3;}")
                 .arg(css(text), css(primary), css(p.color(QPalette::HighlightedText)));
    s += QStringLiteral("QToolButton[kind=\"icon\"]{border-radius:6px;}");
    return s;
}

QString sliderSheet(const QPalette &p)
{
    const QColor primary = KitStyle::primary(p);
    QColor track = primary;
    track.setAlphaF(0.25);
    return QStringLiteral("QSlider::groove:horizontal{height:4px;border-radius:2px;background:%1;}"
                          "QSlider::sub-page:horizontal{height:4px;border-radius:2px;background:%2;}"
                          "QSlider::handle:horizontal{width:18px;height:18px;margin:-7px 0;border-radius:9px;background:%2;}")
            .arg(css(track), css(primary));
}

} // namespace

TextFolderDialog::TextFolderDialog(QWidget *anyWidgetOfWindow, const QString &currentName)
    : ConfirmDialog(anyWidgetOfWindow, currentName.isEmpty() ? t("new_category") : t("rename_category"), QString())
{
    setObjectName(currentName.isEmpty() ? QStringLiteral("newCategoryDialog") : QStringLiteral("renameCategoryDialog"));
    setBoxSize(380);
    if (currentName.isEmpty()) {
        m_field = new QLineEdit;
        m_field->setPlaceholderText(t("enter_category_name"));
        addContent(m_field);
    } else {
        m_labelled = new TextField(QStringLiteral("text_storage.category_name"));
        m_labelled->setText(currentName);
        m_field = m_labelled->lineEdit();
        addContent(m_labelled);
    }
    m_field->setObjectName(QStringLiteral("categoryName"));
    addButton(t("cancel"), QDialog::Rejected, ButtonKind::Text);
    addButton(t("ok"), QDialog::Accepted, ButtonKind::Filled);
    m_field->selectAll();
    m_field->setFocus();
}

TextGridSizeDialog::TextGridSizeDialog(QWidget *anyWidgetOfWindow, int rows, int columns)
    : ConfirmDialog(anyWidgetOfWindow, t("settings"), QString())
{
    setObjectName(QStringLiteral("gridSizeDialog"));
    setBoxSize(348);
    auto *body = new QWidget;
    body->setMinimumWidth(300);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    const auto slider = [body](int maximum, int value, const char *name) {
        auto *s = new QSlider(Qt::Horizontal, body);
        s->setObjectName(QLatin1String(name));
        s->setRange(1, maximum);
        s->setSingleStep(1);
        s->setPageStep(1);
        s->setValue(std::clamp(value, 1, maximum));
        s->setMinimumHeight(28);
        s->setCursor(Qt::PointingHandCursor);
        s->setStyleSheet(sliderSheet(body->palette()));
        return s;
    };
    m_rowLabel = new QLabel(body);
    m_rowLabel->setObjectName(QStringLiteral("rowCountLabel"));
    KitStyle::setKind(m_rowLabel, "strong");
    m_rows = slider(TextStoragePageState::kMaxRows, rows, "rowSlider");
    m_columnLabel = new QLabel(body);
    m_columnLabel->setObjectName(QStringLiteral("columnCountLabel"));
    KitStyle::setKind(m_columnLabel, "strong");
    m_columns = slider(TextStoragePageState::kMaxColumns, columns, "columnSlider");
    column->addWidget(m_rowLabel);
    column->addWidget(m_rows);
    column->addSpacing(10);
    column->addWidget(m_columnLabel);
    column->addWidget(m_columns);
    addContent(body);
    addButton(t("cancel"), QDialog::Rejected, ButtonKind::Text);
    addButton(t("save"), QDialog::Accepted, ButtonKind::Filled);
    connect(m_rows, &QSlider::valueChanged, this, &TextGridSizeDialog::showValues);
    connect(m_columns, &QSlider::valueChanged, this, &TextGridSizeDialog::showValues);
    showValues();
    m_rows->setFocus();
}

void TextGridSizeDialog::showValues()
{
    m_rowLabel->setText(t("row_count") + QLatin1Char(' ') + QString::number(m_rows->value()));
    m_columnLabel->setText(t("col_count") + QLatin1Char(' ') + QString::number(m_columns->value()));
    m_rows->setToolTip(QString::number(m_rows->value()));
    m_columns->setToolTip(QString::number(m_columns->value()));
}

TextStoragePage::TextStoragePage(DatabaseService *db, DebounceTimerFactory timers, QWidget *parent)
    : QWidget(parent)
    , m_state(new TextStoragePageState(db, this))
    , m_db(db)
    , m_timers(std::move(timers))
{
    setObjectName(QStringLiteral("TextStoragePage"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    outer->addWidget(m_stack);

    m_stack->addWidget(BusySpinner::centredPane(36, m_stack));
    m_stack->addWidget(_buildErrorView());
    m_stack->addWidget(_buildContent());

    connect(m_state, &TextStoragePageState::changed, this, &TextStoragePage::showState);
    connect(m_state, &TextStoragePageState::tabsReplaced, this, &TextStoragePage::showTabs);
    connect(m_state, &TextStoragePageState::notice, this, [this](const QString &key, std::chrono::milliseconds duration) {
        Snackbar::show(this, trKey(key), Snackbar::Kind::Warning, duration);
    });
    connect(m_state, &TextStoragePageState::folderDeleting, this, [this](const QString &name) {
        if (m_grid && m_grid->state()->folderName() == name) {
            m_grid->state()->flushPendingSaves();
            // A new folder of the same name ("Default" after the last one) is another folder.
            m_gridFolderDeleted = true;
        }
    });

    restyle();
    retranslate();
    m_state->_loadFolders();
}

TextStoragePage::~TextStoragePage()
{
    // The grid writes its pending saves while the page's state still stands.
    delete m_grid.data();
}

TextListWidget *TextStoragePage::grid() const
{
    return m_grid.data();
}

bool TextStoragePage::showsLoading() const
{
    return m_stack->currentIndex() == StorageLoadingPage;
}

bool TextStoragePage::showsError() const
{
    return m_stack->currentIndex() == ErrorPage;
}

QWidget *TextStoragePage::_buildHeader(const QString &title, const QString &subtitle)
{
    auto *header = new QWidget;
    auto *column = new QVBoxLayout(header);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    m_title = new QLabel(title, header);
    m_title->setWordWrap(true);
    KitStyle::setKind(m_title, "title");
    m_subtitle = new QLabel(subtitle, header);
    m_subtitle->setWordWrap(true);
    KitStyle::setKind(m_subtitle, "subtitle");
    column->addWidget(m_title);
    column->addWidget(m_subtitle);
    return header;
}

QWidget *TextStoragePage::_buildContent()
{
    auto *content = new QWidget(m_stack);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 22, 24, 16);
    column->setSpacing(0);
    column->addWidget(_buildHeader(t("header"), t("subheader")));
    column->addSpacing(12);

    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(4);
    m_tabs = new QTabBar(content);
    m_tabs->setObjectName(QStringLiteral("folderTabs"));
    m_tabs->setExpanding(false);
    m_tabs->setUsesScrollButtons(true);
    m_tabs->setElideMode(Qt::ElideRight);
    m_tabs->setDrawBase(false);
    m_tabs->setDocumentMode(true);
    m_tabs->setContextMenuPolicy(Qt::CustomContextMenu);
    // A click on a tab takes the keys from the box being edited: the grid then shows another
    // folder, whose box in that place was never clicked and must not show a cursor.
    m_tabs->setFocusPolicy(Qt::StrongFocus);
    m_tabs->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    bar->addWidget(m_tabs, 1);
    const auto action = [content](const char *name) {
        auto *button = new QToolButton(content);
        button->setObjectName(QLatin1String(name));
        KitStyle::setKind(button, "icon");
        button->setFixedSize(34, 34);
        button->setIconSize(QSize(20, 20));
        button->setCursor(Qt::PointingHandCursor);
        return button;
    };
    m_add = action("addCategory");
    m_settings = action("gridSettings");
    bar->addWidget(m_add, 0, Qt::AlignVCenter);
    bar->addWidget(m_settings, 0, Qt::AlignVCenter);
    column->addLayout(bar);
    auto *divider = new QFrame(content);
    divider->setObjectName(QStringLiteral("tabDivider"));
    column->addWidget(divider);
    column->addSpacing(14);

    m_gridArea = new QWidget(content);
    auto *gridColumn = new QVBoxLayout(m_gridArea);
    gridColumn->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_gridArea, 1);

    connect(m_add, &QToolButton::clicked, this, [this] { _createNewTab(); });
    connect(m_settings, &QToolButton::clicked, this, [this] { _showSettingsDialog(); });
    connect(m_tabs, &QTabBar::currentChanged, this, [this](int index) { m_state->selectTab(index); });
    connect(m_tabs, &QTabBar::tabBarDoubleClicked, this, [this](int index) {
        if (index >= 0 && index < m_state->names().size()) {
            _renameTab(m_state->names().at(index));
        }
    });
    connect(m_tabs, &QTabBar::customContextMenuRequested, this, [this](const QPoint &pos) {
        const int index = m_tabs->tabAt(pos);
        if (index >= 0 && index < m_state->names().size()) {
            _showTabContextMenu(m_state->names().at(index), m_tabs->mapToGlobal(pos));
        }
    });
    return content;
}

QWidget *TextStoragePage::_buildErrorView()
{
    auto *view = new QWidget(m_stack);
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(10);
    column->addStretch(1);
    m_errorIcon = new QLabel(view);
    column->addWidget(m_errorIcon, 0, Qt::AlignHCenter);
    m_errorLine = new QLabel(view);
    m_errorLine->setAlignment(Qt::AlignCenter);
    m_errorLine->setWordWrap(true);
    KitStyle::setKind(m_errorLine, "strong");
    column->addWidget(m_errorLine);
    m_errorDetail = new QLabel(view);
    m_errorDetail->setObjectName(QStringLiteral("pageErrorDetail"));
    m_errorDetail->setAlignment(Qt::AlignCenter);
    m_errorDetail->setWordWrap(true);
    m_errorDetail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    KitStyle::setKind(m_errorDetail, "caption");
    column->addWidget(m_errorDetail);
    m_retry = new QPushButton(view);
    m_retry->setObjectName(QStringLiteral("pageRetry"));
    KitStyle::setKind(m_retry, "filled");
    m_retry->setCursor(Qt::PointingHandCursor);
    column->addWidget(m_retry, 0, Qt::AlignHCenter);
    column->addStretch(2);
    connect(m_retry, &QPushButton::clicked, this, [this] { m_state->_loadFolders(); });
    return view;
}

void TextStoragePage::showTabs()
{
    const QSignalBlocker blocker(m_tabs);
    while (m_tabs->count() > 0) {
        m_tabs->removeTab(m_tabs->count() - 1);
    }
    for (const QString &name : m_state->names()) {
        const int index = m_tabs->addTab(name);
        m_tabs->setTabToolTip(index, name);
    }
    m_tabs->setCurrentIndex(m_state->currentIndex());
}

void TextStoragePage::showState()
{
    if (m_state->isLoading()) {
        // A load ends within the same turn of the event loop: the tabs and the grid stay up
        // for it rather than hiding and showing every box.
        if (m_stack->currentIndex() != ContentPage) {
            m_stack->setCurrentIndex(StorageLoadingPage);
        }
        return;
    }
    if (m_state->hasError()) {
        m_errorDetail->setText(m_state->errorText());
        m_stack->setCurrentIndex(ErrorPage);
        return;
    }
    m_stack->setCurrentIndex(ContentPage);
    if (m_tabs->currentIndex() != m_state->currentIndex()) {
        const QSignalBlocker blocker(m_tabs);
        m_tabs->setCurrentIndex(m_state->currentIndex());
    }
    const QString name = m_state->currentName();
    if (name.isEmpty()) {
        delete m_grid.data();
        return;
    }
    if (m_grid) {
        const bool reload = std::exchange(m_gridFolderDeleted, false);
        TextListState *grid = m_grid->state();
        if (reload && grid->folderName() == name && grid->rows() == m_state->rows()
                && grid->columns() == m_state->columns()) {
            grid->_initializeControllers();
        } else {
            m_grid->setConfig(name, m_state->rows(), m_state->columns());
        }
        return;
    }
    m_grid = new TextListWidget(name, m_state->rows(), m_state->columns(), m_db, m_timers, m_gridArea);
    m_gridArea->layout()->addWidget(m_grid);
}

QCoro::Task<> TextStoragePage::_createNewTab()
{
    QPointer<TextStoragePage> self(this);
    auto *dialog = new TextFolderDialog(this);
    // Taken when OK closes the dialog, which then deletes itself.
    QString name;
    QLineEdit *field = dialog->field();
    dialog->setAcceptCheck([field, &name] {
        name = TextFolderList::trimmedName(field->text());
        return !name.isEmpty();
    });
    const int result = co_await OverlayDialog::run(dialog);
    if (!self || result != QDialog::Accepted) {
        co_return;
    }
    m_state->_addNewFolder(name);
}

QCoro::Task<> TextStoragePage::_renameTab(QString name)
{
    QPointer<TextStoragePage> self(this);
    auto *dialog = new TextFolderDialog(this, name);
    QString typed;
    QLineEdit *field = dialog->field();
    dialog->setAcceptCheck([field, &typed] {
        typed = field->text();
        return true;
    });
    const int result = co_await OverlayDialog::run(dialog);
    if (!self || result != QDialog::Accepted) {
        co_return;
    }
    const QString newName = typed.trimmed();
    if (newName.isEmpty() || newName == name) {
        co_return;
    }
    m_state->_renameFolder(name, newName);
}

QCoro::Task<> TextStoragePage::_deleteTab(QString name)
{
    QPointer<TextStoragePage> self(this);
    const bool yes = co_await ConfirmDialog::confirm(this, t("delete_confirm_title"), t("delete_confirm_message"),
                                                     t("cancel"), t("actions.delete"), ConfirmDialog::ButtonKind::Danger);
    if (!self || !yes) {
        co_return;
    }
    m_state->removeFolder(name);
}

QMenu *TextStoragePage::_showTabContextMenu(const QString &name, const QPoint &globalPos)
{
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("folderMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QColor ink = palette().color(QPalette::WindowText);
    QPointer<TextStoragePage> self(this);
    // The menu has closed by the time the dialog opens.
    const auto later = [self](std::function<void(TextStoragePage *)> run) {
        QTimer::singleShot(10ms, self, [self, run] {
            if (self) {
                run(self);
            }
        });
    };
    QAction *rename = menu->addAction(t("actions.rename"));
    rename->setObjectName(QStringLiteral("renameAction"));
    connect(rename, &QAction::triggered, this, [later, name] { later([name](TextStoragePage *p) { p->_renameTab(name); }); });
    QAction *remove = menu->addAction(KitIcons::icon(QStringLiteral("folder_delete"), KitStyle::error(palette())),
                                      t("actions.delete"));
    remove->setObjectName(QStringLiteral("deleteAction"));
    connect(remove, &QAction::triggered, this, [later, name] { later([name](TextStoragePage *p) { p->_deleteTab(name); }); });
    rename->setIcon(KitIcons::icon(QStringLiteral("drive_file_rename_outline"), ink));
    menu->popup(globalPos);
    return menu;
}

QCoro::Task<> TextStoragePage::_showSettingsDialog()
{
    QPointer<TextStoragePage> self(this);
    auto *dialog = new TextGridSizeDialog(this, m_state->rows(), m_state->columns());
    int rows = 0;
    int columns = 0;
    dialog->setAcceptCheck([dialog, &rows, &columns] {
        rows = dialog->rowSlider()->value();
        columns = dialog->columnSlider()->value();
        return true;
    });
    const int result = co_await OverlayDialog::run(dialog);
    if (result != QDialog::Accepted) {
        co_return;
    }
    if (self) {
        self->m_state->saveGridSize(rows, columns);
    } else {
        // The page went while the dialog was open: the size is still stored for next time.
        AppSetting::setUserIntConfig(TextStoragePageState::kRowCountKey, rows);
        AppSetting::setUserIntConfig(TextStoragePageState::kColumnCountKey, columns);
    }
}

void TextStoragePage::restyle()
{
    const QString sheet = pageSheet(palette());
    if (styleSheet() != sheet) {
        setStyleSheet(sheet);
    }
    const QColor ink = palette().color(QPalette::WindowText);
    m_add->setIcon(KitIcons::icon(QStringLiteral("add"), ink));
    m_settings->setIcon(KitIcons::icon(QStringLiteral("settings"), ink));
    m_errorIcon->setPixmap(KitIcons::pixmap(QStringLiteral("error"), KitStyle::error(palette()), 44, devicePixelRatioF()));
}

void TextStoragePage::retranslate()
{
    m_title->setText(t("header"));
    m_subtitle->setText(t("subheader"));
    m_add->setToolTip(t("actions.add_category"));
    m_settings->setToolTip(t("settings"));
    m_errorLine->setText(t("loading_failed"));
    m_retry->setText(t("retry"));
}

void TextStoragePage::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange) {
        restyle();
    } else if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
    QWidget::changeEvent(event);
}

} // namespace quillon
