#pragma once

#include "widgets/confirm_dialog.h"

#include <QCoro/QCoroTask>

#include <optional>

namespace quillon {

class TextField;

// What tells the settings dialog of one sharing tab from another's.
struct SharingSettingsTexts {
    QString objectName = QStringLiteral("httpSettingsDialog");
    QString titleKey = QStringLiteral("riroda_server.http.advanced_settings");
    QString portHelpKey = QStringLiteral("riroda_server.http.server_port_helper");
    QString nameHelpKey = QStringLiteral("riroda_server.common.service_name_helper");
    QString (*validatePort)(const QString &) = nullptr; // null: the HTTP rule
};

// A sharing server's settings: its service name and its port, validated only on save. The
// HTTP tab's texts and port rule unless others are given.
class HttpSettingsDialog : public ConfirmDialog {
    Q_OBJECT

public:
    struct Values {
        QString name;
        QString port;
    };
    using Texts = SharingSettingsTexts;

    HttpSettingsDialog(QWidget *anyWidgetOfWindow, const Values &current, const Texts &texts = Texts());

    TextField *nameField() const { return m_name; }
    TextField *portField() const { return m_port; }
    QPushButton *saveButton() const { return m_save; }
    QPushButton *cancelButton() const { return m_cancel; }

    // Opens the dialog; the two texts as typed after a valid save, nothing after cancel.
    static QCoro::Task<std::optional<Values>> ask(HttpSettingsDialog *dialog);

private:
    TextField *m_name = nullptr;
    TextField *m_port = nullptr;
    QPushButton *m_save = nullptr;
    QPushButton *m_cancel = nullptr;
};

} // namespace quillon
