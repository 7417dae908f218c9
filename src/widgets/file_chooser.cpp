#include "widgets/file_chooser.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGuiApplication>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QTreeView>

#include <algorithm>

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

// Qt's file model writes the dates and sizes of its list in the system's locale (the one the
// environment gives the process), not in the language the application shows; this one
// writes them in the application's (QLocale's default), as every other text of the dialog is.
class ShownLocaleFiles : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    static constexpr int kSizeColumn = 1;
    static constexpr int kDateColumn = 3;

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role == Qt::DisplayRole && (index.column() == kSizeColumn || index.column() == kDateColumn)) {
            const auto *files = qobject_cast<const QFileSystemModel *>(sourceModel());
            const QModelIndex source = mapToSource(index);
            if (files && source.isValid()) {
                if (index.column() == kDateColumn)
                    return QLocale().toString(files->lastModified(source), QLocale::ShortFormat);
                if (!files->isDir(source))
                    return QLocale().formattedDataSize(files->size(source));
            }
        }
        return QIdentityProxyModel::data(index, role);
    }
};

// Widens the list's columns to their texts: the size, type and date columns to the widest
// text they show (and to the widest date and size they could show, for rows still to come),
// the name column to what is left. When that leaves the names too little room the dialog
// grows, within its screen, once.
void fitColumns(QFileDialog *dialog)
{
    static const char *const kGrown = "quillonChooserGrown";
    auto *view = dialog->findChild<QTreeView *>(QStringLiteral("treeView"));
    if (!view || !view->model())
        return;
    QHeaderView *header = view->header();
    // The tree view keeps its own (the widest text of the rows laid out) protected.
    const QAbstractItemView *items = view;
    const QFontMetrics metrics = view->fontMetrics();
    // The item's own margins around its text, as the view's delegate lays it out.
    const int margin = 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1) + 8;
    const QLocale locale;
    const QString widestDate = locale.toString(QDateTime(QDate(2028, 12, 28), QTime(23, 58, 58)), QLocale::ShortFormat);
    const QString widestSize = locale.formattedDataSize(qint64(1023) * 1000 * 1000 * 1000 * 1000 - 1);
    const auto fit = [&](int column, const QString &sample) {
        int width = std::max(header->sectionSizeHint(column), items->sizeHintForColumn(column));
        if (!sample.isEmpty())
            width = std::max(width, metrics.horizontalAdvance(sample) + margin);
        header->resizeSection(column, width);
        return width;
    };
    const int others = fit(ShownLocaleFiles::kSizeColumn, widestSize) + fit(2, QString())
                       + fit(ShownLocaleFiles::kDateColumn, widestDate);
    // A long name may be cut; it does not make the dialog wider than a name needs mostly.
    constexpr int kNameRoom = 320;
    const int names = std::min(std::max(header->sectionSizeHint(0), items->sizeHintForColumn(0)), kNameRoom);
    const int room = view->viewport()->width() - others;
    if (room < names && !dialog->property(kGrown).toBool()) {
        dialog->setProperty(kGrown, true);
        const QScreen *screen = dialog->screen() ? dialog->screen() : QGuiApplication::primaryScreen();
        const int most = screen ? screen->availableGeometry().width() : dialog->width() + names - room;
        dialog->resize(std::min(dialog->width() + names - room, most), dialog->height());
    }
    header->resizeSection(0, std::max(names, view->viewport()->width() - others));
}

} // namespace

QCoro::Task<std::optional<QStringList>> FileChooser::run(QFileDialog *dialog)
{
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    if (!dialog->proxyModel())
        dialog->setProxyModel(new ShownLocaleFiles(dialog));
    // The columns fit their texts once the dialog has its size, and again as each folder
    // it shows has been read.
    if (auto *files = dialog->findChild<QFileSystemModel *>()) {
        QObject::connect(files, &QFileSystemModel::directoryLoaded, dialog, [dialog] { fitColumns(dialog); });
    }
    QMetaObject::invokeMethod(dialog, [dialog] { fitColumns(dialog); }, Qt::QueuedConnection);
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
