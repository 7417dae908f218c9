#include "nettools/toolbox/network_speed_test_dialog.h"

#include "core/appearance/translation_controller.h"
#include "core/platform/common_util.h"
#include "core/settings/app_setting.h"
#include "proxy/proxy_service.h"
#include "widgets/kit_icons.h"
#include "widgets/kit_style.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillon {

namespace {

const QColor kSpeedTestGreen(0x2e, 0x7d, 0x32);
const QColor kSpeedTestOrange(0xef, 0x6c, 0x00);
constexpr int kIconSize = 20;

QString speedTestText(const char *name)
{
    return trKey(QStringLiteral("network_acceleration.speed_test.") + QLatin1String(name));
}

QString mbps(double speed)
{
    return QString::number(speed, 'f', 2) + QStringLiteral(" Mbps");
}

// The largest figures a speed and a progress show: four-digit speeds (a 10-gigabit line)
// and the finished "100.0%".
const QStringList kLargestSpeed{QStringLiteral("9999.99 Mbps")};
const QStringList kLargestPercent{QStringLiteral("100.0%")};

QString percentText(double progress)
{
    return QString::number(progress * 100.0, 'f', 1) + QStringLiteral("%");
}

// The start button's icon in the colour of its text: play, or an hourglass while a run is under way.
QIcon startIcon(bool testing, const QColor &colour)
{
    return KitIcons::icon(testing ? QStringLiteral("hourglass_top") : QStringLiteral("play_arrow"), colour, 20);
}

QFrame *box(QWidget *parent, const QString &name)
{
    auto *frame = new QFrame(parent);
    frame->setObjectName(name);
    KitStyle::setKind(frame, "card");
    return frame;
}

QLabel *speedTestWrapped(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setWordWrap(true);
    return label;
}

} // namespace

struct NetworkSpeedTestDialog::Row {
    QWidget *widget = nullptr;
    QLabel *icon = nullptr;
    QLabel *name = nullptr;
    QLabel *speed = nullptr;
    QPushButton *stop = nullptr;
    QProgressBar *bar = nullptr;
    QLabel *percent = nullptr;

    // One leg's row (`_buildProgressItem`).
    Row(QWidget *parent, const QString &objectName)
    {
        widget = new QWidget(parent);
        widget->setObjectName(objectName);
        auto *column = new QVBoxLayout(widget);
        column->setContentsMargins(0, 4, 0, 4);
        auto *line = new QHBoxLayout;
        icon = new QLabel(widget);
        name = new QLabel(widget);
        QFont bold = name->font();
        bold.setBold(true);
        name->setFont(bold);
        speed = new QLabel(widget);
        speed->setObjectName(QStringLiteral("speed"));
        speed->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        KitStyle::reserveFigureWidth(speed, kLargestSpeed);
        stop = new QPushButton(widget);
        stop->setObjectName(QStringLiteral("stop"));
        KitStyle::setKind(stop, "outlined");
        line->addWidget(icon);
        line->addWidget(name);
        line->addStretch(1);
        line->addWidget(speed);
        line->addWidget(stop);
        column->addLayout(line);
        auto *progress = new QHBoxLayout;
        bar = new QProgressBar(widget);
        bar->setRange(0, 1000);
        bar->setTextVisible(false);
        bar->setFixedHeight(8);
        percent = new QLabel(widget);
        percent->setObjectName(QStringLiteral("percent"));
        KitStyle::reserveFigureWidth(percent, kLargestPercent);
        percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        progress->addWidget(bar, 1);
        progress->addWidget(percent);
        column->addLayout(progress);
    }

    void show(const QWidget *style, const QString &label, bool running, double speedMbps, double progress)
    {
        icon->setPixmap(running ? KitIcons::pixmap(QStringLiteral("downloading"), KitStyle::primary(style->palette()), kIconSize,
                                                    style->devicePixelRatioF())
                                : KitIcons::pixmap(QStringLiteral("check_circle"), KitStyle::success(style->palette()),
                                                   kIconSize, style->devicePixelRatioF()));
        name->setText(label);
        speed->setText(mbps(speedMbps));
        stop->setText(speedTestText("stop"));
        stop->setVisible(running);
        bar->setValue(int(qBound(0.0, progress, 1.0) * 1000));
        percent->setText(percentText(progress));
    }
};

struct NetworkSpeedTestDialog::ResultRow {
    QWidget *widget = nullptr;
    QLabel *name = nullptr;
    QLabel *value = nullptr;

    explicit ResultRow(QWidget *parent)
    {
        widget = new QWidget(parent);
        auto *line = new QHBoxLayout(widget);
        line->setContentsMargins(0, 2, 0, 2);
        name = new QLabel(widget);
        value = new QLabel(widget);
        QFont bold = value->font();
        bold.setBold(true);
        value->setFont(bold);
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        KitStyle::reserveFigureWidth(value, kLargestSpeed);
        line->addWidget(name);
        line->addStretch(1);
        line->addWidget(value);
    }
};

NetworkSpeedTestDialog *NetworkSpeedTestDialog::open(QWidget *anchor, ProxyService *proxy)
{
    auto *dialog = new NetworkSpeedTestDialog(anchor, proxy);
    dialog->OverlayDialog::open();
    dialog->m_address->setFocus();
    return dialog;
}

NetworkSpeedTestDialog::NetworkSpeedTestDialog(QWidget *anchor, ProxyService *proxy)
    : OverlayDialog(anchor)
{
    setObjectName(QStringLiteral("NetworkSpeedTestDialog"));
    // The proxy's state now; a proxy started later is not used by this dialog.
    const bool proxyRunning = (proxy ? proxy : &ProxyService::instance())->isRunning();
    m_run = new SpeedTestRun(proxyRunning, this);
    buildUi();
    m_address->setText(AppSetting::getUserStringConfig(CommonUtil::kSpeedTestUrlKey, CommonUtil::kDefaultSpeedTestUrl));
    m_run->setAddress(m_address->text());
    connect(m_address, &QLineEdit::textChanged, m_run, &SpeedTestRun::setAddress);
    m_refreshTimer.setSingleShot(true);
    m_refreshTimer.setInterval(40);
    connect(&m_refreshTimer, &QTimer::timeout, this, &NetworkSpeedTestDialog::refresh);
    connect(m_run, &SpeedTestRun::changed, this, [this] {
        if (!m_refreshTimer.isActive())
            m_refreshTimer.start();
    });
    // The proxy badge: green with a lock while the proxy runs, orange without.
    auto *badgeFrame = m_badge->parentWidget();
    badgeFrame->setStyleSheet(QStringLiteral("QFrame#proxyBadgeFrame { background: %1; border-radius: 11px; }"
                                             " QLabel { color: white; background: transparent; }")
                                  .arg((m_run->proxyRunning() ? kSpeedTestGreen : kSpeedTestOrange).name()));
    if (auto *lock = badgeFrame->findChild<QLabel *>(QStringLiteral("proxyBadgeIcon")))
        lock->setPixmap(KitIcons::pixmap(m_run->proxyRunning() ? QStringLiteral("vpn_lock") : QStringLiteral("lock_open"),
                                         Qt::white, 14, devicePixelRatioF()));
    placePanel();
    refresh();
}

NetworkSpeedTestDialog::~NetworkSpeedTestDialog()
{
    _cancelAllRequests();
}

void NetworkSpeedTestDialog::buildUi()
{
    auto *outer = new QVBoxLayout(card());
    outer->setContentsMargins(1, 1, 1, 1);
    auto *scroll = new QScrollArea(card());
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto *content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("speedTestContent"));
    content->setAttribute(Qt::WA_TranslucentBackground);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(content);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(12);

    // Header: icon, title, proxy badge, close button.
    auto *header = new QHBoxLayout;
    auto *icon = new QLabel(content);
    icon->setObjectName(QStringLiteral("speedTestIcon"));
    m_title = new QLabel(content);
    KitStyle::setKind(m_title, "title");
    auto *badgeFrame = new QFrame(content);
    badgeFrame->setObjectName(QStringLiteral("proxyBadgeFrame"));
    auto *badgeLine = new QHBoxLayout(badgeFrame);
    badgeLine->setContentsMargins(8, 3, 10, 3);
    badgeLine->setSpacing(4);
    auto *badgeIcon = new QLabel(badgeFrame);
    badgeIcon->setObjectName(QStringLiteral("proxyBadgeIcon"));
    m_badge = new QLabel(badgeFrame);
    m_badge->setObjectName(QStringLiteral("proxyBadge"));
    badgeLine->addWidget(badgeIcon);
    badgeLine->addWidget(m_badge);
    m_close = new QToolButton(content);
    m_close->setObjectName(QStringLiteral("closeButton"));
    m_close->setAutoRaise(true);
    KitStyle::setKind(m_close, "icon");
    m_close->setIconSize(QSize(20, 20));
    m_close->setFixedSize(32, 32);
    connect(m_close, &QToolButton::clicked, this, &NetworkSpeedTestDialog::closeDialog);
    header->addWidget(icon);
    header->addWidget(m_title);
    header->addWidget(badgeFrame);
    header->addStretch(1);
    header->addWidget(m_close);
    column->addLayout(header);

    m_description = speedTestWrapped(content);
    KitStyle::setKind(m_description, "subtitle");
    column->addWidget(m_description);

    m_addressLabel = new QLabel(content);
    m_address = new QLineEdit(content);
    m_address->setObjectName(QStringLiteral("addressField"));
    m_addressIcon = m_address->addAction(QIcon(), QLineEdit::LeadingPosition);
    m_addressLabel->setBuddy(m_address);
    column->addWidget(m_addressLabel);
    column->addWidget(m_address);

    m_start = new QPushButton(content);
    m_start->setObjectName(QStringLiteral("startButton"));
    m_start->setMinimumHeight(40);
    KitStyle::setKind(m_start, "filled");
    setAcceptButton(m_start);
    m_start->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(m_start, &QPushButton::clicked, this, &NetworkSpeedTestDialog::_startSpeedTest);
    column->addWidget(m_start);

    m_directRow = std::make_unique<Row>(content, QStringLiteral("directRow"));
    m_proxyRow = std::make_unique<Row>(content, QStringLiteral("proxyRow"));
    connect(m_directRow->stop, &QPushButton::clicked, this, &NetworkSpeedTestDialog::_stopDirectTest);
    connect(m_proxyRow->stop, &QPushButton::clicked, this, &NetworkSpeedTestDialog::_stopProxyTest);
    column->addWidget(m_directRow->widget);
    column->addWidget(m_proxyRow->widget);
    m_status = new QLabel(content);
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setAlignment(Qt::AlignCenter);
    column->addWidget(m_status);

    m_errorBox = box(content, QStringLiteral("errorBox"));
    auto *errorLine = new QHBoxLayout(m_errorBox);
    auto *errorIcon = new QLabel(m_errorBox);
    errorIcon->setObjectName(QStringLiteral("errorIcon"));
    m_errorText = speedTestWrapped(m_errorBox);
    m_errorText->setTextFormat(Qt::PlainText); // it quotes what a server answered
    m_errorText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    errorLine->addWidget(errorIcon, 0, Qt::AlignTop);
    errorLine->addWidget(m_errorText, 1);
    column->addWidget(m_errorBox);

    m_results = box(content, QStringLiteral("resultsBox"));
    auto *resultsColumn = new QVBoxLayout(m_results);
    m_resultsTitle = new QLabel(m_results);
    QFont bold = m_resultsTitle->font();
    bold.setBold(true);
    m_resultsTitle->setFont(bold);
    resultsColumn->addWidget(m_resultsTitle);
    m_directResult = std::make_unique<ResultRow>(m_results);
    m_proxyResult = std::make_unique<ResultRow>(m_results);
    resultsColumn->addWidget(m_directResult->widget);
    resultsColumn->addWidget(m_proxyResult->widget);
    m_comparison = new QFrame(m_results);
    m_comparison->setObjectName(QStringLiteral("comparison"));
    auto *comparisonLine = new QHBoxLayout(m_comparison);
    comparisonLine->setContentsMargins(0, 8, 0, 0);
    m_trendIcon = new QLabel(m_comparison);
    auto *comparisonTexts = new QVBoxLayout;
    m_comparisonTitle = speedTestWrapped(m_comparison);
    m_comparisonTitle->setFont(bold);
    m_comparisonDetail = speedTestWrapped(m_comparison);
    m_recommendation = speedTestWrapped(m_comparison);
    comparisonTexts->addWidget(m_comparisonTitle);
    comparisonTexts->addWidget(m_comparisonDetail);
    comparisonTexts->addWidget(m_recommendation);
    comparisonLine->addWidget(m_trendIcon, 0, Qt::AlignTop);
    comparisonLine->addLayout(comparisonTexts, 1);
    resultsColumn->addWidget(m_comparison);
    column->addWidget(m_results);
    column->addStretch(1);
}

void NetworkSpeedTestDialog::placePanel()
{
    const QWidget *window = parentWidget();
    m_wide = !window || window->width() >= kWideLayoutMinWidth;
    setDismissible(m_wide);
    setBoxSize(kPanelSize.width(), kPanelSize.height());
    setPlacement(m_wide ? Placement::Box : Placement::FullPage);
}

void NetworkSpeedTestDialog::refresh()
{
    if (!m_run)
        return;
    const SpeedTestRun &run = *m_run;
    m_title->setText(speedTestText("title"));
    const bool proxy = run.proxyRunning();
    m_badge->setText(proxy ? speedTestText("proxy_enabled") : speedTestText("proxy_disabled"));
    m_close->setIcon(KitIcons::icon(QStringLiteral("close"), palette().color(QPalette::WindowText), 20));
    if (auto *errorIcon = findChild<QLabel *>(QStringLiteral("errorIcon")))
        errorIcon->setPixmap(KitIcons::pixmap(QStringLiteral("error"), KitStyle::error(palette()), kIconSize));
    m_description->setText(speedTestText("description"));
    m_addressLabel->setText(speedTestText("url_label"));
    m_address->setPlaceholderText(speedTestText("url_hint"));

    const bool testing = run.testing();
    m_start->setEnabled(!testing);
    m_start->setText(testing ? speedTestText("testing") : speedTestText("start_test"));
    m_start->setIcon(startIcon(testing, testing ? KitStyle::muted(palette()) : palette().color(QPalette::HighlightedText)));
    m_addressIcon->setIcon(KitIcons::icon(QStringLiteral("link"), KitStyle::muted(palette()), 20));
    if (auto *icon = findChild<QLabel *>(QStringLiteral("speedTestIcon")))
        icon->setPixmap(KitIcons::pixmap(QStringLiteral("speed"), KitStyle::primary(palette()), 28, devicePixelRatioF()));

    const bool directShown = testing && (run.directLegRunning() || run.directProgress() > 0);
    const bool proxyShown = testing && (run.proxyLegRunning() || run.proxyProgress() > 0);
    m_directRow->widget->setVisible(directShown);
    m_proxyRow->widget->setVisible(proxyShown);
    m_directRow->show(this, speedTestText("direct_test"), run.directLegRunning(), run.directSpeed(), run.directProgress());
    m_proxyRow->show(this, speedTestText("proxy_test"), run.proxyLegRunning(), run.proxySpeed(), run.proxyProgress());
    m_status->setVisible(testing);
    m_status->setText(run.statusKey().isEmpty() ? QString() : trKey(run.statusKey()));

    m_errorBox->setVisible(!run.errorText().isEmpty());
    m_errorText->setText(run.errorText());

    m_results->setVisible(run.showResults());
    m_resultsTitle->setText(speedTestText("test_results"));
    m_directResult->name->setText(speedTestText("direct_speed"));
    m_directResult->value->setText(mbps(run.directSpeed()));
    const bool compared = run.comparisonAvailable();
    m_proxyResult->widget->setVisible(compared);
    m_proxyResult->name->setText(speedTestText("proxy_speed"));
    m_proxyResult->value->setText(mbps(run.proxySpeed()));
    m_comparison->setVisible(compared);
    if (compared) {
        const SpeedComparison c = SpeedComparison::build(run.directSpeed(), run.proxySpeed());
        const QColor colour = c.proxyFaster ? kSpeedTestGreen : kSpeedTestOrange;
        m_trendIcon->setPixmap(KitIcons::pixmap(c.proxyFaster ? QStringLiteral("trending_up") : QStringLiteral("trending_down"), colour, 28, devicePixelRatioF()));
        m_comparisonTitle->setText((c.proxyFaster ? speedTestText("proxy_faster") : speedTestText("proxy_slower"))
                                       .replace(QStringLiteral("{percent}"), c.percent));
        QPalette titlePalette = m_comparisonTitle->palette();
        titlePalette.setColor(QPalette::WindowText, colour);
        m_comparisonTitle->setPalette(titlePalette);
        m_comparisonDetail->setText((c.proxyFaster ? speedTestText("proxy_faster_detail") : speedTestText("proxy_slower_detail"))
                                        .replace(QStringLiteral("{difference}"), c.difference));
        m_recommendation->setText(c.proxyFaster ? speedTestText("proxy_recommendation_positive")
                                                : speedTestText("proxy_recommendation_negative"));
    }
}

QString NetworkSpeedTestDialog::directRowSpeed() const { return m_directRow->speed->text(); }
QString NetworkSpeedTestDialog::directRowPercent() const { return m_directRow->percent->text(); }
QString NetworkSpeedTestDialog::proxyRowSpeed() const { return m_proxyRow->speed->text(); }
QString NetworkSpeedTestDialog::proxyRowPercent() const { return m_proxyRow->percent->text(); }
bool NetworkSpeedTestDialog::directRowShown() const { return !m_directRow->widget->isHidden(); }
bool NetworkSpeedTestDialog::proxyRowShown() const { return !m_proxyRow->widget->isHidden(); }
QPushButton *NetworkSpeedTestDialog::directStopButton() const { return m_directRow->stop; }
QPushButton *NetworkSpeedTestDialog::proxyStopButton() const { return m_proxyRow->stop; }

QString NetworkSpeedTestDialog::resultsText() const
{
    QStringList lines;
    for (const QLabel *label : m_results->findChildren<QLabel *>()) {
        if (!label->isHidden() && !label->parentWidget()->isHidden() && !label->text().isEmpty())
            lines << label->text();
    }
    return lines.join(u'\n');
}

void NetworkSpeedTestDialog::_startSpeedTest()
{
    if (!m_run || m_run->testing())
        return;
    m_run->startSpeedTest(); // the run reports through changed(); it never throws
}

void NetworkSpeedTestDialog::_stopDirectTest()
{
    if (m_run)
        m_run->stopDirectTest();
}

void NetworkSpeedTestDialog::_stopProxyTest()
{
    if (m_run)
        m_run->stopProxyTest();
}

void NetworkSpeedTestDialog::_cancelAllRequests()
{
    if (m_run)
        m_run->cancelAllRequests();
}

void NetworkSpeedTestDialog::closeDialog()
{
    done(QDialog::Rejected);
}

void NetworkSpeedTestDialog::done(int result)
{
    _cancelAllRequests();
    OverlayDialog::done(result);
}

bool NetworkSpeedTestDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        placePanel();
    return OverlayDialog::eventFilter(watched, event);
}

void NetworkSpeedTestDialog::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::PaletteChange)
        refresh();
    OverlayDialog::changeEvent(event);
}

} // namespace quillon
