#include "sharing/tabs/http_settings_dialog.h"

#include "core/appearance/translation_controller.h"
#include "sharing/tabs/http_server_logic.h"
#include "widgets/kit_style.h"
#include "widgets/text_field.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace quillon {

namespace {

QWidget *withHelp(TextField *field, const QString &helpKey, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    field->setParent(box);
    column->addWidget(field);
    auto *help = new QLabel(trKey(helpKey), box);
    help->setObjectName(QStringLiteral("fieldHelp"));
    help->setWordWrap(true);
    KitStyle::setKind(help, "caption");
    column->addWidget(help);
    return box;
}

} // namespace

HttpSettingsDialog::HttpSettingsDialog(QWidget *anyWidgetOfWindow, const Values &current, const Texts &texts)
    : ConfirmDialog(anyWidgetOfWindow, trKey(texts.titleKey), QString())
{
    setObjectName(texts.objectName);
    setBoxSize(460);
    m_name = new TextField(QStringLiteral("riroda_server.common.service_name"));
    m_name->setObjectName(QStringLiteral("serviceName"));
    m_name->setText(current.name);
    m_name->lineEdit()->setCursorPosition(0);
    m_name->setValidator(&HttpServerLogic::validateServiceName);
    m_port = new TextField(QStringLiteral("riroda_server.common.server_port"));
    m_port->setObjectName(QStringLiteral("serverPort"));
    m_port->setText(current.port);
    m_port->lineEdit()->setInputMethodHints(Qt::ImhDigitsOnly);
    m_port->setValidator(texts.validatePort ? texts.validatePort : &HttpServerLogic::validatePort);
    addContent(withHelp(m_name, texts.nameHelpKey, card()));
    addContent(withHelp(m_port, texts.portHelpKey, card()));

    m_cancel = addButton(trKey(QStringLiteral("riroda_server.common.cancel")), QDialog::Rejected, ButtonKind::Text);
    m_save = addButton(trKey(QStringLiteral("riroda_server.common.save")), QDialog::Accepted, ButtonKind::Filled);
    setAcceptCheck([this] {
        // Both fields show their message at once.
        const bool nameOk = m_name->validate();
        const bool portOk = m_port->validate();
        relayout();
        return nameOk && portOk;
    });
}

QCoro::Task<std::optional<HttpSettingsDialog::Values>> HttpSettingsDialog::ask(HttpSettingsDialog *dialog)
{
    // The dialog is gone once done: its texts are taken as it closes.
    auto saved = std::make_shared<std::optional<Values>>();
    connect(dialog, &OverlayDialog::closedWith, dialog, [dialog, saved](int result) {
        if (result == QDialog::Accepted)
            *saved = Values{dialog->m_name->text(), dialog->m_port->text()};
    });
    co_await OverlayDialog::run(dialog);
    co_return *saved;
}

} // namespace quillon
