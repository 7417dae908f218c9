#include "nettools/toolbox/port_scanner_dialog.h"
#include "widgets/kit_icons.h"

#include "core/appearance/translation_controller.h"
#include "widgets/dialog_header.h"
#include "widgets/kit_style.h"

#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillon {

namespace {

QString scannerText(const char *name, const QVariantMap &params = {})
{
    return trKey(QStringLiteral("network_acceleration.port_scanner.") + QLatin1String(name), params);
}

QLabel *scannerWrapped(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setWordWrap(true);
    return label;
}

QWidget *column(QWidget *parent, const QString &name, QVBoxLayout **layout)
{
    auto *w = new QWidget(parent);
    w->setObjectName(name);
    auto *l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(10);
    *layout = l;
    return w;
}

} // namespace

PortScannerDialog::PortScannerDialog(QWidget *window, bool wide, PortScanRun::Seams seams)
    : OverlayDialog(window)
    , m_wide(wide)
{
    setObjectName(QStringLiteral("PortScannerDialog"));
    m_run = new PortScanRun(std::move(seams), this);
    buildUi();
    m_host->setText(m_run->hostText());
    m_startPort->setText(m_run->startPortText());
    m_endPort->setText(m_run->endPortText());
    m_range->setChecked(m_run->rangeMode());
    connect(m_host, &QLineEdit::textChanged, m_run, &PortScanRun::setHostText);
    connect(m_startPort, &QLineEdit::textChanged, m_run, &PortScanRun::setStartPortText);
    connect(m_endPort, &QLineEdit::textChanged, m_run, &PortScanRun::setEndPortText);
    connect(m_range, &QCheckBox::toggled, m_run, &PortScanRun::setRangeMode);

    m_refreshTimer.setSingleShot(true);
    m_refreshTimer.setInterval(40);
    connect(&m_refreshTimer, &QTimer::timeout, this, &PortScannerDialog::refresh);
    connect(m_run, &PortScanRun::changed, this, [this] {
        if (!m_run)
            return;
        // A change of view shows at once; progress within a scan at the next pause.
        if (formShown() == (!m_run->scanning() && !m_run->done()) && scanViewShown() == m_run->scanning()) {
            if (!m_refreshTimer.isActive())
                m_refreshTimer.start();
        } else {
            refresh();
        }
    });
    setDismissible(m_wide);
    setBoxSize(kPanelWidth);
    setPlacement(m_wide ? Placement::Box : Placement::FullPage);
    refresh();
}

PortScannerDialog::~PortScannerDialog()
{
    if (m_run)
        m_run->close();
}

void PortScannerDialog::buildUi()
{
    auto *outer = new QVBoxLayout(card());
    outer->setContentsMargins(24, 18, 16, 20);
    outer->setSpacing(10);

    const DialogHeaderParts header = addEmptyDialogHeader(outer, card(), [this] { closeDialog(); });
    m_icon = header.icon;
    m_title = header.title;
    m_close = header.close;

    auto *body = new QVBoxLayout;
    body->setContentsMargins(0, 4, 8, 0);
    body->setSpacing(12);
    outer->addLayout(body);

    // The form.
    QVBoxLayout *form = nullptr;
    m_form = column(card(), QStringLiteral("form"), &form);
    m_hostLabel = new QLabel(m_form);
    KitStyle::setKind(m_hostLabel, "strong");
    m_host = new QLineEdit(m_form);
    m_host->setObjectName(QStringLiteral("hostField"));
    m_host->setMinimumHeight(36);
    m_hostLabel->setBuddy(m_host);
    form->addWidget(m_hostLabel);
    form->addWidget(m_host);
    auto *modeLine = new QHBoxLayout;
    m_range = new QCheckBox(m_form);
    m_range->setObjectName(QStringLiteral("rangeBox"));
    m_info = new QLabel(m_form);
    m_info->setObjectName(QStringLiteral("modeInfo"));
    modeLine->addWidget(m_range);
    modeLine->addWidget(m_info);
    modeLine->addStretch(1);
    form->addLayout(modeLine);
    auto *ports = new QGridLayout;
    ports->setHorizontalSpacing(16);
    ports->setVerticalSpacing(6);
    m_startLabel = new QLabel(m_form);
    KitStyle::setKind(m_startLabel, "strong");
    m_startPort = new QLineEdit(m_form);
    m_startPort->setObjectName(QStringLiteral("startPortField"));
    m_startPort->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    m_startPort->setMinimumHeight(36);
    m_endLabel = new QLabel(m_form);
    KitStyle::setKind(m_endLabel, "strong");
    m_endPort = new QLineEdit(m_form);
    m_endPort->setObjectName(QStringLiteral("endPortField"));
    m_endPort->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    m_endPort->setMinimumHeight(36);
    m_startLabel->setBuddy(m_startPort);
    m_endLabel->setBuddy(m_endPort);
    ports->addWidget(m_startLabel, 0, 0);
    ports->addWidget(m_endLabel, 0, 1);
    ports->addWidget(m_startPort, 1, 0);
    ports->addWidget(m_endPort, 1, 1);
    ports->setColumnStretch(0, 1);
    ports->setColumnStretch(1, 1);
    form->addLayout(ports);
    m_error = scannerWrapped(m_form);
    m_error->setObjectName(QStringLiteral("errorText"));
    KitStyle::setKind(m_error, "error");
    form->addWidget(m_error);
    m_start = new QPushButton(m_form);
    m_start->setObjectName(QStringLiteral("startButton"));
    KitStyle::setKind(m_start, "filled");
    setAcceptButton(m_start);
    m_start->setMinimumHeight(40);
    m_start->setIconSize(QSize(18, 18));
    connect(m_start, &QPushButton::clicked, this, [this] {
        if (m_run)
            m_run->_startPortScan(); // reports through changed(); never throws
    });
    form->addSpacing(4);
    form->addWidget(m_start);
    body->addWidget(m_form);

    // The scan under way.
    QVBoxLayout *scan = nullptr;
    m_scanTop = column(card(), QStringLiteral("scanView"), &scan);
    m_scanHeading = scannerWrapped(m_scanTop);
    m_scanHeading->setObjectName(QStringLiteral("scanHeading"));
    KitStyle::setKind(m_scanHeading, "strong");
    m_progress = new QProgressBar(m_scanTop);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(8);
    m_scanStatus = scannerWrapped(m_scanTop);
    m_scanStatus->setObjectName(QStringLiteral("scanStatus"));
    m_stop = new QPushButton(m_scanTop);
    m_stop->setObjectName(QStringLiteral("stopButton"));
    KitStyle::setKind(m_stop, "danger");
    setAcceptButton(m_stop);
    m_stop->setMinimumHeight(36);
    m_stop->setIconSize(QSize(18, 18));
    connect(m_stop, &QPushButton::clicked, this, [this] {
        if (m_run)
            m_run->_stopScan();
    });
    m_foundHeading = new QLabel(m_scanTop);
    m_foundHeading->setObjectName(QStringLiteral("foundHeading"));
    KitStyle::setKind(m_foundHeading, "strong");
    scan->addWidget(m_scanHeading);
    scan->addWidget(m_progress);
    scan->addWidget(m_scanStatus);
    scan->addWidget(m_stop, 0, Qt::AlignLeft);
    scan->addSpacing(4);
    scan->addWidget(m_foundHeading);
    body->addWidget(m_scanTop);

    // The result.
    QVBoxLayout *result = nullptr;
    m_resultTop = column(card(), QStringLiteral("resultView"), &result);
    m_resultHeading = scannerWrapped(m_resultTop);
    m_resultHeading->setObjectName(QStringLiteral("resultHeading"));
    KitStyle::setKind(m_resultHeading, "strong");
    m_resultStatus = scannerWrapped(m_resultTop);
    m_resultStatus->setObjectName(QStringLiteral("resultStatus"));
    KitStyle::setKind(m_resultStatus, "subtitle");
    result->addWidget(m_resultHeading);
    result->addWidget(m_resultStatus);
    body->addWidget(m_resultTop);

    // The open ports, in the scan and in the result.
    m_emptyLine = scannerWrapped(card());
    m_emptyLine->setObjectName(QStringLiteral("emptyList"));
    QFont italic = m_emptyLine->font();
    italic.setItalic(true);
    m_emptyLine->setFont(italic);
    KitStyle::setKind(m_emptyLine, "subtitle");
    body->addWidget(m_emptyLine);
    m_listBox = new QFrame(card());
    m_listBox->setObjectName(QStringLiteral("openPortsList"));
    KitStyle::setKind(m_listBox, "card");
    m_listBox->setFixedHeight(kListHeight);
    auto *boxLayout = new QVBoxLayout(m_listBox);
    boxLayout->setContentsMargins(1, 1, 1, 1);
    auto *scroll = new QScrollArea(m_listBox);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    m_rows = new QWidget(scroll);
    m_rows->setAttribute(Qt::WA_TranslucentBackground);
    m_rowsLayout = new QVBoxLayout(m_rows);
    m_rowsLayout->setContentsMargins(0, 4, 0, 4);
    m_rowsLayout->setSpacing(0);
    m_rowsLayout->addStretch(1);
    scroll->setWidget(m_rows);
    boxLayout->addWidget(scroll);
    body->addWidget(m_listBox);

    m_resultButtons = new QWidget(card());
    auto *buttons = new QHBoxLayout(m_resultButtons);
    buttons->setContentsMargins(0, 4, 0, 0);
    buttons->setSpacing(12);
    m_again = new QPushButton(m_resultButtons);
    m_again->setObjectName(QStringLiteral("scanAgainButton"));
    KitStyle::setKind(m_again, "outlined");
    m_again->setMinimumHeight(40);
    m_again->setIconSize(QSize(18, 18));
    connect(m_again, &QPushButton::clicked, this, [this] {
        if (m_run)
            m_run->scanAgain();
    });
    m_finish = new QPushButton(m_resultButtons);
    m_finish->setObjectName(QStringLiteral("finishButton"));
    KitStyle::setKind(m_finish, "filled");
    setAcceptButton(m_finish);
    m_finish->setMinimumHeight(40);
    m_finish->setIconSize(QSize(18, 18));
    connect(m_finish, &QPushButton::clicked, this, &PortScannerDialog::closeDialog);
    buttons->addWidget(m_again, 1);
    buttons->addWidget(m_finish, 1);
    body->addWidget(m_resultButtons);
    if (!m_wide)
        outer->addStretch(1);
}

void PortScannerDialog::refresh()
{
    m_refreshTimer.stop();
    if (!m_run)
        return;
    const PortScanRun &run = *m_run;
    const QPalette &pal = palette();
    const QColor text = pal.color(QPalette::WindowText);
    const qreal dpr = devicePixelRatioF();

    m_icon->setPixmap(KitIcons::pixmap(QStringLiteral("radar"), KitStyle::primary(pal), 26, dpr));
    m_title->setText(scannerText("title"));
    m_close->setIcon(KitIcons::icon(QStringLiteral("close"), text, 20));

    const bool scanning = run.scanning();
    const bool done = !scanning && run.done();
    const bool form = !scanning && !done;
    m_form->setVisible(form);
    m_scanTop->setVisible(scanning);
    m_resultTop->setVisible(done);

    // The form.
    m_hostLabel->setText(scannerText("host"));
    m_host->setPlaceholderText(scannerText("host_placeholder"));
    const bool range = run.rangeMode();
    m_range->setText(scannerText("range_mode"));
    m_info->setPixmap(KitIcons::pixmap(QStringLiteral("info"), KitStyle::muted(pal), 18, dpr));
    m_info->setToolTip(range ? scannerText("range_port_desc") : scannerText("single_port_desc"));
    m_startLabel->setText(range ? scannerText("start_port") : scannerText("port"));
    m_endLabel->setText(scannerText("end_port"));
    m_endLabel->setVisible(range);
    m_endPort->setVisible(range);
    m_error->setVisible(!run.errorText().isEmpty());
    m_error->setText(run.errorText());
    m_start->setText(scannerText("start_scan"));
    m_start->setIcon(KitIcons::icon(QStringLiteral("search"), pal.color(QPalette::HighlightedText), 18));

    // The scan.
    m_scanHeading->setText(scannerText("scanning") + QStringLiteral(": ") + m_host->text());
    if (run.progress() <= 0) {
        m_progress->setRange(0, 0);
    } else {
        m_progress->setRange(0, 1000);
        m_progress->setValue(int(qBound(0.0, run.progress(), 1.0) * 1000));
    }
    m_scanStatus->setText(run.statusText());
    m_stop->setText(scannerText("stop_scan"));
    m_stop->setIcon(KitIcons::icon(QStringLiteral("stop"), KitStyle::error(pal), 18));
    m_foundHeading->setText(scannerText("open_ports_found", {{QStringLiteral("count"), QString::number(run.openPorts().size())}}));

    // The result.
    m_resultHeading->setText(scannerText("scan_complete", {{QStringLiteral("host"), m_host->text()}}));
    m_resultStatus->setText(run.statusText());
    m_again->setText(scannerText("scan_again"));
    m_again->setIcon(KitIcons::icon(QStringLiteral("refresh"), KitStyle::primary(pal), 18));
    m_finish->setText(scannerText("finish"));
    m_finish->setIcon(KitIcons::icon(QStringLiteral("check"), pal.color(QPalette::HighlightedText), 18));
    m_resultButtons->setVisible(done);

    // The list.
    const bool listed = !form && !run.openPorts().isEmpty();
    m_emptyLine->setVisible(!form && run.openPorts().isEmpty());
    m_emptyLine->setText(scanning ? scannerText("still_searching") : scannerText("no_open_ports"));
    m_listBox->setVisible(listed);
    rebuildRows();
    relayout();
}

void PortScannerDialog::rebuildRows()
{
    const QList<int> ports = m_run ? m_run->openPorts() : QList<int>();
    if (m_rowsBuilt && ports == m_rowsShown)
        return;
    m_rowsBuilt = true;
    m_rowsShown = ports;
    while (m_rowsLayout->count() > 1) {
        QLayoutItem *item = m_rowsLayout->takeAt(0);
        delete item->widget();
        delete item;
    }
    const QPalette &pal = palette();
    const qreal dpr = devicePixelRatioF();
    int at = 0;
    for (const int port : ports) {
        auto *row = new QWidget(m_rows);
        row->setObjectName(QStringLiteral("portRow"));
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(14, 8, 14, 8);
        line->setSpacing(12);
        auto *check = new QLabel(row);
        check->setPixmap(KitIcons::pixmap(QStringLiteral("check_circle"), KitStyle::success(pal), 22, dpr));
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto *title = new QLabel(scannerText("port") + QLatin1Char(' ') + QString::number(port), row);
        title->setObjectName(QStringLiteral("portTitle"));
        KitStyle::setKind(title, "strong");
        const QString service = PortScanRun::knownService(port);
        auto *subtitle = new QLabel(scannerText("possible_service") + QStringLiteral(": ")
                                        + (service.isEmpty() ? scannerText("unknown_service") : service),
                                    row);
        subtitle->setObjectName(QStringLiteral("portService"));
        KitStyle::setKind(subtitle, "caption");
        texts->addWidget(title);
        texts->addWidget(subtitle);
        auto *arrow = new QLabel(row);
        arrow->setPixmap(KitIcons::pixmap(QStringLiteral("chevron_right"), KitStyle::muted(pal), 18, dpr));
        line->addWidget(check);
        line->addLayout(texts, 1);
        line->addWidget(arrow);
        m_rowsLayout->insertWidget(at++, row);
    }
}

bool PortScannerDialog::formShown() const
{
    return !m_form->isHidden();
}

bool PortScannerDialog::scanViewShown() const
{
    return !m_scanTop->isHidden();
}

bool PortScannerDialog::resultShown() const
{
    return !m_resultTop->isHidden();
}

QStringList PortScannerDialog::portRows() const
{
    QStringList rows;
    if (m_listBox->isHidden())
        return rows;
    for (int i = 0; i < m_rowsLayout->count(); ++i) {
        QWidget *row = m_rowsLayout->itemAt(i)->widget();
        if (!row)
            continue;
        const auto *title = row->findChild<QLabel *>(QStringLiteral("portTitle"));
        const auto *service = row->findChild<QLabel *>(QStringLiteral("portService"));
        rows << title->text() + QStringLiteral(" · ") + service->text();
    }
    return rows;
}

QString PortScannerDialog::emptyListText() const
{
    return m_emptyLine->isHidden() ? QString() : m_emptyLine->text();
}

void PortScannerDialog::closeDialog()
{
    done(QDialog::Rejected);
}

void PortScannerDialog::done(int result)
{
    if (m_run)
        m_run->close();
    OverlayDialog::done(result);
}

void PortScannerDialog::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::PaletteChange) {
        m_rowsBuilt = false;
        refresh();
    }
    OverlayDialog::changeEvent(event);
}

} // namespace quillon
