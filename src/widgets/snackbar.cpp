#include "widgets/snackbar.h"

#include "widgets/busy_spinner.h"
#include "widgets/kit_icons.h"
#include "widgets/kit_style.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>

namespace quillon {

Snackbar::Snackbar(QWidget *window, const QString &text, Kind kind)
    : QFrame(window)
    , m_kind(kind)
{
    setObjectName(QStringLiteral("snackbar"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 18, 10);
    row->setSpacing(10);
    m_icon = new QLabel(this);
    m_icon->setFixedSize(20, 20);
    row->addWidget(m_icon);
    m_spinner = new BusySpinner(18, this);
    m_spinner->hide();
    row->addWidget(m_spinner);
    m_text = new QLabel(text, this);
    m_text->setWordWrap(true);
    row->addWidget(m_text, 1);
    window->installEventFilter(this);
    restyle();
}

Snackbar *Snackbar::show(QWidget *anyWidgetOfWindow, const QString &text, Kind kind, std::chrono::milliseconds duration)
{
    QWidget *window = anyWidgetOfWindow->window();
    if (Snackbar *previous = current(window)) {
        previous->hide();
        previous->deleteLater();
    }
    auto *bar = new Snackbar(window, text, kind);
    bar->place();
    bar->QFrame::show();
    bar->raise();
    QTimer::singleShot(duration, bar, [bar] {
        bar->hide();
        bar->deleteLater();
    });
    return bar;
}

Snackbar *Snackbar::current(const QWidget *window)
{
    if (!window) {
        return nullptr;
    }
    // A replaced or expired message is hidden at once and deleted later.
    const auto bars = window->findChildren<Snackbar *>(Qt::FindDirectChildrenOnly);
    for (auto it = bars.crbegin(); it != bars.crend(); ++it) {
        if (!(*it)->isHidden()) {
            return *it;
        }
    }
    return nullptr;
}

QString Snackbar::text() const
{
    return m_text->text();
}

namespace {
const char *const kKeepClear = "quillonKeepClearOfNotices";
} // namespace

void Snackbar::keepClear(QWidget *widget)
{
    widget->setProperty(kKeepClear, true);
}

QRect Snackbar::bottomPlace(const QWidget *window, QSize size, const QWidget *self)
{
    QRect place((window->width() - size.width()) / 2, window->height() - size.height() - 24, size.width(),
                size.height());
    QList<QRect> clear;
    for (const QWidget *widget : window->findChildren<QWidget *>()) {
        if (widget != self && widget->property(kKeepClear).toBool() && widget->isVisibleTo(window))
            clear.append(QRect(widget->mapTo(window, QPoint(0, 0)), widget->size()));
    }
    // Rise above whatever it would cover, as often as that moves it onto the next one.
    for (bool moved = true; moved;) {
        moved = false;
        for (const QRect &area : std::as_const(clear)) {
            if (place.intersects(area)) {
                place.moveBottom(area.top() - 8);
                moved = true;
            }
        }
        if (place.top() < 8) {
            // No free room left: the bottom of the window, as without marks.
            place.moveBottom(window->height() - 24);
            break;
        }
    }
    return place;
}

void Snackbar::place()
{
    QWidget *window = parentWidget();
    const int width = qMin(560, window->width() - 32);
    const int height = heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height();
    setGeometry(bottomPlace(window, QSize(width, height), this));
}

void Snackbar::restyle()
{
    // The window's palette: the sheet below changes this widget's own.
    const QPalette p = parentWidget() ? parentWidget()->palette() : palette();
    const bool dark = KitStyle::isDark(p);
    // An inverse surface, as snackbars usually are, with the kind's accent.
    const QColor background = m_background.isValid() ? m_background
                              : dark                   ? QColor(0xe6, 0xe1, 0xe5)
                                                       : QColor(0x31, 0x30, 0x33);
    const QColor foreground = m_foreground.isValid() ? m_foreground
                              : dark                   ? QColor(0x31, 0x30, 0x33)
                                                       : QColor(0xf4, 0xef, 0xf4);
    QPalette inverse = p;
    inverse.setColor(QPalette::Window, background);
    // A message on a colour of its own is one colour throughout; the kit's carry the kind's edge.
    QColor accent = foreground;
    const bool ownColours = m_background.isValid();
    QString icon = QStringLiteral("info");
    switch (m_kind) {
    case Kind::Plain:
        break;
    case Kind::Success:
        accent = KitStyle::success(inverse);
        icon = QStringLiteral("check_circle");
        break;
    case Kind::Warning:
        accent = KitStyle::warning(inverse);
        icon = QStringLiteral("warning");
        break;
    case Kind::Failure:
        accent = KitStyle::error(inverse);
        icon = QStringLiteral("error");
        break;
    }
    if (ownColours)
        accent = foreground;
    m_shownBackground = background;
    setProperty("snackKind", static_cast<int>(m_kind));
    const QString sheet = (QStringLiteral("QFrame#snackbar{background:%1;border-radius:8px;border-left:4px solid %2;}"
                                 "QLabel{color:%3;font-size:13px;background:transparent;}")
                          .arg(background.name(background.alpha() == 255 ? QColor::HexRgb : QColor::HexArgb),
                               (ownColours ? background : accent).name(), foreground.name()));
    if (styleSheet() != sheet) {
        setStyleSheet(sheet);
    }
    m_icon->setPixmap(KitIcons::pixmap(icon, accent, 20, devicePixelRatioF()));
    m_spinner->setColor(accent);
}

void Snackbar::setBusy(bool busy)
{
    m_busy = busy;
    m_icon->setVisible(!busy);
    m_spinner->setVisible(busy);
}

void Snackbar::setColours(const QColor &background, const QColor &foreground)
{
    m_background = background;
    m_foreground = foreground;
    restyle();
}

void Snackbar::mousePressEvent(QMouseEvent *)
{
    hide();
    deleteLater();
}

bool Snackbar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        place();
    }
    return QFrame::eventFilter(watched, event);
}

void Snackbar::changeEvent(QEvent *event)
{
    QFrame::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        restyle();
    }
}

} // namespace quillon
