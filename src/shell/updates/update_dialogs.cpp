#include "shell/updates/update_dialogs.h"

#include "core/appearance/theme_controller.h"
#include "core/appearance/translation_controller.h"
#include "core/platform/service_locator.h"
#include "shell/tray/notification_service.h"
#include "widgets/busy_spinner.h"
#include "widgets/confirm_dialog.h"
#include "widgets/kit_icons.h"
#include "widgets/kit_style.h"
#include "widgets/markdown/markdown_content_widget.h"
#include "widgets/markdown/markdown_view.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace quillon {

namespace {

constexpr int kToolDialogWidth = 500;
constexpr int kBoxMargin = 24;

// An update to fetch.
QPixmap updateIcon(const QColor &color, qreal dpr)
{
    return KitIcons::pixmap(QStringLiteral("system_update"), color, 24, dpr);
}

// A scrollable box as tall as its text, within [minimum, maximum] pixels.
class TextBox : public QScrollArea {
public:
    TextBox(QLabel *label, int minimum, int maximum, QWidget *parent)
        : QScrollArea(parent)
        , m_label(label)
        , m_minimum(minimum)
        , m_maximum(maximum)
    {
        setWidget(label);
        setWidgetResizable(true);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        viewport()->setAutoFillBackground(false);
        label->setAutoFillBackground(false);
    }

    void setMaximum(int maximum)
    {
        m_maximum = std::max(m_minimum, maximum);
        updateGeometry();
    }

    QSize sizeHint() const override
    {
        const int width = viewport()->width() > 50 ? viewport()->width() - verticalScrollBar()->sizeHint().width()
                                                   : kToolDialogWidth - 2 * kBoxMargin - 16;
        const int wanted = m_label->heightForWidth(width) + 4;
        return {QScrollArea::sizeHint().width(), std::clamp(wanted, m_minimum, m_maximum)};
    }
    QSize minimumSizeHint() const override { return {0, m_minimum}; }

private:
    QLabel *m_label;
    int m_minimum;
    int m_maximum;
};

} // namespace

ToolDialog::ToolDialog(QWidget *anyWidgetOfWindow, const QPixmap &icon, const QString &title)
    : OverlayDialog(anyWidgetOfWindow)
{
    setObjectName(QStringLiteral("toolDialog"));
    setDismissible(false);
    setBoxSize(kToolDialogWidth);
    auto *column = new QVBoxLayout(card());
    column->setContentsMargins(kBoxMargin, 18, kBoxMargin, 20);
    column->setSpacing(12);

    auto *header = new QHBoxLayout;
    header->setSpacing(10);
    auto *iconLabel = new QLabel(card());
    iconLabel->setFixedSize(24, 24);
    iconLabel->setPixmap(icon);
    header->addWidget(iconLabel);
    m_title = new QLabel(title, card());
    m_title->setObjectName(QStringLiteral("dialogTitle"));
    m_title->setWordWrap(true);
    KitStyle::setKind(m_title, "title");
    header->addWidget(m_title, 1);
    m_close = new QPushButton(card());
    m_close->setObjectName(QStringLiteral("closeButton"));
    m_close->setIcon(KitIcons::icon(QStringLiteral("close"), KitStyle::muted(palette())));
    m_close->setToolTip(trKey(QStringLiteral("common.actions.close")));
    m_close->setFlat(true);
    m_close->setCursor(Qt::PointingHandCursor);
    m_close->setFixedSize(32, 32);
    KitStyle::setKind(m_close, "text");
    connect(m_close, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
    header->addWidget(m_close);
    column->addLayout(header);

    auto *divider = new QFrame(card());
    divider->setObjectName(QStringLiteral("divider"));
    divider->setFrameShape(QFrame::NoFrame);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("QFrame#divider { background-color: palette(mid); }"));
    column->addWidget(divider);

    m_body = new QVBoxLayout;
    m_body->setSpacing(12);
    column->addLayout(m_body);
}

int ToolDialog::windowHeight() const
{
    return parentWidget() ? parentWidget()->height() : 800;
}

int ToolDialog::preferredBoxHeight(int width) const
{
    return std::min(OverlayDialog::preferredBoxHeight(width), windowHeight() * 8 / 10);
}

UpdateDialog::UpdateDialog(QWidget *anyWidgetOfWindow, const QString &title, const QString &version,
                           const QString &description, bool forced, UpdateUi::Offer offer)
    : ToolDialog(anyWidgetOfWindow, updateIcon(KitStyle::primary(anyWidgetOfWindow->palette()),
                                               anyWidgetOfWindow->devicePixelRatioF()),
                 title)
{
    setObjectName(forced ? QStringLiteral("forcedUpdateDialog") : QStringLiteral("updateDialog"));
    m_version = new QLabel(trKey(QStringLiteral("update_service.new_version")) + QStringLiteral(": ") + version, card());
    m_version->setObjectName(QStringLiteral("versionLabel"));
    m_version->setWordWrap(true);
    KitStyle::setKind(m_version, "subtitle");
    body()->addWidget(m_version);

    m_description = new QLabel(description);
    m_description->setObjectName(QStringLiteral("descriptionLabel"));
    m_description->setWordWrap(true);
    m_description->setTextFormat(Qt::PlainText);
    m_description->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_description->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The body stays within 60% of the window; the version line and the buttons take the rest.
    auto *box = new TextBox(m_description, 60, std::min(500, windowHeight() * 6 / 10 - 100), card());
    body()->addWidget(box);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    m_later = new QPushButton(trKey(QStringLiteral("update_service.later")), card());
    m_later->setObjectName(QStringLiteral("laterButton"));
    m_later->setCursor(Qt::PointingHandCursor);
    KitStyle::setKind(m_later, "text");
    connect(m_later, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
    buttons->addWidget(m_later);
    m_updateNow = new QPushButton(trKey(offer == UpdateUi::Offer::DownloadPage
                                            ? QStringLiteral("update_service.open_download_page")
                                            : QStringLiteral("update_service.update_now")),
                                  card());
    m_updateNow->setObjectName(QStringLiteral("updateNowButton"));
    m_updateNow->setCursor(Qt::PointingHandCursor);
    m_updateNow->setDefault(true);
    KitStyle::setKind(m_updateNow, "filled");
    connect(m_updateNow, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });
    buttons->addWidget(m_updateNow);
    body()->addSpacing(4);
    body()->addLayout(buttons);
}

AlertMessageDialog::AlertMessageDialog(QWidget *anyWidgetOfWindow, int alertId, const QString &url)
    : ToolDialog(anyWidgetOfWindow,
                 KitIcons::pixmap(QStringLiteral("warning"), KitStyle::warning(anyWidgetOfWindow->palette()), 24,
                                  anyWidgetOfWindow->devicePixelRatioF()),
                 trKey(QStringLiteral("import_message")))
{
    setObjectName(QStringLiteral("alertMessageDialog"));
    MarkdownContentConfig config;
    config.url = url;
    config.errorText = QStringLiteral("Load failed");
    config.padding = QMargins(0, 16, 0, 16);
    config.version = alertId;
    m_content = new MarkdownContentWidget(config, card());
    m_content->setObjectName(QStringLiteral("alertContent"));
    m_content->setMinimumHeight(100);
    m_content->setMaximumHeight(std::max(100, windowHeight() * 6 / 10));
    body()->addWidget(m_content);
    QObject::connect(m_content, &MarkdownContentWidget::loaded, this, [this] {
        fitToPage();
        relayout();
    });
}

void AlertMessageDialog::fitToPage()
{
    MarkdownView *view = m_content->view();
    if (!view || m_viewFitted)
        return;
    m_viewFitted = true;
    // The page on the card's colour, so the text does not sit in a box of another shade.
    ThemeData theme;
    if (auto *themes = ServiceLocator::find<ThemeController>())
        theme = themes->currentTheme();
    else
        theme = KitStyle::isDark(palette()) ? ThemeGenerator::dark(ThemeGenerator::scheme(ThemeGenerator::kDefaultScheme))
                                            : ThemeGenerator::light(ThemeGenerator::scheme(ThemeGenerator::kDefaultScheme));
    // The card is drawn in the kit colour of the window palette (its own palette already holds
    // that colour once the style sheet is applied).
    theme.surface = KitStyle::card(palette());
    view->setTheme(theme);
    // The dialog is laid out before the page knows its height: it follows the height once known.
    const int most = std::max(100, windowHeight() * 6 / 10);
    auto fit = [this, most](int height) {
        const QMargins padding = m_content->configuration().padding.value_or(QMargins());
        const int wanted = std::clamp(height + padding.top() + padding.bottom(), 100, most);
        if (m_content->minimumHeight() == wanted)
            return;
        m_content->setMinimumHeight(wanted);
        relayout();
    };
    QObject::connect(view, &MarkdownView::contentHeightChanged, this, fit);
    if (view->contentHeight() > 0)
        fit(view->contentHeight());
}

UpdateProgressDialog::UpdateProgressDialog(QWidget *anyWidgetOfWindow, UpdateService *service)
    : OverlayDialog(anyWidgetOfWindow)
{
    setObjectName(QStringLiteral("updateProgressDialog"));
    setDismissible(false);
    setBoxSize(360);
    auto *column = new QVBoxLayout(card());
    column->setContentsMargins(kBoxMargin, 22, kBoxMargin, 16);
    column->setSpacing(12);
    auto *row = new QHBoxLayout;
    row->setSpacing(16);
    row->addWidget(new BusySpinner(26, card()));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto *message = new QLabel(trKey(QStringLiteral("update_service.downloading")), card());
    message->setWordWrap(true);
    texts->addWidget(message);
    m_percent = new QLabel(percentText(service ? service->progress() : 0.0), card());
    m_percent->setObjectName(QStringLiteral("percentLabel"));
    KitStyle::setKind(m_percent, "caption");
    KitStyle::reserveFigureWidth(m_percent, {percentText(1.0)});
    texts->addWidget(m_percent);
    row->addLayout(texts, 1);
    column->addLayout(row);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new QPushButton(trKey(QStringLiteral("common.actions.cancel")), card());
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_cancel->setCursor(Qt::PointingHandCursor);
    KitStyle::setKind(m_cancel, "text");
    buttons->addWidget(m_cancel);
    column->addLayout(buttons);

    if (service) {
        connect(service, &UpdateService::progressChanged, m_percent,
                [label = m_percent](double progress) { label->setText(percentText(progress)); });
        connect(m_cancel, &QPushButton::clicked, service, [service, button = m_cancel] {
            button->setEnabled(false);
            service->cancelDownload();
        });
    }
}

QString UpdateProgressDialog::percentText(double progress)
{
    return QString::number(progress * 100.0, 'f', 1) + QLatin1Char('%');
}

OverlayDialog *makeInstallReadyDialog(QWidget *anyWidgetOfWindow, bool forced)
{
    auto *dialog = new ConfirmDialog(anyWidgetOfWindow, trKey(QStringLiteral("update_service.install_ready")),
                                     trKey(QStringLiteral("update_service.install_instruction")));
    dialog->setObjectName(QStringLiteral("installReadyDialog"));
    dialog->setTone(ConfirmDialog::Tone::Success);
    dialog->setDismissible(false);
    if (forced) {
        auto *closing = new QLabel(trKey(QStringLiteral("update_service.app_closing")));
        closing->setObjectName(QStringLiteral("appClosingLabel"));
        closing->setWordWrap(true);
        KitStyle::setKind(closing, "error");
        dialog->addContent(closing);
    }
    dialog->addButton(trKey(QStringLiteral("common.actions.ok")), QDialog::Accepted, ConfirmDialog::ButtonKind::Filled);
    return dialog;
}

ShellUpdateUi::ShellUpdateUi(UpdateService *service, std::function<QWidget *()> window)
    : QObject(service)
    , m_service(service)
    , m_window(std::move(window))
{
}

QCoro::Task<UpdateUi::Choice> ShellUpdateUi::showUpdateDialog(QString title, QString version, QString description,
                                                              bool forced, Offer offer)
{
    QWidget *window = m_window ? m_window() : nullptr;
    if (!window) {
        co_return Choice::Later;
    }
    auto *dialog = new UpdateDialog(window, title, version, description, forced, offer);
    if (forced)
        Q_EMIT forcedUpdateShown();
    const int result = co_await OverlayDialog::run(dialog);
    co_return result == QDialog::Accepted ? Choice::UpdateNow : Choice::Later;
}

void ShellUpdateUi::openProgressDialog()
{
    QWidget *window = m_window ? m_window() : nullptr;
    if (!window || m_progress) {
        return;
    }
    m_progress = new UpdateProgressDialog(window, m_service);
    m_progress->open();
}

bool ShellUpdateUi::isProgressDialogOpen() const
{
    return m_progress != nullptr;
}

void ShellUpdateUi::closeProgressDialog()
{
    if (m_progress) {
        m_progress->done(QDialog::Accepted);
        m_progress.clear();
    }
}

QCoro::Task<void> ShellUpdateUi::showErrorDialog(QString title, QString text)
{
    QWidget *window = m_window ? m_window() : nullptr;
    if (!window) {
        co_return;
    }
    auto *dialog = new ConfirmDialog(window, title, text);
    dialog->setObjectName(QStringLiteral("updateErrorDialog"));
    dialog->setTone(ConfirmDialog::Tone::Failure);
    dialog->addButton(trKey(QStringLiteral("common.actions.ok")), QDialog::Accepted, ConfirmDialog::ButtonKind::Filled);
    co_await OverlayDialog::run(dialog);
}

QCoro::Task<void> ShellUpdateUi::showInstallReadyDialog(bool forced)
{
    QWidget *window = m_window ? m_window() : nullptr;
    if (!window) {
        co_return;
    }
    co_await OverlayDialog::run(makeInstallReadyDialog(window, forced));
}

void ShellUpdateUi::showAlertMessage(int alertId, QString url)
{
    QWidget *window = m_window ? m_window() : nullptr;
    if (!window) {
        return;
    }
    (new AlertMessageDialog(window, alertId, url))->open();
}

ShellUpdateUi *ShellUpdateUi::connect(UpdateService &service, std::function<QWidget *()> window)
{
    auto *ui = new ShellUpdateUi(&service, std::move(window));
    service.setUi(ui);
    auto hooks = UpdateService::defaultHooks();
    hooks.showNotification = [](QString title, QString body, QString payload) -> QCoro::Task<void> {
        co_await NotificationService::instance().showNotification(title, body, payload);
    };
    service.setHooks(hooks);
    return ui;
}

} // namespace quillon
