#pragma once

#include "widgets/confirm_dialog.h"

#include <QCoro/QCoroTask>

#include <optional>

namespace quillon {

class TextField;

// The HTTP server's settings: its service name and its port, validated only on save.
class HttpSettingsDialog : public ConfirmDialog {
    Q_OBJECT

public:
    struct Values {
        QString name;
        QString port;
    };

    HttpSettingsDialog(QWidget *anyWidgetOfWindow, const Values &current);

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
