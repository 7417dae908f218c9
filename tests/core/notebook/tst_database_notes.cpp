// The chat tree of a notebook: notes, their order, search, delete, duplicate and copy, and
// conversations.
#include "notebook_fixture.h"

#include <QRegularExpression>
#include <QStandardPaths>

using namespace quillon;
using namespace quillon::testing;

namespace {

const QString kBook = QStringLiteral("Default");

QVariantMap fullRow()
{
    return {{QStringLiteral("id"), QStringLiteral("n1")},
            {QStringLiteral("title"), QStringLiteral("Chat")},
            {QStringLiteral("content"), QVariant()},
            {QStringLiteral("tags"), QStringLiteral("t")},
            {QStringLiteral("parent_id"), QVariant()},
            {QStringLiteral("is_folder"), 1},
            {QStringLiteral("created_at"), QStringLiteral("2024-02-03T04:05:06.789123")},
            {QStringLiteral("updated_at"), QStringLiteral("2024-02-03T04:05:07")}};
}

} // namespace

class TestDatabaseNotes : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void noteMapForm();
    void noteNeedsItsFields_data();
    void noteNeedsItsFields();
    void insertAndRead();
    void getNotesOrder_data();
    void getNotesOrder();
    void getNotesRefusesOtherOrders_data();
    void getNotesRefusesOtherOrders();
    void titleAndParentChanges();
    void deleteRemovesTheWholeSubtree();
    void duplicateCopiesOneRowWithItsConversations();
    void copyToParentCopiesTheSubtree();
    void copyIntoOwnSubtreeIsRefused_data();
    void copyIntoOwnSubtreeIsRefused();
    void failedChangeLeavesNoPartialResult_data();
    void failedChangeLeavesNoPartialResult();
    void search_data();
    void search();
    void conversationIsInsertedThenUpdated();

private:
    QString add(const QString &title, const QString &parent = QStringLiteral("0"), int isFolder = 0,
                const std::optional<QString> &content = std::nullopt, int updatedOffset = 0);
    void converse(const QString &noteId, const QString &messages);

    std::unique_ptr<NotebookFixture> m_f;
    // A small tree:  Folder { Chat A (conversation), Sub { Chat B (conversation) } },  Other
    QString m_folder, m_chatA, m_sub, m_chatB, m_other;
};

void TestDatabaseNotes::init()
{
    m_f = std::make_unique<NotebookFixture>();
    m_f->db.initialize();
    m_folder = add(QStringLiteral("Folder"), QStringLiteral("0"), 1, QStringLiteral("folder text"), 1);
    m_chatA = add(QStringLiteral("Chat A"), m_folder, 0, QStringLiteral("a text"), 3);
    m_sub = add(QStringLiteral("Sub"), m_folder, 1, std::nullopt, 2);
    m_chatB = add(QStringLiteral("Chat B"), m_sub, 0, QStringLiteral("b text"), 4);
    m_other = add(QStringLiteral("Other"), QStringLiteral("0"), 0, QStringLiteral("other text"), 5);
    converse(m_chatA, QStringLiteral("[\"about A\"]"));
    converse(m_chatB, QStringLiteral("[\"about B\"]"));
    converse(m_other, QStringLiteral("[\"about Other\"]"));
}

void TestDatabaseNotes::cleanup()
{
    m_f.reset();
}

QString TestDatabaseNotes::add(const QString &title, const QString &parent, int isFolder,
                               const std::optional<QString> &content, int updatedOffset)
{
    Note note;
    note.title = title;
    note.parentId = parent;
    note.isFolder = isFolder;
    note.content = content;
    note.createdAt = QDateTime(QDate(2025, 6, 1), QTime(12, 0));
    note.updatedAt = note.createdAt.addSecs(updatedOffset);
    return m_f->db.insertNote(kBook, note);
}

void TestDatabaseNotes::converse(const QString &noteId, const QString &messages)
{
    m_f->db.saveConversation(kBook, noteId, QStringLiteral("model-1"), messages);
}

void TestDatabaseNotes::noteMapForm()
{
    const Note note = Note::fromMap(fullRow());
    QCOMPARE(note.id, std::optional<QString>(QStringLiteral("n1")));
    QCOMPARE(note.parentId, QStringLiteral("0")); // a null parent reads as the top
    QCOMPARE(note.content, std::nullopt);
    QCOMPARE(note.isFolder, 1);
    QCOMPARE(note.createdAt, QDateTime(QDate(2024, 2, 3), QTime(4, 5, 6, 789)));
    QCOMPARE(note.updatedAt, QDateTime(QDate(2024, 2, 3), QTime(4, 5, 7)));
    QCOMPARE(note.toString(), QStringLiteral("Note(id: n1, title: Chat, isFolder: 1, parentId: 0)"));

    const QVariantMap map = note.toMap();
    QCOMPARE(map.keys(), QStringList({QStringLiteral("content"), QStringLiteral("created_at"), QStringLiteral("id"),
                                      QStringLiteral("is_folder"), QStringLiteral("notebook_id"),
                                      QStringLiteral("parent_id"), QStringLiteral("tags"), QStringLiteral("title"),
                                      QStringLiteral("updated_at")}));
    QCOMPARE(map.value(QStringLiteral("created_at")), QVariant(QStringLiteral("2024-02-03T04:05:06.789")));
    QVERIFY(map.value(QStringLiteral("content")).isNull());
    QCOMPARE(Note::fromMap(map).toMap(), map);

    const Note copy = note.copyWith(QStringLiteral("new content"), std::nullopt, QStringLiteral("p"));
    QCOMPARE(copy.content, std::optional<QString>(QStringLiteral("new content")));
    QCOMPARE(copy.parentId, QStringLiteral("p"));
    QCOMPARE(copy.title, note.title);
    QCOMPARE(copy.tags, note.tags);
    QCOMPARE(copy.createdAt, note.createdAt);
    QVERIFY(copy == note); // same id
    QVERIFY(!(note.copyWith(std::nullopt, QStringLiteral("n2")) == note));
}

void TestDatabaseNotes::noteNeedsItsFields_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value"); // invalid: the key is removed
    QTest::newRow("no title") << QStringLiteral("title") << QVariant();
    QTest::newRow("null title") << QStringLiteral("title") << QVariant(QMetaType::fromType<QString>());
    QTest::newRow("no is_folder") << QStringLiteral("is_folder") << QVariant();
    QTest::newRow("no created_at") << QStringLiteral("created_at") << QVariant();
    QTest::newRow("no updated_at") << QStringLiteral("updated_at") << QVariant();
    QTest::newRow("bad date") << QStringLiteral("updated_at") << QVariant(QStringLiteral("yesterday"));
}

void TestDatabaseNotes::noteNeedsItsFields()
{
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    QVariantMap row = fullRow();
    if (value.isValid())
        row.insert(key, value);
    else
        row.remove(key);
    QVERIFY(errorOf([&] { Note::fromMap(row); }).contains(key));
}

void TestDatabaseNotes::insertAndRead()
{
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    QVERIFY2(uuid.match(m_chatA).hasMatch(), qPrintable(m_chatA));

    Note input;
    input.id = QStringLiteral("ignored-id");
    input.notebookId = QStringLiteral("ignored-book");
    input.title = QStringLiteral("Fresh");
    input.tags = QStringLiteral("x,y");
    input.createdAt = QDateTime(QDate(2025, 7, 1), QTime(8, 9, 10, 11));
    input.updatedAt = input.createdAt;
    const QString id = m_f->db.insertNote(kBook, input);
    QVERIFY(id != QStringLiteral("ignored-id"));

    const Note stored = m_f->db.getNote(kBook, id);
    QCOMPARE(stored.id, std::optional<QString>(id));
    QCOMPARE(stored.title, QStringLiteral("Fresh"));
    QCOMPARE(stored.tags, input.tags);
    QCOMPARE(stored.content, std::nullopt);
    QCOMPARE(stored.notebookId, std::nullopt);
    QCOMPARE(stored.parentId, QStringLiteral("0"));
    QCOMPARE(stored.createdAt, input.createdAt);
    {
        SideConnection side(m_f->file(kBook));
        QCOMPARE(side.scalar(QStringLiteral("SELECT created_at FROM titleitems WHERE id = ?"), {id}).toString(),
                 QStringLiteral("2025-07-01T08:09:10.011"));
    }

    QCOMPARE(m_f->db.getNoteContent(kBook, id), std::nullopt);
    QCOMPARE(m_f->db.getNoteContent(kBook, QStringLiteral("missing")), std::nullopt);
    QCOMPARE(m_f->db.getNoteContent(kBook, m_chatA), std::optional<QString>(QStringLiteral("a text")));
    QCOMPARE(errorOf([&] { m_f->db.getNote(kBook, QStringLiteral("missing")); }), QStringLiteral("Note not found"));

    Note undated;
    undated.title = QStringLiteral("No dates");
    QVERIFY(!errorOf([&] { m_f->db.insertNote(kBook, undated); }).isEmpty());
}

void TestDatabaseNotes::getNotesOrder_data()
{
    QTest::addColumn<QString>("order");
    QTest::addColumn<QStringList>("expected");
    // Under Folder: Sub updated +2, Chat A updated +3; plus "Beta" (+9) and "alpha" (+0) below.
    QTest::newRow("updated desc") << QStringLiteral("updated_at DESC")
                                  << QStringList({"Beta", "Chat A", "Sub", "alpha"});
    QTest::newRow("updated asc") << QStringLiteral("updated_at ASC") << QStringList({"alpha", "Sub", "Chat A", "Beta"});
    // SQLite's plain text order: upper case before lower case.
    QTest::newRow("title asc") << QStringLiteral("title ASC") << QStringList({"Beta", "Chat A", "Sub", "alpha"});
    QTest::newRow("title desc") << QStringLiteral("title DESC") << QStringList({"alpha", "Sub", "Chat A", "Beta"});
}

void TestDatabaseNotes::getNotesOrder()
{
    QFETCH(QString, order);
    QFETCH(QStringList, expected);
    add(QStringLiteral("Beta"), m_folder, 0, std::nullopt, 9);
    add(QStringLiteral("alpha"), m_folder, 0, std::nullopt, 0);
    QCOMPARE(titles(m_f->db.getNotes(kBook, m_folder, order)), expected);
}

void TestDatabaseNotes::getNotesRefusesOtherOrders_data()
{
    QTest::addColumn<QString>("order");
    QTest::newRow("other column") << QStringLiteral("created_at DESC");
    QTest::newRow("injection") << QStringLiteral("title ASC; DROP TABLE titleitems");
    QTest::newRow("subquery") << QStringLiteral("(SELECT messages FROM conversations)");
    QTest::newRow("empty") << QString();
}

void TestDatabaseNotes::getNotesRefusesOtherOrders()
{
    QFETCH(QString, order);
    QVERIFY(errorOf([&] { m_f->db.getNotes(kBook, QStringLiteral("0"), order); })
                .startsWith(QStringLiteral("Unsupported note order")));
    QCOMPARE(m_f->db.getNotes(kBook, QStringLiteral("0"), QStringLiteral("title ASC")).size(), 3);
}

void TestDatabaseNotes::titleAndParentChanges()
{
    const Note before = m_f->db.getNote(kBook, m_chatA);
    m_f->db.updateNoteTitle(kBook, m_chatA, QStringLiteral("Renamed"));
    Note after = m_f->db.getNote(kBook, m_chatA);
    QCOMPARE(after.title, QStringLiteral("Renamed"));
    QCOMPARE(after.updatedAt, m_f->clock);
    QCOMPARE(after.createdAt, before.createdAt);

    m_f->clock = m_f->clock.addDays(1);
    m_f->db.moveNoteToParent(kBook, m_chatA, m_sub);
    after = m_f->db.getNote(kBook, m_chatA);
    QCOMPARE(after.parentId, m_sub);
    QCOMPARE(after.updatedAt, m_f->clock.addDays(-1)); // moving keeps the update time

    // A folder moved below itself would drop out of the tree.
    for (const QString &target : {m_folder, m_sub, m_chatB}) {
        QVERIFY(errorOf([&] { m_f->db.moveNoteToParent(kBook, m_folder, target); })
                    .startsWith(QStringLiteral("Cannot move a folder into itself")));
    }
    QCOMPARE(m_f->db.getNote(kBook, m_folder).parentId, QStringLiteral("0"));
    m_f->db.moveNoteToParent(kBook, m_sub, QStringLiteral("0"));
    QCOMPARE(m_f->db.getNote(kBook, m_sub).parentId, QStringLiteral("0"));
}

void TestDatabaseNotes::deleteRemovesTheWholeSubtree()
{
    m_f->db.deleteNote(kBook, m_folder);
    QCOMPARE(titles(m_f->db.getNotes(kBook, QStringLiteral("0"), QStringLiteral("title ASC"))),
             QStringList({QStringLiteral("Default"), QStringLiteral("Other")}));
    for (const QString &id : {m_folder, m_chatA, m_sub, m_chatB}) {
        QCOMPARE(errorOf([&] { m_f->db.getNote(kBook, id); }), QStringLiteral("Note not found"));
        QCOMPARE(m_f->db.getConversation(kBook, id), std::nullopt);
    }
    QVERIFY(m_f->db.getConversation(kBook, m_other).has_value());
    SideConnection side(m_f->file(kBook));
    QCOMPARE(side.count(QStringLiteral("titleitems")), 2);
    QCOMPARE(side.count(QStringLiteral("conversations")), 1);
}

void TestDatabaseNotes::duplicateCopiesOneRowWithItsConversations()
{
    m_f->clock = m_f->clock.addDays(3);
    const QString copy = m_f->db.duplicateNote(kBook, m_chatA, QStringLiteral("0"));
    const Note original = m_f->db.getNote(kBook, m_chatA);
    const Note dup = m_f->db.getNote(kBook, copy);
    QCOMPARE(dup.title, QStringLiteral("Chat A (Copy)"));
    QCOMPARE(dup.parentId, QStringLiteral("0"));
    QCOMPARE(dup.content, original.content);
    QCOMPARE(dup.createdAt, m_f->clock);
    QCOMPARE(dup.updatedAt, m_f->clock);
    const auto conversation = m_f->db.getConversation(kBook, copy);
    QVERIFY(conversation.has_value());
    QCOMPARE(conversation->value(QStringLiteral("messages")), QVariant(QStringLiteral("[\"about A\"]")));
    QCOMPARE(conversation->value(QStringLiteral("model_id")), QVariant(QStringLiteral("model-1")));
    QCOMPARE(conversation->value(QStringLiteral("created_at")).toString(), toDatabaseDateText(m_f->clock));
    QVERIFY(conversation->value(QStringLiteral("id")) != m_f->db.getConversation(kBook, m_chatA)->value("id"));

    // A folder is duplicated without its contents.
    const QString folderCopy = m_f->db.duplicateNote(kBook, m_folder, m_sub);
    QCOMPARE(m_f->db.getNote(kBook, folderCopy).title, QStringLiteral("Folder (Copy)"));
    QCOMPARE(m_f->db.getNote(kBook, folderCopy).isFolder, 1);
    QCOMPARE(m_f->db.getNote(kBook, folderCopy).parentId, m_sub);
    QVERIFY(m_f->db.getNotes(kBook, folderCopy, QStringLiteral("title ASC")).isEmpty());

    QCOMPARE(errorOf([&] { m_f->db.duplicateNote(kBook, QStringLiteral("missing"), QStringLiteral("0")); }),
             QStringLiteral("Note not found"));
}

void TestDatabaseNotes::copyToParentCopiesTheSubtree()
{
    const QString target = add(QStringLiteral("Target"), QStringLiteral("0"), 1);
    m_f->clock = m_f->clock.addDays(3);
    Note folder = m_f->db.getNote(kBook, m_folder);
    folder.content = QStringLiteral("edited in memory"); // the stored content is what is copied
    const QString copy = m_f->db.copyNoteToParent(kBook, folder, target);

    const Note copied = m_f->db.getNote(kBook, copy);
    QCOMPARE(copied.title, QStringLiteral("Folder")); // no " (Copy)"
    QCOMPARE(copied.parentId, target);
    QCOMPARE(copied.content, std::optional<QString>(QStringLiteral("folder text")));
    QCOMPARE(copied.createdAt, folder.createdAt); // the times are kept
    QCOMPARE(copied.updatedAt, folder.updatedAt);

    const QList<Note> children = m_f->db.getNotes(kBook, copy, QStringLiteral("title ASC"));
    QCOMPARE(titles(children), QStringList({QStringLiteral("Chat A"), QStringLiteral("Sub")}));
    QVERIFY(children[0].id != m_chatA);
    QCOMPARE(m_f->db.getConversation(kBook, *children[0].id)->value(QStringLiteral("messages")),
             QVariant(QStringLiteral("[\"about A\"]")));
    const QList<Note> grandChildren = m_f->db.getNotes(kBook, *children[1].id, QStringLiteral("title ASC"));
    QCOMPARE(titles(grandChildren), QStringList{QStringLiteral("Chat B")});
    QCOMPARE(m_f->db.getConversation(kBook, *grandChildren[0].id)->value(QStringLiteral("created_at")).toString(),
             toDatabaseDateText(m_f->clock));

    // The original subtree is unchanged.
    QCOMPARE(titles(m_f->db.getNotes(kBook, m_folder, QStringLiteral("title ASC"))),
             QStringList({QStringLiteral("Chat A"), QStringLiteral("Sub")}));
    SideConnection side(m_f->file(kBook));
    QCOMPARE(side.count(QStringLiteral("titleitems")), 1 + 5 + 1 + 4);
    QCOMPARE(side.count(QStringLiteral("conversations")), 3 + 2);

    // A note that is not stored keeps its own content.
    Note unsaved;
    unsaved.title = QStringLiteral("Unsaved");
    unsaved.content = QStringLiteral("own content");
    unsaved.createdAt = unsaved.updatedAt = m_f->clock;
    const QString loose = m_f->db.copyNoteToParent(kBook, unsaved, target);
    QCOMPARE(m_f->db.getNoteContent(kBook, loose), std::optional<QString>(QStringLiteral("own content")));
}

void TestDatabaseNotes::copyIntoOwnSubtreeIsRefused_data()
{
    QTest::addColumn<QString>("target"); // "self", "child" or "grandchild"
    QTest::newRow("itself") << QStringLiteral("self");
    QTest::newRow("child") << QStringLiteral("child");
    QTest::newRow("grandchild") << QStringLiteral("grandchild");
}

void TestDatabaseNotes::copyIntoOwnSubtreeIsRefused()
{
    QFETCH(QString, target);
    const QString parent = target == QStringLiteral("self") ? m_folder
                         : target == QStringLiteral("child") ? m_sub
                                                              : m_chatB;
    const Note folder = m_f->db.getNote(kBook, m_folder);
    QVERIFY(errorOf([&] { m_f->db.copyNoteToParent(kBook, folder, parent); })
                .startsWith(QStringLiteral("Cannot copy a folder into itself")));
    SideConnection side(m_f->file(kBook));
    QCOMPARE(side.count(QStringLiteral("titleitems")), 6);
    QCOMPARE(side.count(QStringLiteral("conversations")), 3);
}

void TestDatabaseNotes::failedChangeLeavesNoPartialResult_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("trigger");
    // Each trigger lets the first rows of the change through and stops a later one.
    QTest::newRow("copy subtree") << QStringLiteral("copy")
                                  << QStringLiteral("BEFORE INSERT ON titleitems WHEN NEW.title = 'Chat B'");
    QTest::newRow("delete subtree") << QStringLiteral("delete")
                                    << QStringLiteral("BEFORE DELETE ON titleitems WHEN OLD.title = 'Chat B'");
    QTest::newRow("duplicate") << QStringLiteral("duplicate")
                               << QStringLiteral("BEFORE INSERT ON conversations");
    QTest::newRow("delete text folder") << QStringLiteral("txtfolder")
                                        << QStringLiteral("BEFORE DELETE ON txtfolder");
}

void TestDatabaseNotes::failedChangeLeavesNoPartialResult()
{
    QFETCH(QString, operation);
    QFETCH(QString, trigger);
    m_f->db.selectNotebook(Notebook::local(kBook));
    const QString textFolder = m_f->db.getTxtFolders().first().value(QStringLiteral("id")).toString();
    m_f->db.saveTxtItem(textFolder, 0, QStringLiteral("kept"));
    const Note folder = m_f->db.getNote(kBook, m_folder);

    SideConnection side(m_f->file(kBook));
    side.exec(QStringLiteral("CREATE TRIGGER stop_here %1 BEGIN SELECT RAISE(ABORT, 'stopped by test'); END")
                  .arg(trigger));
    const auto snapshot = [&side] {
        QStringList counts;
        for (const QString &table : {QStringLiteral("titleitems"), QStringLiteral("conversations"),
                                     QStringLiteral("txtitems"), QStringLiteral("txtfolder")})
            counts.append(table + u'=' + QString::number(side.count(table)));
        return counts;
    };
    const QStringList before = snapshot();

    const QString error = errorOf([&] {
        if (operation == QStringLiteral("copy"))
            m_f->db.copyNoteToParent(kBook, folder, QStringLiteral("0"));
        else if (operation == QStringLiteral("delete"))
            m_f->db.deleteNote(kBook, m_folder);
        else if (operation == QStringLiteral("duplicate"))
            m_f->db.duplicateNote(kBook, m_chatA, QStringLiteral("0"));
        else
            m_f->db.deleteTxtFolder(textFolder);
    });
    QCOMPARE(error, QStringLiteral("stopped by test")); // SQLite's message, unchanged
    QCOMPARE(snapshot(), before);
    QCOMPARE(m_f->db.currentNotebookId(), kBook);

    // The database is usable afterwards: no transaction was left open.
    side.exec(QStringLiteral("DROP TRIGGER stop_here"));
    m_f->db.deleteNote(kBook, m_folder);
    QCOMPARE(side.count(QStringLiteral("titleitems")), 2);
}

void TestDatabaseNotes::search_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected"); // newest update first
    QTest::newRow("folder title") << QStringLiteral("Sub") << QStringList{"Sub"};
    QTest::newRow("folder content only") << QStringLiteral("folder text") << QStringList{};
    QTest::newRow("chat content") << QStringLiteral("b text") << QStringList{"Chat B"};
    QTest::newRow("conversation") << QStringLiteral("about A") << QStringList{"Chat A"};
    QTest::newRow("title and conversation once") << QStringLiteral("Other") << QStringList{"Other"};
    QTest::newRow("every kind, newest first") << QStringLiteral("chat")
                                              << QStringList{"chat in messages", "Chat B", "Chat A", "has chat"};
    QTest::newRow("ASCII case ignored") << QStringLiteral("CHAT b") << QStringList{"Chat B"};
    QTest::newRow("percent literal") << QStringLiteral("100%") << QStringList{"100% sure"};
    QTest::newRow("underscore literal") << QStringLiteral("snake_case") << QStringList{"snake_case"};
    QTest::newRow("backslash literal") << QStringLiteral("C:\\temp") << QStringList{"C:\\temp"};
    QTest::newRow("no match") << QStringLiteral("nothing like this") << QStringList{};
}

void TestDatabaseNotes::search()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    add(QStringLiteral("has chat"), QStringLiteral("0"), 0, QStringLiteral("x"), -10);
    const QString inMessages = add(QStringLiteral("chat in messages"), QStringLiteral("0"), 0, {}, 20);
    converse(inMessages, QStringLiteral("[\"chat chat\"]"));
    add(QStringLiteral("100% sure"), QStringLiteral("0"), 0, {}, 6);
    add(QStringLiteral("1000 sure"), QStringLiteral("0"), 0, {}, 7);
    add(QStringLiteral("snake_case"), QStringLiteral("0"), 0, {}, 8);
    add(QStringLiteral("snakeXcase"), QStringLiteral("0"), 0, {}, 9);
    add(QStringLiteral("C:\\temp"), QStringLiteral("0"), 0, {}, 10);
    add(QStringLiteral("C:temp"), QStringLiteral("0"), 0, {}, 11);

    const QList<Note> found = m_f->db.searchNotes(kBook, text);
    QCOMPARE(titles(found), expected);
    for (const Note &n : found)
        QVERIFY(!n.notebookId.has_value());
}

void TestDatabaseNotes::conversationIsInsertedThenUpdated()
{
    const QString chat = add(QStringLiteral("New chat"));
    QCOMPARE(m_f->db.getConversation(kBook, chat), std::nullopt);
    m_f->db.saveConversation(kBook, chat, QStringLiteral("m1"), QStringLiteral("[1]"));
    const QVariantMap first = *m_f->db.getConversation(kBook, chat);
    QCOMPARE(first.keys(), QStringList({QStringLiteral("created_at"), QStringLiteral("id"), QStringLiteral("messages"),
                                        QStringLiteral("model_id"), QStringLiteral("titleitem_id"),
                                        QStringLiteral("updated_at")}));
    QCOMPARE(first.value(QStringLiteral("titleitem_id")), QVariant(chat));

    m_f->clock = m_f->clock.addSecs(30);
    m_f->db.saveConversation(kBook, chat, QStringLiteral("m2"), QStringLiteral("[1,2]"));
    const QVariantMap second = *m_f->db.getConversation(kBook, chat);
    QCOMPARE(second.value(QStringLiteral("id")), first.value(QStringLiteral("id")));
    QCOMPARE(second.value(QStringLiteral("messages")), QVariant(QStringLiteral("[1,2]")));
    QCOMPARE(second.value(QStringLiteral("model_id")), QVariant(QStringLiteral("m2")));
    QCOMPARE(second.value(QStringLiteral("created_at")), first.value(QStringLiteral("created_at")));
    QCOMPARE(second.value(QStringLiteral("updated_at")).toString(), toDatabaseDateText(m_f->clock));
    SideConnection side(m_f->file(kBook));
    QCOMPARE(side.scalar(QStringLiteral("SELECT COUNT(*) FROM conversations WHERE titleitem_id = ?"), {chat}).toInt(),
             1);
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    TestDatabaseNotes test;
    return quillon::testing::runTests(&test, argc, argv);
}

#include "tst_database_notes.moc"
