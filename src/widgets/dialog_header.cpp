#include "widgets/dialog_header.h"

#include "core/appearance/translation_controller.h"
#include "widgets/kit_icons.h"
#include "widgets/kit_style.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillon {

DialogHeaderParts addEmptyDialogHeader(QVBoxLayout *column, QWidget *parent, std::function<void()> onClose)
{
    DialogHeaderParts parts;
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    parts.icon = new QLabel(parent);
    parts.icon->setObjectName(QStringLiteral("dialogIcon"));
    row->addWidget(parts.icon);
    parts.title = new QLabel(parent);
    parts.title->setObjectName(QStringLiteral("dialogTitle"));
    KitStyle::setKind(parts.title, "title");
    parts.title->setWordWrap(true);
    row->addWidget(parts.title, 1);
    parts.close = new QToolButton(parent);
    parts.close->setObjectName(QStringLiteral("closeButton"));
    parts.close->setAutoRaise(true);
    KitStyle::setKind(parts.close, "icon");
    parts.close->setIconSize(QSize(20, 20));
    parts.close->setFixedSize(32, 32);
    parts.close->setToolTip(trKey(QStringLiteral("common.actions.close")));
    QObject::connect(parts.close, &QToolButton::clicked, parent, [onClose = std::move(onClose)] {
        if (onClose)
            onClose();
    });
    row->addWidget(parts.close, 0, Qt::AlignTop);
    column->addLayout(row);
    auto *divider = new QFrame(parent);
    KitStyle::setKind(divider, "divider");
    column->addSpacing(8);
    column->addWidget(divider);
    return parts;
}

QLabel *addDialogHeader(QVBoxLayout *column, QWidget *parent, const QPixmap &icon, const QString &title,
                        std::function<void()> onClose)
{
    const DialogHeaderParts parts = addEmptyDialogHeader(column, parent, std::move(onClose));
    parts.icon->setPixmap(icon);
    parts.title->setText(title);
    parts.close->setIcon(KitIcons::icon(QStringLiteral("close"), parent->palette().color(QPalette::WindowText), 20));
    return parts.title;
}

} // namespace quillon
