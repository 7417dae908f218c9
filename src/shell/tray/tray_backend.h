#pragma once

#include <QList>
#include <QObject>
#include <QString>

class QMenu;
class QSystemTrayIcon;

namespace quillon {

// One entry of the tray's context menu: its key, whether it is a separator, and its label.
struct TrayMenuItem {
    QString key;
    bool separator = false;
    QString label;

    bool operator==(const TrayMenuItem &other) const = default;
};

// The desktop's tray as the tray service uses it: an icon, a context menu, a pop-up, mouse
// and menu events, and a balloon message. Tests put a fake in its place.
class TrayBackend : public QObject {
    Q_OBJECT
public:
    enum class MouseEvent { LeftButtonDown, RightButtonDown, ButtonUp };

    using QObject::QObject;

    // Whether the desktop has a tray to show the icon in.
    virtual bool isAvailable() const = 0;
    // Shows the icon (`iconPath` a resource path) and removes it.
    virtual void setIcon(const QString &iconPath) = 0;
    virtual void setMenu(const QList<TrayMenuItem> &items) = 0;
    virtual void show() = 0;
    virtual void remove() = 0;
    virtual bool isShown() const = 0;
    virtual void popUpContextMenu() = 0;
    // A message next to the icon; false when there is no tray to show it.
    virtual bool showMessage(const QString &title, const QString &body) = 0;

Q_SIGNALS:
    void mouseEvent(quillon::TrayBackend::MouseEvent event);
    // The key of the menu item the user chose.
    void menuItemClicked(const QString &key);
};

// The tray on QSystemTrayIcon. A desktop without a tray host gets no icon: the first
// attempt to show it logs one line and the application runs on without it.
class QtTrayBackend : public TrayBackend {
    Q_OBJECT
public:
    explicit QtTrayBackend(QObject *parent = nullptr);
    ~QtTrayBackend() override;

    bool isAvailable() const override;
    void setIcon(const QString &iconPath) override;
    void setMenu(const QList<TrayMenuItem> &items) override;
    void show() override;
    void remove() override;
    bool isShown() const override;
    void popUpContextMenu() override;
    bool showMessage(const QString &title, const QString &body) override;

    // The context menu as built from the last setMenu (for screenshots and tests).
    QMenu *menu() const { return m_menu; }

private:
    QSystemTrayIcon *ensureIcon();

    QSystemTrayIcon *m_icon = nullptr;
    QMenu *m_menu = nullptr;
    QString m_iconPath;
    bool m_shown = false;
    bool m_reportedMissing = false;
};

} // namespace quillon
