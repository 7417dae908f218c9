// Notebook database figures: inserting 10,000 chats with their conversations, then listing
// (getNotes) and searching (searchNotes) them. Runs in a private temporary folder. The insert
// figure is bound by the disk's fsync (two commits per chat); build in Release for the rest.
//
//   bench_database [chats]        (default 10000)
#include "core/database_service.h"
#include "fakes/test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

using namespace quillon;

namespace {

struct Timing {
    double totalMs = 0;
    int runs = 0;
    qsizetype results = 0;
};

Timing repeat(int runs, const std::function<qsizetype()> &fn)
{
    Timing t;
    fn(); // warm the page cache and the statement cache
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < runs; ++i)
        t.results = fn();
    t.totalMs = double(timer.nsecsElapsed()) / 1e6;
    t.runs = runs;
    return t;
}

void print(const char *what, const Timing &t)
{
    std::printf("  %-44s %9.3f ms/call  (%d calls, %lld results)\n", what, t.totalMs / t.runs, t.runs,
                static_cast<long long>(t.results));
}

QString messagesFor(int i)
{
    // A short exchange of the size the chat stores: a question and a few-hundred-character reply.
    return QStringLiteral("[{\"role\":\"user\",\"content\":\"Question number %1 about topic %2\"},"
                          "{\"role\":\"assistant\",\"content\":\"%3 Reply marker-%1.\"}]")
        .arg(i)
        .arg(i % 97)
        .arg(QStringLiteral("Lorem ipsum dolor sit amet, consectetur adipiscing elit. ").repeated(6));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // figures appear as they are measured
    const int chats = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 10000;
    const int folders = 100;

    QTemporaryDir dir;
    testing::ScopedSettings settings;
    DatabaseService db;
    db.setBaseDirectory(dir.path());
    db.initialize();
    const QString book = QStringLiteral("Default");

    std::printf("notebook database benchmark: %d chats with conversations in %d folders\n", chats, folders);

    QElapsedTimer timer;
    timer.start();
    const QDateTime base = QDateTime::currentDateTime().addDays(-30);
    QStringList folderIds;
    for (int f = 0; f < folders; ++f) {
        Note folder;
        folder.title = QStringLiteral("Folder %1").arg(f);
        folder.isFolder = 1;
        folder.createdAt = folder.updatedAt = base.addSecs(f);
        folderIds.append(db.insertNote(book, folder));
    }
    qint64 noteNs = 0;
    qint64 conversationNs = 0;
    QElapsedTimer step;
    for (int i = 0; i < chats; ++i) {
        Note chat;
        chat.title = QStringLiteral("Chat %1 on topic %2").arg(i).arg(i % 97);
        chat.content = QString();
        chat.parentId = folderIds.at(i % folders);
        chat.createdAt = chat.updatedAt = base.addSecs(folders + i);
        step.start();
        const QString id = db.insertNote(book, chat);
        noteNs += step.nsecsElapsed();
        step.start();
        db.saveConversation(book, id, QStringLiteral("model-%1").arg(i % 5), messagesFor(i));
        conversationNs += step.nsecsElapsed();
    }
    const double insertMs = double(timer.nsecsElapsed()) / 1e6;
    std::printf("insert (each call its own commit, as the application makes them)\n");
    std::printf("  %-44s %9.1f ms total, %7.3f ms per chat\n", "insertNote + saveConversation", insertMs,
                insertMs / chats);
    std::printf("  %-44s %9.3f ms/call\n", "insertNote", double(noteNs) / 1e6 / chats);
    std::printf("  %-44s %9.3f ms/call\n", "saveConversation (lookup + insert)", double(conversationNs) / 1e6 / chats);

    std::printf("getNotes\n");
    for (const QString &order : DatabaseService::noteOrders()) {
        const QByteArray label = ("top level (folders), " + order).toUtf8();
        print(label.constData(), repeat(50, [&] { return db.getNotes(book, QStringLiteral("0"), order).size(); }));
    }
    for (const QString &order : DatabaseService::noteOrders()) {
        const QByteArray label = ("one folder, " + order).toUtf8();
        print(label.constData(), repeat(50, [&] { return db.getNotes(book, folderIds.at(7), order).size(); }));
    }

    std::printf("searchNotes (title/content query + conversation query)\n");
    const struct {
        const char *label;
        QString text;
    } searches[] = {
        {"one title (\"Chat 4242 on\")", QStringLiteral("Chat 4242 on")},
        {"one conversation (\"marker-777.\")", QStringLiteral("marker-777.")},
        {"every chat by title and messages (\"topic\")", QStringLiteral("topic")},
        {"no match", QStringLiteral("no such words anywhere")},
        {"literal percent (\"100%\")", QStringLiteral("100%")},
    };
    for (const auto &s : searches)
        print(s.label, repeat(5, [&] { return db.searchNotes(book, s.text).size(); }));

    db.closeCurrentDatabase();
    return 0;
}
