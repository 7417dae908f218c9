#pragma once

#include "netaccel/server_selection_host.h"
#include "proxy/catalogue/kivora_manager.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace quillon {

// The address fields of a SOCKS5 link, as text, neither decoded nor checked.
struct SocksLinkFields {
    QString host;
    QString port;
    QString user;
    QString password;

    bool operator==(const SocksLinkFields &) const = default;
};

// Reads a SOCKS5 link such as "socks5://user:pass@host:1080" from the clipboard's text.
class SocksLinkParser {
public:
    static inline const QString kDefaultPort = QStringLiteral("1080");

    // Nothing when the text is empty or has no "@". The scheme "socks5h://" or "socks5://"
    // (in any letter case) is dropped; the credentials split at their first ":" and the
    // address at its last ":" (a bracketed IPv6 host without a port keeps its colons);
    // without a port the port is 1080.
    static std::optional<SocksLinkFields> parse(const QString &clipboardText);
};

// The values of the add or edit dialog while it is open.
struct CustomRelayForm {
    QString name;
    std::optional<QString> parentId;
    QString host;
    QString port;
    QString user;
    QString password;

    // A new relay: its parent the first parent server, or "1" when there is none.
    static CustomRelayForm forAdd(const QList<KivoraManager::ParentServer> &parents);
    // A stored relay; a missing value starts empty (the parent as none).
    static CustomRelayForm forEdit(const RelayEntry &entry);

    // The translation key of the first check that fails at Save (name, parent, host, port,
    // in this order), or an empty text when all pass.
    QString firstProblem() const;
    // What is stored: every text trimmed but the parent's id.
    KivoraManager::RelayFields toFields() const;
    void apply(const SocksLinkFields &link);
};

// The relay operations of the server picker's relay tab, with everything they show to the
// user behind replaceable hooks, so they run without a window in tests. The host is only
// touched while its widget still exists.
class CustomRelayActions {
public:
    enum class Notice { Plain, Success, Failure };

    struct Ui {
        // The add or edit dialog on these values (its download button calls openWebsite);
        // the values saved, or nothing when it was closed without saving.
        std::function<QCoro::Task<std::optional<CustomRelayForm>>(QWidget *over, CustomRelayForm form, bool editing,
                                                                  QList<KivoraManager::ParentServer> parents,
                                                                  std::function<void()> openWebsite)>
            editRelay;
        // The delete question; true only for the delete button.
        std::function<QCoro::Task<bool>(QWidget *over)> confirmDelete;
        // A translated snackbar over the window.
        std::function<void(QWidget *over, const QString &text, Notice notice)> notify;
        // Looks a server up for the fall-back after a deletion.
        std::function<QCoro::Task<std::optional<ServerEntry>>(QString id)> getServerById;
        // Waits before the fall-back reports to the control panel.
        std::chrono::milliseconds reportDelay{10};
    };

    static inline const QString kSelectedServerKey = QStringLiteral("tavoroserver");
    static inline const QString kFallbackServerId = QStringLiteral("1");

    // The dialogs of the relay tab and the real server lookup.
    static Ui defaultUi();
    // What the next actions use (tests); nothing restores the default.
    static void setUi(std::optional<Ui> ui);
    static const Ui &ui();

    // Add ("0") or edit dialog; saves, reloads the lists and confirms.
    static QCoro::Task<void> showCustomServerDialog(ServerSelectionHost &host, QString id);
    // add() when `id` is none, else update(); nothing when the store could not be written.
    // The relay stored (for an update, the id), or nothing.
    static std::optional<RelayEntry> saveCustomServer(const KivoraManager::RelayFields &fields,
                                                      const std::optional<QString> &id, bool *missing = nullptr);
    // Stores a copy of a listed relay named "<name>(Copy)" and opens its edit dialog.
    static QCoro::Task<void> copyCustomServer(ServerSelectionHost &host, QString id);
    // Asks, deletes, falls back to server "1" when the stored selection was this relay.
    static QCoro::Task<void> deleteCustomServer(ServerSelectionHost &host, QString id);
};

} // namespace quillon
