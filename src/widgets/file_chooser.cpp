#include "widgets/file_chooser.h"

#include <QFileDialog>

#include <coroutine>
#include <memory>
#include <utility>

namespace quillon {

namespace {

// What the dialog's end hands to the waiting task. The task is resumed right there, inside
// the dialog's finished signal or its destruction, never through a queued call: a queued
// call would be dropped with the dialog, or with the event loop at quit, and leave the task
// suspended for ever.
struct Ending {
    bool ended = false;
    std::optional<QStringList> chosen;
    std::coroutine_handle<> waiting;

    void end(std::optional<QStringList> paths)
    {
        if (ended)
            return;
        ended = true;
        chosen = std::move(paths);
        if (auto handle = std::exchange(waiting, {}))
            handle.resume();
    }
};

struct EndAwaiter {
    std::shared_ptr<Ending> ending;

    bool await_ready() const noexcept { return ending->ended; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { ending->waiting = handle; }
    std::optional<QStringList> await_resume() { return std::move(ending->chosen); }
};

} // namespace

QCoro::Task<std::optional<QStringList>> FileChooser::run(QFileDialog *dialog)
{
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    auto ending = std::make_shared<Ending>();
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, ending](int result) {
        std::optional<QStringList> paths;
        if (result == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
            paths = dialog->selectedFiles();
        dialog->deleteLater();
        ending->end(std::move(paths));
    });
    QObject::connect(dialog, &QObject::destroyed, [ending] { ending->end(std::nullopt); });
    dialog->open();
    co_return co_await EndAwaiter{ending};
}

QCoro::Task<std::optional<QStringList>> FileChooser::choose(QWidget *owner, Pick pick, QString title,
                                                           QString startFolder)
{
    auto *dialog = new QFileDialog(owner, title, startFolder);
    switch (pick) {
    case Pick::OneFile:
        dialog->setFileMode(QFileDialog::ExistingFile);
        break;
    case Pick::Files:
        dialog->setFileMode(QFileDialog::ExistingFiles);
        break;
    case Pick::Folder:
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly, true);
        break;
    }
    co_return co_await run(dialog);
}

QCoro::Task<std::optional<QString>> FileChooser::chooseOne(QWidget *owner, Pick pick, QString title,
                                                          QString startFolder)
{
    const std::optional<QStringList> paths = co_await choose(owner, pick, std::move(title), std::move(startFolder));
    if (!paths || paths->isEmpty())
        co_return std::nullopt;
    co_return paths->constFirst();
}

} // namespace quillon
