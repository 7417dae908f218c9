#include "widgets/dialog_header.h"

#include "core/translation_controller.h"
#include "widgets/kit_icons.h"
#include "widgets/kit_style.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace quillon {

QLabel *addDialogHeader(QVBoxLayout *column, QWidget *parent, const QPixmap &icon, const QString &title,
                        std::function<void()> onClose)
{
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto *iconLabel = new QLabel(parent);
    iconLabel->setObjectName(QStringLiteral("dialogIcon"));
    iconLabel->setPixmap(icon);
    row->addWidget(iconLabel);
    auto *titleLabel = new QLabel(title, parent);
    titleLabel->setObjectName(QStringLiteral("dialogTitle"));
    KitStyle::setKind(titleLabel, "title");
    titleLabel->setWordWrap(true);
    row->addWidget(titleLabel, 1);
    auto *close = new QToolButton(parent);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setAutoRaise(true);
    KitStyle::setKind(close, "icon");
    close->setIconSize(QSize(20, 20));
    close->setFixedSize(32, 32);
    close->setIcon(KitIcons::icon(QStringLiteral("close"), parent->palette().color(QPalette::WindowText), 20));
    close->setToolTip(trKey(QStringLiteral("common.actions.close")));
    QObject::connect(close, &QToolButton::clicked, parent, [onClose = std::move(onClose)] {
        if (onClose)
            onClose();
    });
    row->addWidget(close, 0, Qt::AlignTop);
    column->addLayout(row);
    auto *divider = new QFrame(parent);
    KitStyle::setKind(divider, "divider");
    column->addSpacing(8);
    column->addWidget(divider);
    return titleLabel;
}

} // namespace quillon
