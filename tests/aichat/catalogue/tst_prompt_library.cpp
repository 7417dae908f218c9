#include "aichat/catalogue/prompt_library.h"
#include "fakes/task_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace quillon;

namespace {

void put(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QStringList titles(const QList<PromptRecord> &records)
{
    QStringList out;
    for (const PromptRecord &r : records)
        out.append(r.title);
    return out;
}

} // namespace

class TestPromptLibrary : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fileNames_data();
    void fileNames();
    void emptyFolderGivesBuiltIns();
    void listingKeepsOnlyTxtFiles();
    void storedFileHidesBuiltIn();
    void unreadableFolderGivesBuiltIns();
    void writeAndReadBack();
    void saveRules();
    void takenTitleIsRefused();
    void renameDropsOldFile();
    void deleteKeepsSelection();
    void deleteDuringWriteRemovesFile();
};

void TestPromptLibrary::fileNames_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("file");
    QTest::newRow("slash and colon") << "a/b:c" << "a_b_c.txt";
    QTest::newRow("all nine") << "<>:\"/\\|?*" << "_________.txt";
    QTest::newRow("three blanks") << "   " << "   .txt";
    QTest::newRow("dots stay") << "x.y" << "x.y.txt";
    QTest::newRow("parent") << "../up" << ".._up.txt";
}

void TestPromptLibrary::fileNames()
{
    QFETCH(QString, title);
    QFETCH(QString, file);
    QCOMPARE(PromptFiles::fileNameForTitle(title), file);
}

void TestPromptLibrary::emptyFolderGivesBuiltIns()
{
    QTemporaryDir tmp;
    const QString dir = tmp.path() + "/support/prompts";
    const PromptFiles::Loaded loaded = testing::await(PromptFiles::load(dir));
    QVERIFY(QDir(dir).exists());
    QVERIFY(loaded.records.has_value());
    const QList<PromptRecord> list = promptListWith(loaded.records, builtInPrompts());
    QCOMPARE(titles(list), titles(builtInPrompts()));
    QCOMPARE(list.size(), 2);
    QCOMPARE(list[0].title, builtInPrompts()[0].title);
    QVERIFY(list[0].isDefault && list[1].isDefault);
    QVERIFY(list[0].filePath.isEmpty());
}

void TestPromptLibrary::listingKeepsOnlyTxtFiles()
{
    QTemporaryDir tmp;
    put(tmp.path() + "/x.y.txt", "xy");
    put(tmp.path() + "/notes.TXT", "no");
    put(tmp.path() + "/bad.txt", QByteArray("\xff\xfe\xfa", 3));
    QVERIFY(QDir(tmp.path()).mkdir("z.txt"));
    put(tmp.path() + "/z.txt/inner.txt", "deep");
    const auto records = PromptFiles::readFolder(tmp.path());
    QVERIFY(records);
    QCOMPARE(titles(*records), QStringList{"x.y"});
    QCOMPARE(records->first().content, QStringLiteral("xy"));
    QCOMPARE(records->first().filePath, tmp.path() + "/x.y.txt");
    QVERIFY(!records->first().isDefault);
}

void TestPromptLibrary::storedFileHidesBuiltIn()
{
    QTemporaryDir tmp;
    const QList<PromptRecord> builtIns = builtInPrompts();
    put(tmp.path() + "/" + PromptFiles::fileNameForTitle(builtIns[1].title), "my writer");
    const QList<PromptRecord> list = promptListWith(PromptFiles::readFolder(tmp.path()), builtIns);
    QCOMPARE(titles(list), (QStringList{builtIns[1].title, builtIns[0].title}));
    QCOMPARE(list[0].content, QStringLiteral("my writer"));
    PromptListState state;
    state.setPrompts(list);
    QCOMPARE(state.remove(0).outcome, PromptListState::DeleteOutcome::Deleted);
    QCOMPARE(state.remove(0).outcome, PromptListState::DeleteOutcome::Refused);
}

void TestPromptLibrary::unreadableFolderGivesBuiltIns()
{
    QTemporaryDir tmp;
    put(tmp.path() + "/file", "x");
    QVERIFY(!PromptFiles::readFolder(tmp.path() + "/file/prompts"));
    QVERIFY(!PromptFiles::readFolder(QString()));
    QCOMPARE(promptListWith(std::nullopt, builtInPrompts()).size(), 2);
}

void TestPromptLibrary::writeAndReadBack()
{
    QTemporaryDir tmp;
    const QString path = tmp.path() + "/" + PromptFiles::fileNameForTitle("a/b:c");
    QVERIFY(testing::await(PromptFiles::write(path, QStringLiteral("héllo\nworld"))));
    QVERIFY(testing::await(PromptFiles::write(path, QStringLiteral("replaced"))));
    const auto records = PromptFiles::readFolder(tmp.path());
    QCOMPARE(titles(*records), QStringList{"a_b_c"});
    QCOMPARE(records->first().content, QStringLiteral("replaced"));
    QVERIFY(!testing::await(PromptFiles::write(tmp.path() + "/missing/x.txt", "x")));
    QVERIFY(testing::await(PromptFiles::remove(path)));
    QVERIFY(!QFile::exists(path));
    QVERIFY(testing::await(PromptFiles::remove(path)));
}

void TestPromptLibrary::saveRules()
{
    PromptListState state;
    state.setPrompts(promptListWith(QList<PromptRecord>{}, state.builtIns()));
    QCOMPARE(state.save("", "text").outcome, PromptListState::SaveOutcome::EmptyFields);
    QCOMPARE(state.save("title", "").outcome, PromptListState::SaveOutcome::EmptyFields);
    QCOMPARE(state.prompts().size(), 2);
    const auto saved = state.save("   ", "   ");
    QCOMPARE(saved.outcome, PromptListState::SaveOutcome::Write);
    QCOMPARE(state.selectedIndex(), 2);
    QCOMPARE(state.prompts().at(2).title, QStringLiteral("   "));
    QVERIFY(state.prompts().at(2).filePath.isEmpty());
    QVERIFY(state.written(saved.serial, "/p/   .txt").isEmpty());
    QCOMPARE(state.prompts().at(2).filePath, QStringLiteral("/p/   .txt"));
    // Saving a built-in one keeps it marked built-in in memory.
    state.select(0);
    const auto builtIn = state.save(state.prompts().at(0).title, "changed");
    QCOMPARE(builtIn.outcome, PromptListState::SaveOutcome::Write);
    QVERIFY(state.prompts().at(0).isDefault);
    QCOMPARE(state.prompts().at(0).content, QStringLiteral("changed"));
    state.createNew();
    QCOMPARE(state.selectedIndex(), -1);
    QVERIFY(!state.selected());
}

void TestPromptLibrary::takenTitleIsRefused()
{
    PromptListState state;
    PromptRecord a{"a/b", "one", false, "/p/a_b.txt"};
    PromptRecord b{"other", "two", false, "/p/other.txt"};
    state.setPrompts({a, b});
    // "a:b" and "a/b" share one file.
    QCOMPARE(state.save("a:b", "x").outcome, PromptListState::SaveOutcome::TitleTaken);
    state.select(1);
    QCOMPARE(state.save("a_b", "x").outcome, PromptListState::SaveOutcome::TitleTaken);
    QCOMPARE(state.prompts().at(1).title, QStringLiteral("other"));
    // The record's own title is no conflict.
    state.select(0);
    QCOMPARE(state.save("a/b", "edited").outcome, PromptListState::SaveOutcome::Write);
    QCOMPARE(state.prompts().size(), 2);
}

void TestPromptLibrary::renameDropsOldFile()
{
    QTemporaryDir tmp;
    put(tmp.path() + "/old.txt", "text");
    PromptListState state;
    state.setPrompts(*PromptFiles::readFolder(tmp.path()));
    state.select(0);
    const auto saved = state.save("new", "text");
    const QString path = tmp.path() + "/" + PromptFiles::fileNameForTitle(saved.title);
    QVERIFY(testing::await(PromptFiles::write(path, saved.content)));
    const QStringList orphans = state.written(saved.serial, path);
    QCOMPARE(orphans, QStringList{tmp.path() + "/old.txt"});
    for (const QString &o : orphans)
        QVERIFY(testing::await(PromptFiles::remove(o)));
    QCOMPARE(titles(*PromptFiles::readFolder(tmp.path())), QStringList{"new"});
    // Saving again under the same title leaves nothing behind.
    QVERIFY(state.written(state.save("new", "again").serial, path).isEmpty());
}

void TestPromptLibrary::deleteKeepsSelection()
{
    PromptListState state;
    state.setPrompts({{"a", "1", false, "/p/a.txt"}, {"b", "2", false, {}}, {"c", "3", false, "/p/c.txt"}});
    state.select(2);
    auto del = state.remove(0);
    QCOMPARE(del.outcome, PromptListState::DeleteOutcome::Deleted);
    QCOMPARE(del.filePath, QStringLiteral("/p/a.txt"));
    QVERIFY(!del.wasSelected);
    QCOMPARE(state.selectedIndex(), 1);
    QCOMPARE(state.selected()->title, QStringLiteral("c"));
    del = state.remove(1);
    QVERIFY(del.wasSelected);
    QCOMPARE(state.selectedIndex(), -1);
    QCOMPARE(titles(state.prompts()), QStringList{"b"});
    QVERIFY(state.remove(0).filePath.isEmpty());
    QCOMPARE(state.remove(5).outcome, PromptListState::DeleteOutcome::NoSuchRecord);
}

void TestPromptLibrary::deleteDuringWriteRemovesFile()
{
    PromptListState state;
    state.setPrompts({});
    const auto saved = state.save("t", "c");
    state.remove(state.selectedIndex());
    QCOMPARE(state.written(saved.serial, "/p/t.txt"), QStringList{"/p/t.txt"});
}

QTEST_GUILESS_MAIN(TestPromptLibrary)
#include "tst_prompt_library.moc"
