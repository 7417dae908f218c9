#pragma once

#include "netaccel/relays/custom_relays.h"
#include "widgets/overlay_dialog.h"

#include <QFrame>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QToolButton;

namespace quillon {

class DropDown;
class TextField;

// The add or edit dialog of a user relay: name, parent server, SOCKS5 host and port, user
// name and password, with a button that fills the address fields from a link on the
// clipboard. Save runs the form's checks in order and stays open, with a snackbar, on the
// first that fails.
class CustomRelayDialog : public OverlayDialog {
    Q_OBJECT

public:
    CustomRelayDialog(QWidget *over, const CustomRelayForm &form, bool editing,
                      const QList<KivoraManager::ParentServer> &parents, std::function<void()> openWebsite = {});

    // The values as they stand in the fields.
    CustomRelayForm form() const;
    // Fills host, port, user name and password from the clipboard's SOCKS5 link.
    void importFromClipboard();
    // Runs the checks; a snackbar names the first that fails.
    bool checkForSave();

    TextField *nameField() const { return m_name; }
    DropDown *parentField() const { return m_parent; }
    TextField *hostField() const { return m_host; }
    TextField *portField() const { return m_port; }
    TextField *userField() const { return m_user; }
    TextField *passwordField() const { return m_password; }
    QToolButton *pasteButton() const { return m_paste; }

    // Opens the dialog; the values saved, or nothing when it closed otherwise.
    static QCoro::Task<std::optional<CustomRelayForm>> edit(QWidget *over, CustomRelayForm form, bool editing,
                                                            QList<KivoraManager::ParentServer> parents,
                                                            std::function<void()> openWebsite);

protected:
    // Tall enough for every field, the window permitting; the fields scroll below that.
    int preferredBoxHeight(int width) const override;

private:
    TextField *field(const QString &labelKey, const QString &hintKey, const QString &icon, const QString &text);

    // The parent's id as given when the drop-down has no item for it.
    std::optional<QString> m_parentId;
    TextField *m_name = nullptr;
    DropDown *m_parent = nullptr;
    TextField *m_host = nullptr;
    TextField *m_port = nullptr;
    TextField *m_user = nullptr;
    TextField *m_password = nullptr;
    QToolButton *m_paste = nullptr;
    QWidget *m_scroll = nullptr;
    QWidget *m_fields = nullptr;
};

// The relay tab's list: one row per user relay (title, address line, selected mark, copy,
// edit and delete buttons), or, without relays, a card that offers adding one or the
// sibling relay app.
class KivoraServerList : public QWidget {
    Q_OBJECT

public:
    KivoraServerList(ServerSelectionHost &host, const QList<ServerEntry> &relays, QWidget *parent = nullptr);

    // The title and address line that a relay's row shows.
    static QString titleOf(const ServerEntry &relay);
    static QString addressOf(const ServerEntry &relay);

    // The rows, in list order (empty when the empty card shows).
    QList<QFrame *> rows() const { return m_rows; }
    // Marks the row of the host's selected id.
    void refreshSelection();

protected:
    void changeEvent(QEvent *event) override;

private:
    QFrame *buildRow(const ServerEntry &relay);
    QWidget *buildEmpty();
    void restyle();

    ServerSelectionHost &m_host;
    QList<ServerEntry> m_relays;
    QList<QFrame *> m_rows;
};

} // namespace quillon
