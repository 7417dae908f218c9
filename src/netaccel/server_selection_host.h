#pragma once

#include "proxy/catalogue/server_entry.h"

#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

class QWidget;

namespace quillon {

// What the server picker offers the screens that work on its state from outside it: the
// user's relay list (its third tab) and the residential allocation dialog. The picker
// implements it; the relay tab and its dialogs only call it on the UI thread while the picker
// lives.
class ServerSelectionHost {
public:
    virtual ~ServerSelectionHost() = default;

    // The widget over which dialogs and snackbars open.
    virtual QWidget *hostWidget() = 0;
    // The user's relays as last loaded, in the catalogue's order.
    virtual QList<ServerEntry> kivoraServers() const = 0;
    virtual std::optional<QString> selectedId() const = 0;
    virtual void setSelectedId(const std::optional<QString> &id) = 0;
    // Reloads every list (loading state, the promotion counter, the latency step).
    virtual QCoro::Task<void> loadServers() = 0;
    // A tap on a record: marks it selected and reports a copy of it 10 ms later.
    virtual void selectServer(const ServerEntry &server) = 0;
    // Reports to the control panel directly (the relay deletion that falls back).
    virtual void reportResult(std::optional<ServerEntry> server, bool keepOpen) = 0;
    // Opens the sibling relay app's web site, with the picker's snackbars on failure.
    virtual void openKivoraWebsite() = 0;
};

// The relay list of the third tab (user relays with edit, copy and delete), for the given
// relays; the picker builds a new one whenever its lists change.
QWidget *buildKivoraServerList(ServerSelectionHost &host, const QList<ServerEntry> &relays, QWidget *parent);
// The add (id "0") or edit dialog of a relay; resolves when the dialog has closed and any
// change has been saved and the lists reloaded.
QCoro::Task<void> showCustomServerDialog(ServerSelectionHost &host, QString id);
// The residential allocation dialog over the picker; true when it saved new entries.
QCoro::Task<bool> showResidentialAllocationDialog(QWidget *over);

} // namespace quillon
