#include "shell/settings_save_notice.h"

#include "core/settings_store.h"
#include "core/translation_controller.h"
#include "widgets/snackbar.h"

#include <QEvent>
#include <QTimer>

namespace quillon {

SettingsSaveNotice::SettingsSaveNotice(QWidget *window)
    : QLabel(window)
    , m_hideTimer(new QTimer(this))
{
    setObjectName(QStringLiteral("settingsSaveNotice"));
    // A message shown while this notice is up goes above it, not over it.
    Snackbar::keepClear(this);
    setWordWrap(true);
    setMargin(12);
    setAutoFillBackground(true);
    setFrameShape(QFrame::StyledPanel);
    setBackgroundRole(QPalette::ToolTipBase);
    setForegroundRole(QPalette::ToolTipText);
    hide();
    m_hideTimer->setSingleShot(true);
    connect(m_hideTimer, &QTimer::timeout, this, &QWidget::hide);
    window->installEventFilter(this);
    // Queued to this thread whichever thread the failed save ran on.
    connect(SettingsStore::instance().events(), &SettingsStoreEvents::saveFailed, this,
            [this](const QString &, const QString &) { showNotice(); });
}

void SettingsSaveNotice::showNotice()
{
    setText(trKey(QStringLiteral("app_notices.settings_save_failed")));
    place();
    show();
    raise();
    m_hideTimer->start(kShownMs);
}

void SettingsSaveNotice::place()
{
    const QWidget *window = parentWidget();
    const int width = qMin(560, window->width() - 32);
    setFixedWidth(qMax(200, width));
    adjustSize();
    move(Snackbar::bottomPlace(window, size(), this).topLeft());
}

bool SettingsSaveNotice::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible())
        place();
    return QLabel::eventFilter(watched, event);
}

void SettingsSaveNotice::mousePressEvent(QMouseEvent *event)
{
    hide();
    QLabel::mousePressEvent(event);
}

} // namespace quillon
