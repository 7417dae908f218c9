#include "widgets/confirm_dialog.h"

#include "widgets/busy_spinner.h"
#include "widgets/kit_icons.h"
#include "widgets/kit_style.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillon {

ConfirmDialog::ConfirmDialog(QWidget *anyWidgetOfWindow, const QString &title, const QString &message)
    : OverlayDialog(anyWidgetOfWindow)
{
    setObjectName(QStringLiteral("confirmDialog"));
    setBoxSize(420);
    auto *column = new QVBoxLayout(card());
    column->setContentsMargins(24, 22, 24, 18);
    column->setSpacing(14);

    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    m_titleIcon = new QLabel(card());
    m_titleIcon->setFixedSize(24, 24);
    m_titleIcon->hide();
    titleRow->addWidget(m_titleIcon);
    m_title = new QLabel(title, card());
    m_title->setObjectName(QStringLiteral("dialogTitle"));
    m_title->setWordWrap(true);
    KitStyle::setKind(m_title, "title");
    titleRow->addWidget(m_title, 1);
    column->addLayout(titleRow);

    m_message = new QLabel(message, card());
    m_message->setObjectName(QStringLiteral("dialogMessage"));
    m_message->setWordWrap(true);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_message->setVisible(!message.isEmpty());
    column->addWidget(m_message);

    m_content = new QVBoxLayout;
    m_content->setSpacing(10);
    column->addLayout(m_content);

    m_buttons = new QHBoxLayout;
    m_buttons->setSpacing(8);
    m_buttons->addStretch(1);
    column->addSpacing(4);
    column->addLayout(m_buttons);
}

void ConfirmDialog::setTone(Tone tone)
{
    m_tone = tone;
    decorateTitle();
}

void ConfirmDialog::decorateTitle()
{
    if (m_tone == Tone::Plain) {
        m_titleIcon->hide();
        m_title->setStyleSheet(QString());
        return;
    }
    const QColor color = m_tone == Tone::Success ? KitStyle::success(palette()) : KitStyle::error(palette());
    m_titleIcon->setPixmap(KitIcons::pixmap(m_tone == Tone::Success ? QStringLiteral("check_circle")
                                                                    : QStringLiteral("error"),
            color, 24, devicePixelRatioF()));
    m_titleIcon->show();
    m_title->setStyleSheet(QStringLiteral("color:%1;").arg(color.name()));
}

QPushButton *ConfirmDialog::addButton(const QString &text, int result, ButtonKind kind)
{
    auto *button = new QPushButton(text, card());
    button->setCursor(Qt::PointingHandCursor);
    KitStyle::setKind(button, kind == ButtonKind::Filled ? "filled" : kind == ButtonKind::Danger ? "danger" : "text");
    button->setAutoDefault(kind != ButtonKind::Text);
    button->setDefault(kind != ButtonKind::Text);
    connect(button, &QPushButton::clicked, this, [this, result] {
        if (result == QDialog::Accepted) {
            tryAccept();
        } else {
            done(result);
        }
    });
    if (result == QDialog::Accepted && !m_acceptAdded) {
        // Enter confirms: the first accepting button is the one it presses.
        setAcceptButton(button);
        m_acceptAdded = true;
    }
    m_buttons->addWidget(button);
    return button;
}

void ConfirmDialog::addContent(QWidget *content)
{
    content->setParent(card());
    m_content->addWidget(content);
}

void ConfirmDialog::changeEvent(QEvent *event)
{
    OverlayDialog::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        decorateTitle();
    }
}

QCoro::Task<bool> ConfirmDialog::confirm(QWidget *anyWidgetOfWindow, QString title, QString message,
                                         QString cancelText, QString confirmText, ButtonKind confirmKind)
{
    auto *dialog = new ConfirmDialog(anyWidgetOfWindow, title, message);
    dialog->addButton(cancelText, QDialog::Rejected, ButtonKind::Text);
    dialog->addButton(confirmText, QDialog::Accepted, confirmKind);
    const int result = co_await OverlayDialog::run(dialog);
    co_return result == QDialog::Accepted;
}

QCoro::Task<bool> ConfirmDialog::confirmIrreversible(QWidget *anyWidgetOfWindow, QString title, QString message,
                                                     QString cancelText, QString confirmText)
{
    auto *dialog = new ConfirmDialog(anyWidgetOfWindow, title, message);
    QPushButton *cancel = dialog->addButton(cancelText, QDialog::Rejected, ButtonKind::Text);
    QPushButton *confirm = dialog->addButton(confirmText, QDialog::Accepted, ButtonKind::Danger);
    confirm->setDefault(false);
    confirm->setAutoDefault(false);
    cancel->setDefault(true);
    cancel->setAutoDefault(true);
    dialog->setEnterButton(cancel);
    const int result = co_await OverlayDialog::run(dialog);
    co_return result == QDialog::Accepted;
}

QCoro::Task<void> ConfirmDialog::inform(QWidget *anyWidgetOfWindow, QString title, QString message, QString okText,
                                        Tone tone, bool dismissible)
{
    auto *dialog = new ConfirmDialog(anyWidgetOfWindow, title, message);
    dialog->setTone(tone);
    dialog->setDismissible(dismissible);
    dialog->addButton(okText, QDialog::Accepted, ButtonKind::Filled);
    co_await OverlayDialog::run(dialog);
}

LoadingDialog::LoadingDialog(QWidget *anyWidgetOfWindow, const QString &message)
    : OverlayDialog(anyWidgetOfWindow)
{
    setObjectName(QStringLiteral("loadingDialog"));
    setDismissible(false);
    setBoxSize(340);
    auto *row = new QHBoxLayout(card());
    row->setContentsMargins(24, 22, 24, 22);
    row->setSpacing(16);
    row->addWidget(new BusySpinner(26, card()));
    m_message = new QLabel(message, card());
    m_message->setWordWrap(true);
    row->addWidget(m_message, 1);
}

} // namespace quillon
