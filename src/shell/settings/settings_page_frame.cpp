#include "shell/settings/settings_page_frame.h"

#include "widgets/kit_style.h"

#include <QFrame>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quillon::SettingsPageFrame {

QVBoxLayout *scrollingColumn(QWidget *page)
{
    auto *outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(page);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto *body = new QWidget;
    scroll->setWidget(body);
    auto *column = new QVBoxLayout(body);
    column->setSpacing(0);
    return column;
}

QLabel *addHeading(QVBoxLayout *column, const char *kind, int spaceBelow)
{
    auto *label = new QLabel(column->parentWidget());
    KitStyle::setKind(label, kind);
    column->addWidget(label);
    column->addSpacing(spaceBelow);
    return label;
}

} // namespace quillon::SettingsPageFrame
