// Notebook database figures, each beside the same SQL run through the sqlite3 library directly
// (prepared once, columns read as text) on a notebook file of the same shape: saving 10,000
// new chats (note row and conversation), saving an existing chat's conversation, listing
// (getNotes) and searching (searchNotes). Runs in a private temporary folder; build in
// Release (or RelWithDebInfo) for meaningful figures.
//
//   bench_database [chats]        (default 10000)
#include "core/notebook/database_service.h"
#include "fakes/test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>

#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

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

QString messagesFor(int i)
{
    // A short exchange of the size the chat stores: a question and a few-hundred-character reply.
    return QStringLiteral("[{\"role\":\"user\",\"content\":\"Question number %1 about topic %2\"},"
                          "{\"role\":\"assistant\",\"content\":\"%3 Reply marker-%1.\"}]")
        .arg(i)
        .arg(i % 97)
        .arg(QStringLiteral("Lorem ipsum dolor sit amet, consectetur adipiscing elit. ").repeated(6));
}

// The same statements through the sqlite3 library: each prepared once, bound, stepped, and
// every column of every row read (as text, which is what the service reads them as).
class RawNotebook {
public:
    explicit RawNotebook(const QString &path)
    {
        if (sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "sqlite3_open_v2: %s\n", sqlite3_errmsg(m_db));
            std::exit(1);
        }
        exec("PRAGMA journal_mode = WAL");
        exec("PRAGMA synchronous = NORMAL");
    }
    ~RawNotebook()
    {
        for (sqlite3_stmt *s : std::as_const(m_statements))
            sqlite3_finalize(s);
        sqlite3_close(m_db);
    }
    RawNotebook(const RawNotebook &) = delete;
    RawNotebook &operator=(const RawNotebook &) = delete;

    void exec(const char *sql)
    {
        char *error = nullptr;
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
            std::fprintf(stderr, "%s: %s\n", sql, error);
            std::exit(1);
        }
    }

    // Runs `sql` with the texts bound in order; answers the number of rows, all columns read.
    qsizetype run(const char *sql, std::initializer_list<QByteArray> values)
    {
        sqlite3_stmt *&s = m_statements[sql];
        if (!s && sqlite3_prepare_v2(m_db, sql, -1, &s, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "%s: %s\n", sql, sqlite3_errmsg(m_db));
            std::exit(1);
        }
        int n = 1;
        for (const QByteArray &v : values)
            sqlite3_bind_text(s, n++, v.constData(), int(v.size()), SQLITE_TRANSIENT);
        qsizetype rows = 0;
        int rc;
        std::size_t bytes = 0;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            ++rows;
            for (int c = 0; c < sqlite3_column_count(s); ++c) {
                sqlite3_column_text(s, c);
                bytes += std::size_t(sqlite3_column_bytes(s, c));
            }
        }
        if (rc != SQLITE_DONE) {
            std::fprintf(stderr, "%s: %s\n", sql, sqlite3_errmsg(m_db));
            std::exit(1);
        }
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        m_sink += bytes;
        return rows;
    }

private:
    sqlite3 *m_db = nullptr;
    QHash<QByteArray, sqlite3_stmt *> m_statements;
    std::size_t m_sink = 0;
};

QByteArray newId()
{
    return QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
}

// Every comparison's ratio, for the summary on the last line.
std::vector<std::pair<std::string, double>> g_ratios;

void compare(const char *what, const Timing &service, const Timing &raw)
{
    const double s = service.totalMs / service.runs;
    const double r = raw.totalMs / raw.runs;
    g_ratios.emplace_back(what, s / r);
    std::printf("  %-40s %9.3f ms  sqlite3 %9.3f ms  = %5.2fx  (%lld / %lld results)\n", what, s, r, s / r,
                static_cast<long long>(service.results), static_cast<long long>(raw.results));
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
    const QString rawBook = QStringLiteral("Raw");
    db.createNotebook(Notebook::local(rawBook)); // same schema and journal mode, for the raw saves
    db.selectNotebook(Notebook::local(book));

    std::printf("notebook database benchmark: %d chats with conversations in %d folders\n", chats, folders);
    std::printf("(service = DatabaseService through Qt Sql; sqlite3 = the same SQL on the C library)\n");

    const QDateTime base = QDateTime::currentDateTime().addDays(-30);
    QStringList folderIds;
    for (int f = 0; f < folders; ++f) {
        Note folder;
        folder.title = QStringLiteral("Folder %1").arg(f);
        folder.isFolder = 1;
        folder.createdAt = folder.updatedAt = base.addSecs(f);
        folderIds.append(db.insertNote(book, folder));
    }

    // New chats: one commit each for the note row and its conversation.
    QElapsedTimer timer;
    timer.start();
    QString someChat;
    for (int i = 0; i < chats; ++i) {
        Note chat;
        chat.title = QStringLiteral("Chat %1 on topic %2").arg(i).arg(i % 97);
        chat.content = QString();
        chat.parentId = folderIds.at(i % folders);
        chat.createdAt = chat.updatedAt = base.addSecs(folders + i);
        someChat = db.insertNoteWithConversation(book, chat, QStringLiteral("model-%1").arg(i % 5), messagesFor(i));
    }
    Timing serviceInsert{double(timer.nsecsElapsed()) / 1e6, chats, chats};

    const QString rawPath = dir.path() + QStringLiteral("/quillon/conversations/Raw.covdata");
    Timing rawInsert;
    {
        RawNotebook raw(rawPath);
        const QByteArray folderId = newId();
        timer.start();
        for (int i = 0; i < chats; ++i) {
            const QByteArray id = newId();
            const QByteArray time = base.addSecs(folders + i).toString(Qt::ISODateWithMs).left(23).toUtf8();
            raw.run("BEGIN IMMEDIATE", {});
            raw.run("INSERT INTO titleitems (id, title, content, tags, parent_id, is_folder, created_at, updated_at) "
                    "VALUES (?, ?, ?, NULL, ?, 0, ?, ?)",
                    {id, QStringLiteral("Chat %1 on topic %2").arg(i).arg(i % 97).toUtf8(), QByteArray(""), folderId,
                     time, time});
            raw.run("INSERT INTO conversations (id, titleitem_id, messages, model_id, created_at, updated_at) "
                    "VALUES (?, ?, ?, ?, ?, ?)",
                    {newId(), id, messagesFor(i).toUtf8(), QByteArray("model-") + QByteArray::number(i % 5), time,
                     time});
            raw.run("COMMIT", {});
        }
        rawInsert = {double(timer.nsecsElapsed()) / 1e6, chats, chats};
    }

    // Saving an existing chat: look its conversation up, update it, one commit.
    const int saves = 2000;
    const Timing serviceSave = repeat(saves, [&] {
        db.saveConversation(book, someChat, QStringLiteral("model-1"), messagesFor(7));
        return qsizetype(1);
    });
    Timing rawSave;
    {
        RawNotebook raw(dir.path() + QStringLiteral("/quillon/conversations/Default.covdata"));
        const QByteArray chat = someChat.toUtf8();
        const QByteArray messages = messagesFor(7).toUtf8();
        rawSave = repeat(saves, [&] {
            raw.run("BEGIN IMMEDIATE", {});
            raw.run("SELECT id, titleitem_id, messages, model_id, created_at, updated_at FROM conversations "
                    "WHERE titleitem_id = ? LIMIT 1",
                    {chat});
            raw.run("UPDATE conversations SET messages = ?, model_id = ?, updated_at = ? WHERE titleitem_id = ?",
                    {messages, QByteArray("model-1"), QByteArray("2026-01-01T00:00:00.000"), chat});
            raw.run("COMMIT", {});
            return qsizetype(1);
        });
    }

    std::printf("saves (each its own commit; WAL, synchronous=NORMAL)\n");
    compare("new chat (note + conversation)", serviceInsert, rawInsert);
    compare("existing chat (saveConversation)", serviceSave, rawSave);

    RawNotebook raw(dir.path() + QStringLiteral("/quillon/conversations/Default.covdata"));
    const char *const listSql[] = {
        "SELECT id, title, is_folder, parent_id, content, tags, created_at, updated_at FROM titleitems "
        "WHERE parent_id = ? ORDER BY updated_at DESC",
        "SELECT id, title, is_folder, parent_id, content, tags, created_at, updated_at FROM titleitems "
        "WHERE parent_id = ? ORDER BY updated_at ASC",
        "SELECT id, title, is_folder, parent_id, content, tags, created_at, updated_at FROM titleitems "
        "WHERE parent_id = ? ORDER BY title ASC",
        "SELECT id, title, is_folder, parent_id, content, tags, created_at, updated_at FROM titleitems "
        "WHERE parent_id = ? ORDER BY title DESC",
    };
    std::printf("getNotes\n");
    const QStringList orders = DatabaseService::noteOrders();
    for (int o = 0; o < orders.size(); ++o) {
        for (const QString &parent : {QStringLiteral("0"), folderIds.at(7)}) {
            const QByteArray label =
                ((parent == QLatin1String("0") ? "top level, " : "one folder, ") + orders.at(o)).toUtf8();
            const Timing service = repeat(50, [&] { return db.getNotes(book, parent, orders.at(o)).size(); });
            const QByteArray p = parent.toUtf8();
            const Timing direct = repeat(50, [&] { return raw.run(listSql[o], {p}); });
            compare(label.constData(), service, direct);
        }
    }

    std::printf("searchNotes (title/content query + conversation query)\n");
    const struct {
        const char *label;
        QString text;
    } searches[] = {
        {"one title (\"Chat 4242 on\")", QStringLiteral("Chat 4242 on")},
        {"one conversation (\"marker-777.\")", QStringLiteral("marker-777.")},
        {"wide: every chat (\"topic\")", QStringLiteral("topic")},
        {"no match", QStringLiteral("no such words anywhere")},
    };
    for (const auto &s : searches) {
        const Timing service = repeat(5, [&] { return db.searchNotes(book, s.text).size(); });
        // The raw side runs the search's two statements as they read plainly, each row of the
        // second one included (the service leaves the first one's rows out in SQL).
        const QByteArray pattern = "%" + s.text.toUtf8() + "%";
        const Timing direct = repeat(5, [&] {
            return raw.run("SELECT id, title, is_folder, parent_id, content, tags, created_at, updated_at "
                           "FROM titleitems WHERE title LIKE ? ESCAPE '\\' OR (content LIKE ? ESCAPE '\\' "
                           "AND is_folder = 0) ORDER BY updated_at DESC",
                           {pattern, pattern})
                   + raw.run("SELECT id, title, is_folder, parent_id, content, tags, created_at, updated_at "
                             "FROM titleitems WHERE id IN (SELECT titleitem_id FROM conversations WHERE messages "
                             "LIKE ? ESCAPE '\\') AND is_folder = 0 ORDER BY updated_at DESC",
                             {pattern});
        });
        compare(s.label, service, direct);
    }
    std::printf("goals: wide search within 2x of sqlite3; a chat save under 0.5 ms on an idle disk\n");

    db.closeCurrentDatabase();
    double logSum = 0;
    double wide = 0;
    for (const auto &[what, ratio] : g_ratios) {
        logSum += std::log(ratio);
        if (what.rfind("wide", 0) == 0)
            wide = ratio;
    }
    std::printf("database: ratio to sqlite3 %.2f (geometric mean of %zu comparisons; wide search %.2f)\n",
                std::exp(logSum / double(g_ratios.size())), g_ratios.size(), wide);
    return 0;
}
