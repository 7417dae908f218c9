#include "notes/editor/markdown_toolbar.h"

#include "core/appearance/translation_controller.h"
#include "notes/editor/editor_icons.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QToolButton>

namespace quillon {

namespace {

// The icon of each format button.
const QHash<QString, QString> &formatIcons()
{
    static const QHash<QString, QString> map = {
        {QStringLiteral("heading3"), QStringLiteral("looks_3")},
        {QStringLiteral("heading1"), QStringLiteral("looks_one")},
        {QStringLiteral("bold"), QStringLiteral("format_bold")},
        {QStringLiteral("italic"), QStringLiteral("format_italic")},
        {QStringLiteral("strikethrough"), QStringLiteral("format_strikethrough")},
        {QStringLiteral("code_block"), QStringLiteral("data_object")},
        {QStringLiteral("code"), QStringLiteral("code")},
        {QStringLiteral("numbered_list"), QStringLiteral("format_list_numbered")},
        {QStringLiteral("bullet_list"), QStringLiteral("format_list_bulleted")},
        {QStringLiteral("task_list"), QStringLiteral("checklist")},
        {QStringLiteral("quote"), QStringLiteral("format_quote")},
        {QStringLiteral("link"), QStringLiteral("link")},
        {QStringLiteral("table"), QStringLiteral("table_chart")},
    };
    return map;
}

} // namespace

MarkdownToolbar::MarkdownToolbar(FormatAction action, bool enabled, QWidget *parent)
    : QWidget(parent)
    , m_action(std::move(action))
    , m_enabled(enabled)
{
    setObjectName(QStringLiteral("MarkdownToolbar"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The width decides which buttons show, never the other way round.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    const auto &formats = MarkdownToolbarLayout::formats();
    for (int i = 0; i < formats.size(); ++i) {
        auto *button = new QToolButton(this);
        button->setObjectName(QStringLiteral("format_") + formats.at(i).id);
        button->setAutoRaise(true);
        button->setFixedSize(MarkdownToolbarLayout::kButtonWidth, MarkdownToolbarLayout::kButtonWidth);
        const QString id = formats.at(i).id;
        setKitIcon(button, formatIcons().value(id));
        button->setIconSize({20, 20});
        connect(button, &QToolButton::clicked, this, [this, i] { trigger(i); });
        layout->addWidget(button);
        m_buttons.append(button);
    }
    layout->addStretch(1);
    m_more = new QToolButton(this);
    m_more->setObjectName(QStringLiteral("format_more"));
    m_more->setAutoRaise(true);
    setKitIcon(m_more, QStringLiteral("more_horiz"));
    m_more->setIconSize({20, 20});
    m_more->setFixedSize(20 + 2 * 8, 20 + 2 * 8);
    m_more->setPopupMode(QToolButton::InstantPopup);
    m_menu = new QMenu(m_more);
    m_menu->setStyleSheet(QStringLiteral("QMenu::item { min-height: 48px; padding: 0 16px; }"));
    m_more->setMenu(m_menu);
    layout->addWidget(m_more);
    retranslate();
    setFormatEnabled(enabled);
    relayout();
}

QSize MarkdownToolbar::sizeHint() const
{
    return {int(m_buttons.size()) * MarkdownToolbarLayout::kButtonWidth, MarkdownToolbarLayout::kButtonWidth};
}

void MarkdownToolbar::trigger(int index)
{
    if (!m_enabled || !m_action)
        return;
    const MarkdownFormat &format = MarkdownToolbarLayout::formats().at(index);
    m_action(format.prefix, format.suffix);
}

void MarkdownToolbar::setFormatEnabled(bool enabled)
{
    m_enabled = enabled;
    for (QToolButton *button : std::as_const(m_buttons))
        button->setEnabled(enabled);
    for (QAction *entry : m_menu->actions())
        entry->setEnabled(enabled);
}

QList<QToolButton *> MarkdownToolbar::visibleButtons() const
{
    QList<QToolButton *> shown;
    for (QToolButton *button : m_buttons) {
        if (!button->isHidden())
            shown.append(button);
    }
    return shown;
}

void MarkdownToolbar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void MarkdownToolbar::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
        rebuildMenu(m_inRow);
    } else if (event->type() == QEvent::PaletteChange) {
        refreshIcons(this);
        rebuildMenu(m_inRow);
    }
    QWidget::changeEvent(event);
}

void MarkdownToolbar::relayout()
{
    const MarkdownToolbarLayout::Fit fit = MarkdownToolbarLayout::fit(width());
    if (fit.inRow == m_inRow)
        return;
    m_inRow = fit.inRow;
    for (int i = 0; i < m_buttons.size(); ++i)
        m_buttons.at(i)->setHidden(i >= fit.inRow);
    m_more->setHidden(!fit.hasMore);
    rebuildMenu(fit.inRow);
    // Place the buttons now, not at the next turn of the event loop: a resize in progress
    // must not show them piled up.
    layout()->activate();
}

void MarkdownToolbar::rebuildMenu(int firstInMenu)
{
    m_menu->clear();
    const auto &formats = MarkdownToolbarLayout::formats();
    for (int i = std::max(0, firstInMenu); i < formats.size(); ++i) {
        QAction *entry = m_menu->addAction(m_buttons.at(i)->icon(), trKey(formats.at(i).tooltipKey));
        entry->setObjectName(QStringLiteral("menu_") + formats.at(i).id);
        entry->setEnabled(m_enabled);
        connect(entry, &QAction::triggered, this, [this, i] { trigger(i); });
    }
}

void MarkdownToolbar::retranslate()
{
    const auto &formats = MarkdownToolbarLayout::formats();
    for (int i = 0; i < formats.size(); ++i)
        m_buttons.at(i)->setToolTip(trKey(formats.at(i).tooltipKey));
    m_more->setToolTip(trKey(MarkdownToolbarLayout::kMoreTooltipKey));
}

} // namespace quillon
