// The text storage's plain logic: where boxes stand as the grid changes size, the folder
// list's name rules, and the per-box saves after a pause, driven by hand-fired timers.
#include "notes/textstorage/text_storage_model.h"

#include <QTest>

using namespace quillon;
using namespace std::chrono_literals;

namespace {

// Timers the test fires by hand; `delays` records every start.
struct ManualTimers {
    struct Timer : DebounceTimer {
        ManualTimers *owner;
        std::function<void()> fire;
        explicit Timer(ManualTimers *o)
            : owner(o)
        {
        }
        void start(std::chrono::milliseconds delay, std::function<void()> f) override
        {
            owner->delays.append(int(delay.count()));
            fire = std::move(f);
        }
        void cancel() override { fire = nullptr; }
    };
    QList<Timer *> timers;
    QList<int> delays;

    DebounceTimerFactory factory()
    {
        return [this] {
            auto timer = std::make_unique<Timer>(this);
            timers.append(timer.get());
            return timer;
        };
    }
    void fire(int index)
    {
        if (auto f = timers.at(index)->fire) {
            timers.at(index)->fire = nullptr;
            f();
        }
    }
};

QList<QVariantMap> items(int count)
{
    QList<QVariantMap> rows;
    for (int p = 0; p < count; ++p) {
        rows.append({{QStringLiteral("position"), p}, {QStringLiteral("content"), QStringLiteral("text %1").arg(p + 1)}});
    }
    return rows;
}

} // namespace

class TestTextStorageModel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void boxesReflowWithTheColumns_data();
    void boxesReflowWithTheColumns();
    void smallerGridHidesWithoutLosing();
    void storedRowsFillTheirBoxes();
    void folderNamesAreExact();
    void renameChecks_data();
    void renameChecks();
    void eachBoxSavesAfterItsOwnPause();
    void pendingSavesAreWrittenWhenTheGridGoes();
};

void TestTextStorageModel::boxesReflowWithTheColumns_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("columns");
    QTest::addColumn<QPoint>("cell");
    QTest::newRow("box 6, 4 columns") << 5 << 4 << QPoint(1, 1);
    QTest::newRow("box 6, 3 columns") << 5 << 3 << QPoint(2, 1);
    QTest::newRow("box 1") << 0 << 4 << QPoint(0, 0);
    QTest::newRow("box 20, 4 columns") << 19 << 4 << QPoint(3, 4);
    QTest::newRow("box 11, 10 columns") << 10 << 10 << QPoint(0, 1);
}

void TestTextStorageModel::boxesReflowWithTheColumns()
{
    QFETCH(int, position);
    QFETCH(int, columns);
    QFETCH(QPoint, cell);
    QCOMPARE(TextGridLayout::cell(position, columns), cell);
    QCOMPARE(TextGridLayout::label(position), QString::number(position + 1));
}

void TestTextStorageModel::smallerGridHidesWithoutLosing()
{
    const QList<QVariantMap> stored = items(20);
    QCOMPARE(TextGridLayout::boxTexts(stored, 5, 4).size(), 20);
    const QStringList small = TextGridLayout::boxTexts(stored, 3, 3);
    QCOMPARE(small.size(), 9);
    QCOMPARE(small.last(), QStringLiteral("text 9"));
    const QStringList again = TextGridLayout::boxTexts(stored, 5, 4);
    for (int p = 9; p < 20; ++p) {
        QCOMPARE(again.at(p), QStringLiteral("text %1").arg(p + 1));
    }
    QCOMPARE(TextGridLayout::boxCount(0, 4), 0);
    QCOMPARE(TextGridLayout::boxCount(5, 0), 0);
    QCOMPARE(TextGridLayout::boxCount(-1, -1), 0);
    QVERIFY(TextGridLayout::boxTexts(stored, 0, 4).isEmpty());
}

void TestTextStorageModel::storedRowsFillTheirBoxes()
{
    const QList<QVariantMap> stored = {
        {{"position", 2}, {"content", "first"}},
        {{"position", 2}, {"content", "second"}},
        {{"position", 0}}, // no content: empty
        {{"position", 99}, {"content", "outside"}},
        {{"position", -1}, {"content", "bad"}},
    };
    QCOMPARE(TextGridLayout::boxTexts(stored, 1, 3), (QStringList{"", "", "first"}));
}

void TestTextStorageModel::folderNamesAreExact()
{
    TextFolderList list = TextFolderList::fromRows({{{"id", "a"}, {"name", "Default"}}, {{"id", "b"}, {"name", "Work"}}});
    QCOMPARE(list.names(), (QStringList{"Default", "Work"}));
    QVERIFY(list.contains(QStringLiteral("Default")));
    QVERIFY(!list.contains(QStringLiteral("default")));
    list.append(QStringLiteral("default"), QStringLiteral("c"));
    QCOMPARE(list.names(), (QStringList{"Default", "Work", "default"}));
    list.rename(QStringLiteral("Work"), QStringLiteral("Jobs"));
    QCOMPARE(list.names(), (QStringList{"Default", "Jobs", "default"}));
    QCOMPARE(list.idOf(QStringLiteral("Jobs")), QStringLiteral("b"));
    QVERIFY(list.idOf(QStringLiteral("Work")).isEmpty());
    QVERIFY(list.remove(QStringLiteral("Jobs")));
    QVERIFY(!list.remove(QStringLiteral("Jobs")));
    QVERIFY(list.remove(QStringLiteral("Default")));
    QVERIFY(list.remove(QStringLiteral("default")));
    QVERIFY(list.isEmpty());
    QVERIFY(TextFolderList::trimmedName(QStringLiteral("   ")).isEmpty());
}

void TestTextStorageModel::renameChecks_data()
{
    using R = TextFolderList::RenameCheck;
    QTest::addColumn<QString>("typed");
    QTest::addColumn<R>("check");
    QTest::newRow("itself") << "Work" << R::Nothing;
    QTest::newRow("itself with blanks") << "  Work " << R::Nothing;
    QTest::newRow("empty") << "" << R::Nothing;
    QTest::newRow("blanks") << "   " << R::Nothing;
    QTest::newRow("another folder") << "Default" << R::Exists;
    QTest::newRow("other case") << "default" << R::Rename;
    QTest::newRow("new") << " Jobs " << R::Rename;
}

void TestTextStorageModel::renameChecks()
{
    QFETCH(QString, typed);
    QFETCH(TextFolderList::RenameCheck, check);
    const TextFolderList list = TextFolderList::fromRows({{{"id", "a"}, {"name", "Default"}}, {{"id", "b"}, {"name", "Work"}}});
    QCOMPARE(list.checkRename(QStringLiteral("Work"), typed), check);
}

void TestTextStorageModel::eachBoxSavesAfterItsOwnPause()
{
    ManualTimers timers;
    QList<std::pair<int, QString>> saves;
    TextSaveScheduler scheduler([&](int p, const QString &t) { saves.append({p, t}); }, timers.factory());
    scheduler.schedule(2, QStringLiteral("a"));
    scheduler.schedule(2, QStringLiteral("ab"));
    scheduler.schedule(3, QStringLiteral("x"));
    QCOMPARE(timers.timers.size(), 2); // one timer per box
    QCOMPARE(timers.delays, (QList<int>{500, 500, 500}));
    QVERIFY(saves.isEmpty());
    timers.fire(0);
    QCOMPARE(saves, (QList<std::pair<int, QString>>{{2, "ab"}}));
    QVERIFY(scheduler.isPending(3));
    timers.fire(1);
    QCOMPARE(saves.size(), 2);
    QCOMPARE(saves.at(1), (std::pair<int, QString>{3, "x"}));
    QCOMPARE(scheduler.pendingCount(), 0);
    scheduler.flush();
    QCOMPARE(saves.size(), 2); // nothing left to write
}

void TestTextStorageModel::pendingSavesAreWrittenWhenTheGridGoes()
{
    ManualTimers timers;
    QList<std::pair<int, QString>> saves;
    {
        TextSaveScheduler scheduler([&](int p, const QString &t) { saves.append({p, t}); }, timers.factory());
        scheduler.schedule(4, QStringLiteral("typed just now"));
        scheduler.schedule(1, QStringLiteral("and here"));
        scheduler.flush();
        QCOMPARE(saves, (QList<std::pair<int, QString>>{{1, "and here"}, {4, "typed just now"}}));
        // A timer that fires after the flush writes nothing again.
        timers.fire(0);
        QCOMPARE(saves.size(), 2);
        scheduler.schedule(7, QStringLiteral("last"));
    }
    QCOMPARE(saves.last(), (std::pair<int, QString>{7, "last"}));
}

QTEST_GUILESS_MAIN(TestTextStorageModel)
#include "tst_text_storage_model.moc"
