// The chat page's sidebar on a large notebook: 10,000 chats in 500 folders (plus a few
// top-level chats and their conversations). Prints the time from a fresh page to the shown
// top level (start: notebooks, the top level and its selection, and the tree model's rows),
// the time to open a folder, to gather the folder picker's candidates, and the time of a search that hits and of one that does not.
// Goals: under 100 ms to show the top level, under 20 ms per search. Runs offscreen in a
// private temporary folder; build in Release (or RelWithDebInfo) for meaningful figures.
//
//   bench_chat_tree [chats] [folders]        (defaults 10000 500)
#include "aichat/ui/chat_tree_state.h"
#include "aichat/ui/chat_tree_view.h"
#include "core/notebook/database_service.h"
#include "fakes/test_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

using namespace quillon;

namespace {

double timeMs(const std::function<void()> &fn)
{
    QElapsedTimer timer;
    timer.start();
    fn();
    return double(timer.nsecsElapsed()) / 1e6;
}

double averageMs(int runs, const std::function<void()> &fn)
{
    fn();
    double total = 0;
    for (int i = 0; i < runs; ++i) {
        total += timeMs(fn);
    }
    return total / runs;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int chats = argc > 1 ? QByteArray(argv[1]).toInt() : 10000;
    const int folders = argc > 2 ? QByteArray(argv[2]).toInt() : 500;
    testing::ScopedSettings settings;
    QTemporaryDir dir;
    const QString notebook = QStringLiteral("Default");

    {
        DatabaseService db;
        db.setBaseDirectory(dir.path());
        db.initialize();
        QList<QString> folderIds;
        const QDateTime base = QDateTime::currentDateTime().addDays(-30);
        for (int f = 0; f < folders; ++f) {
            Note n;
            n.title = QStringLiteral("Folder %1").arg(f);
            n.content = QString();
            n.isFolder = 1;
            n.createdAt = n.updatedAt = base.addSecs(f);
            folderIds << db.insertNote(notebook, n);
        }
        for (int c = 0; c < chats; ++c) {
            Note n;
            n.title = QStringLiteral("Chat %1 about topic %2").arg(c).arg(c % 97);
            n.content = QString();
            n.parentId = folderIds.isEmpty() ? QStringLiteral("0") : folderIds.at(c % folderIds.size());
            n.createdAt = n.updatedAt = base.addSecs(folders + c);
            db.insertNoteWithConversation(notebook, n, QStringLiteral("model"),
                    QStringLiteral("[{\"role\":\"user\",\"content\":\"Question %1 marker-%1\"}]").arg(c));
        }
        db.closeCurrentDatabase();
    }

    DatabaseService db;
    db.setBaseDirectory(dir.path());
    ChatTreeState state(db);
    ChatTreeModel model(&state);
    QObject::connect(&state, &ChatTreeState::changed, &model, &ChatTreeModel::refresh);

    const double open = timeMs([&] { state.start(); });
    std::printf("notebook: %d chats in %d folders\n", chats, folders);
    std::printf("page start to shown top level: %.1f ms (%d rows)\n", open, model.rowCount());

    Note folder;
    for (const Note &n : state.notes()) {
        if (n.isFolder) {
            folder = n;
            break;
        }
    }
    const double expand = averageMs(20, [&] {
        state.toggleFolderExpansion(folder);
        state.toggleFolderExpansion(folder);
    });
    std::printf("open and close a folder: %.2f ms\n", expand);

    const double picker = averageMs(5, [&] { state.folderCandidates(folder); });
    std::printf("folder picker candidates: %.2f ms\n", picker);

    const double hit = averageMs(20, [&] { state.performSearch(QStringLiteral("marker-4242")); });
    std::printf("search with a hit: %.2f ms (%lld results)\n", hit, qlonglong(state.notes().size()));
    const double titleHit = averageMs(20, [&] { state.performSearch(QStringLiteral("topic 13")); });
    std::printf("search of titles: %.2f ms (%lld results)\n", titleHit, qlonglong(state.notes().size()));
    const double miss = averageMs(20, [&] { state.performSearch(QStringLiteral("no such text")); });
    std::printf("search without hits: %.2f ms\n", miss);
    const double end = averageMs(20, [&] { state.endSearch(); });
    std::printf("end of search (top level again): %.2f ms\n", end);
    db.closeCurrentDatabase();
    return 0;
}
