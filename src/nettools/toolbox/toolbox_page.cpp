#include "nettools/toolbox/toolbox_page.h"
#include "widgets/kit_icons.h"

#include "core/appearance/translation_controller.h"
#include "nettools/toolbox/network_speed_test_dialog.h"
#include "nettools/toolbox/tool_dialogs.h"
#include "proxy/proxy_service.h"
#include "widgets/busy_spinner.h"
#include "widgets/dialog_header.h"
#include "widgets/faq_view.h"
#include "widgets/kit_style.h"
#include "widgets/load_failure_view.h"
#include "widgets/overlay_dialog.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cmath>
#include <exception>

namespace quillon {

namespace {

constexpr int kCardMargin = 12;
constexpr int kDiscSize = 56;
constexpr int kLargeIcon = 64;
constexpr int kBodyTextSize = 14;
constexpr QSize kToolDialogSize{500, 420};

QString toolboxKey(const char *last)
{
    return QStringLiteral("network_acceleration.toolbox.") + QLatin1String(last);
}

struct ToolInfo {
    const char *title;
    const char *description;
    const char *icon;
    QRgb colour;
};

// In grid order (ToolboxPage::Tool).
const ToolInfo kTools[] = {
    {"tools.diagnostic", "tools.diagnostic_desc", "health_and_safety", 0xff43a047},
    {"tools.faq", "tools.faq_desc", "help", 0xfffb8c00},
    {"tools.speed_test", "tools.speed_test_desc", "speed", 0xff1e88e5},
    {"tools.ip_lookup", "tools.ip_lookup_desc", "location_on", 0xff8e24aa},
    {"tools.dns_query", "tools.dns_query_desc", "dns", 0xff00897b},
    {"tools.port_scan", "tools.port_scan_desc", "radar", 0xff3949ab},
};

QColor iconColour(const QString &icon, const QPalette &palette)
{
    if (icon == QLatin1String("error"))
        return KitStyle::error(palette);
    for (const ToolInfo &tool : kTools) {
        if (icon == QLatin1String(tool.icon))
            return QColor::fromRgba(tool.colour);
    }
    return KitStyle::primary(palette);
}

// At most `maxLines` lines of `text` at `width`, the last one ending in an ellipsis when
// the text goes on.
QString wrapLines(const QString &text, const QFont &font, int width, int maxLines)
{
    if (width <= 0)
        return text;
    QTextLayout layout(text, font);
    layout.beginLayout();
    QStringList lines;
    int lastStart = 0;
    bool more = false;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        if (lines.size() == maxLines - 1) {
            lastStart = line.textStart();
            more = line.textStart() + line.textLength() < text.size();
            lines << text.mid(line.textStart()).trimmed();
            break;
        }
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    if (more || (lines.size() == maxLines && QFontMetrics(font).horizontalAdvance(lines.last()) > width))
        lines.last() = QFontMetrics(font).elidedText(text.mid(lastStart).trimmed(), Qt::ElideRight, width);
    return lines.join(QLatin1Char('\n'));
}

QLabel *textLine(QWidget *parent, const QString &text, const char *name)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont font = label->font();
    font.setPixelSize(kBodyTextSize);
    label->setFont(font);
    return label;
}

// A bold line in the success ("good") or the error ("alarm") colour.
QLabel *toneLine(QWidget *parent, const QString &text, bool good, const char *name)
{
    QLabel *label = textLine(parent, text, name);
    label->setProperty("tone", good ? QStringLiteral("good") : QStringLiteral("alarm"));
    const QColor colour = good ? KitStyle::success(parent->palette()) : KitStyle::error(parent->palette());
    label->setStyleSheet(QStringLiteral("font-weight:600;color:%1;").arg(colour.name()));
    return label;
}

QLabel *largeIcon(QWidget *parent, const QString &icon)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QStringLiteral("largeIcon"));
    label->setAlignment(Qt::AlignHCenter);
    label->setPixmap(KitIcons::pixmap(icon, iconColour(icon, parent->palette()), kLargeIcon, parent->devicePixelRatioF()));
    return label;
}

QVBoxLayout *centredColumn(QWidget *content)
{
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 16, 0, 8);
    column->setSpacing(12);
    return column;
}

} // namespace

// ---------------------------------------------------------------------------------------

ToolCard::ToolCard(const QString &titleKey, const QString &descriptionKey, const QString &icon, const QColor &colour,
                   QWidget *parent)
    : ClickableFrame(parent)
    , m_titleKey(titleKey)
    , m_descriptionKey(descriptionKey)
{
    setObjectName(QStringLiteral("toolCard"));
    KitStyle::setKind(this, "card");
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setStyleSheet(QStringLiteral("quillon--ToolCard:hover,quillon--ToolCard:focus{border:1px solid %1;}").arg(colour.name()));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(kCardMargin, kCardMargin, kCardMargin, kCardMargin);
    column->setSpacing(0);
    column->addStretch(1);

    m_icon = new QLabel(this);
    m_icon->setObjectName(QStringLiteral("toolIcon"));
    m_icon->setFixedSize(kDiscSize, kDiscSize);
    m_icon->setAlignment(Qt::AlignCenter);
    QColor tint = colour;
    tint.setAlphaF(0.14f);
    m_icon->setStyleSheet(QStringLiteral("background:%1;border:none;border-radius:%2px;")
                              .arg(tint.name(QColor::HexArgb))
                              .arg(kDiscSize / 2));
    m_icon->setPixmap(KitIcons::pixmap(icon, colour, 30, devicePixelRatioF()));
    column->addWidget(m_icon, 0, Qt::AlignHCenter);
    column->addSpacing(12);

    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("toolTitle"));
    KitStyle::setKind(m_title, "strong");
    m_title->setAlignment(Qt::AlignHCenter);
    m_title->setWordWrap(true);
    column->addWidget(m_title);
    column->addSpacing(6);

    m_description = new QLabel(this);
    m_description->setObjectName(QStringLiteral("toolDescription"));
    KitStyle::setKind(m_description, "caption");
    m_description->setAlignment(Qt::AlignHCenter);
    m_description->setTextFormat(Qt::PlainText);
    column->addWidget(m_description);
    column->addStretch(1);
    retranslate();
}

void ToolCard::retranslate()
{
    if (!m_title)
        return;
    m_title->setText(trKey(m_titleKey));
    m_descriptionText = trKey(m_descriptionKey);
    elideDescription();
}

void ToolCard::elideDescription()
{
    if (!m_description)
        return; // a style or font event while the card is still being built
    const int width = contentsRect().width() - 2 * kCardMargin;
    m_description->setText(wrapLines(m_descriptionText, m_description->font(), width, 2));
    m_description->setToolTip(m_description->text() == m_descriptionText.simplified() ? QString() : m_descriptionText);
}

void ToolCard::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    elideDescription();
}

void ToolCard::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    else if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        elideDescription();
    QFrame::changeEvent(event);
}

// ---------------------------------------------------------------------------------------

ToolboxGrid::ToolboxGrid(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("toolboxGrid"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ToolboxGrid::addCard(ToolCard *card)
{
    card->setParent(this);
    m_cards << card;
    placeCards();
    updateGeometry();
}

QSize ToolboxGrid::cellSize(int width) const
{
    const int columns = toolbox::gridColumns(width);
    const int cellWidth = qMax(1, (width - (columns - 1) * kSpacing) / columns);
    return {cellWidth, int(std::lround(cellWidth / toolbox::cellWidthToHeight(width)))};
}

int ToolboxGrid::heightForWidth(int width) const
{
    if (m_cards.isEmpty())
        return 0;
    const int columns = toolbox::gridColumns(width);
    const int rows = int((m_cards.size() + columns - 1) / columns);
    return rows * cellSize(width).height() + (rows - 1) * kSpacing;
}

QSize ToolboxGrid::sizeHint() const
{
    return {720, heightForWidth(720)};
}

QSize ToolboxGrid::minimumSizeHint() const
{
    return {240, 0};
}

void ToolboxGrid::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeCards();
}

void ToolboxGrid::placeCards()
{
    const int columns = toolbox::gridColumns(width());
    const QSize cell = cellSize(width());
    for (int i = 0; i < m_cards.size(); ++i) {
        const int row = i / columns;
        const int col = i % columns;
        m_cards[i]->setGeometry(col * (cell.width() + kSpacing), row * (cell.height() + kSpacing), cell.width(),
                                cell.height());
    }
}

// ---------------------------------------------------------------------------------------

ToolboxPage::ToolboxPage(ProxyService *proxy, QWidget *parent)
    : QWidget(parent)
    , m_proxy(proxy)
{
    setObjectName(QStringLiteral("ToolboxPage"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("toolboxScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);

    auto *content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("toolboxContent"));
    scroll->setWidget(content);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(0);

    // _buildHeader
    m_title = new QLabel(content);
    m_title->setObjectName(QStringLiteral("toolboxTitle"));
    KitStyle::setKind(m_title, "headline");
    m_title->setWordWrap(true);
    column->addWidget(m_title);
    column->addSpacing(6);
    m_subtitle = new QLabel(content);
    m_subtitle->setObjectName(QStringLiteral("toolboxSubtitle"));
    KitStyle::setKind(m_subtitle, "subtitle");
    m_subtitle->setWordWrap(true);
    column->addWidget(m_subtitle);
    column->addSpacing(24);

    m_grid = new ToolboxGrid(content);
    const std::function<void()> taps[] = {
        [this] { _showConnectionDiagnostic(); },
        [this] { _showFAQ(); },
        [this] { _showNetworkSpeedTest(); },
        [this] { _showIpLookup(); },
        [this] { _showDNSQuery(); },
        [this] { _showPortScanner(); },
    };
    for (int i = 0; i < 6; ++i) {
        const ToolInfo &tool = kTools[i];
        auto *card = new ToolCard(toolboxKey(tool.title), toolboxKey(tool.description), QLatin1String(tool.icon),
                                  QColor::fromRgba(tool.colour), m_grid);
        connect(card, &ToolCard::clicked, this, taps[i]);
        m_grid->addCard(card);
    }
    column->addWidget(m_grid);
    column->addStretch(1);
    KitStyle::apply(this);
    retranslate();
}

ToolboxPage::~ToolboxPage()
{
    Q_EMIT closing();
}

void ToolboxPage::retranslate()
{
    m_title->setText(trKey(toolboxKey("title")));
    m_subtitle->setText(trKey(toolboxKey("subtitle")));
}

void ToolboxPage::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    else if (event->type() == QEvent::PaletteChange)
        KitStyle::apply(this);
    QWidget::changeEvent(event);
}

bool ToolboxPage::isWide() const
{
    return window()->width() >= toolbox::kWideMinWidth;
}

OverlayDialog *ToolboxPage::openByWidth(OverlayDialog *dialog, bool wide)
{
    dialog->setDismissible(wide);
    if (!wide)
        dialog->setPlacement(OverlayDialog::Placement::FullPage);
    dialog->open();
    return dialog;
}

OverlayDialog *ToolboxPage::_showConnectionDiagnostic()
{
    const bool wide = isWide();
    return openByWidth(createDiagnosticDialog(window(), wide), wide);
}

OverlayDialog *ToolboxPage::_showFAQ()
{
    return FaqView::open(this);
}

OverlayDialog *ToolboxPage::_showNetworkSpeedTest()
{
    // The dialog takes its form from the window's width itself.
    return NetworkSpeedTestDialog::open(this, m_proxy);
}

OverlayDialog *ToolboxPage::_showPortScanner()
{
    const bool wide = isWide();
    return openByWidth(createPortScannerDialog(window(), wide), wide);
}

QCoro::Task<> ToolboxPage::_showIpLookup()
{
    return ipLookup(QPointer<ToolboxPage>(this));
}

QCoro::Task<> ToolboxPage::_showDNSQuery()
{
    return dnsQuery(QPointer<ToolboxPage>(this), m_proxy ? m_proxy : &ProxyService::instance());
}

OverlayDialog *ToolboxPage::showLoading(const QString &textKey, bool cancellable)
{
    auto *dialog = new OverlayDialog(this);
    dialog->setDismissible(false);
    dialog->setBoxSize(340);
    auto *column = new QVBoxLayout(dialog->card());
    column->setContentsMargins(24, 28, 24, cancellable ? 16 : 28);
    column->setSpacing(16);
    auto *spinner = new BusySpinner(36, dialog->card());
    spinner->setColor(KitStyle::primary(dialog->palette()));
    column->addWidget(spinner, 0, Qt::AlignHCenter);
    auto *text = new QLabel(trKey(textKey), dialog->card());
    text->setObjectName(QStringLiteral("loadingText"));
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignHCenter);
    column->addWidget(text);
    if (cancellable) {
        auto *cancel = new QPushButton(trKey(QStringLiteral("common.actions.cancel")), dialog->card());
        cancel->setObjectName(QStringLiteral("cancelButton"));
        KitStyle::setKind(cancel, "text");
        cancel->setMinimumHeight(36);
        column->addWidget(cancel, 0, Qt::AlignRight);
    }
    dialog->open();
    return dialog;
}

OverlayDialog *ToolboxPage::_showToolDialog(const QString &title, QWidget *content, const QString &icon)
{
    auto *dialog = new OverlayDialog(this);
    dialog->setObjectName(QStringLiteral("toolDialog"));
    dialog->setBoxSize(kToolDialogSize.width(), kToolDialogSize.height());
    dialog->setDismissible(true);
    QFrame *card = dialog->card();
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(0);
    addDialogHeader(column, card, KitIcons::pixmap(icon, iconColour(icon, card->palette()), 24, card->devicePixelRatioF()),
                    title, [dialog] { dialog->done(QDialog::Rejected); });
    auto *scroll = new QScrollArea(card);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    content->setParent(scroll);
    content->setAttribute(Qt::WA_TranslucentBackground);
    scroll->setWidget(content);
    column->addWidget(scroll, 1);
    dialog->open();
    return dialog;
}

QLabel *ToolboxPage::proxyLine(QWidget *parent, bool running)
{
    const QString state = trKey(toolboxKey(running ? "tools_ip_lookup_proxy_enabled" : "tools_ip_lookup_proxy_disabled"));
    const QColor colour = running ? KitStyle::success(palette()) : KitStyle::error(palette());
    auto *label = new QLabel(parent);
    label->setObjectName(QStringLiteral("proxyStatusLine"));
    label->setProperty("tone", running ? QStringLiteral("good") : QStringLiteral("alarm"));
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    QFont font = label->font();
    font.setPixelSize(kBodyTextSize);
    label->setFont(font);
    label->setText(trKey(toolboxKey("tools_ip_lookup_proxy_status")).toHtmlEscaped() + QStringLiteral(": <b><span style=\"color:")
                   + colour.name() + QStringLiteral("\">") + state.toHtmlEscaped() + QStringLiteral("</span></b>"));
    return label;
}

QWidget *ToolboxPage::ipResultContent(const IpLookupReport &report)
{
    auto *content = new QWidget;
    content->setPalette(palette());
    QVBoxLayout *column = centredColumn(content);
    column->addWidget(largeIcon(content, QStringLiteral("location_on")));
    column->addWidget(proxyLine(content, report.proxyRunning));
    column->addWidget(textLine(content, trKey(toolboxKey("tools_ip_lookup_direct_ip")) + QStringLiteral(": ") + report.directText,
                               "directIpLine"));
    if (report.directFailure != FetchFailure::None) {
        // Why the address is unknown, and a way to look again: the new result replaces this one.
        auto *failure = new LoadFailureView(content);
        failure->setFailure(report.directFailure, report.directError);
        QPointer<ToolboxPage> self(this);
        connect(failure, &LoadFailureView::retryRequested, this, [self, failure] {
            for (QWidget *w = failure; w; w = w->parentWidget()) {
                if (auto *dialog = qobject_cast<OverlayDialog *>(w)) {
                    dialog->done(QDialog::Rejected);
                    break;
                }
            }
            if (self)
                self->_showIpLookup();
        });
        column->addWidget(failure);
    }
    if (report.proxyRunning) {
        column->addWidget(textLine(content, trKey(toolboxKey("tools_ip_lookup_proxy_ip")) + QStringLiteral(": ") + report.proxiedText,
                                   "proxyIpLine"));
        auto *divider = new QFrame(content);
        KitStyle::setKind(divider, "divider");
        column->addWidget(divider);
        const IpLookupReport::Verdict verdict = report.verdict();
        const char *text = verdict == IpLookupReport::Verdict::SameAddress ? "tools_ip_lookup_warning"
                           : verdict == IpLookupReport::Verdict::GlobalMode ? "tools_ip_lookup_global_mode"
                                                                            : "tools_ip_lookup_smart_mode";
        column->addWidget(toneLine(content, trKey(toolboxKey(text)), verdict != IpLookupReport::Verdict::SameAddress, "verdictLine"));
    }
    column->addStretch(1);
    return content;
}

QWidget *ToolboxPage::ipErrorContent(bool proxyRunning, const QString &failure)
{
    auto *content = new QWidget;
    content->setPalette(palette());
    QVBoxLayout *column = centredColumn(content);
    column->addWidget(proxyLine(content, proxyRunning));
    column->addWidget(largeIcon(content, QStringLiteral("error")));
    column->addWidget(textLine(content, trKey(toolboxKey("tools_ip_lookup_error_message")), "errorMessage"));
    column->addWidget(textLine(content, trKey(toolboxKey("tools_ip_lookup_error_details")) + QStringLiteral(": ") + failure,
                               "errorDetails"));
    column->addStretch(1);
    return content;
}

QWidget *ToolboxPage::dnsResultContent(const QString &entries)
{
    auto *content = new QWidget;
    content->setPalette(palette());
    QVBoxLayout *column = centredColumn(content);
    column->addWidget(largeIcon(content, QStringLiteral("dns")));
    column->addWidget(textLine(content, trKey(toolboxKey("tools_dns_query_result")) + QStringLiteral(": ") + entries, "dnsResultLine"));
    column->addStretch(1);
    return content;
}

QWidget *ToolboxPage::dnsErrorContent(const QString &failure)
{
    auto *content = new QWidget;
    content->setPalette(palette());
    QVBoxLayout *column = centredColumn(content);
    column->addWidget(largeIcon(content, QStringLiteral("error")));
    column->addWidget(textLine(content, trKey(toolboxKey("tools_dns_query_error_message")), "errorMessage"));
    column->addWidget(textLine(content, trKey(toolboxKey("tools_dns_query_error_details")) + QStringLiteral(": ") + failure,
                               "errorDetails"));
    column->addStretch(1);
    return content;
}

QCoro::Task<> ToolboxPage::ipLookup(QPointer<ToolboxPage> self)
{
    if (!self)
        co_return;
    ProxyService &proxy = self->m_proxy ? *self->m_proxy : ProxyService::instance();
    IpLookupRun run(proxy.isRunning());
    QPointer<OverlayDialog> loading = self->showLoading(toolboxKey("tools_ip_lookup_loading"), true);
    loading->setObjectName(QStringLiteral("ipLookupLoadingDialog"));
    connect(loading->findChild<QPushButton *>(QStringLiteral("cancelButton")), &QPushButton::clicked, &run, [&run, loading] {
        run.cancel();
        if (loading)
            loading->done(QDialog::Rejected);
    });
    // A page that goes away stops the run; nothing more is shown.
    connect(self, &ToolboxPage::closing, &run, [&run] { run.cancel(); });

    const IpLookupRun::Outcome outcome = co_await run.run();
    if (loading)
        loading->done(outcome.kind == IpLookupRun::Outcome::Kind::Cancelled ? QDialog::Rejected : QDialog::Accepted);
    if (!self || outcome.kind == IpLookupRun::Outcome::Kind::Cancelled)
        co_return;
    if (outcome.kind == IpLookupRun::Outcome::Kind::Report) {
        self->_showToolDialog(trKey(toolboxKey("tools.ip_lookup")), self->ipResultContent(outcome.report),
                              QStringLiteral("location_on"))
            ->setObjectName(QStringLiteral("ipLookupResultDialog"));
    } else {
        self->_showToolDialog(trKey(toolboxKey("tools_ip_lookup_error")),
                              self->ipErrorContent(outcome.report.proxyRunning, outcome.failureText),
                              QStringLiteral("error"))
            ->setObjectName(QStringLiteral("ipLookupErrorDialog"));
    }
}

QCoro::Task<> ToolboxPage::dnsQuery(QPointer<ToolboxPage> self, ProxyService *proxy)
{
    if (!self)
        co_return;
    QPointer<OverlayDialog> loading = self->showLoading(toolboxKey("tools_dns_query_loading"), false);
    loading->setObjectName(QStringLiteral("dnsLoadingDialog"));
    QVariantMap answer;
    std::optional<QString> failure;
    try {
        answer = co_await proxy->getDNSList();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (loading)
        loading->done(QDialog::Accepted);
    if (!self)
        co_return;
    if (failure) {
        self->_showToolDialog(trKey(toolboxKey("tools_dns_query_error")), self->dnsErrorContent(*failure), QStringLiteral("error"))
            ->setObjectName(QStringLiteral("dnsErrorDialog"));
        co_return;
    }
    self->_showToolDialog(trKey(toolboxKey("tools.dns_query")), self->dnsResultContent(toolbox::dnsEntriesText(answer)),
                          QStringLiteral("dns"))
        ->setObjectName(QStringLiteral("dnsResultDialog"));
}

} // namespace quillon
