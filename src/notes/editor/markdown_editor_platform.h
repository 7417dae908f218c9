#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <optional>

namespace quillon {

// A short notice at the top or bottom of the window.
struct EditorNotice {
    enum class Kind { Success, Error };
    Kind kind = Kind::Success;
    QString title;
    QString message;
    int seconds = 1;
    bool top = false;
};

// Sharing a text with other applications. Linux has no system share sheet; its form copies
// the text to the clipboard and the page says so.
class ShareSheet {
public:
    enum class Outcome { Shared, Copied };
    virtual ~ShareSheet() = default;
    // origin: the share button's rectangle on the screen, when known.
    virtual Outcome share(const QString &text, const std::optional<QRect> &origin) = 0;
};

class ClipboardShareSheet : public ShareSheet {
public:
    Outcome share(const QString &text, const std::optional<QRect> &origin) override;
};

// What the editor asks of the desktop: dialogs, the clipboard, notices and the browser. The
// page's own form opens real windows; tests put a scripted one in its place.
class MarkdownEditorPlatform {
public:
    virtual ~MarkdownEditorPlatform() = default;

    // Asks whether to delete a document; true only for an explicit yes.
    virtual QCoro::Task<bool> confirmDelete() = 0;
    // The folder the user picks; none when the chooser is cancelled. A failure throws.
    virtual QCoro::Task<std::optional<QString>> chooseDirectory() = 0;
    virtual void setClipboardText(const QString &text) = 0;
    virtual void showNotice(const EditorNotice &notice) = 0;
    virtual ShareSheet &shareSheet() = 0;
    virtual void openUrl(const QUrl &url) = 0;
};

// The desktop form: the kit's confirm dialog and snackbar, Qt's directory chooser opened
// with open() and awaited, the system clipboard and browser.
class DesktopEditorPlatform : public MarkdownEditorPlatform {
public:
    explicit DesktopEditorPlatform(QWidget *window) : m_window(window) {}

    QCoro::Task<bool> confirmDelete() override;
    QCoro::Task<std::optional<QString>> chooseDirectory() override;
    void setClipboardText(const QString &text) override;
    void showNotice(const EditorNotice &notice) override;
    ShareSheet &shareSheet() override { return m_share; }
    void openUrl(const QUrl &url) override;

private:
    QPointer<QWidget> m_window;
    ClipboardShareSheet m_share;
};

} // namespace quillon
