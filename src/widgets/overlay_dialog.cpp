#include "widgets/overlay_dialog.h"

#include "widgets/kit_style.h"

#include <QCoro/QCoroSignal>

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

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

void OverlayDialog::done(int result)
{
    if (m_done) {
        return;
    }
    m_done = true;
    QDialog::done(result);
    Q_EMIT closedWith(result);
    deleteLater();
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
    relayout();
    raise();
    QDialog::showEvent(event);
    if (!focusWidget()) {
        setFocus(Qt::PopupFocusReason);
    }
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
