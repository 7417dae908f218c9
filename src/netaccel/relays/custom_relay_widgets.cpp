#include "netaccel/relays/custom_relay_widgets.h"
#include "widgets/kit_icons.h"

#include "core/appearance/translation_controller.h"
#include "proxy/catalogue/server_core_manager_catalogue.h"
#include "widgets/confirm_dialog.h"
#include "widgets/drop_down.h"
#include "widgets/elided_label.h"
#include "widgets/icon_button.h"
#include "widgets/kit_style.h"
#include "widgets/list_row.h"
#include "widgets/snackbar.h"
#include "widgets/text_field.h"

#include <QBoxLayout>
#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QTextLayout>
#include <QToolButton>

namespace quillon {

namespace {

const QString kRelayWidgetKeys = QStringLiteral("serverselectionpage.");

QString relayWidgetText(const char *key)
{
    return trKey(kRelayWidgetKeys + QString::fromLatin1(key));
}

// The relay tab's accent.
QColor purple(const QPalette &p)
{
    return KitStyle::isDark(p) ? QColor(0xce, 0x93, 0xd8) : QColor(0x7b, 0x1f, 0xa2);
}

QString css(const QColor &c)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}

// A filled button in the relay tab's purple, for the sibling app's download.
QPushButton *purpleButton(QWidget *parent, const QString &text)
{
    auto *b = new QPushButton(text, parent);
    const QPalette p = parent->palette();
    const QColor fill = purple(p);
    const QColor on = KitStyle::isDark(p) ? QColor(0x2a, 0x0b, 0x35) : QColor(Qt::white);
    b->setIcon(KitIcons::icon(QStringLiteral("download"), on, 18));
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QStringLiteral("QPushButton{background:%1;color:%2;border:none;font-weight:600;}"
                                    "QPushButton:hover{background:%3;}")
                         .arg(css(fill), css(on), css(fill.lighter(112))));
    return b;
}

// Up to two lines of small grey text, the rest cut with an ellipsis.
class TwoLineLabel : public QLabel {
public:
    explicit TwoLineLabel(const QString &text, QWidget *parent = nullptr)
        : QLabel(parent)
        , m_full(text)
    {
        setWordWrap(true);
        setToolTip(text);
        setText(text);
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        const QString shown = fit(event->size().width());
        if (shown != text())
            setText(shown);
    }

private:
    QString fit(int width) const
    {
        if (width <= 0)
            return m_full;
        QTextLayout layout(m_full, font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        QTextLine first = layout.createLine();
        if (!first.isValid())
            return m_full;
        first.setLineWidth(width);
        QTextLine second = layout.createLine();
        if (!second.isValid())
            return m_full;
        second.setLineWidth(width);
        const int end = second.textStart() + second.textLength();
        layout.endLayout();
        if (end >= m_full.size())
            return m_full;
        // The first line as laid out; the rest elided into the second.
        const QString head = m_full.left(second.textStart());
        const QString tail = fontMetrics().elidedText(m_full.mid(second.textStart()), Qt::ElideRight, width);
        return head + QChar(0x200B) + tail;
    }

    QString m_full;
};

// Three items side by side when there is room, else stacked and centred.
class RelayFormRow : public QWidget {
public:
    explicit RelayFormRow(int sideBySideWidth, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_width(sideBySideWidth)
    {
        m_layout = new QBoxLayout(QBoxLayout::LeftToRight, this);
        m_layout->setContentsMargins(0, 0, 0, 0);
        m_layout->setSpacing(12);
    }
    QBoxLayout *box() const { return m_layout; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        const auto direction = event->size().width() >= m_width ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
        if (m_layout->direction() != direction)
            m_layout->setDirection(direction);
        QWidget::resizeEvent(event);
    }

private:
    int m_width;
    QBoxLayout *m_layout;
};

} // namespace

// ---------------------------------------------------------------------------------------

CustomRelayDialog::CustomRelayDialog(QWidget *over, const CustomRelayForm &form, bool editing,
                                     const QList<KivoraManager::ParentServer> &parents,
                                     std::function<void()> openWebsite)
    : OverlayDialog(over)
    , m_parentId(form.parentId)
{
    setObjectName(QStringLiteral("CustomRelayDialog"));
    setBoxSize(448);
    auto *column = new QVBoxLayout(card());
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(12);

    auto *header = new QHBoxLayout;
    auto *title = new QLabel(editing ? relayWidgetText("Edit_kivora_proxy") : relayWidgetText("Add_kivora_proxy"), card());
    title->setObjectName(QStringLiteral("relayDialogTitle"));
    KitStyle::setKind(title, "title");
    header->addWidget(title, 1);
    m_paste = smallIconButton(card(), QStringLiteral("content_paste"), relayWidgetText("Import_from_clipboard"), KitStyle::primary(palette()));
    m_paste->setObjectName(QStringLiteral("importFromClipboard"));
    connect(m_paste, &QToolButton::clicked, this, &CustomRelayDialog::importFromClipboard);
    header->addWidget(m_paste);
    column->addLayout(header);

    auto *scroll = new QScrollArea(card());
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget;
    auto *fields = new QVBoxLayout(content);
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setSpacing(10);

    m_name = field(QStringLiteral("Custom_name"), QStringLiteral("Custom_name_hint"), QStringLiteral("label"), form.name);
    m_name->setObjectName(QStringLiteral("relayName"));
    fields->addWidget(m_name);

    auto *parentLabel = new QLabel(relayWidgetText("Parent_server"), content);
    KitStyle::setKind(parentLabel, "caption");
    auto *parentBox = new QVBoxLayout;
    parentBox->setSpacing(4);
    parentBox->addWidget(parentLabel);
    m_parent = new DropDown(content);
    m_parent->setObjectName(QStringLiteral("relayParent"));
    m_parent->setMinimumHeight(40);
    const QIcon serverIcon = KitIcons::icon(QStringLiteral("dns"), KitStyle::muted(palette()), 20);
    for (const KivoraManager::ParentServer &p : parents)
        m_parent->addItem(serverIcon, p.namecn + QStringLiteral(" (") + p.nameen + QLatin1Char(')'), p.id);
    m_parent->setCurrentIndex(m_parentId ? m_parent->findData(*m_parentId) : -1);
    connect(m_parent, &QComboBox::activated, this, [this](int index) {
        m_parentId = m_parent->itemData(index).toString();
    });
    parentBox->addWidget(m_parent);
    fields->addLayout(parentBox);

    m_host = field(QStringLiteral("Socks5_host"), QStringLiteral("Socks5_host_hint"), QStringLiteral("public"), form.host);
    m_host->setObjectName(QStringLiteral("relayHost"));
    fields->addWidget(m_host);
    m_port = field(QStringLiteral("Socks5_port"), QStringLiteral("Socks5_port_hint"), QStringLiteral("settings_ethernet"), form.port);
    m_port->setObjectName(QStringLiteral("relayPort"));
    m_port->lineEdit()->setInputMethodHints(Qt::ImhDigitsOnly);
    fields->addWidget(m_port);
    m_user = field(QStringLiteral("Username"), QStringLiteral("Optional"), QStringLiteral("person"), form.user);
    m_user->setObjectName(QStringLiteral("relayUser"));
    fields->addWidget(m_user);
    m_password = field(QStringLiteral("Password"), QStringLiteral("Optional"), QStringLiteral("lock"), form.password);
    m_password->setObjectName(QStringLiteral("relayPassword"));
    m_password->setPassword(true, true);
    fields->addWidget(m_password);
    scroll->setWidget(content);
    column->addWidget(scroll, 1);
    m_scroll = scroll;
    m_fields = content;

    auto *actions = new QHBoxLayout;
    actions->setSpacing(8);
    auto *download = new QToolButton(card());
    download->setObjectName(QStringLiteral("downloadKivora"));
    download->setFixedSize(36, 36);
    download->setIconSize(QSize(20, 20));
    download->setCursor(Qt::PointingHandCursor);
    download->setToolTip(relayWidgetText("Download_kivora_app_tooltip"));
    download->setAccessibleName(download->toolTip());
    const QColor accent = purple(palette());
    download->setIcon(KitIcons::icon(QStringLiteral("download"), accent, 20));
    download->setStyleSheet(QStringLiteral("QToolButton{border:1px solid %1;border-radius:18px;background:transparent;}"
                                           "QToolButton:hover{background:%2;}")
                                .arg(css(accent), css(QColor(accent.red(), accent.green(), accent.blue(), 36))));
    connect(download, &QToolButton::clicked, this, [openWebsite] {
        if (openWebsite)
            openWebsite();
    });
    actions->addWidget(download);
    actions->addStretch(1);
    auto *cancel = new QPushButton(trKey(QStringLiteral("common.actions.cancel")), card());
    cancel->setObjectName(QStringLiteral("relayCancel"));
    KitStyle::setKind(cancel, "text");
    connect(cancel, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
    actions->addWidget(cancel);
    auto *save = new QPushButton(trKey(QStringLiteral("common.actions.save")), card());
    save->setObjectName(QStringLiteral("relaySave"));
    KitStyle::setKind(save, "filled");
    save->setDefault(true);
    connect(save, &QPushButton::clicked, this, &OverlayDialog::tryAccept);
    actions->addWidget(save);
    column->addLayout(actions);

    setAcceptCheck([this] { return checkForSave(); });
}

int CustomRelayDialog::preferredBoxHeight(int width) const
{
    const int base = OverlayDialog::preferredBoxHeight(width);
    if (!m_scroll)
        return base;
    return base - m_scroll->sizeHint().height() + m_fields->sizeHint().height() + 4;
}

TextField *CustomRelayDialog::field(const QString &labelKey, const QString &hintKey, const QString &icon,
                                    const QString &text)
{
    auto *f = new TextField(kRelayWidgetKeys + labelKey);
    f->lineEdit()->setPlaceholderText(trKey(kRelayWidgetKeys + hintKey));
    f->lineEdit()->addAction(KitIcons::icon(icon, KitStyle::muted(palette()), 20), QLineEdit::LeadingPosition);
    f->setText(text);
    return f;
}

CustomRelayForm CustomRelayDialog::form() const
{
    CustomRelayForm f;
    f.name = m_name->text();
    f.parentId = m_parentId;
    f.host = m_host->text();
    f.port = m_port->text();
    f.user = m_user->text();
    f.password = m_password->text();
    return f;
}

void CustomRelayDialog::importFromClipboard()
{
    const QClipboard *clipboard = QGuiApplication::clipboard();
    const std::optional<SocksLinkFields> link =
        clipboard ? SocksLinkParser::parse(clipboard->text(QClipboard::Clipboard)) : std::nullopt;
    if (!link) {
        Snackbar::show(this, relayWidgetText("Invalid_clipboard_format"), Snackbar::Kind::Warning);
        return;
    }
    m_host->setText(link->host);
    m_port->setText(link->port);
    m_user->setText(link->user);
    m_password->setText(link->password);
}

bool CustomRelayDialog::checkForSave()
{
    const QString problem = form().firstProblem();
    if (problem.isEmpty())
        return true;
    Snackbar::show(this, trKey(problem), Snackbar::Kind::Warning);
    return false;
}

QCoro::Task<std::optional<CustomRelayForm>> CustomRelayDialog::edit(QWidget *over, CustomRelayForm form, bool editing,
                                                                    QList<KivoraManager::ParentServer> parents,
                                                                    std::function<void()> openWebsite)
{
    auto *dialog = new CustomRelayDialog(over, form, editing, parents, std::move(openWebsite));
    std::optional<CustomRelayForm> values;
    // The dialog deletes itself once done: take its values as it closes.
    connect(dialog, &OverlayDialog::closedWith, dialog, [dialog, &values](int result) {
        if (result == QDialog::Accepted)
            values = dialog->form();
    });
    co_await OverlayDialog::run(dialog);
    co_return values;
}

// ---------------------------------------------------------------------------------------

KivoraServerList::KivoraServerList(ServerSelectionHost &host, const QList<ServerEntry> &relays, QWidget *parent)
    : QWidget(parent)
    , m_host(host)
    , m_relays(relays)
{
    setObjectName(QStringLiteral("KivoraServerList"));
    // The kit's look also where the list stands in a surface without the kit's sheet.
    KitStyle::apply(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (relays.isEmpty()) {
        column->addWidget(buildEmpty());
        return;
    }
    auto *card = new QFrame(this);
    card->setObjectName(QStringLiteral("relayCard"));
    KitStyle::setKind(card, "card");
    auto *rows = new QVBoxLayout(card);
    rows->setContentsMargins(0, 4, 0, 4);
    rows->setSpacing(0);
    for (qsizetype i = 0; i < relays.size(); ++i) {
        if (i > 0) {
            auto *divider = new QFrame(card);
            KitStyle::setKind(divider, "divider");
            rows->addWidget(divider);
        }
        QFrame *row = buildRow(relays.at(i));
        rows->addWidget(row);
        m_rows.append(row);
    }
    column->addWidget(card);
    restyle();
}

QString KivoraServerList::titleOf(const ServerEntry &relay)
{
    return relay.text(QStringLiteral("nameCustom")) + QStringLiteral(" ⇄ ") + relay.text(QStringLiteral("namecn"));
}

QString KivoraServerList::addressOf(const ServerEntry &relay)
{
    return relay.text(QStringLiteral("relayUser")) + QLatin1Char('@') + relay.text(QStringLiteral("relayHost"))
        + QLatin1Char(':') + relay.text(QStringLiteral("relayPort"));
}

QFrame *KivoraServerList::buildRow(const ServerEntry &relay)
{
    auto *row = new ListRow({QMargins(14, 10, 8, 10), 12, 2}, this);
    row->setObjectName(QStringLiteral("relayRow"));
    row->setCursor(Qt::PointingHandCursor);
    row->setProperty("relayId", relay.text(QStringLiteral("id")));
    const QString id = relay.text(QStringLiteral("id"));
    ServerSelectionHost *host = &m_host;
    QPointer<KivoraServerList> self(this);
    row->setOnTap([host, relay, self] {
        host->selectServer(relay);
        if (self)
            self->refreshSelection();
    });
    row->setIcon(QStringLiteral("swap_horiz"), purple(palette()), 24)->setObjectName(QStringLiteral("relayIcon"));

    auto *title = new ElidedLabel(row);
    title->setObjectName(QStringLiteral("relayTitle"));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    title->setText(titleOf(relay));
    title->setToolTip(titleOf(relay));
    row->addLine(title);
    auto *subtitle = new TwoLineLabel(addressOf(relay), row);
    subtitle->setObjectName(QStringLiteral("relayAddress"));
    KitStyle::setKind(subtitle, "caption");
    row->addLine(subtitle);

    auto *check = new QLabel(row);
    check->setObjectName(QStringLiteral("relaySelectedMark"));
    check->setFixedSize(22, 22);
    check->setPixmap(KitIcons::pixmap(QStringLiteral("check"), KitStyle::primary(palette()), 22, devicePixelRatioF()));
    row->addEnd(check, Qt::AlignVCenter);

    const QColor iconColor = KitStyle::muted(palette());
    row->addButton(QStringLiteral("content_copy"), relayWidgetText("Copy"), iconColor, [host, id] {
           CustomRelayActions::copyCustomServer(*host, id);
       })->setObjectName(QStringLiteral("relayCopy"));
    row->addButton(QStringLiteral("edit"), relayWidgetText("Edit"), iconColor, [host, id] {
           CustomRelayActions::showCustomServerDialog(*host, id);
       })->setObjectName(QStringLiteral("relayEdit"));
    row->addButton(QStringLiteral("delete"), relayWidgetText("Delete"), KitStyle::error(palette()), [host, id] {
           CustomRelayActions::deleteCustomServer(*host, id);
       })->setObjectName(QStringLiteral("relayDelete"));
    return row;
}

QWidget *KivoraServerList::buildEmpty()
{
    auto *card = new QFrame(this);
    card->setObjectName(QStringLiteral("relayEmptyCard"));
    KitStyle::setKind(card, "card");
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(20, 24, 20, 24);
    column->setSpacing(16);
    auto *text = new QLabel(relayWidgetText("No_kivora5_servers"), card);
    text->setObjectName(QStringLiteral("relayEmptyText"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    KitStyle::setKind(text, "subtitle");
    column->addWidget(text);

    auto *choices = new RelayFormRow(440, card);
    ServerSelectionHost *host = &m_host;
    auto *add = new QPushButton(KitIcons::icon(QStringLiteral("add"), KitStyle::primary(palette()), 18),
                                relayWidgetText("Add_kivora_proxy"), choices);
    add->setObjectName(QStringLiteral("relayEmptyAdd"));
    KitStyle::setKind(add, "outlined");
    add->setToolTip(relayWidgetText("Add_kivora_proxy_tooltip"));
    add->setCursor(Qt::PointingHandCursor);
    connect(add, &QPushButton::clicked, this, [host] { CustomRelayActions::showCustomServerDialog(*host, QStringLiteral("0")); });
    auto *orLabel = new QLabel(relayWidgetText("OR"), choices);
    orLabel->setAlignment(Qt::AlignCenter);
    orLabel->setStyleSheet(QStringLiteral("color:grey;font-weight:600;"));
    auto *download = purpleButton(choices, relayWidgetText("Download_kivora_app"));
    download->setObjectName(QStringLiteral("relayEmptyDownload"));
    download->setToolTip(relayWidgetText("Download_kivora_app_tooltip"));
    connect(download, &QPushButton::clicked, this, [host] { host->openKivoraWebsite(); });
    choices->box()->addStretch(1);
    choices->box()->addWidget(add, 0, Qt::AlignCenter);
    choices->box()->addWidget(orLabel, 0, Qt::AlignCenter);
    choices->box()->addWidget(download, 0, Qt::AlignCenter);
    choices->box()->addStretch(1);
    column->addWidget(choices);
    return card;
}

void KivoraServerList::refreshSelection()
{
    const std::optional<QString> selected = m_host.selectedId();
    for (QFrame *row : std::as_const(m_rows)) {
        const bool on = selected && row->property("relayId").toString() == *selected;
        row->setProperty("selected", on);
        if (auto *mark = row->findChild<QLabel *>(QStringLiteral("relaySelectedMark")))
            mark->setVisible(on);
    }
    restyle();
}

void KivoraServerList::restyle()
{
    const QPalette p = palette();
    const QColor primary = KitStyle::primary(p);
    const QColor tint(primary.red(), primary.green(), primary.blue(), KitStyle::isDark(p) ? 46 : 26);
    for (QFrame *row : std::as_const(m_rows)) {
        const bool on = row->property("selected").toBool();
        row->setStyleSheet(on ? QStringLiteral("QFrame#relayRow{background:%1;border-radius:10px;}").arg(css(tint))
                              : QStringLiteral("QFrame#relayRow{background:transparent;}"));
    }
}

void KivoraServerList::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange) {
        KitStyle::apply(this);
        restyle();
    }
    QWidget::changeEvent(event);
}

// ---------------------------------------------------------------------------------------

CustomRelayActions::Ui CustomRelayActions::defaultUi()
{
    Ui ui;
    ui.editRelay = [](QWidget *over, CustomRelayForm form, bool editing, QList<KivoraManager::ParentServer> parents,
                      std::function<void()> openWebsite) -> QCoro::Task<std::optional<CustomRelayForm>> {
        co_return co_await CustomRelayDialog::edit(over, std::move(form), editing, std::move(parents),
                                                   std::move(openWebsite));
    };
    ui.confirmDelete = [](QWidget *over) -> QCoro::Task<bool> {
        auto *dialog = new ConfirmDialog(over, relayWidgetText("Delete_server"), relayWidgetText("Delete_server_confirm"));
        dialog->setObjectName(QStringLiteral("deleteRelayDialog"));
        dialog->addButton(trKey(QStringLiteral("common.actions.cancel")), QDialog::Rejected, ConfirmDialog::ButtonKind::Text);
        auto *remove = dialog->addButton(trKey(QStringLiteral("common.actions.delete")), QDialog::Accepted,
                                         ConfirmDialog::ButtonKind::Danger);
        remove->setObjectName(QStringLiteral("confirmDeleteRelay"));
        const int result = co_await OverlayDialog::run(dialog);
        co_return result == QDialog::Accepted;
    };
    ui.notify = [](QWidget *over, const QString &text, Notice notice) {
        if (!over)
            return;
        const Snackbar::Kind kind = notice == Notice::Success ? Snackbar::Kind::Success
            : notice == Notice::Failure                      ? Snackbar::Kind::Failure
                                                             : Snackbar::Kind::Plain;
        Snackbar::show(over, text, kind);
    };
    ui.getServerById = [](QString id) -> QCoro::Task<std::optional<ServerEntry>> {
        co_return co_await ServerCoreManager::getServerById(id);
    };
    return ui;
}

// The seams the server picker calls.

QWidget *buildKivoraServerList(ServerSelectionHost &host, const QList<ServerEntry> &relays, QWidget *parent)
{
    auto *list = new KivoraServerList(host, relays, parent);
    list->refreshSelection();
    return list;
}

QCoro::Task<void> showCustomServerDialog(ServerSelectionHost &host, QString id)
{
    co_await CustomRelayActions::showCustomServerDialog(host, std::move(id));
}

} // namespace quillon
