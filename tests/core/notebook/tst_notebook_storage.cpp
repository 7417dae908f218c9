// How the notebook files are kept: the write-ahead log, one commit for a new chat, what
// survives a killed process, and dates read back in time zones with daylight saving.
#include "notebook_fixture.h"

#include "core/notebook/database_service.h"
#include "core/notebook/note.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <ctime>

using namespace quillon;
using namespace quillon::testing;

namespace {

const QString kBook = QStringLiteral("Default");
const char kChildFlag[] = "--save-loop";
constexpr int kChildSaves = 1000;

QString chatTitle(int i)
{
    return QStringLiteral("chat %1").arg(i);
}

QString chatMessages(int i)
{
    return QStringLiteral("[{\"role\":\"user\",\"content\":\"message %1\"}]").arg(i);
}

// The child process: kChildSaves saves into the notebook below `base`, each acknowledged on
// standard output once it returned. Every save inserts a new chat with its conversation and
// updates the conversation of the first chat to that save's number.
int saveLoop(const QString &base)
{
    QStandardPaths::setTestModeEnabled(true);
    DatabaseService db;
    db.setBaseDirectory(base);
    try {
        db.initialize();
        QString first;
        for (int i = 0; i < kChildSaves; ++i) {
            Note chat;
            chat.title = chatTitle(i);
            chat.createdAt = chat.updatedAt = QDateTime::currentDateTime();
            const QString id = db.insertNoteWithConversation(kBook, chat, QStringLiteral("model"), chatMessages(i));
            if (first.isEmpty())
                first = id;
            db.saveConversation(kBook, first, QStringLiteral("model"), QString::number(i));
            std::printf("%d\n", i);
            std::fflush(stdout);
        }
    } catch (const DatabaseError &e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.message()));
        return 2;
    }
    return 0;
}

// Sets TZ for the lifetime of the object and restores it afterwards.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const QByteArray &zone)
        : m_had(qEnvironmentVariableIsSet("TZ"))
        , m_old(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~ScopedTimeZone()
    {
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    bool m_had;
    QByteArray m_old;
};

} // namespace

class TestNotebookStorage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void filesUseTheWriteAheadLog();
    void newChatIsOneCommit();
    void killedWriterLosesNoAcknowledgedSave();
    void datesReadBackAsTheirText_data();
    void datesReadBackAsTheirText();
    void searchFindsConversationsOfNotesWithoutContent();
};

void TestNotebookStorage::filesUseTheWriteAheadLog()
{
    NotebookFixture f;
    f.db.initialize();
    {
        SideConnection side(f.file(kBook));
        QCOMPARE(side.scalar(QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("wal"));
    }
    // The mode is kept per connection for syncing, and per file for the log.
    QCOMPARE(f.db.scalarForTesting(QStringLiteral("PRAGMA synchronous")).toInt(), 1); // NORMAL
}

void TestNotebookStorage::newChatIsOneCommit()
{
    NotebookFixture f;
    f.db.initialize();
    // When the conversation cannot be written, a save made of two commits would leave its
    // note behind; one transaction leaves nothing.
    Note chat;
    chat.title = QStringLiteral("new chat");
    chat.createdAt = chat.updatedAt = f.clock;
    const QString id = f.db.insertNoteWithConversation(kBook, chat, QStringLiteral("m1"), QStringLiteral("[1]"));
    QCOMPARE(f.db.getNote(kBook, id).title, QStringLiteral("new chat"));
    const auto conversation = f.db.getConversation(kBook, id);
    QVERIFY(conversation);
    QCOMPARE(conversation->value(QStringLiteral("messages")).toString(), QStringLiteral("[1]"));
    QCOMPARE(conversation->value(QStringLiteral("model_id")).toString(), QStringLiteral("m1"));
    QCOMPARE(conversation->value(QStringLiteral("created_at")).toString(), toDatabaseDateText(f.clock));

    SideConnection side(f.file(kBook));
    const qint64 notesBefore = side.count(QStringLiteral("titleitems"));
    side.exec(QStringLiteral("CREATE TRIGGER refuse AFTER INSERT ON conversations "
                             "BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END"));
    QCOMPARE(errorOf([&] {
                 f.db.insertNoteWithConversation(kBook, chat, QStringLiteral("m1"), QStringLiteral("[2]"));
             }),
             QStringLiteral("refused by trigger"));
    QCOMPARE(side.count(QStringLiteral("titleitems")), notesBefore);
}

void TestNotebookStorage::killedWriterLosesNoAcknowledgedSave()
{
    NotebookFixture f;
    f.db.initialize();
    f.db.closeCurrentDatabase();

    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kChildFlag), f.dir.path()});
    QVERIFY2(child.waitForStarted(), qPrintable(child.errorString()));
    QByteArray acknowledged;
    // Kill it somewhere in the middle, while saves are being written.
    QTRY_VERIFY_WITH_TIMEOUT((acknowledged += child.readAllStandardOutput()).count('\n') >= 300, 60000);
    child.kill();
    QVERIFY(child.waitForFinished(10000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    acknowledged += child.readAllStandardOutput();
    const QList<QByteArray> lines = acknowledged.split('\n');
    int last = -1;
    for (const QByteArray &line : lines) {
        if (line.isEmpty())
            continue;
        QCOMPARE(line.toInt(), last + 1);
        last = line.toInt();
    }
    QVERIFY2(last < kChildSaves - 1, "the writer finished before it was killed");

    {
        SideConnection side(f.file(kBook));
        QCOMPARE(side.scalar(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
    }
    // Every save that returned is there; the one in progress may be there too, whole.
    QList<Note> chats;
    for (const Note &n : f.db.getNotes(kBook, QStringLiteral("0"), QStringLiteral("title ASC"))) {
        if (n.title.startsWith(QStringLiteral("chat ")))
            chats.append(n);
    }
    QVERIFY2(chats.size() == last + 1 || chats.size() == last + 2, qPrintable(QString::number(chats.size())));
    for (const Note &n : std::as_const(chats)) {
        const int i = n.title.mid(5).toInt();
        const auto conversation = f.db.getConversation(kBook, *n.id);
        QVERIFY2(conversation, qPrintable(n.title));
        if (i == 0) {
            const int latest = conversation->value(QStringLiteral("messages")).toInt();
            QVERIFY(latest == last || latest == last + 1);
        } else {
            QCOMPARE(conversation->value(QStringLiteral("messages")).toString(), chatMessages(i));
        }
    }
}

void TestNotebookStorage::datesReadBackAsTheirText_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QString>("stored");
    const QByteArray berlin("Europe/Berlin");
    const QByteArray newYork("America/New_York");
    QTest::newRow("utc") << QByteArray("UTC") << QStringLiteral("2024-05-06T07:08:09.123");
    QTest::newRow("summer") << berlin << QStringLiteral("2024-07-01T12:00:00.000");
    QTest::newRow("winter, no milliseconds") << berlin << QStringLiteral("2024-01-15T23:59:59");
    QTest::newRow("day clocks go forward") << berlin << QStringLiteral("2024-03-31T01:30:00.000");
    QTest::newRow("hour that does not exist") << berlin << QStringLiteral("2024-03-31T02:30:00.000");
    QTest::newRow("hour that happens twice") << berlin << QStringLiteral("2024-10-27T02:30:00.000");
    QTest::newRow("after the change") << newYork << QStringLiteral("2024-11-03T05:00:00.000");
    QTest::newRow("microseconds") << newYork << QStringLiteral("2024-06-01T10:00:00.123456");
    QTest::newRow("zone suffix") << newYork << QStringLiteral("2024-06-01T10:00:00.000Z");
    QTest::newRow("posix rule") << QByteArray("CET-1CEST,M3.5.0,M10.5.0/3") << QStringLiteral("2024-08-01T08:00:00.500");
}

void TestNotebookStorage::datesReadBackAsTheirText()
{
    QFETCH(QByteArray, zone);
    QFETCH(QString, stored);
    if (!zone.contains(',') && zone != "UTC"
        && !QFileInfo::exists(QStringLiteral("/usr/share/zoneinfo/") + QString::fromLatin1(zone)))
        QSKIP("zone data not installed");
    ScopedTimeZone tz(zone);

    NotebookFixture f;
    f.db.initialize();
    {
        SideConnection side(f.file(kBook));
        side.exec(QStringLiteral("INSERT INTO titleitems (id, title, is_folder, parent_id, content, tags, "
                                 "created_at, updated_at) VALUES ('n1', 'dated', 0, '0', 'x', '', ?, ?)"),
                  {stored, stored});
    }
    const QDateTime expected = fromDatabaseDateText(stored);
    if (!expected.isValid()) {
        // A local time the zone skips is no date here; reading the row fails as it always did.
        QCOMPARE(errorOf([&] { f.db.getNotes(kBook, QStringLiteral("0"), QStringLiteral("title ASC")); }),
                 QStringLiteral("Note field created_at is not a date: ") + stored);
        return;
    }
    for (const QList<Note> &notes : {f.db.getNotes(kBook, QStringLiteral("0"), QStringLiteral("title ASC")),
                                     f.db.searchNotes(kBook, QStringLiteral("dated"))}) {
        const auto it = std::find_if(notes.begin(), notes.end(), [](const Note &n) { return n.id == "n1"; });
        QVERIFY(it != notes.end());
        QCOMPARE(it->updatedAt.toMSecsSinceEpoch(), expected.toMSecsSinceEpoch());
        QCOMPARE(it->createdAt.toMSecsSinceEpoch(), expected.toMSecsSinceEpoch());
        QCOMPARE(toDatabaseDateText(it->updatedAt), toDatabaseDateText(expected));
        QCOMPARE(it->toMap().value(QStringLiteral("created_at")), QVariant(toDatabaseDateText(expected)));
    }
}

void TestNotebookStorage::searchFindsConversationsOfNotesWithoutContent()
{
    // A NULL content makes the title-or-content test NULL rather than false; such a chat must
    // still be found through its conversation.
    NotebookFixture f;
    f.db.initialize();
    {
        SideConnection side(f.file(kBook));
        side.exec(QStringLiteral("INSERT INTO titleitems (id, title, is_folder, parent_id, content, tags, created_at, "
                                 "updated_at) VALUES ('c1', 'plain', 0, '0', NULL, NULL, '2024-01-01T00:00:00.000', "
                                 "'2024-01-01T00:00:00.000')"));
        side.exec(QStringLiteral("INSERT INTO conversations (id, titleitem_id, messages, model_id, created_at, "
                                 "updated_at) VALUES ('v1', 'c1', 'a needle here', 'm', 'x', 'x')"));
    }
    QCOMPARE(titles(f.db.searchNotes(kBook, QStringLiteral("needle"))), QStringList{QStringLiteral("plain")});
}

int main(int argc, char **argv)
{
    if (argc == 3 && qstrcmp(argv[1], kChildFlag) == 0) {
        QCoreApplication app(argc, argv);
        return saveLoop(QString::fromLocal8Bit(argv[2]));
    }
    QCoreApplication app(argc, argv);
    TestNotebookStorage test;
    return quillon::testing::runTests(&test, argc, argv);
}

#include "tst_notebook_storage.moc"
