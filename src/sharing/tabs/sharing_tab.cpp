#include "sharing/tabs/sharing_tab.h"

#include "core/appearance/translation_controller.h"
#include "sharing/tabs/shared_folders_card.h"
#include "widgets/kit_icons.h"
#include "widgets/kit_style.h"
#include "widgets/translated_text.h"

#include <QBoxLayout>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStyle>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <tuple>
#include <utility>

namespace quillon {

namespace {

// Below this width the status card stacks the guide under the server.
constexpr int kTwoColumnWidth = 780;

} // namespace

QLabel *_sharingLabel(QWidget *parent, const char *kind, const char *name, bool wrap)
{
    auto *l = new QLabel(parent);
    if (name)
        l->setObjectName(QString::fromLatin1(name));
    l->setWordWrap(wrap);
    KitStyle::setKind(l, kind);
    return l;
}

QString twoLineText(const QString &text, const QFont &font, int width)
{
    if (width <= 0)
        return text;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine first = layout.createLine();
    first.setLineWidth(width);
    QTextLine second = layout.createLine();
    if (second.isValid())
        second.setLineWidth(width);
    const bool more = second.isValid() && layout.createLine().isValid();
    layout.endLayout();
    if (!more)
        return text;
    const QString head = text.left(first.textLength());
    const QString rest = text.mid(first.textLength());
    return head + QChar(QChar::LineSeparator) + QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
}

SharingTab::SharingTab(Texts texts, QWidget *parent)
    : QWidget(parent)
    , m_texts(std::move(texts))
{
}

void SharingTab::build()
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto *content = new QWidget(scroll);
    if (!m_texts.contentName.isEmpty())
        content->setObjectName(m_texts.contentName);
    scroll->setWidget(content);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 20, 24, 24);
    column->setSpacing(16);
    column->addWidget(_buildHeader(m_texts.keyPrefix + QStringLiteral(".header"),
                                   m_texts.keyPrefix + QStringLiteral(".description"), content));

    // The status card: the server on the left, the guide on the right.
    auto *card = new QFrame(content);
    card->setObjectName(QStringLiteral("statusCard"));
    KitStyle::setKind(card, "card");
    m_columns = new QBoxLayout(QBoxLayout::LeftToRight, card);
    m_columns->setContentsMargins(20, 18, 20, 20);
    m_columns->setSpacing(24);
    auto *left = new QVBoxLayout;
    left->setSpacing(12);
    auto *statusRow = new QHBoxLayout;
    statusRow->setSpacing(10);
    m_statusLabel = _sharingLabel(card, "strong", nullptr, false);
    m_badge = _sharingLabel(card, "caption", "statusBadge", false);
    m_badge->setAlignment(Qt::AlignCenter);
    addStatusIcon(statusRow, card);
    statusRow->addWidget(m_statusLabel);
    statusRow->addWidget(m_badge);
    statusRow->addStretch(1);
    left->addLayout(statusRow);

    // The parts of the left column shown in one state of the server only.
    const auto stateBox = [card](const char *name, int spacing) {
        auto *box = new QWidget(card);
        box->setObjectName(QString::fromLatin1(name));
        auto *layout = new QVBoxLayout(box);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(spacing);
        return std::pair{box, layout};
    };

    // While running: the address and the folder served.
    QVBoxLayout *running = nullptr;
    std::tie(m_runningBox, running) = stateBox("runningBox", 6);
    m_addressLabel = _sharingLabel(m_runningBox, "caption");
    running->addWidget(m_addressLabel);
    m_addressText = _sharingLabel(m_runningBox, "strong", "addressText");
    m_addressText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    placeAddress(running, m_addressText, m_runningBox);
    running->addSpacing(4);
    m_folderTitle = _sharingLabel(m_runningBox, "caption");
    running->addWidget(m_folderTitle);
    m_folderText = _sharingLabel(m_runningBox, "strong", "sharedFolderText");
    running->addWidget(m_folderText);
    left->addWidget(m_runningBox);

    // While stopped: the start hint above a warning box.
    QVBoxLayout *stopped = nullptr;
    std::tie(m_stoppedBox, stopped) = stateBox("stoppedBox", 10);
    m_hint = _sharingLabel(m_stoppedBox, "subtitle", "startHint");
    stopped->addWidget(m_hint);
    m_warningBox = new QFrame(m_stoppedBox);
    m_warningBox->setObjectName(QStringLiteral("warningBox"));
    auto *warningRow = new QHBoxLayout(m_warningBox);
    warningRow->setContentsMargins(12, 10, 12, 10);
    warningRow->setSpacing(10);
    m_warningIcon = new QLabel(m_warningBox);
    m_warningIcon->setFixedSize(20, 20);
    warningRow->addWidget(m_warningIcon, 0, Qt::AlignTop);
    m_warning = _sharingLabel(m_warningBox, "caption", "warningText");
    warningRow->addWidget(m_warning, 1);
    stopped->addWidget(m_warningBox);
    addToStoppedBox(stopped, m_stoppedBox);
    left->addWidget(m_stoppedBox);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    m_startStop = new QPushButton(card);
    m_startStop->setObjectName(QStringLiteral("startStopServer"));
    m_startStop->setMinimumHeight(36);
    m_settings = new QPushButton(card);
    m_settings->setObjectName(QStringLiteral("advancedSettings"));
    KitStyle::setKind(m_settings, "outlined");
    m_settings->setMinimumHeight(36);
    buttons->addWidget(m_startStop);
    buttons->addWidget(m_settings);
    buttons->addStretch(1);
    left->addLayout(buttons);
    left->addStretch(1);
    m_columns->addLayout(left, 3);

    auto *right = new QVBoxLayout;
    right->setSpacing(10);
    addBeforeGuide(right, card);
    m_guideTitle = _sharingLabel(card, "strong", "guideTitle");
    right->addWidget(m_guideTitle);
    for (int i = 0; i < 3; ++i) {
        QLabel *line = _sharingLabel(card, "caption");
        line->setObjectName(QStringLiteral("guideLine%1").arg(i + 1));
        m_guide.append(line);
        right->addWidget(line);
    }
    right->addStretch(1);
    m_columns->addLayout(right, 2);
    column->addWidget(card);

    m_foldersCard = new SharedFoldersCard(&m_folders, content);
    m_foldersCard->setMinimumHeight(160);
    column->addWidget(m_foldersCard, 1);

    connect(m_startStop, &QPushButton::clicked, this, [this] { toggleServer(); });
    connect(m_settings, &QPushButton::clicked, this, [this] { _showAdvancedSettings(); });
    connect(m_foldersCard, &SharedFoldersCard::foldersChanged, this, &SharingTab::refresh);
    retranslate();
    restyle();
}

QWidget *SharingTab::_buildHeader(const QString &titleKey, const QString &descriptionKey, QWidget *parent)
{
    auto *header = new QWidget(parent);
    header->setObjectName(QStringLiteral("tabHeader"));
    auto *column = new QVBoxLayout(header);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto *title = new QLabel(header);
    TranslatedText::setText(title, titleKey);
    title->setObjectName(QStringLiteral("tabTitle"));
    title->setWordWrap(true);
    KitStyle::setKind(title, "title");
    auto *description = new QLabel(header);
    TranslatedText::setText(description, descriptionKey);
    description->setObjectName(QStringLiteral("tabDescription"));
    description->setWordWrap(true);
    KitStyle::setKind(description, "subtitle");
    column->addWidget(title);
    column->addWidget(description);
    return header;
}

void SharingTab::loadFolders()
{
    m_folders._initFolders();
    m_foldersCard->refresh();
}

void SharingTab::refresh()
{
    const bool running = isRunning();
    m_badge->setText(trKey(running ? QStringLiteral("riroda_server.common.running") : QStringLiteral("riroda_server.common.stopped")));
    m_badge->setProperty("running", running);
    m_runningBox->setVisible(running);
    m_stoppedBox->setVisible(!running);
    showDetails();
    showFolderText();
    m_startStop->setText(trKey(running ? QStringLiteral("riroda_server.common.stop_server")
                                       : QStringLiteral("riroda_server.common.start_server")));
    KitStyle::setKind(m_startStop, running ? "danger" : "filled");
    m_startStop->style()->unpolish(m_startStop);
    m_startStop->style()->polish(m_startStop);
    m_startStop->setEnabled(m_folders.hasSelection() && !isBusy());
    restyle();
}

void SharingTab::showFolderText()
{
    const QString path = sharedPathShown();
    m_folderText->setToolTip(path);
    m_folderText->setText(twoLineText(path, m_folderText->font(), m_folderText->contentsRect().width()));
}

void SharingTab::retranslate()
{
    m_statusLabel->setText(trKey(QStringLiteral("riroda_server.common.server_status")));
    m_addressLabel->setText(trKey(QStringLiteral("riroda_server.common.server_address")));
    m_folderTitle->setText(trKey(QStringLiteral("riroda_server.common.shared_folders")));
    m_hint->setText(trKey(QStringLiteral("riroda_server.common.tap_start_button_to_start_server")));
    m_warning->setText(trKey(m_texts.warningKey));
    m_settings->setText(trKey(QStringLiteral("riroda_server.common.advanced_settings")));
    m_guideTitle->setText(trKey(m_texts.keyPrefix + QStringLiteral(".usage_guide_title")));
    for (int i = 0; i < m_guide.size(); ++i)
        m_guide[i]->setText(trKey(m_texts.keyPrefix + QStringLiteral(".usage_guide_%1").arg(i + 1)));
    retranslateDetails();
}

void SharingTab::restyle()
{
    if (!m_foldersCard)
        return; // a palette change while the tab is being built
    const QPalette p = palette();
    const auto rgba = [](const QColor &c) {
        return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF(), 0, 'f', 2);
    };
    const QColor state = isRunning() ? KitStyle::success(p) : KitStyle::muted(p);
    QColor fill = state;
    fill.setAlphaF(0.16);
    m_badge->setStyleSheet(QStringLiteral("QLabel{color:%1;background:%2;border-radius:10px;padding:2px 10px;font-weight:600;}")
                                   .arg(state.name(), rgba(fill)));
    QColor warnFill = KitStyle::warning(p);
    warnFill.setAlphaF(0.12);
    m_warningBox->setStyleSheet(QStringLiteral("QFrame#warningBox{background:%1;border:1px solid %2;border-radius:8px;}")
                                        .arg(rgba(warnFill), KitStyle::warning(p).name()));
    m_warningIcon->setPixmap(KitIcons::pixmap(QStringLiteral("warning"), KitStyle::warning(p), 20, devicePixelRatioF()));
    restyleDetails();
}

void SharingTab::addStatusIcon(QHBoxLayout *, QWidget *) {}

void SharingTab::placeAddress(QVBoxLayout *running, QLabel *addressText, QWidget *)
{
    running->addWidget(addressText);
}

void SharingTab::addToStoppedBox(QVBoxLayout *, QWidget *) {}

void SharingTab::addBeforeGuide(QVBoxLayout *, QWidget *) {}

void SharingTab::showDetails() {}

void SharingTab::retranslateDetails() {}

void SharingTab::restyleDetails() {}

void SharingTab::changeEvent(QEvent *event)
{
    if (!m_foldersCard) {
        // still being built
    } else if (event->type() == QEvent::LanguageChange) {
        retranslate();
        refresh();
    } else if (event->type() == QEvent::PaletteChange) {
        restyle();
    }
    QWidget::changeEvent(event);
}

void SharingTab::resizeEvent(QResizeEvent *event)
{
    m_columns->setDirection(event->size().width() >= kTwoColumnWidth ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    QWidget::resizeEvent(event);
    // The folder line is cut to the width the layout gives it.
    QTimer::singleShot(0, this, &SharingTab::showFolderText);
}

} // namespace quillon
