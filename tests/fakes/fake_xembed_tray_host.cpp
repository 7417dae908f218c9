#include "fakes/fake_xembed_tray_host.h"

#include <QSocketNotifier>
#include <QTimer>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace quillon::fakes {

namespace {

constexpr quint32 kRequestDock = 0;     // SYSTEM_TRAY_REQUEST_DOCK
constexpr quint32 kEmbeddedNotify = 0;  // XEMBED_EMBEDDED_NOTIFY
constexpr quint16 kIconSize = 24;

// Sends a 32-bit client message of the given type about `window` to `destination`; the
// first of the data words is always the time.
void sendClientMessage(xcb_connection_t *connection, quint32 destination, quint32 eventMask, quint32 window,
                       quint32 type, quint32 data1, quint32 data2, quint32 data3)
{
    xcb_client_message_event_t message {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = type;
    message.data.data32[0] = XCB_CURRENT_TIME;
    message.data.data32[1] = data1;
    message.data.data32[2] = data2;
    message.data.data32[3] = data3;
    xcb_send_event(connection, 0, destination, eventMask, reinterpret_cast<const char *>(&message));
    xcb_flush(connection);
}

} // namespace

FakeXEmbedTrayHost::FakeXEmbedTrayHost(QObject *parent)
    : QObject(parent)
{
}

FakeXEmbedTrayHost::~FakeXEmbedTrayHost()
{
    delete m_notifier;
    if (m_connection) {
        if (m_tray)
            xcb_destroy_window(m_connection, m_tray);
        xcb_flush(m_connection);
        xcb_disconnect(m_connection);
    }
}

quint32 FakeXEmbedTrayHost::atom(const char *name) const
{
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(m_connection, 0, quint16(std::strlen(name)), name);
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(m_connection, cookie, nullptr);
    const quint32 value = reply ? reply->atom : 0;
    std::free(reply);
    return value;
}

bool FakeXEmbedTrayHost::start()
{
    int screenNumber = 0;
    m_connection = xcb_connect(nullptr, &screenNumber);
    if (!m_connection || xcb_connection_has_error(m_connection)) {
        m_error = QStringLiteral("no X display");
        return false;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    const xcb_screen_t *screen = screens.data;
    m_root = screen->root;

    const QByteArray selectionName = "_NET_SYSTEM_TRAY_S" + QByteArray::number(screenNumber);
    const quint32 selection = atom(selectionName.constData());
    const quint32 manager = atom("MANAGER");
    m_opcode = atom("_NET_SYSTEM_TRAY_OPCODE");
    m_xembed = atom("_XEMBED");

    // The panel: a window the icons are docked into.
    m_tray = xcb_generate_id(m_connection);
    const quint32 values[] = {screen->black_pixel, 1,
                              XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_tray, m_root, 0, 0, 8 * kIconSize, kIconSize, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    const quint32 horizontal = 0;
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_tray, atom("_NET_SYSTEM_TRAY_ORIENTATION"),
                        XCB_ATOM_CARDINAL, 32, 1, &horizontal);
    const quint32 visual = screen->root_visual;
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_tray, atom("_NET_SYSTEM_TRAY_VISUAL"),
                        XCB_ATOM_VISUALID, 32, 1, &visual);
    xcb_map_window(m_connection, m_tray);

    xcb_set_selection_owner(m_connection, m_tray, selection, XCB_CURRENT_TIME);
    xcb_get_selection_owner_reply_t *owner =
            xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, selection), nullptr);
    const bool ours = owner && owner->owner == m_tray;
    std::free(owner);
    if (!ours) {
        m_error = QStringLiteral("another tray owns ") + QString::fromLatin1(selectionName);
        return false;
    }

    // Clients waiting for a tray learn of it from this message on the root window.
    sendClientMessage(m_connection, m_root, XCB_EVENT_MASK_STRUCTURE_NOTIFY, m_root, manager, selection, m_tray, 0);

    m_notifier = new QSocketNotifier(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &FakeXEmbedTrayHost::readEvents);
    // Events xcb already read while waiting for a reply do not wake the notifier.
    m_poll = new QTimer(this);
    connect(m_poll, &QTimer::timeout, this, &FakeXEmbedTrayHost::readEvents);
    m_poll->start(50);
    return true;
}

void FakeXEmbedTrayHost::readEvents()
{
    while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
        if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
            const auto *message = reinterpret_cast<xcb_client_message_event_t *>(event);
            if (message->type == m_opcode && message->format == 32 && message->data.data32[1] == kRequestDock) {
                const quint32 icon = message->data.data32[2];
                xcb_reparent_window(m_connection, icon, m_tray, qint16(m_docked.size() * kIconSize), 0);
                const quint32 size[] = {kIconSize, kIconSize};
                xcb_configure_window(m_connection, icon, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
                xcb_map_window(m_connection, icon);
                sendClientMessage(m_connection, icon, XCB_EVENT_MASK_NO_EVENT, icon, m_xembed, kEmbeddedNotify, 0, m_tray);
                m_docked << icon;
                Q_EMIT docked(icon);
            }
        }
        std::free(event);
    }
}

} // namespace quillon::fakes
