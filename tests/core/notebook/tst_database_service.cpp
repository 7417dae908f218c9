// Notebook files, the schema and its upgrade, and the Markdown and text-storage tables.
#include "notebook_fixture.h"

#include "core/settings/app_setting.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <sys/stat.h>

using namespace quillon;
using namespace quillon::testing;

using Operation = std::function<void(DatabaseService &)>;
Q_DECLARE_METATYPE(Operation)

namespace {

// The files of the folder, without the write-ahead log and its index that SQLite keeps beside
// a notebook while it is open.
QStringList filesBelow(const QString &dir)
{
    QStringList files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = QDir(dir).relativeFilePath(it.next());
        if (!path.endsWith(DatabaseService::kFileExtension + QStringLiteral("-wal"))
            && !path.endsWith(DatabaseService::kFileExtension + QStringLiteral("-shm")))
            files.append(path);
    }
    files.sort();
    return files;
}

QStringList notebookNames(const QList<Notebook> &notebooks)
{
    QStringList names;
    for (const Notebook &n : notebooks) {
        if (n.id != n.name || n.kind != QStringLiteral("local"))
            return {QStringLiteral("bad notebook record")};
        names.append(n.name);
    }
    return names;
}

QStringList notebookConnectionNames()
{
    QStringList names;
    for (const QString &name : QSqlDatabase::connectionNames()) {
        if (name.startsWith(QStringLiteral("quillon-notebook-")))
            names.append(name);
    }
    names.sort();
    return names;
}

int openNotebookConnections()
{
    return int(notebookConnectionNames().size());
}

// A notebook file as an early version wrote it: only the chat tables, stamped with version 5.
void writeOldNotebook(const QString &path, int version)
{
    SideConnection side(path);
    side.exec(QStringLiteral("CREATE TABLE titleitems (id TEXT PRIMARY KEY, title TEXT NOT NULL, "
                             "is_folder INTEGER DEFAULT 0, parent_id TEXT DEFAULT '0', content TEXT, tags TEXT, "
                             "created_at TEXT NOT NULL, updated_at TEXT NOT NULL)"));
    side.exec(QStringLiteral("CREATE TABLE conversations (id TEXT PRIMARY KEY, titleitem_id TEXT NOT NULL, "
                             "messages TEXT NOT NULL, model_id TEXT NOT NULL, created_at TEXT NOT NULL, "
                             "updated_at TEXT NOT NULL)"));
    side.exec(QStringLiteral("INSERT INTO titleitems VALUES ('f1', 'Old folder', 1, '0', NULL, NULL, "
                             "'2023-04-05T06:07:08.123456', '2023-04-05T06:07:08.123456')"));
    side.exec(QStringLiteral("INSERT INTO titleitems VALUES ('c1', 'Old chat', 0, 'f1', 'hello', 'tag', "
                             "'2023-04-05T06:07:09.000', '2023-04-05T06:07:10.000')"));
    side.exec(QStringLiteral("INSERT INTO conversations VALUES ('v1', 'c1', '[{\"role\":\"user\"}]', 'm1', "
                             "'2023-04-05T06:07:09.000', '2023-04-05T06:07:09.000')"));
    side.exec(QStringLiteral("PRAGMA user_version = %1").arg(version));
}

} // namespace

class TestDatabaseService : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void failsBeforeInitialize();
    void firstRunCreatesDefaultNotebook();
    void notebookFilesArePrivate();
    void notebooksAreListedInPathOrder();
    void creatingAnExistingNotebookAddsARootRow();
    void namesThatLeaveTheFolderAreRefused_data();
    void namesThatLeaveTheFolderAreRefused();
    void olderFileIsUpgradedWithItsRows();
    void newerFileKeepsItsVersion();
    void fileThatIsNotSqliteIsLeftUntouched_data();
    void fileThatIsNotSqliteIsLeftUntouched();
    void eachNotebookFileIsOpenedOnce();
    void backgroundSaveLeavesTheCallerFree();
    void documentsNeedASelectedDatabase_data();
    void documentsNeedASelectedDatabase();
    void markdownDocuments();
    void txtItemsUpsertByPosition();
    void txtFoldersAreOrderedAndDeletedWithTheirItems();
    void renameTxtFolder_data();
    void renameTxtFolder();
};

void TestDatabaseService::failsBeforeInitialize()
{
    NotebookFixture f;
    QCOMPARE(errorOf([&] { f.db.getNotebooks(); }), QStringLiteral("Database path not initialized"));
    QCOMPARE(errorOf([&] { f.db.createLocalNotebook(QStringLiteral("A")); }),
             QStringLiteral("Database path not initialized"));
    QCOMPARE(errorOf([&] { f.db.getNotes(QStringLiteral("A"), QStringLiteral("0"), QStringLiteral("title ASC")); }),
             QStringLiteral("Database path not initialized"));
    QVERIFY(!QDir(f.folder()).exists());
}

void TestDatabaseService::firstRunCreatesDefaultNotebook()
{
    NotebookFixture f;
    f.db.initialize();

    QCOMPARE(filesBelow(f.dir.path()),
             QStringList{QStringLiteral("quillon/conversations/Default.covdata")});
    QCOMPARE(notebookNames(f.db.getNotebooks()), QStringList{QStringLiteral("Default")});
    QCOMPARE(AppSetting::getUserStringConfig(QStringLiteral("last_notebook_id"), {}), QStringLiteral("Default"));
    QCOMPARE(f.db.currentNotebookId(), QStringLiteral("Default")); // the new notebook stays open

    {
        SideConnection side(f.file(QStringLiteral("Default")));
        QCOMPARE(side.scalar(QStringLiteral("PRAGMA user_version")).toInt(), 12);
        QCOMPARE(side.scalar(QStringLiteral("SELECT version FROM version_info")).toInt(), 12);
        QCOMPARE(side.count(QStringLiteral("titleitems")), 1);
        QCOMPARE(side.scalar(QStringLiteral("SELECT title || '|' || content || '|' || tags || '|' || is_folder "
                                            "|| '|' || parent_id FROM titleitems")),
                 QVariant(QStringLiteral("Default|||0|0")));
        QCOMPARE(side.scalar(QStringLiteral("SELECT created_at = updated_at FROM titleitems")).toInt(), 1);
        QCOMPARE(side.scalar(QStringLiteral("SELECT created_at FROM titleitems")).toString(),
                 QStringLiteral("2026-01-02T03:04:05.678"));
        QCOMPARE(side.scalar(QStringLiteral("SELECT group_concat(name) FROM txtfolder")).toString(),
                 QStringLiteral("Default"));
        QCOMPARE(side.count(QStringLiteral("markdowns")), 0);
        QCOMPARE(side.scalar(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN "
                                            "('idx_titleitems_id', 'idx_titleitems_parent_id', "
                                            "'idx_conversations_titleitem_id', 'idx_txtfolder_name', "
                                            "'idx_txtitems_folder_id', 'idx_txtitems_position')"))
                     .toInt(),
                 6);
        QCOMPARE(side.scalar(QStringLiteral("PRAGMA foreign_keys")).toInt(), 0);
    }

    // Later runs only reload: nothing is created, nothing stays open.
    AppSetting::setUserStringConfig(QStringLiteral("last_notebook_id"), QStringLiteral("Other"));
    f.db.initialize();
    QCOMPARE(f.db.currentNotebookId(), QString());
    QCOMPARE(notebookNames(f.db.getNotebooks()), QStringList{QStringLiteral("Default")});
    QCOMPARE(AppSetting::getUserStringConfig(QStringLiteral("last_notebook_id"), {}), QStringLiteral("Other"));
    SideConnection side(f.file(QStringLiteral("Default")));
    QCOMPARE(side.count(QStringLiteral("titleitems")), 1);
}

void TestDatabaseService::notebookFilesArePrivate()
{
    // Whatever the process's umask lets through, the notebooks are the user's alone.
    const mode_t previous = ::umask(022);
    NotebookFixture f;
    f.db.initialize();
    f.db.createLocalNotebook(QStringLiteral("Second"));
    f.db.createMarkdown(QStringLiteral("a private note"));
    ::umask(previous);
    const auto modeOf = [](const QString &path) {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
    };
    QCOMPARE(modeOf(f.dir.path() + QStringLiteral("/quillon")), 0700);
    QCOMPARE(modeOf(f.folder()), 0700);
    const QDir folder(f.folder());
    const QStringList files = folder.entryList(QDir::Files | QDir::Hidden);
    QVERIFY(files.contains(QStringLiteral("Default.covdata")));
    QVERIFY(files.contains(QStringLiteral("Second.covdata")));
    for (const QString &name : files)
        QVERIFY2(modeOf(folder.filePath(name)) == 0600, qPrintable(name));
}

void TestDatabaseService::notebooksAreListedInPathOrder()
{
    NotebookFixture f;
    f.db.initialize();
    f.db.createNotebook(Notebook::local(QStringLiteral("B")));
    f.db.createNotebook(Notebook::local(QStringLiteral("A")));
    f.db.createNotebook(Notebook::local(QStringLiteral("a.b")));
    // Created notebooks join the list at once, in creation order.
    QCOMPARE(notebookNames(f.db.getNotebooks()),
             QStringList({QStringLiteral("Default"), QStringLiteral("B"), QStringLiteral("A"), QStringLiteral("a.b")}));

    QVERIFY(QDir(f.folder()).mkdir(QStringLiteral("folder.covdata")));
    QFile other(f.folder() + QStringLiteral("/notes.txt"));
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.close();

    f.db.initialize();
    QCOMPARE(notebookNames(f.db.getNotebooks()),
             QStringList({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("Default"), QStringLiteral("a.b")}));
}

void TestDatabaseService::creatingAnExistingNotebookAddsARootRow()
{
    NotebookFixture f;
    f.db.initialize();
    QCOMPARE(f.db.createNotebook(Notebook{QStringLiteral("ignored"), QStringLiteral("Work"), QStringLiteral("local")}),
             QStringLiteral("Work"));
    QCOMPARE(f.db.createLocalNotebook(QStringLiteral("Work")), Notebook::local(QStringLiteral("Work")));
    QCOMPARE(notebookNames(f.db.getNotebooks()), QStringList({QStringLiteral("Default"), QStringLiteral("Work")}));
    const QList<Note> roots = f.db.getNotes(QStringLiteral("Work"), QStringLiteral("0"), QStringLiteral("title ASC"));
    QCOMPARE(titles(roots), QStringList({QStringLiteral("Default"), QStringLiteral("Default")}));
    QVERIFY(roots[0].id != roots[1].id);
}

void TestDatabaseService::namesThatLeaveTheFolderAreRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("parent") << QStringLiteral("../escaped");
    QTest::newRow("dot dot") << QStringLiteral("..");
    QTest::newRow("separator") << QStringLiteral("sub/notebook");
    QTest::newRow("backslash") << QStringLiteral("sub\\notebook");
    QTest::newRow("absolute") << QStringLiteral("/tmp/escaped");
    QTest::newRow("leading dot") << QStringLiteral(".hidden");
    QTest::newRow("NUL") << QString::fromUtf16(u"a\0b", 3);
    QTest::newRow("empty") << QString();
}

void TestDatabaseService::namesThatLeaveTheFolderAreRefused()
{
    QFETCH(QString, name);
    NotebookFixture f;
    f.db.initialize();
    const QStringList before = filesBelow(f.dir.path());

    QVERIFY(errorOf([&] { f.db.createNotebook(Notebook::local(name)); }).startsWith(QStringLiteral("Invalid notebook name")));
    QVERIFY(errorOf([&] { f.db.selectNotebook(Notebook{QStringLiteral("x"), name, QStringLiteral("local")}); })
                .startsWith(QStringLiteral("Invalid notebook name")));
    QVERIFY(errorOf([&] { f.db.getNotes(name, QStringLiteral("0"), QStringLiteral("title ASC")); })
                .startsWith(QStringLiteral("Invalid notebook name")));

    QCOMPARE(filesBelow(f.dir.path()), before);
    QVERIFY(!QFile::exists(QStringLiteral("/tmp/escaped.covdata")));
    QCOMPARE(notebookNames(f.db.getNotebooks()), QStringList{QStringLiteral("Default")});
    QCOMPARE(f.db.currentNotebookId(), QStringLiteral("Default")); // the open notebook stays selected
}

void TestDatabaseService::olderFileIsUpgradedWithItsRows()
{
    NotebookFixture f;
    writeOldNotebook(f.file(QStringLiteral("Old")), 5);
    f.db.initialize();
    QCOMPARE(notebookNames(f.db.getNotebooks()), QStringList{QStringLiteral("Old")}); // no Default beside it

    const QList<Note> top = f.db.getNotes(QStringLiteral("Old"), QStringLiteral("0"), QStringLiteral("title ASC"));
    QCOMPARE(titles(top), QStringList{QStringLiteral("Old folder")});
    QCOMPARE(top[0].createdAt, QDateTime(QDate(2023, 4, 5), QTime(6, 7, 8, 123)));
    QCOMPARE(top[0].content, std::nullopt);
    const Note chat = f.db.getNote(QStringLiteral("Old"), QStringLiteral("c1"));
    QCOMPARE(chat.parentId, QStringLiteral("f1"));
    QCOMPARE(chat.tags, std::optional<QString>(QStringLiteral("tag")));
    QCOMPARE(f.db.getConversation(QStringLiteral("Old"), QStringLiteral("c1"))->value(QStringLiteral("model_id")),
             QVariant(QStringLiteral("m1")));

    {
        SideConnection side(f.file(QStringLiteral("Old")));
        QCOMPARE(side.scalar(QStringLiteral("PRAGMA user_version")).toInt(), 12);
        QCOMPARE(side.scalar(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name = 'markdowns'")).toInt(), 0);
    }

    // The tables added since are made when first used.
    f.db.selectNotebook(Notebook::local(QStringLiteral("Old")));
    QCOMPARE(f.db.getMarkdowns(), QList<QVariantMap>());
    QCOMPARE(f.db.getTxtFolders(), QList<QVariantMap>());
    QCOMPARE(f.db.getTxtItems(QStringLiteral("any")), QList<QVariantMap>());
    f.db.createMarkdown(QStringLiteral("# doc"));
    QCOMPARE(f.db.getMarkdowns().size(), 1);

    SideConnection side(f.file(QStringLiteral("Old")));
    QCOMPARE(side.count(QStringLiteral("titleitems")), 2);
    QCOMPARE(side.count(QStringLiteral("conversations")), 1);
    QCOMPARE(side.count(QStringLiteral("txtfolder")), 0); // no "Default" folder for an upgraded file
    QCOMPARE(side.scalar(QStringLiteral("SELECT group_concat(name) FROM (SELECT name FROM sqlite_master WHERE "
                                        "type = 'index' AND name LIKE 'idx_txt%' ORDER BY name)"))
                 .toString(),
             QStringLiteral("idx_txtitems_folder_id,idx_txtitems_position"));
}

void TestDatabaseService::newerFileKeepsItsVersion()
{
    NotebookFixture f;
    writeOldNotebook(f.file(QStringLiteral("New")), 13);
    f.db.initialize();
    QCOMPARE(titles(f.db.getNotes(QStringLiteral("New"), QStringLiteral("f1"), QStringLiteral("title ASC"))),
             QStringList{QStringLiteral("Old chat")});
    f.db.closeCurrentDatabase();
    SideConnection side(f.file(QStringLiteral("New")));
    QCOMPARE(side.scalar(QStringLiteral("PRAGMA user_version")).toInt(), 13);
}

void TestDatabaseService::fileThatIsNotSqliteIsLeftUntouched_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("text") << QByteArray("These are my notes, not a database.\n").repeated(200);
    QTest::newRow("tiny") << QByteArray("hi");
    QByteArray noise(8192, '\0');
    QRandomGenerator gen(42);
    for (char &c : noise)
        c = char(gen.bounded(256));
    QTest::newRow("noise") << noise;
    QTest::newRow("damaged header") << QByteArray("SQLite format 2\0", 16) + QByteArray(4080, 'x');
}

void TestDatabaseService::fileThatIsNotSqliteIsLeftUntouched()
{
    QFETCH(QByteArray, content);
    NotebookFixture f;
    f.db.initialize();
    QFile file(f.file(QStringLiteral("Broken")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    const QStringList before = filesBelow(f.dir.path());
    const int connections = openNotebookConnections();

    const QString error = errorOf([&] { f.db.getNotes(QStringLiteral("Broken"), QStringLiteral("0"),
                                                      QStringLiteral("title ASC")); });
    QVERIFY2(error.startsWith(QStringLiteral("\"Broken.covdata\" is not a notebook database")), qPrintable(error));
    QVERIFY(!errorOf([&] { f.db.initializeNotebookDb(QStringLiteral("Broken")); }).isEmpty());
    QCOMPARE(f.db.currentNotebookId(), QString());
    QCOMPARE(openNotebookConnections(), connections); // the failed opens left none behind

    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), content);
    QCOMPARE(filesBelow(f.dir.path()), before);

    // The other notebooks still work.
    QCOMPARE(f.db.getNotes(QStringLiteral("Default"), QStringLiteral("0"), QStringLiteral("title ASC")).size(), 1);
}

void TestDatabaseService::eachNotebookFileIsOpenedOnce()
{
    NotebookFixture f;
    f.db.initialize();
    f.db.createNotebook(Notebook::local(QStringLiteral("Work")));
    const QStringList opened = notebookConnectionNames();
    QCOMPARE(opened.size(), 2);
    // What the chat and the text storage do in turn: every operation names its notebook, and
    // the text storage runs initialize before each of its loads. Closing a file would run a
    // checkpoint, which waits for the disk.
    for (int i = 0; i < 3; ++i) {
        f.db.initialize();
        QCOMPARE(f.db.currentNotebookId(), QString());
        QVERIFY(!errorOf([&] { f.db.getTxtFolders(); }).isEmpty()); // none selected after initialize
        f.db.selectNotebook(f.db.getNotebooks().first());
        f.db.saveTxtItem(f.db.getTxtFolders().first().value(QStringLiteral("id")).toString(), 0,
                         QStringLiteral("text %1").arg(i));
        const QList<Note> roots = f.db.getNotes(QStringLiteral("Work"), QStringLiteral("0"), QStringLiteral("title ASC"));
        f.db.saveConversation(QStringLiteral("Work"), roots.first().id.value_or(QString()), QStringLiteral("m1"),
                              QStringLiteral("[%1]").arg(i));
    }
    QCOMPARE(f.db.currentNotebookId(), QStringLiteral("Work"));
    QCOMPARE(notebookConnectionNames(), opened);
    f.db.selectNotebook(Notebook{QString(), QStringLiteral("Default"), QStringLiteral("local")}); // empty id: no change
    QCOMPARE(f.db.currentNotebookId(), QStringLiteral("Work"));

    // A file replaced while it was open is opened anew, not written through the old one.
    f.db.selectNotebook(Notebook::local(QStringLiteral("Default")));
    for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(f.file(QStringLiteral("Work")) + suffix);
    QCOMPARE(f.db.getNotes(QStringLiteral("Work"), QStringLiteral("0"), QStringLiteral("title ASC")).size(), 0);
    f.db.createNotebook(Notebook::local(QStringLiteral("Work")));
    {
        SideConnection side(f.file(QStringLiteral("Work")));
        QCOMPARE(side.count(QStringLiteral("titleitems")), 1);
    }
    QCOMPARE(notebookConnectionNames().size(), 2);

    f.db.closeCurrentDatabase();
    QCOMPARE(openNotebookConnections(), 0);
    QCOMPARE(f.db.currentNotebookId(), QString());
}

void TestDatabaseService::backgroundSaveLeavesTheCallerFree()
{
    NotebookFixture f;
    f.db.initialize();
    Note chat;
    chat.title = QStringLiteral("chat");
    chat.createdAt = chat.updatedAt = f.clock;
    const QString chatId = f.db.insertNote(QStringLiteral("Default"), chat);
    const QString goneId = f.db.insertNote(QStringLiteral("Default"), chat);
    f.db.deleteNote(QStringLiteral("Default"), goneId);

    struct Outcome {
        bool done = false;
        bool saved = false;
        QString error;
    };
    const auto save = [&f](QString noteId, QString messages, Outcome &out) -> QCoro::Task<> {
        try {
            // Named: GCC 12 destroys a temporary of a co_await expression twice.
            QCoro::Task<bool> saving =
                f.db.saveConversationInBackground(QStringLiteral("Default"), noteId, QStringLiteral("m1"), messages);
            out.saved = co_await saving;
        } catch (const DatabaseError &e) {
            out.error = e.message();
        }
        out.done = true;
    };

    SideConnection side(f.file(QStringLiteral("Default")));
    // Another writer holds the file, as a slow disk would: a save on the caller's thread
    // would hold the caller until SQLite gave up.
    side.exec(QStringLiteral("BEGIN IMMEDIATE"));
    Outcome first;
    QCoro::Task<> firstSave = save(chatId, QStringLiteral("[1]"), first);
    QVERIFY(!first.done);
    side.exec(QStringLiteral("COMMIT"));
    QTRY_VERIFY(first.done);
    QVERIFY2(first.error.isEmpty(), qPrintable(first.error));
    QVERIFY(first.saved);
    QCOMPARE(side.scalar(QStringLiteral("SELECT messages FROM conversations WHERE titleitem_id = ?"), {chatId}),
             QVariant(QStringLiteral("[1]")));

    // A chat deleted meanwhile gets no row; a save that fails says why.
    Outcome gone;
    QCoro::Task<> goneSave = save(goneId, QStringLiteral("[2]"), gone);
    QTRY_VERIFY(gone.done);
    QVERIFY(!gone.saved);
    QVERIFY(gone.error.isEmpty());
    QCOMPARE(side.scalar(QStringLiteral("SELECT COUNT(*) FROM conversations WHERE titleitem_id = ?"), {goneId}),
             QVariant(0));
    side.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON conversations "
                             "BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END"));
    Outcome refused;
    QCoro::Task<> refusedSave = save(chatId, QStringLiteral("[3]"), refused);
    QTRY_VERIFY(refused.done);
    QCOMPARE(refused.error, QStringLiteral("refused by trigger"));
    QCOMPARE(f.db.getConversation(QStringLiteral("Default"), chatId)->value(QStringLiteral("messages")),
             QVariant(QStringLiteral("[1]")));
}

void TestDatabaseService::documentsNeedASelectedDatabase_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::newRow("getMarkdowns") << Operation([](DatabaseService &d) { d.getMarkdowns(); });
    QTest::newRow("getMarkdown") << Operation([](DatabaseService &d) { d.getMarkdown(QStringLiteral("x")); });
    QTest::newRow("createMarkdown") << Operation([](DatabaseService &d) { d.createMarkdown(QStringLiteral("x")); });
    QTest::newRow("updateMarkdown") << Operation([](DatabaseService &d) { d.updateMarkdown(QStringLiteral("x"), {}); });
    QTest::newRow("deleteMarkdown") << Operation([](DatabaseService &d) { d.deleteMarkdown(QStringLiteral("x")); });
    QTest::newRow("getTxtFolders") << Operation([](DatabaseService &d) { d.getTxtFolders(); });
    QTest::newRow("createTxtFolder") << Operation([](DatabaseService &d) { d.createTxtFolder(QStringLiteral("x")); });
    QTest::newRow("renameTxtFolder")
        << Operation([](DatabaseService &d) { d.renameTxtFolder(QStringLiteral("x"), QStringLiteral("y")); });
    QTest::newRow("deleteTxtFolder") << Operation([](DatabaseService &d) { d.deleteTxtFolder(QStringLiteral("x")); });
    QTest::newRow("getTxtItems") << Operation([](DatabaseService &d) { d.getTxtItems(QStringLiteral("x")); });
    QTest::newRow("saveTxtItem") << Operation([](DatabaseService &d) { d.saveTxtItem(QStringLiteral("x"), 0, {}); });
}

void TestDatabaseService::documentsNeedASelectedDatabase()
{
    QFETCH(Operation, operation);
    NotebookFixture f;
    QCOMPARE(errorOf([&] { operation(f.db); }), QStringLiteral("No database selected"));
    f.db.initialize();
    f.db.initialize(); // a second run leaves nothing selected
    QCOMPARE(errorOf([&] { operation(f.db); }), QStringLiteral("No database selected"));
}

void TestDatabaseService::markdownDocuments()
{
    NotebookFixture f;
    f.db.initialize();
    const QVariantMap first = f.db.createMarkdown(QStringLiteral("# First"));
    QCOMPARE(first.value(QStringLiteral("content")), QVariant(QStringLiteral("# First")));
    QCOMPARE(first.value(QStringLiteral("created_at")), QVariant(QStringLiteral("2026-01-02T03:04:05.678")));
    QVERIFY(QUuid::fromString(first.value(QStringLiteral("id")).toString()).version() == QUuid::Random);
    f.clock = f.clock.addSecs(10);
    const QVariantMap second = f.db.createMarkdown(QString());
    QCOMPARE(second.value(QStringLiteral("content")), QVariant(QStringLiteral("")));

    QCOMPARE(f.db.getMarkdowns(), QList<QVariantMap>({second, first}));

    f.clock = f.clock.addSecs(10);
    f.db.updateMarkdown(first.value(QStringLiteral("id")).toString(), QStringLiteral("# Changed"));
    const QList<QVariantMap> list = f.db.getMarkdowns();
    QCOMPARE(list[0].value(QStringLiteral("id")), first.value(QStringLiteral("id")));
    QCOMPARE(list[0].value(QStringLiteral("content")), QVariant(QStringLiteral("# Changed")));
    QCOMPARE(list[0].value(QStringLiteral("updated_at")), QVariant(QStringLiteral("2026-01-02T03:04:25.678")));
    QCOMPARE(list[0].value(QStringLiteral("created_at")), first.value(QStringLiteral("created_at")));

    f.db.deleteMarkdown(first.value(QStringLiteral("id")).toString());
    QCOMPARE(f.db.getMarkdown(first.value(QStringLiteral("id")).toString()), std::nullopt);
    QCOMPARE(f.db.getMarkdown(second.value(QStringLiteral("id")).toString()), std::optional<QVariantMap>(second));
}

void TestDatabaseService::txtItemsUpsertByPosition()
{
    NotebookFixture f;
    f.db.initialize();
    const QString folder = f.db.getTxtFolders().first().value(QStringLiteral("id")).toString();
    const QString other = f.db.createTxtFolder(QStringLiteral("Other")).value(QStringLiteral("id")).toString();

    f.db.saveTxtItem(folder, 3, QStringLiteral("three"));
    f.db.saveTxtItem(folder, 1, QStringLiteral("one"));
    f.db.saveTxtItem(other, 1, QStringLiteral("other one"));
    const QString created = f.db.getTxtItems(folder).first().value(QStringLiteral("created_at")).toString();
    f.clock = f.clock.addSecs(60);
    f.db.saveTxtItem(folder, 1, QStringLiteral("one again"));

    const QList<QVariantMap> items = f.db.getTxtItems(folder);
    QCOMPARE(items.size(), 2);
    QCOMPARE(items[0].value(QStringLiteral("position")).toInt(), 1);
    QCOMPARE(items[0].value(QStringLiteral("content")), QVariant(QStringLiteral("one again")));
    QCOMPARE(items[0].value(QStringLiteral("created_at")).toString(), created);
    QCOMPARE(items[0].value(QStringLiteral("updated_at")).toString(), QStringLiteral("2026-01-02T03:05:05.678"));
    QCOMPARE(items[1].value(QStringLiteral("content")), QVariant(QStringLiteral("three")));
    QCOMPARE(f.db.getTxtItems(other).first().value(QStringLiteral("content")), QVariant(QStringLiteral("other one")));
}

void TestDatabaseService::txtFoldersAreOrderedAndDeletedWithTheirItems()
{
    NotebookFixture f;
    f.db.initialize();
    const QString zeta = f.db.createTxtFolder(QStringLiteral("Zeta")).value(QStringLiteral("id")).toString();
    f.db.createTxtFolder(QStringLiteral("Alpha"));
    f.db.createTxtFolder(QStringLiteral("Alpha")); // names are not unique on creation
    QStringList names;
    for (const QVariantMap &row : f.db.getTxtFolders())
        names.append(row.value(QStringLiteral("name")).toString());
    QCOMPARE(names, QStringList({QStringLiteral("Alpha"), QStringLiteral("Alpha"), QStringLiteral("Default"),
                                 QStringLiteral("Zeta")}));

    f.db.saveTxtItem(zeta, 0, QStringLiteral("a"));
    f.db.saveTxtItem(zeta, 1, QStringLiteral("b"));
    f.db.deleteTxtFolder(zeta);
    QCOMPARE(f.db.getTxtFolders().size(), 3);
    QCOMPARE(f.db.getTxtItems(zeta), QList<QVariantMap>());
    SideConnection side(f.file(QStringLiteral("Default")));
    QCOMPARE(side.count(QStringLiteral("txtitems")), 0);
}

void TestDatabaseService::renameTxtFolder_data()
{
    QTest::addColumn<QString>("target"); // "default", "other" or "missing"
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("error");
    QTest::newRow("new name") << QStringLiteral("default") << QStringLiteral("Renamed") << QString();
    QTest::newRow("own name") << QStringLiteral("default") << QStringLiteral("Default") << QString();
    QTest::newRow("taken name") << QStringLiteral("default") << QStringLiteral("Other")
                                << QStringLiteral("文件夹名称已存在");
    QTest::newRow("missing folder") << QStringLiteral("missing") << QStringLiteral("Any")
                                    << QStringLiteral("找不到指定的文件夹");
    QTest::newRow("missing table") << QStringLiteral("no table") << QStringLiteral("Any")
                                   << QStringLiteral("文本文件夹表不存在");
}

void TestDatabaseService::renameTxtFolder()
{
    QFETCH(QString, target);
    QFETCH(QString, name);
    QFETCH(QString, error);
    NotebookFixture f;
    f.db.initialize();
    const QVariantMap before = f.db.getTxtFolders().first();
    f.db.createTxtFolder(QStringLiteral("Other"));
    QString id = before.value(QStringLiteral("id")).toString();
    if (target == QStringLiteral("missing"))
        id = QStringLiteral("no-such-id");
    if (target == QStringLiteral("no table")) {
        SideConnection side(f.file(QStringLiteral("Default")));
        side.exec(QStringLiteral("DROP TABLE txtfolder"));
    }
    f.clock = f.clock.addSecs(1);

    QVariantMap after;
    QCOMPARE(errorOf([&] { after = f.db.renameTxtFolder(id, name); }), error);
    if (!error.isEmpty())
        return;
    QCOMPARE(after.value(QStringLiteral("id")), before.value(QStringLiteral("id")));
    QCOMPARE(after.value(QStringLiteral("name")), QVariant(name));
    QCOMPARE(after.value(QStringLiteral("created_at")), before.value(QStringLiteral("created_at")));
    QCOMPARE(after.value(QStringLiteral("updated_at")), QVariant(QStringLiteral("2026-01-02T03:04:06.678")));
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    TestDatabaseService test;
    return quillon::testing::runTests(&test, argc, argv);
}

#include "tst_database_service.moc"
