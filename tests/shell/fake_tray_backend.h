#pragma once

#include "shell/tray/tray_backend.h"

#include <QList>
#include <QPair>
#include <QString>

// A tray that records what the tray service shows in it; tests raise its mouse and menu
// events by hand. (No Q_OBJECT: it adds no signals, and headers of tests are not run through moc.)
class FakeTrayBackend : public quillon::TrayBackend {
public:
    bool available = true;
    QString icon;
    QList<quillon::TrayMenuItem> items;
    bool shown = false;
    int popUps = 0;
    QList<QPair<QString, QString>> messages;

    bool isAvailable() const override { return available; }
    void setIcon(const QString &iconPath) override { icon = iconPath; }
    void setMenu(const QList<quillon::TrayMenuItem> &menu) override { items = menu; }
    void show() override { shown = available; }
    void remove() override { shown = false; }
    bool isShown() const override { return shown; }
    void popUpContextMenu() override { ++popUps; }
    bool showMessage(const QString &title, const QString &body) override
    {
        if (!shown)
            return false;
        messages.append({title, body});
        return true;
    }

    QString label(const QString &key) const
    {
        for (const auto &item : items) {
            if (item.key == key)
                return item.label;
        }
        return {};
    }
    void click(const QString &key) { Q_EMIT menuItemClicked(key); }
    void press(MouseEvent event) { Q_EMIT mouseEvent(event); }
};
