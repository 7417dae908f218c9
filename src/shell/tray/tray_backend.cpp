#include "shell/tray/tray_backend.h"

#include <QAction>
#include <QCursor>
#include <QDebug>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

// Resources of a static library must be registered by name, outside any namespace.
static void registerTrayIconResources()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(tray_icons);
        return true;
    }();
    Q_UNUSED(done);
}

namespace quillon {

QtTrayBackend::QtTrayBackend(QObject *parent)
    : TrayBackend(parent)
    , m_menu(new QMenu())
{
    registerTrayIconResources();
    m_menu->setObjectName(QStringLiteral("trayMenu"));
}

QtTrayBackend::~QtTrayBackend()
{
    delete m_icon;
    delete m_menu;
}

bool QtTrayBackend::isAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

QSystemTrayIcon *QtTrayBackend::ensureIcon()
{
    if (!m_icon) {
        m_icon = new QSystemTrayIcon();
        // The menu is popped up by the tray service (left button); the right button shows
        // the window, so the menu is not attached as the icon's own context menu.
        connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            switch (reason) {
            case QSystemTrayIcon::Trigger:
                Q_EMIT mouseEvent(MouseEvent::LeftButtonDown);
                break;
            case QSystemTrayIcon::Context:
                Q_EMIT mouseEvent(MouseEvent::RightButtonDown);
                break;
            default:
                break;
            }
        });
    }
    return m_icon;
}

void QtTrayBackend::setIcon(const QString &iconPath)
{
    registerTrayIconResources();
    m_iconPath = iconPath;
    QIcon icon(QLatin1Char(':') + iconPath);
    ensureIcon()->setIcon(icon);
}

void QtTrayBackend::setMenu(const QList<TrayMenuItem> &items)
{
    m_menu->clear();
    for (const TrayMenuItem &item : items) {
        if (item.separator) {
            m_menu->addSeparator();
            continue;
        }
        QAction *action = m_menu->addAction(item.label);
        action->setObjectName(item.key);
        const QString key = item.key;
        connect(action, &QAction::triggered, this, [this, key] { Q_EMIT menuItemClicked(key); });
    }
}

void QtTrayBackend::show()
{
    if (!isAvailable()) {
        if (!m_reportedMissing) {
            m_reportedMissing = true;
            qInfo().noquote() << "No system tray on this desktop; running without a tray icon";
        }
        return;
    }
    ensureIcon()->show();
    m_shown = true;
}

void QtTrayBackend::remove()
{
    if (m_icon)
        m_icon->hide();
    m_shown = false;
}

bool QtTrayBackend::isShown() const
{
    return m_shown;
}

void QtTrayBackend::popUpContextMenu()
{
    if (!m_menu->isEmpty())
        m_menu->popup(QCursor::pos());
}

bool QtTrayBackend::showMessage(const QString &title, const QString &body)
{
    if (!m_shown || !m_icon || !QSystemTrayIcon::supportsMessages())
        return false;
    m_icon->showMessage(title, body, m_icon->icon());
    return true;
}

} // namespace quillon
