#include "notes/editor/markdown_editor_platform.h"

#include "core/appearance/translation_controller.h"
#include "widgets/confirm_dialog.h"
#include "widgets/file_chooser.h"
#include "widgets/snackbar.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>

namespace quillon {

ShareSheet::Outcome ClipboardShareSheet::share(const QString &text, const std::optional<QRect> &)
{
    QGuiApplication::clipboard()->setText(text);
    return Outcome::Copied;
}

QCoro::Task<bool> DesktopEditorPlatform::confirmDelete()
{
    if (!m_window)
        co_return false;
    co_return co_await ConfirmDialog::confirm(m_window, trKey(QStringLiteral("markdown_editor.delete_confirm_title")),
                                              trKey(QStringLiteral("markdown_editor.delete_confirm_message")),
                                              trKey(QStringLiteral("common.actions.cancel")),
                                              trKey(QStringLiteral("common.actions.delete")),
                                              ConfirmDialog::ButtonKind::Danger);
}

QCoro::Task<std::optional<QString>> DesktopEditorPlatform::chooseDirectory()
{
    if (!m_window)
        co_return std::nullopt;
    co_return co_await FileChooser::chooseOne(m_window, FileChooser::Pick::Folder);
}

void DesktopEditorPlatform::setClipboardText(const QString &text)
{
    QGuiApplication::clipboard()->setText(text);
}

void DesktopEditorPlatform::showNotice(const EditorNotice &notice)
{
    if (!m_window)
        return;
    // The window's snackbar, at its bottom: the title on the first line, the message below.
    const QString text = notice.title.isEmpty() ? notice.message : notice.title + QLatin1Char('\n') + notice.message;
    Snackbar::show(m_window, text,
                   notice.kind == EditorNotice::Kind::Success ? Snackbar::Kind::Success : Snackbar::Kind::Failure,
                   std::chrono::seconds(std::max(1, notice.seconds)));
}

void DesktopEditorPlatform::openUrl(const QUrl &url)
{
    QDesktopServices::openUrl(url);
}

} // namespace quillon
