// The chat page's tree without a window: notebooks, selection, folders, search, new chats
// and folders, and the entry menu's operations on a real notebook database.

#include "aichat/ui/chat_tree_state.h"
#include "core/appearance/translation_controller.h"
#include "core/notebook/database_service.h"
#include "core/platform/service_locator.h"
#include "core/settings/app_setting.h"
#include "fakes/test_support.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace quillon;

namespace {

const QString kNotebook = QStringLiteral("Default");

struct TreeFixture {
    testing::ScopedSettings settings;
    QTemporaryDir dir;
    std::unique_ptr<TranslationController> translations;
    DatabaseService db;
    ChatTreeState state{db};
    QStringList failures;
    int minute = 0;

    TreeFixture()
    {
        ServiceLocator::clear();
        translations = std::make_unique<TranslationController>();
        translations->initTranslations();
        translations->changeLocale(QStringLiteral("en_US"));
        ServiceLocator::put(translations.get());
        db.setBaseDirectory(dir.path());
        // The default chat is the oldest entry, chats the page creates the newest.
        db.setClock([] { return QDateTime(QDate(2020, 1, 1), QTime(0, 0)); });
        QObject::connect(&state, &ChatTreeState::failed, [this](const QString &m) { failures << m; });
    }

    ~TreeFixture()
    {
        db.closeCurrentDatabase();
        ServiceLocator::clear();
    }

    // A database with only the default notebook, before the page starts.
    void prepare()
    {
        db.initialize();
    }

    // An entry with an update time one minute after the one before, so that the default
    // order (newest first) is the reverse of insertion.
    QString add(const QString &title, const QString &parent = QStringLiteral("0"), bool folder = false)
    {
        Note n;
        n.title = title;
        n.content = QString();
        n.parentId = parent;
        n.isFolder = folder ? 1 : 0;
        n.createdAt = n.updatedAt = QDateTime(QDate(2026, 1, 1), QTime(0, 0)).addSecs(60 * ++minute);
        return db.insertNote(kNotebook, n);
    }

    Note note(const QString &id) { return db.getNote(kNotebook, id); }

    QStringList titles(const QList<Note> &list) const
    {
        QStringList out;
        for (const Note &n : list) {
            out << n.title;
        }
        return out;
    }

    QStringList rows() const
    {
        QStringList out;
        for (const ChatTreeRow &r : state.visibleRows()) {
            out << QString(r.depth * 2, QLatin1Char(' ')) + r.note.title;
        }
        return out;
    }

    QString selectedTitle() const { return state.selectedNote() ? state.selectedNote()->title : QString(); }
};

} // namespace

class TestChatTreeState : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void firstStartCreatesDefault();
    void rememberedEntry_data();
    void rememberedEntry();
    void displayTitle_data();
    void displayTitle();
    void orderText_data();
    void orderText();
    void titleOrderFromSetting();
    void sidebarWidth_data();
    void sidebarWidth();
    void foldersOpenAndClose();
    void search_data();
    void search();
    void newChat_data();
    void newChat();
    void newChatDuringSearch();
    void newFolder_data();
    void newFolder();
    void rename();
    void deleteEntries();
    void duplicateAndCopy();
    void move();
    void candidates();
    void pickerRows();
    void failuresAreReported();
};

void TestChatTreeState::firstStartCreatesDefault()
{
    TreeFixture f;
    QVERIFY(f.state.start());
    QCOMPARE(f.state.notebooks().size(), 1);
    QCOMPARE(f.state.currentNotebook()->id, kNotebook);
    QCOMPARE(f.state.notes().size(), 1);
    QCOMPARE(f.selectedTitle(), QStringLiteral("Default"));
    QCOMPARE(AppSetting::getUserStringConfig(QStringLiteral("last_notebook_id"), {}), kNotebook);
    QCOMPARE(AppSetting::getUserStringConfig(ChatTreeState::lastNoteKey(kNotebook), {}), *f.state.selectedNote()->id);
    QVERIFY(f.failures.isEmpty());
}

void TestChatTreeState::rememberedEntry_data()
{
    QTest::addColumn<QString>("remembered");
    QTest::addColumn<QString>("selected");
    QTest::newRow("nothing remembered") << "-1" << "Chat B";
    QTest::newRow("a top-level chat") << "Chat A" << "Chat A";
    QTest::newRow("a folder") << "Folder" << "Folder";
    QTest::newRow("a chat inside a folder") << "Inner" << "Chat B";
    QTest::newRow("a deleted entry") << "gone" << "Chat B";
}

void TestChatTreeState::rememberedEntry()
{
    QFETCH(QString, remembered);
    QFETCH(QString, selected);
    TreeFixture f;
    f.prepare();
    QHash<QString, QString> ids;
    // The default chat is the oldest; newest first: Chat B, Folder, Chat A, Default.
    ids["Chat A"] = f.add("Chat A");
    ids["Folder"] = f.add("Folder", "0", true);
    ids["Inner"] = f.add("Inner", ids["Folder"]);
    ids["Chat B"] = f.add("Chat B");
    ids["-1"] = "-1";
    ids["gone"] = "3f1c5c2e-0000-4000-8000-000000000000";
    AppSetting::setUserStringConfig(ChatTreeState::lastNoteKey(kNotebook), ids.value(remembered));
    QVERIFY(f.state.start());
    QCOMPARE(f.titles(f.state.notes()), (QStringList{"Chat B", "Folder", "Chat A", "Default"}));
    QCOMPARE(f.selectedTitle(), selected);
}

void TestChatTreeState::displayTitle_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("shown");
    QTest::newRow("short") << 10 << 10;
    QTest::newRow("50 characters") << 50 << 50;
    QTest::newRow("51 characters") << 51 << 50;
    QTest::newRow("200 characters") << 200 << 50;
}

void TestChatTreeState::displayTitle()
{
    QFETCH(int, length);
    QFETCH(int, shown);
    QString title;
    for (int i = 0; i < length; ++i) {
        title += QChar(u'a' + i % 26);
    }
    const QString display = ChatTreeState::displayTitle(title);
    QCOMPARE(display.size(), shown);
    if (length > 50) {
        QCOMPARE(display, title.left(47) + "...");
    } else {
        QCOMPARE(display, title);
    }
}

void TestChatTreeState::orderText_data()
{
    QTest::addColumn<qint64>("value");
    QTest::addColumn<QString>("order");
    QTest::newRow("-1") << qint64(-1) << "updated_at DESC";
    QTest::newRow("0") << qint64(0) << "updated_at DESC";
    QTest::newRow("1") << qint64(1) << "updated_at ASC";
    QTest::newRow("2") << qint64(2) << "title ASC";
    QTest::newRow("3") << qint64(3) << "title DESC";
    QTest::newRow("4") << qint64(4) << "updated_at DESC";
    QTest::newRow("7") << qint64(7) << "updated_at DESC";
}

void TestChatTreeState::orderText()
{
    QFETCH(qint64, value);
    QFETCH(QString, order);
    QCOMPARE(ChatTreeState::orderText(value), order);
}

void TestChatTreeState::titleOrderFromSetting()
{
    TreeFixture f;
    f.prepare();
    f.add("beta");
    f.add("alpha");
    const QString folder = f.add("gamma", "0", true);
    f.add("z inner", folder);
    f.add("a inner", folder);
    AppSetting::setUserIntConfig(QStringLiteral("notes_order_by"), 2);
    QVERIFY(f.state.start());
    f.state.toggleFolderExpansion(f.note(folder));
    QCOMPARE(f.rows(), (QStringList{"Default", "alpha", "beta", "gamma", "  a inner", "  z inner"}));
}

void TestChatTreeState::sidebarWidth_data()
{
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("dx");
    QTest::addColumn<int>("page");
    QTest::addColumn<double>("fitted");
    QTest::addColumn<double>("dragged");
    QTest::newRow("wide page") << 250.0 << 100.0 << 1234 << 250.0 << 350.0;
    QTest::newRow("drag below 250") << 300.0 << -200.0 << 1234 << 300.0 << 250.0;
    QTest::newRow("drag past the limit") << 300.0 << 900.0 << 1234 << 300.0 << 634.0;
    QTest::newRow("page just too narrow") << 250.0 << 0.0 << 800 << 200.0 << 200.0;
    QTest::newRow("narrow page keeps a usable sidebar") << 250.0 << 0.0 << 514 << 200.0 << 200.0;
}

void TestChatTreeState::sidebarWidth()
{
    QFETCH(double, width);
    QFETCH(double, dx);
    QFETCH(int, page);
    QFETCH(double, fitted);
    QFETCH(double, dragged);
    QCOMPARE(ChatTreeState::fitSidebarWidth(width, page), fitted);
    QCOMPARE(ChatTreeState::dragSidebarWidth(width, dx, page), dragged);
}

void TestChatTreeState::foldersOpenAndClose()
{
    TreeFixture f;
    f.prepare();
    const QString outer = f.add("Outer", "0", true);
    const QString inner = f.add("Inner", outer, true);
    f.add("Deep", inner);
    QVERIFY(f.state.start());
    f.state.toggleFolderExpansion(f.note(outer));
    f.state.toggleFolderExpansion(f.note(inner));
    QCOMPARE(f.rows(), (QStringList{"Outer", "  Inner", "    Deep", "Default"}));
    // Closing keeps the children read; opening again reads them anew.
    f.state.toggleFolderExpansion(f.note(outer));
    QCOMPARE(f.rows(), (QStringList{"Outer", "Default"}));
    QVERIFY(f.state.folderChildren().contains(outer));
    f.add("Later", outer);
    f.state.toggleFolderExpansion(f.note(outer));
    QCOMPARE(f.rows(), (QStringList{"Outer", "  Later", "  Inner", "    Deep", "Default"}));
    // Chats do not open.
    f.state.toggleFolderExpansion(f.state.notes().last());
    QVERIFY(!f.state.expandedFolders().contains(*f.state.notes().last().id));
}

void TestChatTreeState::search_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("searchMode");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QString>("selected");
    QTest::newRow("blanks bring back the top level") << "   " << false << QStringList{"100% done", "Folder", "Default"} << "100% done";
    QTest::newRow("no hits") << "nothing like it" << true << QStringList{} << "";
    QTest::newRow("hit inside a folder") << "inner" << true << QStringList{"Inner chat"} << "Inner chat";
    QTest::newRow("percent is literal") << "%" << true << QStringList{"100% done"} << "100% done";
    QTest::newRow("underscore is literal") << "r_c" << true << QStringList{} << "";
}

void TestChatTreeState::search()
{
    QFETCH(QString, text);
    QFETCH(bool, searchMode);
    QFETCH(QStringList, shown);
    QFETCH(QString, selected);
    TreeFixture f;
    f.prepare();
    const QString folder = f.add("Folder", "0", true);
    f.add("Inner chat", folder);
    f.add("100% done");
    QVERIFY(f.state.start());
    QVERIFY(f.state.performSearch(text));
    QCOMPARE(f.state.isSearchMode(), searchMode);
    QCOMPARE(f.titles(f.state.notes()), shown);
    QCOMPARE(f.selectedTitle(), selected);
    // Ending the search shows the whole top level again.
    QVERIFY(f.state.endSearch());
    QVERIFY(!f.state.isSearchMode());
    QCOMPARE(f.titles(f.state.notes()), (QStringList{"100% done", "Folder", "Default"}));
}

void TestChatTreeState::newChat_data()
{
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QStringList>("rows");
    QTest::newRow("a folder selected") << "Folder" << QStringList{"Folder", "  New Chat", "  Inner", "Default"};
    QTest::newRow("a chat in a folder selected") << "Inner" << QStringList{"New Chat", "Folder", "  Inner", "Default"};
    QTest::newRow("a top-level chat selected") << "Default" << QStringList{"New Chat", "Folder", "Default"};
}

void TestChatTreeState::newChat()
{
    QFETCH(QString, selected);
    QFETCH(QStringList, rows);
    TreeFixture f;
    f.prepare();
    const QString folder = f.add("Folder", "0", true);
    const QString inner = f.add("Inner", folder);
    QVERIFY(f.state.start());
    if (selected == "Inner") {
        f.state.toggleFolderExpansion(f.note(folder));
        QVERIFY(f.state.selectNote(f.note(inner)));
    } else if (selected == "Folder") {
        QVERIFY(f.state.selectNote(f.note(folder)));
    } else {
        QVERIFY(f.state.selectNote(f.state.notes().last()));
    }
    // The new chat is the newest entry of its listing.
    QVERIFY(f.state.createNewNote());
    QCOMPARE(f.rows(), rows);
    QCOMPARE(f.selectedTitle(), QStringLiteral("New Chat"));
    QCOMPARE(f.state.selectedNote()->parentId, selected == "Folder" ? folder : QStringLiteral("0"));
}

void TestChatTreeState::newChatDuringSearch()
{
    TreeFixture f;
    f.prepare();
    f.add("Alpha");
    QVERIFY(f.state.start());
    QVERIFY(f.state.performSearch("Alpha"));
    QVERIFY(f.state.createNewNote());
    QCOMPARE(f.titles(f.state.notes()), (QStringList{"New Chat", "Alpha", "Default"}));
    // The search field keeps its close button until the search is ended.
    QVERIFY(f.state.isSearchMode());
    QCOMPARE(f.selectedTitle(), QStringLiteral("New Chat"));
}

void TestChatTreeState::newFolder_data()
{
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QString>("proposedLabel");
    QTest::newRow("nothing selected") << "" << "Root Folder";
    QTest::newRow("a folder selected") << "Folder" << "Folder";
    QTest::newRow("a chat in a folder") << "Inner" << "Folder";
    QTest::newRow("a top-level chat") << "Default" << "Root Folder";
}

void TestChatTreeState::newFolder()
{
    QFETCH(QString, selected);
    QFETCH(QString, proposedLabel);
    TreeFixture f;
    f.prepare();
    const QString folder = f.add("Folder", "0", true);
    const QString inner = f.add("Inner", folder);
    QVERIFY(f.state.start());
    if (selected.isEmpty()) {
        QVERIFY(f.state.performSearch("no such entry"));
    } else if (selected == "Folder") {
        f.state.selectNote(f.note(folder));
    } else if (selected == "Inner") {
        f.state.selectNote(f.note(inner));
    } else {
        f.state.selectNote(f.state.notes().last());
    }
    const ChatTreeState::ParentProposal proposal = f.state.proposedFolderParent();
    QCOMPARE(proposal.label, proposedLabel);
    QCOMPARE(proposal.id, proposedLabel == "Folder" ? folder : QStringLiteral("0"));

    // A blank name falls back to "New Folder"; it is neither selected nor opened.
    const QString before = f.selectedTitle();
    QVERIFY(f.state.createFolder("  ", proposal.id));
    const QList<Note> listing = f.db.getNotes(kNotebook, proposal.id, "updated_at DESC");
    QCOMPARE(listing.first().title, QStringLiteral("New Folder"));
    QCOMPARE(listing.first().isFolder, 1);
    QVERIFY(!f.state.expandedFolders().contains(folder));
    if (selected != "") {
        QCOMPARE(f.selectedTitle(), before);
    }
}

void TestChatTreeState::rename()
{
    TreeFixture f;
    f.prepare();
    QVERIFY(f.state.start());
    const Note chat = *f.state.selectedNote();
    // Blank (trimmed to empty) and unchanged titles change nothing.
    QVERIFY(f.state.renameNoteTitle(chat, QString()));
    QVERIFY(f.state.renameNoteTitle(chat, chat.title));
    QCOMPARE(f.note(*chat.id).updatedAt, chat.updatedAt);
    QVERIFY(f.state.renameNoteTitle(chat, "Renamed"));
    QCOMPARE(f.note(*chat.id).title, QStringLiteral("Renamed"));
    QCOMPARE(f.selectedTitle(), QStringLiteral("Renamed"));
    QCOMPARE(f.titles(f.state.notes()), QStringList{"Renamed"});
}

void TestChatTreeState::deleteEntries()
{
    TreeFixture f;
    f.prepare();
    const QString folder = f.add("Folder", "0", true);
    const QString inner = f.add("Inner", folder);
    const QString other = f.add("Other", folder);
    QVERIFY(f.state.start());
    f.state.toggleFolderExpansion(f.note(folder));

    // The selected chat inside an open folder: its listing is renewed and nothing stays selected.
    QVERIFY(f.state.selectNote(f.note(inner)));
    QVERIFY(f.state.deleteNote(f.note(inner)));
    QVERIFY(!f.state.selectedNote());
    QCOMPARE(f.rows(), (QStringList{"Folder", "  Other", "Default"}));

    // Deleting a subfolder that holds the selected chat renews only the subfolder's listing:
    // that chat stays selected.
    const QString sub = f.add("Sub", folder, true);
    const QString deep = f.add("Deep", sub);
    f.state.toggleFolderExpansion(f.note(folder));
    f.state.toggleFolderExpansion(f.note(folder));
    QVERIFY(f.state.selectNote(f.note(deep)));
    QVERIFY(f.state.deleteNote(f.note(sub)));
    QCOMPARE(f.selectedTitle(), QStringLiteral("Deep"));
    QCOMPARE(f.rows(), (QStringList{"Folder", "  Other", "Default"}));

    // A top-level folder: the top level is read again, which selects its first entry.
    QVERIFY(f.state.selectNote(f.note(other)));
    QVERIFY(f.state.deleteNote(f.note(folder)));
    QCOMPARE(f.selectedTitle(), QStringLiteral("Default"));
    QCOMPARE(f.rows(), QStringList{"Default"});
    QVERIFY_THROWS_EXCEPTION(DatabaseError, f.note(other));
}

void TestChatTreeState::duplicateAndCopy()
{
    TreeFixture f;
    f.prepare();
    const QString folder = f.add("Folder", "0", true);
    const QString sub = f.add("Sub", folder, true);
    f.add("Deep", sub);
    f.add("Inner", folder);
    const QString target = f.add("Target", "0", true);
    QVERIFY(f.state.start());

    // Duplicating a folder copies the row only.
    QVERIFY(f.state.duplicateNote(f.note(folder)));
    const QList<Note> top = f.db.getNotes(kNotebook, "0", "title ASC");
    const auto copy = std::find_if(top.cbegin(), top.cend(), [](const Note &n) { return n.title == "Folder (Copy)"; });
    QVERIFY(copy != top.cend());
    QVERIFY(f.db.getNotes(kNotebook, *copy->id, "title ASC").isEmpty());
    QVERIFY(f.titles(f.state.notes()).contains("Folder (Copy)"));

    // Copying a folder copies its subtree; a copy into an open folder shows at once.
    f.state.toggleFolderExpansion(f.note(target));
    QVERIFY(f.state.copyToFolder(f.note(folder), target));
    QCOMPARE(f.rows().mid(0, 2), (QStringList{"Target", "  Folder"}));
    const QList<Note> copied = f.db.getNotes(kNotebook, target, "title ASC");
    QCOMPARE(copied.size(), 1);
    const QList<Note> children = f.db.getNotes(kNotebook, *copied.first().id, "title ASC");
    QCOMPARE(f.titles(children), (QStringList{"Inner", "Sub"}));
    QCOMPARE(f.titles(f.db.getNotes(kNotebook, *children.last().id, "title ASC")), QStringList{"Deep"});
    // The original stays where it was.
    QCOMPARE(f.db.getNotes(kNotebook, folder, "title ASC").size(), 2);

    // Copying to the root entry puts the copy at the top level.
    QVERIFY(f.state.copyToFolder(f.note(sub), ChatTreeState::kRootId));
    QVERIFY(f.titles(f.state.notes()).contains("Sub"));
}

void TestChatTreeState::move()
{
    TreeFixture f;
    f.prepare();
    const QString folder = f.add("Folder", "0", true);
    const QString chat = f.add("Chat");
    QVERIFY(f.state.start());

    // Into a closed folder: it shows when the folder is opened.
    QVERIFY(f.state.moveToFolder(f.note(chat), folder));
    QCOMPARE(f.rows(), (QStringList{"Folder", "Default"}));
    f.state.toggleFolderExpansion(f.note(folder));
    QCOMPARE(f.rows(), (QStringList{"Folder", "  Chat", "Default"}));

    // To the folder that already holds it: nothing is written.
    const QDateTime before = f.note(chat).updatedAt;
    QVERIFY(f.state.moveToFolder(f.note(chat), folder));
    QCOMPARE(f.note(chat).parentId, folder);
    QCOMPARE(f.note(chat).updatedAt, before);

    // Back to "Root Folder"; a top-level entry moved there again stays at the top.
    QVERIFY(f.state.moveToFolder(f.note(chat), ChatTreeState::kRootId));
    QCOMPARE(f.note(chat).parentId, QStringLiteral("0"));
    QCOMPARE(f.rows(), (QStringList{"Chat", "Folder", "Default"}));
    QVERIFY(f.state.moveToFolder(f.note(chat), ChatTreeState::kRootId));
    QCOMPARE(f.note(chat).parentId, QStringLiteral("0"));

    // A folder into its own subfolder is refused by the database and reported.
    const QString sub = f.add("Sub", folder, true);
    QVERIFY(!f.state.moveToFolder(f.note(folder), sub));
    QCOMPARE(f.failures.size(), 1);
    QCOMPARE(f.note(folder).parentId, QStringLiteral("0"));

    // A target that is gone, or a chat, is refused: the entry would vanish from the tree.
    const QString gone = f.add("Gone", "0", true);
    const Note goneFolder = f.note(gone);
    f.db.deleteNote(kNotebook, gone);
    QVERIFY(!f.state.moveToFolder(f.note(chat), *goneFolder.id));
    QVERIFY(!f.state.copyToFolder(f.note(chat), chat));
    QCOMPARE(f.failures.size(), 3);
    QCOMPARE(f.note(chat).parentId, QStringLiteral("0"));
}

void TestChatTreeState::candidates()
{
    TreeFixture f;
    f.prepare();
    QVERIFY(f.state.start());
    // Without folders: only the root entry.
    auto list = f.state.folderCandidates(f.state.notes().first());
    QVERIFY(list);
    QCOMPARE(f.titles(*list), QStringList{"Root Folder"});
    QVERIFY(!FolderPickerState(*list).hasFolders());

    const QString a = f.add("A", "0", true);
    const QString a1 = f.add("A1", a, true);
    f.add("A1x", a1, true);
    f.add("chat in A", a);
    const QString b = f.add("B", "0", true);
    f.add("B1", b, true);
    f.state.loadNotes();

    // A chat may go into any folder, depth first under each top-level folder.
    QCOMPARE(f.titles(*f.state.folderCandidates(f.state.notes().last())), (QStringList{"Root Folder", "B", "A", "B1", "A1", "A1x"}));
    // A folder is never offered as its own target or one below it.
    QCOMPARE(f.titles(*f.state.folderCandidates(f.note(a))), (QStringList{"Root Folder", "B", "B1"}));
    QCOMPARE(f.titles(*f.state.folderCandidates(f.note(a1))), (QStringList{"Root Folder", "B", "A", "B1"}));

    QList<Note> removed = *f.state.folderCandidates(f.state.notes().last());
    ChatTreeState::removeSubfolders(removed, a);
    QCOMPARE(f.titles(removed), (QStringList{"Root Folder", "B", "A", "B1"}));
}

void TestChatTreeState::pickerRows()
{
    QCOMPARE(ChatTreeState::targetParentId(ChatTreeState::kRootId), QStringLiteral("0"));
    QCOMPARE(ChatTreeState::targetParentId(QStringLiteral("1234567")), QStringLiteral("0"));
    QCOMPARE(ChatTreeState::targetParentId(QStringLiteral("12345678")), QStringLiteral("12345678"));

    const auto folder = [](const QString &id, const QString &parent) {
        Note n;
        n.id = id;
        n.title = id;
        n.parentId = parent;
        n.isFolder = 1;
        return n;
    };
    FolderPickerState picker({ChatTreeState::rootEntry(), folder("aaaaaaaa", "0"), folder("bbbbbbbb", "aaaaaaaa"),
                              folder("cccccccc", "bbbbbbbb"), folder("dddddddd", "0")});
    const auto shown = [&] {
        QStringList out;
        for (const auto &r : picker.rows()) {
            out << QString(r.level, QLatin1Char('-')) + r.folder.title;
        }
        return out;
    };
    QCOMPARE(shown(), (QStringList{"aaaaaaaa", "dddddddd"}));
    picker.toggle("aaaaaaaa");
    picker.toggle("bbbbbbbb");
    QCOMPARE(shown(), (QStringList{"aaaaaaaa", "-bbbbbbbb", "--cccccccc", "dddddddd"}));
    picker.toggle("aaaaaaaa");
    QCOMPARE(shown(), (QStringList{"aaaaaaaa", "dddddddd"}));
    QVERIFY(!picker.target());
    picker.choose(ChatTreeState::rootEntry());
    QVERIFY(picker.isTarget(ChatTreeState::kRootId));
}

void TestChatTreeState::failuresAreReported()
{
    TreeFixture f;
    f.prepare();
    QVERIFY(f.state.start());
    const Note chat = f.state.notes().first();
    // The row is gone behind the page's back: duplicating it fails with the database's text.
    f.db.deleteNote(kNotebook, *chat.id);
    QVERIFY(!f.state.duplicateNote(chat));
    QCOMPARE(f.failures, QStringList{"error: Note not found"});

    // Without a notebook the top level cannot load.
    ChatTreeState empty(f.db);
    QSignalSpy failed(&empty, &ChatTreeState::failed);
    QVERIFY(!empty.loadNotes());
    QCOMPARE(failed.size(), 1);
    QVERIFY(failed.first().first().toString().startsWith("Could not load the chats"));
    QVERIFY(!empty.createNewNote());
    QVERIFY(!empty.folderCandidates(chat));
}

QTEST_GUILESS_MAIN(TestChatTreeState)
#include "tst_chat_tree_state.moc"
