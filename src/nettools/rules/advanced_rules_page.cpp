#include "nettools/rules/advanced_rules_page.h"

#include "core/appearance/translation_controller.h"
#include "widgets/confirm_dialog.h"
#include "widgets/kit_icons.h"
#include "widgets/kit_style.h"
#include "widgets/overlay_dialog.h"
#include "widgets/snackbar.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillon {

namespace {

QString rulesText(const char *last)
{
    return trKey(AdvancedRulesState::kKeyPrefix + QLatin1String(last));
}

QLabel *heading(const char *last, QWidget *parent)
{
    auto *label = new QLabel(rulesText(last), parent);
    KitStyle::setKind(label, "section");
    return label;
}

QFrame *tintedBox(const QColor &colour, QWidget *parent)
{
    auto *box = new QFrame(parent);
    box->setObjectName(QStringLiteral("tintedBox"));
    QColor fill = colour;
    fill.setAlpha(28);
    box->setStyleSheet(QStringLiteral("QFrame#tintedBox { background: %1; border: 1px solid %2; border-radius: 8px; }")
                           .arg(fill.name(QColor::HexArgb), colour.name()));
    return box;
}

QPlainTextEdit *readOnlyText(const QString &text, bool monospace, QWidget *parent)
{
    auto *view = new QPlainTextEdit(text, parent);
    view->setReadOnly(true);
    view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    view->setFrameShape(QFrame::NoFrame);
    if (monospace)
        view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    return view;
}

} // namespace

AdvancedRulesPage::AdvancedRulesPage(QWidget *parent)
    : QWidget(parent)
    , m_state(new AdvancedRulesState(this))
{
    setObjectName(QStringLiteral("AdvancedRulesPage"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto *header = new QFrame(this);
    header->setObjectName(QStringLiteral("advancedRulesHeader"));
    QColor tint = KitStyle::primary(palette());
    tint.setAlpha(24);
    header->setStyleSheet(QStringLiteral("QFrame#advancedRulesHeader { background: %1; border-bottom: 1px solid %2; }")
                              .arg(tint.name(QColor::HexArgb), palette().color(QPalette::Mid).name()));
    auto *headerRow = new QHBoxLayout(header);
    auto *headerIcon = new QLabel(header);
    headerIcon->setObjectName(QStringLiteral("advancedRulesIcon"));
    headerIcon->setPixmap(KitIcons::pixmap(QStringLiteral("developer_mode"), KitStyle::primary(palette()), 24,
                                           devicePixelRatioF()));
    auto *title = new QLabel(rulesText("title"), header);
    KitStyle::setKind(title, "title");
    m_close = new QPushButton(header);
    m_close->setIcon(KitIcons::icon(QStringLiteral("close"), palette().color(QPalette::WindowText), 20));
    m_close->setToolTip(trKey(QStringLiteral("common.actions.close")));
    KitStyle::setKind(m_close, "icon");
    headerRow->addWidget(headerIcon);
    headerRow->addWidget(title, 1);
    headerRow->addWidget(m_close);
    outer->addWidget(header);

    auto *body = new QWidget(this);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    auto *warning = tintedBox(KitStyle::warning(palette()), body);
    auto *warningRow = new QHBoxLayout(warning);
    auto *warningIcon = new QLabel(warning);
    warningIcon->setPixmap(KitIcons::pixmap(QStringLiteral("warning"), KitStyle::warning(palette()), 20, devicePixelRatioF()));
    warningRow->addWidget(warningIcon, 0, Qt::AlignTop);
    auto *warningText = new QLabel(rulesText("warning"), warning);
    warningText->setWordWrap(true);
    warningRow->addWidget(warningText, 1);
    column->addWidget(warning);

    auto *columns = new QHBoxLayout;
    auto *left = new QVBoxLayout;
    left->addWidget(heading("example_title", body));
    auto *exampleBox = new QFrame(body);
    exampleBox->setFrameShape(QFrame::StyledPanel);
    auto *exampleLayout = new QVBoxLayout(exampleBox);
    m_copy = new QPushButton(rulesText("copy_button"), exampleBox);
    KitStyle::setKind(m_copy, "text");
    exampleLayout->addWidget(m_copy, 0, Qt::AlignRight);
    exampleLayout->addWidget(readOnlyText(AdvancedRulesState::exampleText(), true, exampleBox), 1);
    left->addWidget(exampleBox, 3);
    left->addWidget(heading("documentation_title", body));
    auto *docBox = tintedBox(QColor(0x19, 0x76, 0xd2), body);
    auto *docLayout = new QVBoxLayout(docBox);
    docLayout->addWidget(readOnlyText(AdvancedRulesState::documentation([](const QString &key) { return trKey(key); }),
                                      false, docBox));
    left->addWidget(docBox, 2);

    auto *right = new QVBoxLayout;
    right->addWidget(heading("input_title", body));
    m_field = new QPlainTextEdit(body);
    m_field->setObjectName(QStringLiteral("advancedRulesField"));
    m_field->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_field->setPlaceholderText(rulesText("input_hint"));
    right->addWidget(m_field, 1);
    columns->addLayout(left, 1);
    columns->addLayout(right, 1);
    column->addLayout(columns, 1);

    auto *buttons = new QHBoxLayout;
    m_clear = new QPushButton(rulesText("clear_button"), body);
    KitStyle::setKind(m_clear, "danger");
    m_save = new QPushButton(rulesText("save_button"), body);
    KitStyle::setKind(m_save, "filled");
    buttons->addWidget(m_clear, 1);
    buttons->addWidget(m_save, 1);
    column->addLayout(buttons);
    outer->addWidget(body, 1);

    connect(m_close, &QPushButton::clicked, this, &AdvancedRulesPage::closeRequested);
    connect(m_save, &QPushButton::clicked, this, &AdvancedRulesPage::_saveAdvancedRules);
    connect(m_clear, &QPushButton::clicked, this, [this] { _clearAdvancedRules(); });
    connect(m_copy, &QPushButton::clicked, this, &AdvancedRulesPage::_copyExample);

    m_state->loadAdvancedRules();
    m_field->setPlainText(m_state->text());
    connect(m_field, &QPlainTextEdit::textChanged, this, [this] { m_state->setText(m_field->toPlainText()); });
}

OverlayDialog *AdvancedRulesPage::open(QWidget *anchor)
{
    auto *dialog = new OverlayDialog(anchor);
    dialog->setObjectName(QStringLiteral("AdvancedRulesDialog"));
    const QWidget *window = anchor ? anchor->window() : nullptr;
    const bool wide = !window || AdvancedRulesState::opensAsDialog(window->width());
    dialog->setDismissible(wide);
    dialog->setBoxSize(AdvancedRulesState::kDialogWidth, AdvancedRulesState::kDialogHeight);
    dialog->setPlacement(wide ? OverlayDialog::Placement::Box : OverlayDialog::Placement::FullPage);
    auto *layout = new QVBoxLayout(dialog->card());
    layout->setContentsMargins(0, 0, 0, 0);
    auto *page = new AdvancedRulesPage(dialog->card());
    dialog->setAcceptButton(page->saveButton());
    layout->addWidget(page);
    // Its own close button closes either form, also the one a tap outside does not close.
    connect(page, &AdvancedRulesPage::closeRequested, dialog, [dialog] { dialog->done(QDialog::Rejected); });
    dialog->open();
    return dialog;
}

void AdvancedRulesPage::showNotice(const AdvancedRulesState::Notice &notice)
{
    Snackbar::Kind kind = Snackbar::Kind::Plain;
    switch (notice.tone) {
    case AdvancedRulesState::Tone::Success: kind = Snackbar::Kind::Success; break;
    case AdvancedRulesState::Tone::Warning: kind = Snackbar::Kind::Warning; break;
    case AdvancedRulesState::Tone::Error: kind = Snackbar::Kind::Failure; break;
    case AdvancedRulesState::Tone::Plain: break;
    }
    const QString text = AdvancedRulesState::noticeText(notice, [](const QString &key) { return trKey(key); });
    Snackbar::show(this, text, kind, std::chrono::milliseconds(notice.milliseconds));
}

void AdvancedRulesPage::_saveAdvancedRules()
{
    showNotice(m_state->saveAdvancedRules());
}

QCoro::Task<void> AdvancedRulesPage::_clearAdvancedRules()
{
    QPointer<AdvancedRulesPage> self(this);
    const bool confirmed = co_await ConfirmDialog::confirm(this, rulesText("clear_confirm_title"), rulesText("clear_confirm_message"),
                                                           rulesText("cancel"), rulesText("clear_confirm"),
                                                           ConfirmDialog::ButtonKind::Danger);
    if (!self)
        co_return;
    const auto notice = m_state->clearAdvancedRules(confirmed);
    if (!notice)
        co_return;
    {
        const QSignalBlocker blocker(m_field);
        m_field->clear();
    }
    showNotice(*notice);
}

void AdvancedRulesPage::_copyExample()
{
    QGuiApplication::clipboard()->setText(AdvancedRulesState::exampleText());
    showNotice(AdvancedRulesState::copyNotice());
}

} // namespace quillon
