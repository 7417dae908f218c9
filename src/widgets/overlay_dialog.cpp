#include "widgets/overlay_dialog.h"

#include "widgets/kit_style.h"

#include <QCoro/QCoroSignal>

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTextEdit>

namespace quillon {

namespace {

QWidget *hostWindow(QWidget *anyWidget)
{
    if (anyWidget) {
        return anyWidget->window();
    }
    if (QWidget *active = QApplication::activeWindow()) {
        return active;
    }
    const auto tops = QApplication::topLevelWidgets();
    for (QWidget *w : tops) {
        if (w->isVisible()) {
            return w;
        }
    }
    return nullptr;
}

// A widget the user types into.
bool isField(const QWidget *w)
{
    if (const auto *line = qobject_cast<const QLineEdit *>(w))
        return !line->isReadOnly();
    if (const auto *plain = qobject_cast<const QPlainTextEdit *>(w))
        return !plain->isReadOnly();
    if (const auto *rich = qobject_cast<const QTextEdit *>(w))
        return !rich->isReadOnly();
    if (const auto *combo = qobject_cast<const QComboBox *>(w))
        return combo->isEditable();
    return qobject_cast<const QAbstractSpinBox *>(w) != nullptr;
}

} // namespace

OverlayDialog::OverlayDialog(QWidget *anyWidgetOfWindow)
    : QDialog(hostWindow(anyWidgetOfWindow), Qt::Widget)
    , m_window(parentWidget())
{
    // QDialog makes itself a window whatever it is given; this one lives inside its window.
    setWindowFlags(Qt::Widget);
    setObjectName(QStringLiteral("overlayDialog"));
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    m_card = new QFrame(this);
    m_card->setObjectName(QStringLiteral("dialogCard"));
    m_card->setAutoFillBackground(false);
    if (m_window) {
        m_window->installEventFilter(this);
    }
    KitStyle::apply(this);
    hide();
}

OverlayDialog::~OverlayDialog() = default;

void OverlayDialog::setPlacement(Placement placement)
{
    m_placement = placement;
    relayout();
    update();
}

void OverlayDialog::setBoxSize(int width, int height)
{
    m_boxWidth = width;
    m_boxHeight = height;
    relayout();
}

void OverlayDialog::setCornerRadius(int radius)
{
    m_cornerRadius = radius;
    // The box's own sheet holds only the radius: its colours stay the theme's, which the
    // dialog's sheet gives and renews when the theme changes.
    m_card->setStyleSheet(radius == kDefaultCornerRadius
                                  ? QString()
                                  : QStringLiteral("QFrame#dialogCard[kind=\"dialogbox\"]{border-radius:%1px;}").arg(radius));
    update();
}

void OverlayDialog::relayout()
{
    if (!m_window) {
        return;
    }
    setGeometry(m_window->rect());
    const QRect area = rect();
    if (m_placement == Placement::FullPage) {
        m_card->setProperty("kind", QStringLiteral("dialogpage"));
        m_card->setGeometry(area);
    } else {
        m_card->setProperty("kind", QStringLiteral("dialogbox"));
        const QRect room = area.adjusted(kWindowMargin, kWindowMargin, -kWindowMargin, -kWindowMargin);
        const int width = qMin(m_boxWidth, room.width());
        int height = m_boxHeight;
        if (height <= 0) {
            // Nested layouts keep their height for a width until activated again: a child
            // that grew since (a page that reported its height) would be cut off otherwise.
            if (QLayout *layout = m_card->layout()) {
                layout->invalidate();
                layout->activate();
            }
            height = preferredBoxHeight(width);
        }
        height = qMin(height, room.height());
        m_card->setGeometry(QRect(QPoint(area.center().x() - width / 2 + 1, area.center().y() - height / 2 + 1),
                QSize(width, height)));
    }
    m_card->style()->unpolish(m_card);
    m_card->style()->polish(m_card);
}

int OverlayDialog::preferredBoxHeight(int width) const
{
    QLayout *layout = m_card->layout();
    if (!layout) {
        return m_card->sizeHint().height();
    }
    return layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
}

void OverlayDialog::tryAccept()
{
    if (m_acceptCheck && !m_acceptCheck()) {
        return;
    }
    done(QDialog::Accepted);
}

void OverlayDialog::setAcceptButton(QAbstractButton *button)
{
    if (button)
        m_acceptButtons.append(button);
}

QAbstractButton *OverlayDialog::acceptButton() const
{
    if (!m_confirms)
        return nullptr;
    if (!m_acceptButtons.isEmpty()) {
        for (const QPointer<QAbstractButton> &button : m_acceptButtons) {
            if (button && button->isVisibleTo(this))
                return button;
        }
        return nullptr;
    }
    for (QPushButton *button : findChildren<QPushButton *>()) {
        if (button->isDefault() && button->isVisibleTo(this))
            return button;
    }
    return nullptr;
}

QWidget *OverlayDialog::firstField() const
{
    for (QWidget *w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
        if (isAncestorOf(w) && isField(w) && w->isVisibleTo(this) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
            return w;
    }
    return nullptr;
}

void OverlayDialog::focusFirstField()
{
    QWidget *field = firstField();
    (field ? field : static_cast<QWidget *>(this))->setFocus(Qt::OtherFocusReason);
}

void OverlayDialog::focusFirstFieldIfIdle()
{
    if (!isVisible() || m_done)
        return;
    const QWidget *focus = QApplication::focusWidget();
    const bool idle = !focus || focus == this || (isAncestorOf(focus) && !focus->isVisibleTo(this));
    if (idle)
        focusFirstField();
}

void OverlayDialog::done(int result)
{
    if (m_done) {
        return;
    }
    m_done = true;
    const QWidget *focus = QApplication::focusWidget();
    const bool hadFocus = focus && (focus == this || isAncestorOf(focus));
    QDialog::done(result);
    if (hadFocus)
        handFocusBack();
    Q_EMIT closedWith(result);
    deleteLater();
}

void OverlayDialog::handFocusBack()
{
    OverlayDialog *beneath = topDialog(m_window);
    const auto usable = [this](const QWidget *w) {
        return w && w != this && !isAncestorOf(w) && w->isVisible() && w->isEnabled();
    };
    QWidget *target = m_focusBefore;
    if (!usable(target) || (beneath && target != beneath && !beneath->isAncestorOf(target)))
        target = nullptr;
    if (!target && beneath) {
        target = beneath->focusWidget();
        if (!usable(target) || (target != beneath && !beneath->isAncestorOf(target)))
            target = beneath->firstField();
        if (!target)
            target = beneath;
    }
    if (target) {
        target->setFocus(Qt::OtherFocusReason);
    } else if (QWidget *stale = QApplication::focusWidget(); stale && isAncestorOf(stale)) {
        stale->clearFocus();
    }
}

void OverlayDialog::keyPressEvent(QKeyEvent *event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (m_done) {
        event->accept();
        return;
    }
    if (enter && modifiers == Qt::NoModifier) {
        // Fields and focused buttons that use Enter have taken it before it comes here.
        if (QAbstractButton *button = acceptButton(); button && button->isEnabled() && button->isVisibleTo(this))
            button->click();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void OverlayDialog::reject()
{
    // Escape and a click outside; the dialog's own close buttons call done() directly.
    if (m_dismissible) {
        done(kDismissed);
    }
}

QCoro::Task<int> OverlayDialog::run(OverlayDialog *dialog)
{
    detail::DialogOutcome outcome;
    QObject::connect(dialog, &OverlayDialog::closedWith, &outcome, &detail::DialogOutcome::closed);
    QObject::connect(dialog, &QObject::destroyed, &outcome, [&outcome] { Q_EMIT outcome.closed(kDismissed); });
    dialog->open();
    const int result = co_await qCoro(&outcome, &detail::DialogOutcome::closed);
    co_return result;
}

QList<OverlayDialog *> OverlayDialog::openDialogs(const QWidget *window)
{
    QList<OverlayDialog *> open;
    if (!window) {
        return open;
    }
    for (QObject *child : window->children()) {
        auto *dialog = qobject_cast<OverlayDialog *>(child);
        if (dialog && dialog->isVisible() && !dialog->m_done) {
            open.append(dialog);
        }
    }
    // Children are kept in creation order, which is also the stacking order here: each new
    // dialog is raised over the ones before it.
    return open;
}

OverlayDialog *OverlayDialog::topDialog(const QWidget *window)
{
    const auto open = openDialogs(window);
    return open.isEmpty() ? nullptr : open.last();
}

void OverlayDialog::paintEvent(QPaintEvent *)
{
    if (m_placement == Placement::FullPage) {
        return;
    }
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, KitStyle::isDark(palette()) ? 150 : 105));
}

void OverlayDialog::mousePressEvent(QMouseEvent *event)
{
    if (!m_card->geometry().contains(event->position().toPoint())) {
        reject();
        event->accept();
        return;
    }
    QDialog::mousePressEvent(event);
}

void OverlayDialog::showEvent(QShowEvent *event)
{
    QWidget *before = QApplication::focusWidget();
    if (before && before != this && !isAncestorOf(before))
        m_focusBefore = before;
    relayout();
    raise();
    QDialog::showEvent(event);
    const QWidget *now = QApplication::focusWidget();
    if (now && isAncestorOf(now) && now->isVisibleTo(this))
        return;
    // The field a subclass focused before showing, else the first field, else the dialog.
    QWidget *target = focusWidget();
    if (!target || !isAncestorOf(target) || !target->isVisibleTo(this) || !target->isEnabled())
        target = firstField();
    (target ? target : this)->setFocus(Qt::OtherFocusReason);
}

void OverlayDialog::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange) {
        KitStyle::apply(this);
        update();
    }
    QDialog::changeEvent(event);
}

bool OverlayDialog::focusNextPrevChild(bool next)
{
    if (m_done) {
        // Hiding the dialog: the focus leaves it (see handFocusBack), it does not go round.
        return false;
    }
    QList<QWidget *> chain;
    for (QWidget *w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
        if (isAncestorOf(w) && w->isVisibleTo(this) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)
                && !w->focusProxy()) {
            chain.append(w);
        }
    }
    if (chain.isEmpty()) {
        return true;
    }
    const qsizetype at = chain.indexOf(focusWidget());
    const qsizetype count = chain.size();
    const qsizetype target = at < 0 ? (next ? 0 : count - 1) : (at + (next ? 1 : count - 1)) % count;
    chain.at(target)->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

bool OverlayDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Resize) {
        relayout();
    } else if (watched == m_window && event->type() == QEvent::PaletteChange) {
        followWindowPalette();
    }
    return QDialog::eventFilter(watched, event);
}

void OverlayDialog::followWindowPalette()
{
    // A new palette spreads down from the window, but Qt passes over every widget with a
    // style sheet of its own (this dialog among them) and leaves it the palette it had: the
    // dialog would stay in the old theme while it is open. Those widgets take their parent's
    // palette anew, parents before children (findChildren lists them in that order), and
    // each passes it on to what lies under it.
    const auto follow = [](QWidget *widget) {
        if (widget->testAttribute(Qt::WA_StyleSheet) && !widget->testAttribute(Qt::WA_SetPalette)) {
            widget->setPalette(QPalette());
        }
    };
    follow(this);
    const auto children = findChildren<QWidget *>();
    for (QWidget *child : children) {
        follow(child);
    }
}

} // namespace quillon
