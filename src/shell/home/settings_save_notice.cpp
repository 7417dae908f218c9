#include "shell/home/settings_save_notice.h"

#include "core/appearance/translation_controller.h"
#include "core/platform/app_notices.h"
#include "core/settings/settings_store.h"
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
    connect(m_hideTimer, &QTimer::timeout, this, &SettingsSaveNotice::dismiss);
    window->installEventFilter(this);
    // Queued to this thread whichever thread the failed save ran on.
    connect(SettingsStore::instance().events(), &SettingsStoreEvents::saveFailed, this,
            [this](const QString &, const QString &) { showNotice(); });
    AppNotices &notices = AppNotices::instance();
    connect(&notices, &AppNotices::noticePosted, this, [this] {
        for (const QString &key : AppNotices::instance().takePending())
            showKey(key);
    });
    // What was posted before the window was there.
    for (const QString &key : notices.takePending())
        showKey(key);
}

void SettingsSaveNotice::showNotice()
{
    showKey(QStringLiteral("app_notices.settings_save_failed"));
}

void SettingsSaveNotice::showKey(const QString &key)
{
    if (key == m_key || m_waiting.contains(key))
        return;
    m_waiting.append(key);
    if (m_key.isEmpty())
        showNext();
}

void SettingsSaveNotice::showNext()
{
    m_key = m_waiting.isEmpty() ? QString() : m_waiting.takeFirst();
    if (m_key.isEmpty()) {
        hide();
        return;
    }
    setText(trKey(m_key));
    place();
    show();
    raise();
    m_hideTimer->start(kShownMs);
}

void SettingsSaveNotice::dismiss()
{
    m_hideTimer->stop();
    showNext();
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
    dismiss();
    QLabel::mousePressEvent(event);
}

} // namespace quillon
