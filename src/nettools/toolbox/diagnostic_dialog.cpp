#include "nettools/toolbox/diagnostic_dialog.h"
#include "widgets/kit_icons.h"

#include "core/appearance/translation_controller.h"
#include "widgets/busy_spinner.h"
#include "widgets/dialog_header.h"
#include "widgets/kit_style.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillon {

namespace {

QString diagnosticText(const char *name)
{
    return trKey(QStringLiteral("network_acceleration.diagnostic.") + QLatin1String(name));
}

const std::array<const char *, DiagnosticRun::kStepTotal> kItemKeys{
    "items.network", "items.service", "items.current_server", "items.system_permission", "items.member_system",
};

QLabel *diagnosticWrapped(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setWordWrap(true);
    return label;
}

QString tintedRgba(const QColor &colour, int alpha)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(colour.red()).arg(colour.green()).arg(colour.blue()).arg(alpha);
}

} // namespace

// One check's line: a spinner row while the check runs, else a card that opens on its details.
struct DiagnosticDialog::Item {
    QWidget *diagnosing = nullptr;
    QLabel *diagnosingLabel = nullptr;
    BusySpinner *spinner = nullptr;
    QLabel *diagnosingText = nullptr;
    QFrame *card = nullptr;
    QPushButton *header = nullptr;
    QLabel *mark = nullptr;
    QLabel *label = nullptr;
    QLabel *chevron = nullptr;
    QFrame *body = nullptr;
    QLabel *details = nullptr;
    bool expanded = false;

    Item(QWidget *parent, int step)
    {
        const QString id = QString::number(step);
        diagnosing = new QWidget(parent);
        diagnosing->setObjectName(QStringLiteral("diagnosingItem") + id);
        auto *row = new QHBoxLayout(diagnosing);
        // Lined up with the label of a result card, after the place of its mark.
        row->setContentsMargins(15, 10, 17, 10);
        auto *markPlace = new QWidget(diagnosing);
        markPlace->setFixedSize(22, 22);
        diagnosingLabel = new QLabel(diagnosing);
        spinner = new BusySpinner(16, diagnosing);
        diagnosingText = new QLabel(diagnosing);
        KitStyle::setKind(diagnosingText, "caption");
        row->addWidget(markPlace);
        row->addSpacing(4);
        row->addWidget(diagnosingLabel);
        row->addStretch(1);
        row->addWidget(spinner);
        row->addSpacing(6);
        row->addWidget(diagnosingText);

        card = new QFrame(parent);
        card->setObjectName(QStringLiteral("resultItem") + id);
        KitStyle::setKind(card, "card");
        auto *column = new QVBoxLayout(card);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        header = new QPushButton(card);
        header->setObjectName(QStringLiteral("itemHeader"));
        header->setFlat(true);
        header->setCursor(Qt::PointingHandCursor);
        header->setStyleSheet(QStringLiteral("QPushButton{background:transparent;border:none;}"));
        header->setMinimumHeight(44);
        auto *line = new QHBoxLayout(header);
        line->setContentsMargins(14, 6, 12, 6);
        mark = new QLabel(header);
        label = new QLabel(header);
        chevron = new QLabel(header);
        for (QLabel *l : {mark, label, chevron})
            l->setAttribute(Qt::WA_TransparentForMouseEvents);
        line->addWidget(mark);
        line->addSpacing(4);
        line->addWidget(label, 1);
        line->addWidget(chevron);
        column->addWidget(header);
        body = new QFrame(card);
        auto *bodyColumn = new QVBoxLayout(body);
        bodyColumn->setContentsMargins(44, 0, 16, 12);
        details = diagnosticWrapped(body);
        details->setObjectName(QStringLiteral("itemDetails"));
        // Server names and reply bodies come from outside: shown as text, never as markup.
        details->setTextFormat(Qt::PlainText);
        details->setTextInteractionFlags(Qt::TextSelectableByMouse);
        KitStyle::setKind(details, "subtitle");
        bodyColumn->addWidget(details);
        column->addWidget(body);
        body->hide();
    }

    void setExpanded(bool on)
    {
        expanded = on;
        body->setVisible(on);
    }
};

DiagnosticDialog::DiagnosticDialog(QWidget *window, bool wide, DiagnosticRun::Seams seams)
    : OverlayDialog(window)
    , m_wide(wide)
{
    setObjectName(QStringLiteral("DiagnosticDialog"));
    m_run = new DiagnosticRun(std::move(seams), this);
    buildUi();
    connect(m_run, &DiagnosticRun::changed, this, &DiagnosticDialog::refresh);
    setDismissible(m_wide);
    setBoxSize(kPanelSize.width(), kPanelSize.height());
    setPlacement(m_wide ? Placement::Box : Placement::FullPage);
    refresh();
}

DiagnosticDialog::~DiagnosticDialog()
{
    if (m_run)
        m_run->close();
}

void DiagnosticDialog::buildUi()
{
    auto *outer = new QVBoxLayout(card());
    outer->setContentsMargins(24, 18, 16, 16);
    outer->setSpacing(10);

    const DialogHeaderParts header = addEmptyDialogHeader(outer, card(), [this] { closeDialog(); });
    m_icon = header.icon;
    m_title = header.title;
    m_close = header.close;

    auto *scroll = new QScrollArea(card());
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll, 1);
    auto *page = new QWidget(scroll);
    page->setObjectName(QStringLiteral("diagnosticContent"));
    page->setAttribute(Qt::WA_TranslucentBackground);
    scroll->setWidget(page);
    auto *pageColumn = new QVBoxLayout(page);
    pageColumn->setContentsMargins(0, 4, 8, 4);

    // The confirmation.
    m_confirmation = new QWidget(page);
    m_confirmation->setObjectName(QStringLiteral("confirmation"));
    auto *confirm = new QVBoxLayout(m_confirmation);
    confirm->setContentsMargins(24, 0, 24, 0);
    confirm->setSpacing(14);
    m_confirmIcon = new QLabel(m_confirmation);
    m_confirmIcon->setAlignment(Qt::AlignCenter);
    m_confirmTitle = diagnosticWrapped(m_confirmation);
    m_confirmTitle->setAlignment(Qt::AlignCenter);
    KitStyle::setKind(m_confirmTitle, "title");
    m_confirmMessage = diagnosticWrapped(m_confirmation);
    m_confirmMessage->setAlignment(Qt::AlignCenter);
    KitStyle::setKind(m_confirmMessage, "subtitle");
    m_start = new QPushButton(m_confirmation);
    m_start->setObjectName(QStringLiteral("startButton"));
    KitStyle::setKind(m_start, "filled");
    setAcceptButton(m_start);
    m_start->setMinimumHeight(40);
    m_start->setMinimumWidth(200);
    connect(m_start, &QPushButton::clicked, this, [this] {
        if (m_run)
            m_run->start();
    });
    confirm->addStretch(1);
    confirm->addWidget(m_confirmIcon);
    confirm->addWidget(m_confirmTitle);
    confirm->addWidget(m_confirmMessage);
    confirm->addSpacing(6);
    confirm->addWidget(m_start, 0, Qt::AlignHCenter);
    confirm->addStretch(2);
    pageColumn->addWidget(m_confirmation, 1);

    // The diagnosis.
    m_content = new QWidget(page);
    m_content->setObjectName(QStringLiteral("diagnosis"));
    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    m_progressText = new QLabel(m_content);
    m_progressText->setObjectName(QStringLiteral("progressText"));
    KitStyle::setKind(m_progressText, "strong");
    m_progress = new QProgressBar(m_content);
    m_progress->setRange(0, DiagnosticRun::kStepTotal);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(8);
    m_completeText = new QLabel(m_content);
    m_completeText->setObjectName(QStringLiteral("completeText"));
    KitStyle::setKind(m_completeText, "strong");
    column->addWidget(m_progressText);
    column->addWidget(m_progress);
    column->addWidget(m_completeText);
    column->addSpacing(4);
    for (int step = 0; step < DiagnosticRun::kStepTotal; ++step) {
        m_items[step] = std::make_unique<Item>(m_content, step);
        connect(m_items[step]->header, &QPushButton::clicked, this,
                [this, step] { setItemExpanded(step, !m_items[step]->expanded); });
        column->addWidget(m_items[step]->diagnosing);
        column->addWidget(m_items[step]->card);
    }
    m_summary = new QFrame(m_content);
    m_summary->setObjectName(QStringLiteral("summary"));
    auto *summaryLine = new QHBoxLayout(m_summary);
    summaryLine->setContentsMargins(16, 12, 16, 12);
    m_summaryIcon = new QLabel(m_summary);
    m_summaryText = diagnosticWrapped(m_summary);
    m_summaryText->setObjectName(QStringLiteral("summaryText"));
    summaryLine->addWidget(m_summaryIcon, 0, Qt::AlignTop);
    summaryLine->addWidget(m_summaryText, 1);
    column->addSpacing(4);
    column->addWidget(m_summary);
    m_restart = new QPushButton(m_content);
    m_restart->setObjectName(QStringLiteral("restartButton"));
    KitStyle::setKind(m_restart, "filled");
    setAcceptButton(m_restart);
    m_restart->setMinimumHeight(40);
    m_restart->setMinimumWidth(200);
    connect(m_restart, &QPushButton::clicked, this, [this] {
        if (m_run)
            m_run->restart();
    });
    column->addWidget(m_restart, 0, Qt::AlignHCenter);
    column->addStretch(1);
    pageColumn->addWidget(m_content, 1);
}

void DiagnosticDialog::refresh()
{
    if (!m_run)
        return;
    const DiagnosticRun &run = *m_run;
    const QPalette &pal = palette();
    const QColor text = pal.color(QPalette::WindowText);
    const QColor good = KitStyle::success(pal);
    const QColor bad = KitStyle::error(pal);
    const qreal dpr = devicePixelRatioF();

    m_icon->setPixmap(KitIcons::pixmap(QStringLiteral("health_and_safety"), KitStyle::primary(pal), 26, dpr));
    m_title->setText(diagnosticText("title"));
    m_close->setIcon(KitIcons::icon(QStringLiteral("close"), text, 20));

    m_confirmation->setVisible(!run.started());
    m_confirmIcon->setPixmap(KitIcons::pixmap(QStringLiteral("info"), KitStyle::primary(pal), 56, dpr));
    m_confirmTitle->setText(diagnosticText("confirmation_title"));
    m_confirmMessage->setText(diagnosticText("confirmation_message"));
    m_start->setText(diagnosticText("start_diagnostic"));

    m_content->setVisible(run.started());
    const bool running = run.running();
    const bool complete = run.complete();
    const int shownStep = run.currentStep() + 1;
    m_progressText->setVisible(running);
    m_progress->setVisible(running);
    m_progressText->setText(diagnosticText("in_progress") + QStringLiteral(" (") + QString::number(shownStep) + QLatin1Char(' ')
                            + diagnosticText("of_total_steps") + QLatin1Char(' ') + QString::number(DiagnosticRun::kStepTotal)
                            + QLatin1Char(')'));
    m_progress->setValue(qBound(0, shownStep, DiagnosticRun::kStepTotal));
    m_completeText->setVisible(complete);
    m_completeText->setText(diagnosticText("complete"));

    for (int step = 0; step < DiagnosticRun::kStepTotal; ++step) {
        Item &item = *m_items[step];
        const bool shown = complete || (running && run.currentStep() >= step);
        const bool diagnosing = running && run.currentStep() == step && !run.passed(step);
        item.diagnosing->setVisible(shown && diagnosing);
        item.card->setVisible(shown && !diagnosing);
        const QString label = diagnosticText(kItemKeys[step]);
        item.diagnosingLabel->setText(label);
        item.diagnosingText->setText(diagnosticText("diagnosing"));
        item.spinner->setColor(KitStyle::primary(pal));
        item.label->setText(label);
        item.mark->setPixmap(KitIcons::pixmap(run.passed(step) ? QStringLiteral("check_circle")
                                                                         : QStringLiteral("error"),
                                                       run.passed(step) ? good : bad, 22, dpr));
        item.chevron->setPixmap(KitIcons::pixmap(
            item.expanded ? QStringLiteral("expand_less") : QStringLiteral("expand_more"), KitStyle::muted(pal), 20, dpr));
        item.details->setText(run.details(step).isEmpty() ? diagnosticText("no_details") : run.details(step));
    }

    m_summary->setVisible(complete);
    m_restart->setVisible(complete);
    const bool allPassed = run.allPassed();
    const QColor tone = allPassed ? good : bad;
    m_summary->setStyleSheet(QStringLiteral("QFrame#summary{background:%1;border:1px solid %2;border-radius:12px;}"
                                            "QLabel{background:transparent;color:%3;font-weight:600;}")
                                 .arg(tintedRgba(tone, 36), tintedRgba(tone, 140), tone.name()));
    m_summaryIcon->setPixmap(KitIcons::pixmap(allPassed ? QStringLiteral("check_circle") : QStringLiteral("warning"),
                                                       tone, 22, dpr));
    m_summaryText->setText(allPassed ? diagnosticText("all_tests_passed") : diagnosticText("problems_detected"));
    m_restart->setText(diagnosticText("restart_diagnostic"));
}

bool DiagnosticDialog::confirmationShown() const
{
    return !m_confirmation->isHidden();
}

bool DiagnosticDialog::itemDiagnosing(int step) const
{
    return !m_items.at(step)->diagnosing->isHidden();
}

bool DiagnosticDialog::itemCardShown(int step) const
{
    return !m_items.at(step)->card->isHidden();
}

void DiagnosticDialog::setItemExpanded(int step, bool expanded)
{
    m_items.at(step)->setExpanded(expanded);
    refresh();
}

QString DiagnosticDialog::itemDetailsText(int step) const
{
    return m_items.at(step)->details->text();
}

void DiagnosticDialog::closeDialog()
{
    done(QDialog::Rejected);
}

void DiagnosticDialog::done(int result)
{
    if (m_run)
        m_run->close();
    OverlayDialog::done(result);
}

void DiagnosticDialog::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::PaletteChange)
        refresh();
    OverlayDialog::changeEvent(event);
}

} // namespace quillon
