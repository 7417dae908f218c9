#pragma once

#include <QList>
#include <QObject>
#include <QString>

class QSocketNotifier;
class QTimer;

struct xcb_connection_t;

namespace quillon::fakes {

// A classic system tray on the X display of $DISPLAY, as a desktop panel provides it: it
// owns the selection _NET_SYSTEM_TRAY_S<screen>, announces itself with a MANAGER message,
// and docks every icon window that asks (SYSTEM_TRAY_REQUEST_DOCK) by reparenting it into
// its own window and telling it so over XEmbed. Applications on that display then see a
// tray and show their icon in it.
class FakeXEmbedTrayHost : public QObject {
    Q_OBJECT
public:
    explicit FakeXEmbedTrayHost(QObject *parent = nullptr);
    ~FakeXEmbedTrayHost() override;

    // Connects to the display and takes the tray selection; false (see errorString) when
    // there is no display or another tray owns it.
    bool start();
    QString errorString() const { return m_error; }

    // The icon windows docked so far.
    QList<quint32> dockedWindows() const { return m_docked; }

Q_SIGNALS:
    void docked(quint32 window);

private:
    void readEvents();
    quint32 atom(const char *name) const;

    xcb_connection_t *m_connection = nullptr;
    quint32 m_root = 0;
    quint32 m_tray = 0;
    quint32 m_opcode = 0;
    quint32 m_xembed = 0;
    QSocketNotifier *m_notifier = nullptr;
    QTimer *m_poll = nullptr;
    QList<quint32> m_docked;
    QString m_error;
};

} // namespace quillon::fakes
