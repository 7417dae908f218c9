#include "widgets/faq_view.h"

#include "core/appearance/translation_controller.h"
#include "core/remote/maker_hosts.h"
#include "core/settings/app_setting.h"
#include "proxy/catalogue/server_core_manager_catalogue.h"
#include "widgets/dialog_header.h"
#include "widgets/markdown/markdown_content_widget.h"
#include "widgets/overlay_dialog.h"

#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace quillon {

namespace {

constexpr QSize kBoxSize{800, 680};
constexpr int kPadding = 24;

// A white question mark on an orange disc.
QPixmap questionMark(const QFont &base, qreal dpr)
{
    const int size = 28;
    QPixmap mark(qRound(size * dpr), qRound(size * dpr));
    mark.setDevicePixelRatio(dpr);
    mark.fill(Qt::transparent);
    QPainter p(&mark);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(255, 152, 0));
    p.setPen(Qt::NoPen);
    p.drawEllipse(0, 0, size, size);
    QFont font = base;
    font.setBold(true);
    font.setPixelSize(18);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QStringLiteral("?"));
    return mark;
}

} // namespace

QString FaqView::address(bool chinese)
{
    QString host = AppSetting::getUserStringConfig(kHostKey, maker_hosts::kDefaultConfigBaseUrl).trimmed();
    while (host.endsWith(QLatin1Char('/')))
        host.chop(1);
    return host + (chinese ? kChinesePath : kEnglishPath);
}

OverlayDialog *FaqView::open(QWidget *context)
{
    const bool chinese = ServerCoreManager::isChineseUser();
    const int version = int(AppSetting::getUserIntConfig(kVersionKey, 0));
    QWidget *window = context ? context->window() : nullptr;
    const bool wide = !window || window->width() >= kWideMinWidth;

    auto *dialog = new OverlayDialog(context);
    dialog->setObjectName(QStringLiteral("faqDialog"));
    QFrame *card = dialog->card();
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    column->setSpacing(0);
    QLabel *title = addDialogHeader(column, card, questionMark(card->font(), card->devicePixelRatioF()),
                                    trKey(QStringLiteral("network_acceleration.toolbox.tools.faq")),
                                    [dialog] { dialog->done(QDialog::Rejected); });
    title->setObjectName(QStringLiteral("faqTitle"));

    MarkdownContentConfig config;
    config.url = address(chinese);
    config.errorText = QStringLiteral("Load failed");
    config.padding = QMargins(0, 16, 0, 16);
    config.version = version;
    auto *body = new MarkdownContentWidget(config, card);
    body->setObjectName(QStringLiteral("faqBody"));
    column->addWidget(body, 1);

    // The box takes the page colour of the text view, so the text does not sit on a
    // rectangle of its own.
    card->setStyleSheet(QStringLiteral("QFrame#dialogCard{background:%1;}").arg(card->palette().color(QPalette::Window).name()));
    if (wide) {
        dialog->setBoxSize(kBoxSize.width() + 2 * kPadding, kBoxSize.height() + 2 * kPadding);
        dialog->setDismissible(true);
    } else {
        // A page over the whole window (inside its safe area), closed only by its own button.
        dialog->setPlacement(OverlayDialog::Placement::FullPage);
        dialog->setDismissible(false);
    }
    dialog->open();
    return dialog;
}

OverlayDialog *showFAQ(QWidget *context)
{
    return FaqView::open(context);
}

} // namespace quillon
