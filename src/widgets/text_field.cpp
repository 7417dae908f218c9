#include "widgets/text_field.h"

#include "core/appearance/translation_controller.h"
#include "widgets/kit_icons.h"
#include "widgets/kit_style.h"

#include <QAction>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QVBoxLayout>

namespace quillon {

TextField::TextField(const QString &labelKey, const QString &iconName, QWidget *parent)
    : QWidget(parent)
    , m_labelKey(labelKey)
    , m_iconName(iconName)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    m_label = new QLabel(this);
    KitStyle::setKind(m_label, "caption");
    column->addWidget(m_label);
    m_edit = new QLineEdit(this);
    m_edit->setClearButtonEnabled(false);
    column->addWidget(m_edit);
    m_error = new QLabel(this);
    m_error->setWordWrap(true);
    KitStyle::setKind(m_error, "error");
    m_error->hide();
    column->addWidget(m_error);
    if (!iconName.isEmpty()) {
        m_leading = m_edit->addAction(QIcon(), QLineEdit::LeadingPosition);
    }
    connect(m_edit, &QLineEdit::textChanged, this, &TextField::textChanged);
    connect(m_edit, &QLineEdit::returnPressed, this, &TextField::returnPressed);
    retranslate();
    refreshIcons();
}

QString TextField::text() const
{
    return m_edit->text();
}

void TextField::setText(const QString &text)
{
    m_edit->setText(text);
}

void TextField::clear()
{
    m_edit->clear();
}

void TextField::setPassword(bool hidden, bool toggle)
{
    m_edit->setEchoMode(hidden ? QLineEdit::Password : QLineEdit::Normal);
    if (toggle && !m_toggle) {
        m_toggle = m_edit->addAction(QIcon(), QLineEdit::TrailingPosition);
        m_toggle->setObjectName(QStringLiteral("passwordToggle"));
        connect(m_toggle, &QAction::triggered, this, [this] { setObscured(!isObscured()); });
    } else if (!toggle && m_toggle) {
        m_edit->removeAction(m_toggle);
        delete m_toggle;
        m_toggle = nullptr;
    }
    refreshIcons();
}

void TextField::setObscured(bool obscured)
{
    if (obscured == isObscured()) {
        return;
    }
    m_edit->setEchoMode(obscured ? QLineEdit::Password : QLineEdit::Normal);
    refreshIcons();
    Q_EMIT obscuredChanged(obscured);
}

bool TextField::isObscured() const
{
    return m_edit->echoMode() == QLineEdit::Password;
}

bool TextField::validate()
{
    setErrorKey(m_validator ? m_validator(m_edit->text()) : QString());
    return m_errorKey.isEmpty();
}

void TextField::setErrorKey(const QString &key)
{
    m_errorKey = key;
    m_error->setText(key.isEmpty() ? QString() : trKey(key));
    m_error->setVisible(!key.isEmpty());
    m_edit->setProperty("invalid", !key.isEmpty());
    m_edit->style()->unpolish(m_edit);
    m_edit->style()->polish(m_edit);
}

QString TextField::errorText() const
{
    return m_error->isVisibleTo(this) ? m_error->text() : QString();
}

void TextField::retranslate()
{
    const QString label = trKey(m_labelKey);
    m_label->setText(label);
    m_edit->setAccessibleName(label);
    if (!m_errorKey.isEmpty()) {
        m_error->setText(trKey(m_errorKey));
    }
    if (m_toggle) {
        m_toggle->setToolTip(label);
    }
}

void TextField::refreshIcons()
{
    const QColor color = KitStyle::muted(palette());
    if (m_leading) {
        m_leading->setIcon(KitIcons::icon(m_iconName, color, 20));
    }
    if (m_toggle) {
        m_toggle->setIcon(KitIcons::icon(isObscured() ? QStringLiteral("visibility") : QStringLiteral("visibility_off"), color, 20));
    }
}

void TextField::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    } else if (event->type() == QEvent::PaletteChange) {
        refreshIcons();
    }
    QWidget::changeEvent(event);
}

bool FieldGroup::validate()
{
    bool ok = true;
    for (const auto &field : m_fields) {
        if (field && !field->validate()) {
            ok = false;
        }
    }
    return ok;
}

void FieldGroup::clearErrors()
{
    for (const auto &field : m_fields) {
        if (field) {
            field->clearError();
        }
    }
}

} // namespace quillon
