#include "widgets/file_chooser.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>

#include <coroutine>
#include <memory>
#include <utility>

namespace quillon {

namespace {

// What the dialog's end hands to the waiting task. A finished dialog resumes the task right
// inside its finished signal, not through a call queued to the dialog, which would be
// dropped with the dialog and leave the task suspended for ever.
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
    // Destroyed with its owner: the owner is being taken apart right now, so the task goes on
    // once that is over (a task still waiting when the event loop has ended stays so).
    QObject::connect(dialog, &QObject::destroyed, [ending] {
        QMetaObject::invokeMethod(
                QCoreApplication::instance(), [ending] { ending->end(std::nullopt); }, Qt::QueuedConnection);
    });
    dialog->open();
    // A named awaiter: GCC destroys some temporaries of a co_await expression twice.
    EndAwaiter awaiter{ending};
    std::optional<QStringList> chosen = co_await awaiter;
    co_return chosen;
}

QCoro::Task<std::optional<QStringList>> FileChooser::choose(QWidget *owner, Pick pick, QString title,
                                                           QString startFolder)
{
    // Without a folder of its own, Qt's dialog opens in the process's working folder, which
    // means nothing to the user: start in the home folder.
    auto *dialog = new QFileDialog(owner, title, startFolder.isEmpty() ? QDir::homePath() : startFolder);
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
