#include "netaccel/servers/server_selection_page.h"

#include "core/appearance/translation_controller.h"
#include "netaccel/servers/server_selection_widgets.h"
#include "widgets/busy_spinner.h"
#include "widgets/confirm_dialog.h"
#include "widgets/elided_label.h"
#include "widgets/kit_icons.h"
#include "widgets/kit_style.h"
#include "widgets/markdown/markdown_content_widget.h"
#include "widgets/overlay_dialog.h"
#include "widgets/snackbar.h"

#include <QCheckBox>
#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoro/QCoroSignal>

#include <algorithm>

namespace quillon {

namespace {

const QString kSelectionKeys = QStringLiteral("serverselectionpage.");

// The button that deletes a whole country's residential servers (built outside the coroutine
// that shows it: the compiler does not take a braced parameter map there).
QString deleteAllText(const QString &country)
{
    return trKey(QStringLiteral("serverselectionpage.delete_all"), {{QStringLiteral("country"), country}});
}

QString selectionText(const QString &key)
{
    return trKey(kSelectionKeys + key);
}

std::function<ServerSelectionState::Deps()> &selectionDepsFactory()
{
    static std::function<ServerSelectionState::Deps()> factory;
    return factory;
}

ServerSelectionState::Deps factoryDeps()
{
    return selectionDepsFactory() ? selectionDepsFactory()() : ServerSelectionState::defaultDeps();
}

QColor toneColour(ServerSelectionState::LatencyTone tone, const QPalette &palette)
{
    const bool dark = KitStyle::isDark(palette);
    switch (tone) {
    case ServerSelectionState::LatencyTone::Good:
        return dark ? QColor(0x81, 0xc9, 0x95) : QColor(0x2e, 0x7d, 0x32);
    case ServerSelectionState::LatencyTone::Fair:
        return dark ? QColor(0xff, 0xb7, 0x4d) : QColor(0xe6, 0x5c, 0x00);
    case ServerSelectionState::LatencyTone::Poor:
        return dark ? QColor(0xef, 0x9a, 0x9a) : QColor(0xc6, 0x28, 0x28);
    case ServerSelectionState::LatencyTone::None:
        break;
    }
    return QColor(0x9e, 0x9e, 0x9e);
}

// A square icon button without its icon yet (the theme's colours give it).
QToolButton *bareIconButton(int iconSize, int side, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    KitStyle::setKind(button, "icon");
    button->setIconSize(QSize(iconSize, iconSize));
    button->setFixedSize(side, side);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QToolButton *iconButton(const QString &icon, const QColor &colour, int size, QWidget *parent)
{
    QToolButton *button = bareIconButton(size, size + 12, parent);
    button->setIcon(QIcon(KitIcons::pixmap(icon, colour, size, parent ? parent->devicePixelRatioF() : 1.0)));
    return button;
}

QLabel *iconLabel(const QString &icon, const QColor &colour, int size, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setFixedSize(size, size);
    label->setPixmap(KitIcons::pixmap(icon, colour, size, parent ? parent->devicePixelRatioF() : 1.0));
    return label;
}

// The label's font at a pixel size, made bold when asked.
template<typename Label>
Label *sized(Label *label, int pixelSize, bool bold)
{
    QFont f = label->font();
    f.setPixelSize(pixelSize);
    if (bold)
        f.setBold(true);
    label->setFont(f);
    return label;
}

QLabel *boldLabel(const QString &text, int pixelSize, QWidget *parent)
{
    return sized(new QLabel(text, parent), pixelSize, true);
}

// A name or title in bold that ends in an ellipsis where it does not fit.
ElidedLabel *elidedBoldLabel(const QString &text, int pixelSize, QWidget *parent)
{
    auto *label = new ElidedLabel(parent);
    label->setText(text);
    return sized(label, pixelSize, true);
}

QLabel *wrappedLabel(const QString &text, int pixelSize, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    return sized(label, pixelSize, false);
}

// The dialogs' OK button at the bottom right, which closes the dialog as accepted.
void addOkButton(OverlayDialog *dialog, QVBoxLayout *layout)
{
    auto *ok = new QPushButton(trKey(QStringLiteral("common.actions.ok")), dialog->card());
    ok->setObjectName(QStringLiteral("okButton"));
    KitStyle::setKind(ok, "filled");
    QObject::connect(ok, &QPushButton::clicked, dialog, [dialog] { dialog->done(QDialog::Accepted); });
    dialog->setAcceptButton(ok);
    layout->addWidget(ok, 0, Qt::AlignRight);
}

// The small red close button in a cell's top-right corner.
class CornerButton : public QToolButton {
public:
    explicit CornerButton(QWidget *parent)
        : QToolButton(parent)
    {
        setFixedSize(20, 20);
        setCursor(Qt::PointingHandCursor);
        setAutoRaise(true);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(underMouse() ? QColor(0xb7, 0x1c, 0x1c) : QColor(0xe5, 0x39, 0x35));
        p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
        p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap));
        const QRectF r = QRectF(rect()).adjusted(6.5, 6.5, -6.5, -6.5);
        p.drawLine(r.topLeft(), r.bottomRight());
        p.drawLine(r.topRight(), r.bottomLeft());
    }
};

// The rotating-IP check box: a grey label and, at its right, a box that keeps its outline
// visible in both themes.
class RotatingCheckBox : public QCheckBox {
public:
    using QCheckBox::QCheckBox;

    QSize sizeHint() const override
    {
        const QFontMetrics fm(font());
        return {fm.horizontalAdvance(text()) + kGap + kBox + 2, std::max(fm.height(), kBox) + 4};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    static constexpr int kBox = 18;
    static constexpr int kGap = 8;

    bool hitButton(const QPoint &pos) const override { return rect().contains(pos); }

    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor grey(0x9e, 0x9e, 0x9e);
        const QRectF box(width() - kBox - 1, (height() - kBox) / 2.0, kBox, kBox);
        p.setPen(grey);
        p.setFont(font());
        p.drawText(QRectF(0, 0, box.left() - kGap, height()), Qt::AlignVCenter | Qt::AlignRight, text());
        const QColor primary = KitStyle::primary(palette());
        const qreal side = kBox + 4;
        const QRectF iconBox(box.center() - QPointF(side / 2, side / 2), QSizeF(side, side));
        const qreal dpr = devicePixelRatioF();
        const QPixmap mark = isChecked() ? KitIcons::pixmap(QStringLiteral("check_box"), primary, qRound(side), dpr)
                                         : KitIcons::pixmap(QStringLiteral("check_box_outline_blank"),
                                                            underMouse() ? primary : grey, qRound(side), dpr);
        p.drawPixmap(iconBox, mark, QRectF(QPointF(0, 0), QSizeF(mark.size())));
    }
};

// The promotion box's background: a light blue-to-purple gradient with a thin blue border.
class PromoFrame : public QFrame {
public:
    using QFrame::QFrame;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool dark = KitStyle::isDark(palette());
        QLinearGradient g(0, 0, width(), height());
        QColor a = ServerSelectionLook::blue().light;
        QColor b = ServerSelectionLook::purple().light;
        a.setAlphaF(dark ? 0.18 : 0.16);
        b.setAlphaF(dark ? 0.18 : 0.16);
        g.setColorAt(0, a);
        g.setColorAt(1, b);
        QColor border = ServerSelectionLook::blue().main;
        border.setAlphaF(0.45);
        p.setPen(QPen(border, 1));
        p.setBrush(g);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    }
};

} // namespace

void ServerSelectionPage::setDefaultDepsFactory(std::function<ServerSelectionState::Deps()> factory)
{
    selectionDepsFactory() = std::move(factory);
}

QWidget *ServerSelectionPage::create(NetAccelHooks::ServerResult onResult, const QString &selectedId, bool showKivoraTab)
{
    return new ServerSelectionPage(std::move(onResult),
                                   selectedId.isEmpty() ? std::nullopt : std::optional<QString>(selectedId), showKivoraTab);
}

ServerSelectionPage::ServerSelectionPage(NetAccelHooks::ServerResult onResult, std::optional<QString> selectedId,
                                         bool showKivoraTab, QWidget *parent)
    : ServerSelectionPage(std::move(onResult), std::move(selectedId), showKivoraTab, factoryDeps(), parent)
{
}

ServerSelectionPage::ServerSelectionPage(NetAccelHooks::ServerResult onResult, std::optional<QString> selectedId,
                                         bool showKivoraTab, ServerSelectionState::Deps deps, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("ServerSelectionPage"));
    m_state = new ServerSelectionState(std::move(onResult), std::move(selectedId), showKivoraTab, std::move(deps), this);
    build();

    ServerSelectionState::Ui ui;
    ui.host = this;
    QPointer<ServerSelectionPage> self(this);
    ui.showFeatureDialog = [self]() -> QCoro::Task<void> {
        if (self)
            co_await self->showFeatureDialog();
    };
    ui.askDelete = [self](QString country) -> QCoro::Task<QString> {
        if (!self)
            co_return QString();
        co_return co_await self->askDelete(country);
    };
    ui.moveToTab = [self](int index) {
        if (!self || !self->m_tabBar)
            return false;
        self->m_tabBar->setCurrentIndex(index, true);
        return true;
    };
    m_state->setUi(std::move(ui));

    connect(m_state, &ServerSelectionState::loadingChanged, this, &ServerSelectionPage::showLoading);
    connect(m_state, &ServerSelectionState::listsChanged, this, &ServerSelectionPage::rebuildTabs);
    // A failed load keeps the lists it had, the empty ones of a first load included: they are
    // drawn as such, with their empty cards and the add tile, not left blank.
    connect(m_state, &ServerSelectionState::loadFinished, this, [this](bool ok) {
        if (!ok)
            rebuildTabs();
    });
    connect(m_state, &ServerSelectionState::latencyChanged, this, &ServerSelectionPage::updateLatency);
    connect(m_state, &ServerSelectionState::latenciesReset, this, &ServerSelectionPage::updateAllLatencies);
    connect(m_state, &ServerSelectionState::testingChanged, this, &ServerSelectionPage::updateFooter);
    connect(m_state, &ServerSelectionState::selectionChanged, this, &ServerSelectionPage::updateSelection);
    connect(m_state, &ServerSelectionState::rotatingPortChanged, this, [this](bool value) {
        if (m_rotating && m_rotating->isChecked() != value) {
            const QSignalBlocker block(m_rotating);
            m_rotating->setChecked(value);
        }
    });
    connect(m_state, &ServerSelectionState::message, this,
            [this](const QString &text, ServerSelectionState::MessageKind kind) {
                Snackbar::Kind k = Snackbar::Kind::Plain;
                if (kind == ServerSelectionState::MessageKind::Failure)
                    k = Snackbar::Kind::Failure;
                else if (kind == ServerSelectionState::MessageKind::Warning)
                    k = Snackbar::Kind::Warning;
                else if (kind == ServerSelectionState::MessageKind::Success)
                    k = Snackbar::Kind::Success;
                Snackbar::show(this, text, k);
            });
    m_state->start();
}

ServerSelectionPage::~ServerSelectionPage() = default;

int ServerSelectionPage::currentTab() const
{
    return m_tabBar->currentIndex();
}

QScrollArea *ServerSelectionPage::tabArea(int index) const
{
    return m_areas.value(index);
}

QLabel *ServerSelectionPage::latencyLabel(const QString &id) const
{
    const auto it = m_latencyLabels.constFind(id);
    return it == m_latencyLabels.constEnd() ? nullptr : it->data();
}

void ServerSelectionPage::build()
{
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // App bar: back arrow, centred title, the tab bar under it.
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("appBar"));
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(8, 8, 8, 0);
    m_back = bareIconButton(22, 36, bar);
    m_back->setObjectName(QStringLiteral("backButton"));
    connect(m_back, &QToolButton::clicked, this, [this] { m_state->goBack(); });
    m_title = new QLabel(bar);
    m_title->setObjectName(QStringLiteral("pageTitle"));
    m_title->setAlignment(Qt::AlignCenter);
    KitStyle::setKind(m_title, "title");
    auto *balance = new QWidget(bar);
    balance->setFixedSize(36, 36);
    barLayout->addWidget(m_back);
    barLayout->addWidget(m_title, 1);
    barLayout->addWidget(balance);
    root->addWidget(bar);

    m_tabBar = new ServerTabBar(this);
    QList<ServerTabBar::Tab> tabs = {{QString(), ServerSelectionLook::orange(), true},
                                     {QString(), ServerSelectionLook::blue(), false}};
    if (m_state->showKivoraTab())
        tabs.append({QString(), ServerSelectionLook::purple(), false});
    m_tabBar->setTabs(tabs);
    root->addWidget(m_tabBar);

    m_body = new QStackedWidget(this);
    auto *loadingPage = new QWidget(m_body);
    auto *loadingLayout = new QVBoxLayout(loadingPage);
    m_loading = new BusySpinner(32, loadingPage);
    m_loading->setObjectName(QStringLiteral("loadingIndicator"));
    loadingLayout->addStretch(1);
    loadingLayout->addWidget(m_loading, 0, Qt::AlignCenter);
    loadingLayout->addStretch(1);
    m_body->addWidget(loadingPage);
    m_tabs = new QStackedWidget(m_body);
    for (int i = 0; i < tabs.size(); ++i) {
        auto *area = new QScrollArea(m_tabs);
        area->setObjectName(QStringLiteral("tabArea%1").arg(i));
        area->setWidgetResizable(true);
        area->setFrameShape(QFrame::NoFrame);
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_areas.append(area);
        m_tabs->addWidget(area);
    }
    m_body->addWidget(m_tabs);
    root->addWidget(m_body, 1);

    m_footer = new QFrame(this);
    m_footer->setObjectName(QStringLiteral("footer"));
    auto *footer = new QHBoxLayout(m_footer);
    footer->setContentsMargins(16, 6, 12, 8);
    m_footerNote = new QLabel(m_footer);
    m_footerNote->setObjectName(QStringLiteral("latencyNote"));
    KitStyle::setKind(m_footerNote, "caption");
    m_footerNote->setWordWrap(true);
    m_refresh = bareIconButton(20, 32, m_footer);
    m_refresh->setObjectName(QStringLiteral("refreshButton"));
    connect(m_refresh, &QToolButton::clicked, this, [this] { m_state->_testLatency(); });
    m_testing = new BusySpinner(16, m_footer);
    m_testing->setObjectName(QStringLiteral("testingIndicator"));
    m_testing->setColor(QColor(0x9e, 0x9e, 0x9e));
    footer->addWidget(m_footerNote, 1);
    footer->addWidget(m_testing);
    footer->addSpacing(8);
    footer->addWidget(m_refresh);
    root->addWidget(m_footer);

    m_tabBar->setCurrentIndex(std::min(m_state->initialTab(), m_tabBar->count() - 1));
    m_tabs->setCurrentIndex(m_tabBar->currentIndex());
    connect(m_tabBar, &ServerTabBar::currentChanged, m_tabs, &QStackedWidget::setCurrentIndex);

    restyle();
    retranslate();
    showLoading(m_state->isLoading());
}

void ServerSelectionPage::retranslate()
{
    m_title->setText(selectionText(QStringLiteral("Select_server")));
    m_tabBar->setTabTitle(0, selectionText(QStringLiteral("Residential_servers")));
    m_tabBar->setTabTitle(1, selectionText(QStringLiteral("Unlimited_servers")));
    m_tabBar->setTabTitle(2, selectionText(QStringLiteral("kivora_servers")));
    m_footerNote->setText(selectionText(QStringLiteral("Latency_for_reference")));
    m_refresh->setToolTip(selectionText(QStringLiteral("Refresh_latency")));
}

void ServerSelectionPage::restyle()
{
    KitStyle::apply(this);
    const QColor text = palette().color(QPalette::WindowText);
    m_back->setIcon(QIcon(KitIcons::pixmap(QStringLiteral("arrow_back"), text, 22, devicePixelRatioF())));
    m_refresh->setIcon(QIcon(KitIcons::pixmap(QStringLiteral("refresh"), KitStyle::muted(palette()), 20,
                                                       devicePixelRatioF())));
}

void ServerSelectionPage::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
        if (!m_state->isLoading())
            rebuildTabs();
    } else if (event->type() == QEvent::PaletteChange) {
        restyle();
        if (!m_state->isLoading())
            rebuildTabs();
    }
    QWidget::changeEvent(event);
}

void ServerSelectionPage::showLoading(bool loading)
{
    m_body->setCurrentIndex(loading ? 0 : 1);
    m_footer->setVisible(!loading);
    updateFooter();
}

void ServerSelectionPage::updateFooter()
{
    const bool testing = m_state->isTesting();
    m_testing->setVisible(testing);
    m_refresh->setVisible(!testing);
}

void ServerSelectionPage::setTabContent(int index, QWidget *content)
{
    QScrollArea *area = m_areas.value(index);
    if (!area)
        return;
    const int scroll = area->verticalScrollBar()->value();
    QWidget *old = area->takeWidget();
    area->setWidget(content);
    if (old)
        old->deleteLater();
    area->verticalScrollBar()->setValue(scroll);
}

void ServerSelectionPage::rebuildTabs()
{
    m_tiles.clear();
    m_latencyLabels.clear();
    m_rotating = nullptr;
    setTabContent(0, tabColumn(QStringLiteral("residentialTab"), &ServerSelectionPage::residentialTab));
    setTabContent(1, tabColumn(QStringLiteral("unlimitedTab"), &ServerSelectionPage::unlimitedTab));
    if (m_state->showKivoraTab())
        rebuildRelayTab();
    updateAllLatencies();
}

void ServerSelectionPage::rebuildRelayTab()
{
    setTabContent(2, tabColumn(QStringLiteral("relayTab"), &ServerSelectionPage::relayTab));
}

void ServerSelectionPage::updateSelection()
{
    for (const Tile &t : std::as_const(m_tiles)) {
        if (!t.tile)
            continue;
        const bool selected = m_state->selectedId() && *m_state->selectedId() == t.id;
        t.tile->setSelected(selected);
        if (t.check)
            t.check->setVisible(selected);
    }
    // The relay list marks its selection when it is built.
    if (m_state->showKivoraTab() && !m_state->isLoading())
        rebuildRelayTab();
}

void ServerSelectionPage::styleLatency(QLabel *label, std::optional<int> value)
{
    const ServerSelectionState::LatencyLabel look = ServerSelectionState::latencyLabel(value);
    label->setText(look.text);
    QFont f = label->font();
    f.setPixelSize(12);
    f.setBold(look.bold);
    label->setFont(f);
    // The box's width, or the text's where a language words the time-out longer.
    label->setFixedWidth(std::max(look.width, QFontMetrics(f).horizontalAdvance(look.text) + 2));
    label->setStyleSheet(QStringLiteral("color:%1;").arg(toneColour(look.tone, palette()).name()));
}

void ServerSelectionPage::updateLatency(const QString &id)
{
    for (auto it = m_latencyLabels.constFind(id); it != m_latencyLabels.constEnd() && it.key() == id; ++it) {
        if (QLabel *label = it->data())
            styleLatency(label, m_state->latency(id));
    }
}

void ServerSelectionPage::updateAllLatencies()
{
    for (auto it = m_latencyLabels.constBegin(); it != m_latencyLabels.constEnd(); ++it) {
        if (QLabel *label = it->data())
            styleLatency(label, m_state->latency(it.key()));
    }
}

QWidget *ServerSelectionPage::sectionHeader(const QString &icon, const QString &titleKey, const QString &infoKey,
                                            QWidget *trailing)
{
    auto *header = new QWidget;
    header->setObjectName(QStringLiteral("section_") + titleKey);
    auto *layout = new QHBoxLayout(header);
    layout->setContentsMargins(0, 8, 0, 4);
    layout->setSpacing(8);
    layout->addWidget(iconLabel(icon, KitStyle::primary(palette()), 20, this));
    layout->addWidget(boldLabel(selectionText(titleKey), 15, header));
    QToolButton *info = iconButton(QStringLiteral("info"), KitStyle::muted(palette()), 18, header);
    info->setObjectName(QStringLiteral("infoButton"));
    info->setToolTip(selectionText(QStringLiteral("server_use_info")));
    const QString text = selectionText(infoKey);
    connect(info, &QToolButton::clicked, this, [this, text] { _showAlertInfoMessage(text); });
    layout->addWidget(info);
    layout->addStretch(1);
    if (trailing)
        layout->addWidget(trailing);
    return header;
}

ServerTile *ServerSelectionPage::serverTile(const ServerEntry &server, bool row, QWidget *parent)
{
    const QString id = server.text(QStringLiteral("id"));
    QPointer<ServerSelectionState> state(m_state);
    auto *tile = new ServerTile(row ? ServerTile::Style::Row : ServerTile::Style::Cell, [state, server] {
        if (state)
            state->selectServer(server);
    }, parent);
    tile->setObjectName(QStringLiteral("server_") + id);
    auto *layout = new QHBoxLayout(tile);
    // A list's row stands alone on its line and gets more room than a cell of a grid.
    layout->setContentsMargins(row ? QMargins(16, 8, 12, 8) : QMargins(12, 6, 14, 6));
    layout->setSpacing(row ? 12 : 10);
    layout->addWidget(new CountryFlag(server.text(QStringLiteral("flagImg")), tile));
    layout->addWidget(elidedBoldLabel(server.text(QStringLiteral("namecn")), 14, tile), 1);
    QLabel *check = iconLabel(QStringLiteral("check"), KitStyle::primary(palette()), row ? 20 : 18, tile);
    check->setObjectName(QStringLiteral("selectedMark"));
    layout->addWidget(check);
    const bool selected = m_state->isSelected(server);
    tile->setSelected(selected);
    check->setVisible(selected);
    m_tiles.append({tile, id, check});
    return tile;
}

QWidget *ServerSelectionPage::serverList(const QList<ServerEntry> &servers)
{
    auto *card = new QFrame;
    KitStyle::setKind(card, "card");
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    if (servers.isEmpty()) {
        auto *empty = new QLabel(selectionText(QStringLiteral("No_servers_available")), card);
        empty->setObjectName(QStringLiteral("noServers"));
        KitStyle::setKind(empty, "caption");
        empty->setAlignment(Qt::AlignCenter);
        empty->setWordWrap(true);
        empty->setContentsMargins(16, 20, 16, 20);
        layout->addWidget(empty);
        return card;
    }
    for (int i = 0; i < servers.size(); ++i) {
        const ServerEntry &server = servers.at(i);
        ServerTile *row = serverTile(server, true, card);
        row->setRoundedEdges(i == 0, i == servers.size() - 1);
        row->setMinimumHeight(52);
        auto *latency = new QLabel(row);
        latency->setObjectName(QStringLiteral("latency"));
        latency->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->layout()->addWidget(latency);
        m_latencyLabels.insert(server.text(QStringLiteral("id")), latency);
        layout->addWidget(row);
        if (i + 1 < servers.size()) {
            auto *divider = new QFrame(card);
            KitStyle::setKind(divider, "divider");
            layout->addWidget(divider);
        }
    }
    return card;
}

QWidget *ServerSelectionPage::serverGrid(const QList<ServerEntry> &servers, bool dynamic)
{
    auto *grid = new ServerGrid;
    grid->setObjectName(dynamic ? QStringLiteral("dynamicGrid") : QStringLiteral("serverGrid"));
    if (dynamic) {
        QPointer<ServerSelectionState> state(m_state);
        auto *add = new ServerTile(ServerTile::Style::AddTile, [state] {
            if (state)
                state->_navigateToAllocationPage();
        });
        add->setObjectName(QStringLiteral("addDynamicResidential"));
        auto *addLayout = new QHBoxLayout(add);
        addLayout->setContentsMargins(12, 6, 12, 6);
        addLayout->setSpacing(8);
        const bool dark = KitStyle::isDark(palette());
        const QColor orange = dark ? ServerSelectionLook::orange().light : ServerSelectionLook::orange().main;
        addLayout->addStretch(1);
        addLayout->addWidget(iconLabel(QStringLiteral("add"), orange, 22, add));
        auto *text = boldLabel(selectionText(QStringLiteral("Add_dynamic_residential")), 13, add);
        text->setWordWrap(true);
        text->setMaximumHeight(text->fontMetrics().lineSpacing() * 2 + 2);
        // Two lines at most: wide enough for half the text and a word more, which a wrapped
        // label's own size hint does not ask for in longer languages.
        text->setMinimumWidth(std::min(text->fontMetrics().horizontalAdvance(text->text()) / 2 + 32, 180));
        text->setStyleSheet(QStringLiteral("color:%1;").arg(orange.name()));
        addLayout->addWidget(text, 0);
        addLayout->addStretch(1);
        grid->addCell(add);
    }
    for (const ServerEntry &server : servers) {
        ServerTile *cell = serverTile(server, false, nullptr);
        if (dynamic && ServerSelectionState::isDeletable(server)) {
            const QString id = server.text(QStringLiteral("id"));
            QPointer<ServerSelectionState> state(m_state);
            auto *remove = new CornerButton(cell);
            remove->setObjectName(QStringLiteral("deleteButton"));
            remove->setToolTip(selectionText(QStringLiteral("Delete")));
            connect(remove, &QToolButton::clicked, this, [state, id] {
                if (state)
                    state->_deleteDynamicResidentialServer(id);
            });
            // Kept in the corner as the cell resizes.
            class Corner : public QObject {
            public:
                Corner(QWidget *button, QWidget *cell)
                    : QObject(button)
                    , m_button(button)
                {
                    cell->installEventFilter(this);
                }
                bool eventFilter(QObject *watched, QEvent *event) override
                {
                    if (event->type() == QEvent::Resize) {
                        auto *w = static_cast<QWidget *>(watched);
                        m_button->move(w->width() - m_button->width() - 3, 3);
                        m_button->raise();
                    }
                    return false;
                }

            private:
                QWidget *m_button;
            };
            new Corner(remove, cell);
        }
        grid->addCell(cell);
    }
    return grid;
}

QWidget *ServerSelectionPage::promoBox()
{
    auto *box = new PromoFrame;
    box->setObjectName(QStringLiteral("kivoraPromo"));
    auto *layout = new QHBoxLayout(box);
    layout->setContentsMargins(14, 10, 10, 10);
    layout->setSpacing(10);
    layout->addWidget(iconLabel(QStringLiteral("info"), QColor(0x9e, 0x9e, 0x9e), 20, box), 0, Qt::AlignVCenter);
    layout->addWidget(wrappedLabel(selectionText(QStringLiteral("Download_kivora_app_tooltip")), 13, box), 1);
    auto *button = new QPushButton(selectionText(QStringLiteral("Download_kivora_app")), box);
    button->setObjectName(QStringLiteral("downloadKivora"));
    KitStyle::setKind(button, "outlined");
    button->setIcon(QIcon(KitIcons::pixmap(QStringLiteral("download"), KitStyle::primary(palette()), 18,
                                                    devicePixelRatioF())));
    button->setCursor(Qt::PointingHandCursor);
    connect(button, &QPushButton::clicked, this, [this] { m_state->_openKivoraPromoLink(); });
    layout->addWidget(button, 0, Qt::AlignVCenter);
    return box;
}

QWidget *ServerSelectionPage::tabColumn(const QString &name, void (ServerSelectionPage::*fill)(QVBoxLayout *))
{
    auto *content = new QWidget;
    content->setObjectName(name);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(8);
    (this->*fill)(layout);
    layout->addStretch(1);
    return content;
}

void ServerSelectionPage::residentialTab(QVBoxLayout *layout)
{
    const QString info = QStringLiteral("Residential_servers_info");
    if (!m_state->mobileServers().isEmpty()) {
        layout->addWidget(sectionHeader(QStringLiteral("phone_iphone"), QStringLiteral("Mobile_servers"), info));
        layout->addWidget(serverGrid(m_state->mobileServers(), false));
        layout->addSpacing(8);
    }
    if (m_state->showsPromoBox()) {
        layout->addWidget(promoBox());
        layout->addSpacing(8);
    }
    auto *rotating = new RotatingCheckBox(selectionText(QStringLiteral("Rotating_IP")));
    rotating->setAttribute(Qt::WA_Hover);
    rotating->setObjectName(QStringLiteral("rotatingIp"));
    rotating->setToolTip(selectionText(QStringLiteral("Rotating_IP_tooltip")));
    QFont f = rotating->font();
    f.setPixelSize(14);
    rotating->setFont(f);
    rotating->setChecked(m_state->rotatingPort());
    rotating->setCursor(Qt::PointingHandCursor);
    connect(rotating, &QCheckBox::toggled, this, [this](bool value) { m_state->_toggleRotatingPort(value); });
    m_rotating = rotating;
    layout->addWidget(sectionHeader(QStringLiteral("sync"), QStringLiteral("Dynamic_residential_servers"), info, rotating));
    layout->addWidget(serverGrid(m_state->dynamicResidentialServers(), true));
    layout->addSpacing(8);
    layout->addWidget(sectionHeader(QStringLiteral("home"), QStringLiteral("Static_residential_servers"), info));
    if (m_state->staticResidentialServers().isEmpty()) {
        // The header stays over an empty card about a cell high: the section is there, with
        // nothing in it yet (only the unlimited tab's lists say so in words).
        auto *card = new QFrame;
        card->setObjectName(QStringLiteral("emptyServerCard"));
        KitStyle::setKind(card, "card");
        card->setMinimumHeight(56);
        layout->addWidget(card);
    } else {
        layout->addWidget(serverGrid(m_state->staticResidentialServers(), false));
    }
}

void ServerSelectionPage::unlimitedTab(QVBoxLayout *layout)
{
    const QString info = QStringLiteral("Unlimited_servers_info");
    const struct {
        const char *icon;
        const char *title;
        const QList<ServerEntry> &list;
    } sections[] = {
        {"bolt", "Super_servers", m_state->superServers()},
        {"star", "Advanced_servers", m_state->advancedServers()},
        {"dns", "Standard_servers", m_state->standardServers()},
        {"public", "IPV6_only_servers", m_state->ipv6OnlyServers()},
    };
    bool first = true;
    for (const auto &section : sections) {
        if (!first)
            layout->addSpacing(8);
        first = false;
        layout->addWidget(sectionHeader(QString::fromLatin1(section.icon), QString::fromLatin1(section.title), info));
        layout->addWidget(serverList(section.list));
    }
}

void ServerSelectionPage::relayTab(QVBoxLayout *layout)
{
    QWidget *content = layout->parentWidget();
    QToolButton *add = iconButton(QStringLiteral("add"), ServerSelectionLook::purple().main, 20, content);
    if (KitStyle::isDark(palette()))
        add->setIcon(QIcon(KitIcons::pixmap(QStringLiteral("add"), ServerSelectionLook::purple().light, 20,
                                                     devicePixelRatioF())));
    add->setObjectName(QStringLiteral("addKivoraProxy"));
    add->setToolTip(selectionText(QStringLiteral("Add_kivora_proxy")));
    QPointer<ServerSelectionState> state(m_state);
    connect(add, &QToolButton::clicked, this, [state] {
        if (state)
            showCustomServerDialog(*state, QStringLiteral("0"));
    });
    layout->addWidget(sectionHeader(QStringLiteral("swap_horiz"), QStringLiteral("kivora_servers"),
                                    QStringLiteral("Kivora_servers_info"), add));
    layout->addWidget(buildKivoraServerList(*m_state, m_state->kivoraServers(), content));
}

void ServerSelectionPage::_showAlertInfoMessage(const QString &text)
{
    auto *dialog = new OverlayDialog(this);
    dialog->setObjectName(QStringLiteral("serverInfoDialog"));
    const int windowWidth = window()->width();
    const bool narrow = windowWidth < 600;
    dialog->setBoxSize(narrow ? windowWidth - 4 : 500);
    dialog->setCornerRadius(16);
    QWidget *card = dialog->card();
    auto *layout = new QVBoxLayout(card);
    const int side = narrow ? 8 : 24;
    layout->setContentsMargins(side, 24, side, 24);
    layout->setSpacing(12);
    auto *header = new QHBoxLayout;
    header->setSpacing(10);
    header->addWidget(iconLabel(QStringLiteral("info"), ServerSelectionLook::blue().main, 24, card));
    header->addWidget(elidedBoldLabel(selectionText(QStringLiteral("server_use_info")), 20, card), 1);
    QToolButton *close = iconButton(QStringLiteral("close"), palette().color(QPalette::WindowText), 18, card);
    close->setObjectName(QStringLiteral("closeButton"));
    connect(close, &QToolButton::clicked, dialog, [dialog] { dialog->done(QDialog::Rejected); });
    header->addWidget(close);
    layout->addLayout(header);
    auto *divider = new QFrame(card);
    KitStyle::setKind(divider, "divider");
    layout->addWidget(divider);
    MarkdownContentConfig config;
    config.content = text;
    config.errorText = QStringLiteral("Load failed");
    config.version = 0;
    auto *body = new MarkdownContentWidget(config, card);
    body->setObjectName(QStringLiteral("infoBody"));
    body->setMaximumHeight(480);
    body->setMinimumHeight(160);
    layout->addWidget(body, 1);
    addOkButton(dialog, layout);
    dialog->open();
}

QCoro::Task<void> ServerSelectionPage::showFeatureDialog()
{
    auto *dialog = new OverlayDialog(this);
    dialog->setObjectName(QStringLiteral("newFeatureDialog"));
    const int windowWidth = window()->width();
    const int contentWidth = windowWidth < 600 ? windowWidth - 32 : 400;
    dialog->setBoxSize(contentWidth + 48);
    QWidget *card = dialog->card();
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(0);
    auto *header = new QHBoxLayout;
    header->setSpacing(10);
    const QColor orange = KitStyle::isDark(palette()) ? ServerSelectionLook::orange().light
                                                      : ServerSelectionLook::orange().main;
    header->addWidget(iconLabel(QStringLiteral("fiber_new"), orange, 28, card));
    ElidedLabel *title = elidedBoldLabel(selectionText(QStringLiteral("new_feature_title")), 20, card);
    title->setObjectName(QStringLiteral("featureTitle"));
    header->addWidget(title, 1);
    layout->addLayout(header);
    layout->addSpacing(16);
    QLabel *description = wrappedLabel(selectionText(QStringLiteral("new_feature_description")), 15, card);
    description->setObjectName(QStringLiteral("featureDescription"));
    layout->addWidget(description);
    layout->addSpacing(16);
    QLabel *benefits = wrappedLabel(selectionText(QStringLiteral("new_feature_benefits")), 14, card);
    benefits->setObjectName(QStringLiteral("featureBenefits"));
    QColor soft = palette().color(QPalette::WindowText);
    soft.setAlphaF(0.8);
    benefits->setStyleSheet(QStringLiteral("color:rgba(%1,%2,%3,%4);")
                                    .arg(soft.red())
                                    .arg(soft.green())
                                    .arg(soft.blue())
                                    .arg(soft.alphaF()));
    layout->addWidget(benefits);
    layout->addSpacing(20);
    addOkButton(dialog, layout);
    co_await OverlayDialog::run(dialog);
}

QCoro::Task<QString> ServerSelectionPage::askDelete(QString country)
{
    auto *dialog = new ConfirmDialog(this, trKey(QStringLiteral("common.actions.confirm")),
                                     selectionText(QStringLiteral("delete_server_info")));
    dialog->setObjectName(QStringLiteral("deleteResidentialDialog"));
    // Room for three buttons, the last one carrying a country name.
    dialog->setBoxSize(600);
    constexpr int kCancel = 10;
    constexpr int kCurrent = 11;
    constexpr int kAll = 12;
    dialog->addButton(trKey(QStringLiteral("common.actions.cancel")), kCancel, ConfirmDialog::ButtonKind::Text)
            ->setObjectName(QStringLiteral("cancelButton"));
    dialog->addButton(selectionText(QStringLiteral("delete_current")), kCurrent, ConfirmDialog::ButtonKind::Filled)
            ->setObjectName(QStringLiteral("deleteCurrentButton"));
    dialog->addButton(deleteAllText(country), kAll,
                      ConfirmDialog::ButtonKind::Danger)
            ->setObjectName(QStringLiteral("deleteAllButton"));
    const int result = co_await OverlayDialog::run(dialog);
    switch (result) {
    case kCancel:
        co_return QStringLiteral("cancel");
    case kCurrent:
        co_return QStringLiteral("current");
    case kAll:
        co_return QStringLiteral("all_country");
    default:
        co_return QString();
    }
}

} // namespace quillon
