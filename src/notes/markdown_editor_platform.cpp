#include "notes/markdown_editor_platform.h"

#include "core/translation_controller.h"

#include <QClipboard>
#include <QCoro/QCoroSignal>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace quillon {

ShareSheet::Outcome ClipboardShareSheet::share(const QString &text, const std::optional<QRect> &)
{
    QGuiApplication::clipboard()->setText(text);
    return Outcome::Copied;
}

QCoro::Task<bool> DesktopEditorPlatform::confirmDelete()
{
    // Deleted by us once its answer is read: a dialog that deletes itself on close is gone
    // before the queued resumption of this coroutine arrives, which then never comes.
    QPointer<QMessageBox> box = new QMessageBox(m_window);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(trKey(QStringLiteral("markdown_editor.delete_confirm_title")));
    box->setText(trKey(QStringLiteral("markdown_editor.delete_confirm_message")));
    box->addButton(trKey(QStringLiteral("common.actions.cancel")), QMessageBox::RejectRole);
    QPushButton *remove = box->addButton(trKey(QStringLiteral("common.actions.delete")), QMessageBox::AcceptRole);
    remove->setStyleSheet(QStringLiteral("color: #b3261e;"));
    QPointer<QPushButton> removeButton(remove);
    box->open();
    co_await qCoro(box.data(), &QMessageBox::finished);
    const bool confirmed = box && removeButton && box->clickedButton() == removeButton;
    if (box)
        box->deleteLater();
    co_return confirmed;
}

QCoro::Task<std::optional<QString>> DesktopEditorPlatform::chooseDirectory()
{
    QPointer<QFileDialog> dialog = new QFileDialog(m_window);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QFileDialog::finished);
    std::optional<QString> folder;
    if (dialog && result == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
        folder = dialog->selectedFiles().constFirst();
    if (dialog)
        dialog->deleteLater();
    co_return folder;
}

void DesktopEditorPlatform::setClipboardText(const QString &text)
{
    QGuiApplication::clipboard()->setText(text);
}

void DesktopEditorPlatform::showNotice(const EditorNotice &notice)
{
    QWidget *window = m_window ? m_window->window() : nullptr;
    if (!window)
        return;
    auto *label = new QLabel(window);
    label->setObjectName(QStringLiteral("EditorNotice"));
    label->setTextFormat(Qt::RichText);
    label->setText(QStringLiteral("<b>%1</b><br>%2").arg(notice.title.toHtmlEscaped(), notice.message.toHtmlEscaped()));
    const bool success = notice.kind == EditorNotice::Kind::Success;
    label->setStyleSheet(success ? QStringLiteral("background: #2e7d32; color: white; padding: 10px 16px; "
                                                  "border-radius: 8px;")
                                 : QStringLiteral("background: #f9dedc; color: #410e0b; padding: 10px 16px; "
                                                  "border-radius: 8px;"));
    label->adjustSize();
    const int x = (window->width() - label->width()) / 2;
    const int y = notice.top ? 16 : window->height() - label->height() - 16;
    label->move(std::max(0, x), std::max(0, y));
    label->show();
    label->raise();
    QTimer::singleShot(std::max(1, notice.seconds) * 1000, label, &QObject::deleteLater);
}

void DesktopEditorPlatform::openUrl(const QUrl &url)
{
    QDesktopServices::openUrl(url);
}

} // namespace quillon
